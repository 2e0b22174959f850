#include "class_scheduler.h"

#include <condition_variable>
#include <deque>
#include <iostream>
#include <memory>
#include <mutex>
#include <new>
#include <sstream>

#include "fatal.h"
#include "hmm.h"
#include "pass_context.h"
#include "settings.h"
#include "work_pool.h"

namespace {

// One selected class on its way through the pipeline.
struct class_job {
  int class_id = 0;
  std::ostringstream out;
  std::ostringstream err;
  std::unique_ptr<hmm> model;
  int failure = 0;  // the exit status of a fatal error, 0 when none
  bool done = false;
};

class class_scheduler {
 public:
  // One thread trains on the calling thread: a pool without workers runs
  // each task as it is handed over.
  class_scheduler(const sequence* records, int count, std::FILE* model_file, int threads,
                  class_histories* histories)
      : records_(records),
        count_(count),
        model_file_(model_file),
        histories_(histories),
        pool_(threads > 1 ? threads : 0) {
    window_ = 2 * static_cast<std::size_t>(pool_.thread_count()) + 1;
  }
  class_scheduler(const class_scheduler&) = delete;
  class_scheduler& operator=(const class_scheduler&) = delete;
  // Classes after a failed one are abandoned at their next block of
  // strings; all are waited for before the pool stops.
  ~class_scheduler() {
    if (failure_ != 0) cancel_.store(true);
    wait_all_done();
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

  // Releases every class still in flight, in order, up to the first that
  // failed. Returns that class's exit status, or 0.
  int finish() {
    while (failure_ == 0 && !jobs_.empty()) release_front();
    return failure_;
  }

 private:
  pass_context context_for(class_job& job) {
    pass_context context;
    context.pool = pool_.thread_count() > 0 ? &pool_ : nullptr;
    context.cancel = &cancel_;
    context.out = &job.out;
    context.err = &job.err;
    if (histories_ != nullptr) context.history = histories_->for_class(job.class_id);
    return context;
  }

  void build_model(class_job& job) {
    scoped_fatal_stop stop;
    try {
      job.model.reset(new (std::nothrow)
                          hmm(StateNum, SymbolNum, Seed, job.class_id, context_for(job)));
      if (!job.model) fatal_no_memory("hmm");
    } catch (const fatal_stop& failure) {
      failure.report(job.err);
      job.failure = failure.status;
      job.done = true;
    }
  }

  void train(class_job& job) {
    {
      scoped_fatal_stop stop;
      try {
        job.model->load_string_matrix(records_, count_);
        job.model->alloc_training_matrices();
        job.model->batch_train(static_cast<double>(DeltaProb));
        // A trained model may wait for the classes before it; its pass
        // work space, one set for every thread, is not needed any more.
        job.model->release_pass_work();
      } catch (const fatal_stop& failure) {
        failure.report(job.err);
        job.failure = failure.status;
      } catch (const std::bad_alloc&) {
        job.err << "No enough memory for training\n";
        job.failure = 1;
      }
    }
    std::lock_guard<std::mutex> lock(mutex_);
    job.done = true;
    changed_.notify_all();
  }

  // Waits for the first class in flight and releases its output and, if
  // it did not fail, its model. False when it failed.
  bool release_front() {
    class_job& job = *jobs_.front();
    {
      std::unique_lock<std::mutex> lock(mutex_);
      changed_.wait(lock, [&job] { return job.done; });
    }
    std::cout << job.out.view();
    std::cerr << job.err.view();
    if (job.failure != 0) {
      failure_ = job.failure;
      jobs_.pop_front();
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
  class_histories* histories_;
  std::atomic<bool> cancel_{false};
  work_pool pool_;
  std::size_t window_;
  std::deque<std::unique_ptr<class_job>> jobs_;
  std::mutex mutex_;
  std::condition_variable changed_;
  int failure_ = 0;
};

}  // namespace

int train_classes(const sequence* records, int count, int max_class, std::FILE* model_file,
                  int threads, class_histories* histories) {
  class_scheduler scheduler(records, count, model_file, threads, histories);
  for (long long i = 1; i <= max_class; ++i) {
    if (Single != 0 && Single != i) continue;
    if (!scheduler.start(static_cast<int>(i))) break;
  }
  return scheduler.finish();
}
