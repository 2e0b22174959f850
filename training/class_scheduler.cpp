#include "class_scheduler.h"

#include <unistd.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <iostream>
#include <memory>
#include <mutex>
#include <new>
#include <sstream>
#include <vector>

#include "class_failure.h"
#include "class_journal.h"
#include "class_selection.h"
#include "class_step.h"
#include "fatal.h"
#include "held_output.h"
#include "hmm.h"
#include "pass_context.h"
#include "pass_engine.h"
#include "progress_line.h"
#include "settings.h"
#include "work_pool.h"

namespace {

// The pass and change of a class in training, for the progress line.
// Passes everything on to the history the caller keeps, if any.
class pass_progress : public pass_history {
 public:
  bool wants_log_likelihood() const override {
    return next_ != nullptr && next_->wants_log_likelihood();
  }
  void pass_done(int pass, double log_likelihood, double change) override {
    change_.store(change, std::memory_order_relaxed);
    passes_.store(pass, std::memory_order_release);
    if (next_ != nullptr) next_->pass_done(pass, log_likelihood, change);
    if (on_pass_ != nullptr) on_pass_(owner_);
  }
  void training_done(int passes, bool converged) override {
    if (next_ != nullptr) next_->training_done(passes, converged);
  }

  void pass_on_to(pass_history* next) { next_ = next; }

  // Calls on_pass(owner) after every pass, on the training thread.
  void notify(void (*on_pass)(void*), void* owner) {
    on_pass_ = on_pass;
    owner_ = owner;
  }
  int passes() const { return passes_.load(std::memory_order_acquire); }
  double change() const { return change_.load(std::memory_order_relaxed); }
  void mark_trained() { trained_.store(true, std::memory_order_release); }
  bool trained() const { return trained_.load(std::memory_order_acquire); }

 private:
  std::atomic<int> passes_{0};
  std::atomic<double> change_{std::nan("")};
  std::atomic<bool> trained_{false};
  pass_history* next_ = nullptr;
  void (*on_pass_)(void*) = nullptr;
  void* owner_ = nullptr;
};

// One selected class on its way through the pipeline.
struct class_job {
  int class_id = 0;
  held_output out_buffer;
  std::ostream out{&out_buffer};
  std::ostringstream err;
  std::unique_ptr<hmm> model;
  pass_context context;  // of its passes, set when its model is built
  pass_progress progress;
  std::atomic<bool> training{false};
  int failure = 0;  // the exit status of a fatal error, 0 when none
  bool done = false;
  std::string record;                      // its model record, when journaled
  const journal_entry* resumed = nullptr;  // its outcome from the journal
};

class class_scheduler {
 public:
  // One thread trains on the calling thread: a pool without workers runs
  // each task as it is handed over.
  // `classes` is the number of classes to train, for the progress line.
  class_scheduler(const training_settings& settings, const sequence* records, int count,
                  std::FILE* model_file, work_pool& pool, long long classes,
                  class_histories* histories, bool terminal, class_journal* journal)
      : settings_(settings),
        records_(records),
        count_(count),
        model_file_(model_file),
        histories_(histories),
        journal_(journal),
        pool_(pool),
        // The -v -v table of the class whose turn it is appears as it
        // trains; anywhere but on a terminal the held output is the same.
        live_table_(terminal && settings.report_level >= 2 && isatty(STDOUT_FILENO) == 1),
        progress_(terminal && settings.report_level == 0 && isatty(STDERR_FILENO) == 1, classes) {
    window_ = 2 * static_cast<std::size_t>(pool_.thread_count()) + 1;
  }
  class_scheduler(const class_scheduler&) = delete;
  class_scheduler& operator=(const class_scheduler&) = delete;
  // Classes after a failed one are abandoned at their next block of
  // strings; all are waited for before the pool stops.
  ~class_scheduler() {
    if (failure_ != 0) cancel_.store(true);
    wait_all_done();
    progress_.erase();
  }

  // Builds the class's model here and hands its training to the pool.
  // False once a class has failed: no later class is started.
  bool start(int class_id) {
    while (jobs_.size() >= window_) {
      if (!release_front()) return false;
    }
    auto job = std::make_unique<class_job>();
    job->class_id = class_id;
    if (journal_ != nullptr && (job->resumed = journal_->completed(class_id)) != nullptr) {
      job->done = true;
      job->progress.mark_trained();
      jobs_.push_back(std::move(job));
      return true;
    }
    if (journal_ != nullptr) job->out_buffer.keep_everything();
    build_model(*job);
    class_job* started = job.get();
    jobs_.push_back(std::move(job));
    if (live_table_ && jobs_.size() == 1) started->out_buffer.go_live(std::cout);
    if (started->done) return false;
    pool_.submit([this, started] { train(*started); });
    return true;
  }

  // Releases every class still in flight, in order, up to the first that
  // failed. Returns that class's exit status, or 0.
  int finish() {
    while (failure_ == 0 && !jobs_.empty()) release_front();
    progress_.erase();
    return failure_;
  }

 private:
  pass_context context_for(class_job& job) {
    pass_context context;
    context.pool = pool_.thread_count() > 0 ? &pool_ : nullptr;
    context.cancel = &cancel_;
    context.interrupt = settings_.interrupt;
    context.out = &job.out;
    context.err = &job.err;
    pass_history* kept = histories_ != nullptr ? histories_->for_class(job.class_id) : nullptr;
    context.history = kept;
    if (progress_.enabled()) {
      job.progress.pass_on_to(kept);
      // On one thread no one else is there to draw the line.
      if (pool_.thread_count() == 0) job.progress.notify(draw_if_due, this);
      context.history = &job.progress;
    }
    return context;
  }

  static void draw_if_due(void* scheduler) {
    auto* self = static_cast<class_scheduler*>(scheduler);
    if (self->progress_.due()) self->draw_progress();
  }

  // Called on the thread that owns the jobs.
  void draw_progress() {
    std::vector<progress_line::class_figures> training;
    long long done = released_;
    for (const auto& job : jobs_) {
      if (job->progress.trained()) {
        ++done;
      } else if (job->training.load(std::memory_order_acquire)) {
        training.push_back({job->class_id, job->progress.passes(), job->progress.change()});
      }
    }
    progress_.show(done, training);
  }

  void build_model(class_job& job) {
    job.context = context_for(job);
    const int failure = run_reporting_failure(job.err, [&] {
      job.model = build_class_model(class_setup(settings_, job.context), job.class_id);
    });
    if (failure >= 0) {
      job.failure = failure;
      job.done = true;
    }
  }

  void train(class_job& job) {
    job.training.store(true, std::memory_order_release);
    const int failure = run_reporting_failure(job.err, [&] {
      const class_setup setup(settings_, job.context);
      train_class(setup, *job.model, prepare_class(setup, *job.model, records_, count_));
    });
    if (failure >= 0) job.failure = failure;
    if (failure < 0 && journal_ != nullptr) journal(job);
    job.progress.mark_trained();
    std::lock_guard<std::mutex> lock(mutex_);
    job.done = true;
    changed_.notify_all();
  }

  // Keeps the outcome of a class that ran through in the journal; its
  // record is written to the model file from the same text.
  void journal(class_job& job) {
    const int failure = run_reporting_failure(job.err, [&] {
      model_record_text(*job.model, job.record);
      journal_->add(job.class_id, job.out_buffer.written(), job.err.view(), job.record);
    });
    if (failure >= 0) job.failure = failure;
  }

  // Waits for the first class in flight and releases its output and, if
  // it did not fail, its model. False when it failed.
  bool release_front() {
    wait_for(*jobs_.front());
    const std::unique_ptr<class_job> job = std::move(jobs_.front());
    jobs_.pop_front();
    progress_.erase();
    if (job->resumed != nullptr) {
      std::cout << job->resumed->out;
      std::cerr << job->resumed->err;
      write_record(job->resumed->record);
    } else {
      std::cout << job->out_buffer.held();
      std::cerr << job->err.view();
      if (job->failure != 0) {
        failure_ = job->failure;
        return false;
      }
      if (job->record.empty()) {
        job->model->dump_model(model_file_);
      } else {
        write_record(job->record);
      }
    }
    ++released_;
    if (live_table_ && !jobs_.empty()) jobs_.front()->out_buffer.go_live(std::cout);
    if (progress_.enabled()) draw_progress();
    return true;
  }

  void write_record(const std::string& record) {
    std::fwrite(record.data(), 1, record.size(), model_file_);
  }

  // Waits until the class is trained, keeping the progress line fresh.
  void wait_for(class_job& job) {
    std::unique_lock<std::mutex> lock(mutex_);
    const auto trained = [&job] { return job.done; };
    if (!progress_.enabled()) {
      changed_.wait(lock, trained);
      return;
    }
    while (!changed_.wait_for(lock, std::chrono::milliseconds(200), trained)) {
      lock.unlock();
      draw_progress();
      lock.lock();
    }
  }

  void wait_all_done() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (const auto& job : jobs_) {
      class_job* pending = job.get();
      changed_.wait(lock, [pending] { return pending->done; });
    }
  }

  const training_settings settings_;
  const sequence* records_;
  int count_;
  std::FILE* model_file_;
  class_histories* histories_;
  class_journal* journal_;
  std::atomic<bool> cancel_{false};
  work_pool& pool_;
  std::size_t window_;
  std::deque<std::unique_ptr<class_job>> jobs_;
  std::mutex mutex_;
  std::condition_variable changed_;
  int failure_ = 0;
  bool live_table_;
  progress_line progress_;
  long long released_ = 0;
};

}  // namespace

int train_classes(const training_settings& settings, const sequence* records, int count,
                  int max_class, std::FILE* model_file, work_pool& pool, class_histories* histories,
                  bool terminal, class_journal* journal) {
  const std::vector<int> selected = selected_classes(settings, records, count, max_class);
  warn_if_none_selected(settings, max_class, selected);
  const long long classes = static_cast<long long>(selected.size());
  int status = 0;
  {
    class_scheduler scheduler(settings, records, count, model_file, pool, classes, histories,
                              terminal, journal);
    for (const int class_id : selected) {
      if (!scheduler.start(class_id)) break;
    }
    status = scheduler.finish();
  }
  // The calling thread's work space, used on one thread, goes now; the
  // workers' goes with them.
  release_pass_work_of_this_thread();
  return status;
}

int train_classes(const training_settings& settings, const sequence* records, int count,
                  int max_class, std::FILE* model_file, int threads, class_histories* histories,
                  bool terminal, class_journal* journal) {
  work_pool pool(training_workers(threads));
  return train_classes(settings, records, count, max_class, model_file, pool, histories, terminal,
                       journal);
}
