/*
 * Trains the selected classes in one interruptible call and collects the model file and each
 * class's passes in memory. The scheduler asks pass_records for a history per class and reports to
 * the pass_record it gets back, which writes into that class's class_passes. The model bytes and
 * the histories reach the result only after train_classes has reported success.
 */
#include "training_run.h"

#include <deque>

#include "class_checks.h"
#include "class_scheduler.h"
#include "fatal.h"
#include "interruptible_call.h"
#include "memory_file.h"
#include "pass_context.h"
#include "tuning_files.h"

namespace {

// Holds a reference, not a copy, so the class_passes it was built with must stay where it is for
// as long as passes are reported.
class pass_record final : public pass_history {
 public:
  pass_record(class_passes& passes, bool log_likelihood)
      : passes_(passes), log_likelihood_(log_likelihood) {}
  bool wants_log_likelihood() const override { return log_likelihood_; }
  void pass_done(int, double log_likelihood, double change) override {
    passes_.log_likelihood.push_back(log_likelihood);
    passes_.change.push_back(change);
  }
  void training_done(int passes, bool converged) override {
    passes_.passes = passes;
    passes_.converged = converged;
  }

 private:
  class_passes& passes_;
  bool log_likelihood_;
};

// One record per class trained; a deque keeps each in place as more come.
class pass_records final : public class_histories {
 public:
  explicit pass_records(bool log_likelihood) : log_likelihood_(log_likelihood) {}
  pass_history* for_class(int class_id) override {
    passes_.emplace_back().class_id = class_id;
    return &records_.emplace_back(passes_.back(), log_likelihood_);
  }
  // Moves the histories out, leaving the records pointing at emptied entries; call it once, after
  // training has ended.
  std::vector<class_passes> take() {
    return std::vector<class_passes>(std::make_move_iterator(passes_.begin()),
                                     std::make_move_iterator(passes_.end()));
  }

 private:
  bool log_likelihood_;
  std::deque<class_passes> passes_;
  std::deque<pass_record> records_;
};

}  // namespace

training_result train_records(const sequence* records, int count, int max_class,
                              const training_request& request) {
  training_result result;
  result.warnings = call_interruptible("training", [&](const std::atomic<bool>* interrupt) {
    // The request is const, so the call's interrupt flag and the file name go into a copy.
    training_settings settings = request.settings;
    settings.interrupt = interrupt;
    // Points into the request's own string, which must outlive the training.
    if (!request.init_from.empty()) settings.init_from = request.init_from.c_str();
    read_tuning_files(settings);
    check_classes(settings.single, max_class);
    pass_records histories(request.log_likelihood);
    memory_file file;
    const int failure =
        train_classes(settings, records, count, max_class, file.get(), request.threads, &histories);
    if (failure != 0) fatal_exit(failure);
    result.model_file = file.close();
    result.histories = histories.take();
  });
  return result;
}
