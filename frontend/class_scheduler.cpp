#include "class_scheduler.h"

#include <condition_variable>
#include <deque>
#include <iostream>
#include <memory>
#include <mutex>
#include <new>

#include "fatal.h"
#include "hmm.h"
#include "report_streams.h"
#include "settings.h"
#include "work_pool.h"

namespace {

// One selected class on its way through the pipeline.
struct class_job {
  int class_id = 0;
  captured_reports reports;
  std::unique_ptr<hmm> model;
  int failure = -1;  // the exit status of a fatal error, -1 when none
  bool done = false;
};

class class_scheduler {
 public:
  class_scheduler(const sequence* records, int count, std::FILE* model_file, int threads)
      : records_(records), count_(count), model_file_(model_file), pool_(threads) {
    window_ = 2 * static_cast<std::size_t>(pool_.thread_count()) + 1;
    set_training_pool(&pool_);
  }
  class_scheduler(const class_scheduler&) = delete;
  class_scheduler& operator=(const class_scheduler&) = delete;
  // Classes after a failed one are abandoned at their next block of
  // strings; all are waited for before the pool stops.
  ~class_scheduler() {
    if (failure_ != 0) cancel_training(true);
    wait_all_done();
    cancel_training(false);
    set_training_pool(nullptr);
  }

  // Builds the class's model here and hands its training to the pool.
  // False once a class has failed: no later class is started.
  bool start(int class_id) {
    while (jobs_.size() >= window_) {
      if (!release_front()) return false;
    }
    auto job = std::make_unique<class_job>();
    job->class_id = class_id;
    build_model(*job);
    class_job* started = job.get();
    jobs_.push_back(std::move(job));
    if (started->done) return false;
    pool_.submit([this, started] { train(*started); });
    return true;
  }

  // Releases every class still in flight, in order. Returns the exit
  // status of the first failed class, or 0.
  int finish() {
    while (!jobs_.empty()) {
      if (!release_front()) return failure_;
    }
    return 0;
  }

 private:
  void build_model(class_job& job) {
    scoped_report_capture capture(job.reports);
    scoped_fatal_stop stop;
    try {
      job.model.reset(new (std::nothrow) hmm(StateNum, SymbolNum, Seed, job.class_id));
      if (!job.model) fatal_no_memory("hmm");
    } catch (const fatal_stop& failure) {
      job.failure = failure.status;
      job.done = true;
    }
  }

  void train(class_job& job) {
    {
      scoped_report_capture capture(job.reports);
      scoped_fatal_stop stop;
      try {
        job.model->load_string_matrix(records_, count_);
        job.model->alloc_training_matrices();
        job.model->batch_train(static_cast<double>(DeltaProb));
        // A trained model may wait for the classes before it; its pass
        // work space, one set for every thread, is not needed any more.
        job.model->release_pass_work();
      } catch (const fatal_stop& failure) {
        job.failure = failure.status;
      } catch (const std::bad_alloc&) {
        job.reports.err << "No enough memory for training\n";
        job.failure = 1;
      }
    }
    std::lock_guard<std::mutex> lock(mutex_);
    job.done = true;
    changed_.notify_all();
  }

  // Waits for the first class in flight and releases its output and model.
  // False when that class failed.
  bool release_front() {
    class_job& job = *jobs_.front();
    {
      std::unique_lock<std::mutex> lock(mutex_);
      changed_.wait(lock, [&job] { return job.done; });
    }
    std::cout << job.reports.out.view();
    std::cerr << job.reports.err.view();
    if (job.failure >= 0) {
      failure_ = job.failure;
      return false;
    }
    job.model->dump_model(model_file_);
    jobs_.pop_front();
    return true;
  }

  void wait_all_done() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (const auto& job : jobs_) {
      class_job* pending = job.get();
      changed_.wait(lock, [pending] { return pending->done; });
    }
  }

  const sequence* records_;
  int count_;
  std::FILE* model_file_;
  work_pool pool_;
  std::size_t window_;
  std::deque<std::unique_ptr<class_job>> jobs_;
  std::mutex mutex_;
  std::condition_variable changed_;
  int failure_ = 0;
};

}  // namespace

int train_classes_concurrently(const sequence* records, int count, int max_class,
                               std::FILE* model_file, int threads) {
  class_scheduler scheduler(records, count, model_file, threads);
  for (long long i = 1; i <= max_class; ++i) {
    if (Single != 0 && Single != i) continue;
    if (!scheduler.start(static_cast<int>(i))) break;
  }
  return scheduler.finish();
}
