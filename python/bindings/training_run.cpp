#include "training_run.h"

#include <cstdio>
#include <cstdlib>
#include <deque>

#include "class_scheduler.h"
#include "driver.h"
#include "fatal.h"
#include "pass_context.h"
#include "settings.h"

namespace {

// Sets the global settings for one run and puts the previous ones back,
// so that a later call finds what it found before.
class scoped_settings {
 public:
  explicit scoped_settings(const training_settings& settings)
      : states_(StateNum),
        symbols_(SymbolNum),
        single_(Single),
        seed_(Seed),
        delta_(DeltaProb),
        verbose_(verbose) {
    StateNum = settings.states;
    SymbolNum = settings.symbols;
    Single = settings.only_class;
    Seed = settings.seed;
    DeltaProb = static_cast<float>(settings.threshold);
    verbose = 0;
  }
  scoped_settings(const scoped_settings&) = delete;
  scoped_settings& operator=(const scoped_settings&) = delete;
  ~scoped_settings() {
    StateNum = states_;
    SymbolNum = symbols_;
    Single = single_;
    Seed = seed_;
    DeltaProb = delta_;
    verbose = verbose_;
  }

 private:
  int states_, symbols_, single_, seed_;
  float delta_;
  int verbose_;
};

// A model file in memory; its bytes are complete once it is closed.
class memory_file {
 public:
  memory_file() : file_(open_memstream(&bytes_, &size_)) {
    if (file_ == nullptr) fatal_no_memory("model_file");
  }
  memory_file(const memory_file&) = delete;
  memory_file& operator=(const memory_file&) = delete;
  ~memory_file() {
    if (file_ != nullptr) std::fclose(file_);
    std::free(bytes_);
  }
  std::FILE* get() const { return file_; }

  std::string close() {
    const bool failed = std::fclose(file_) != 0;
    file_ = nullptr;
    if (failed) fatal_no_memory("model_file");
    return std::string(bytes_, size_);
  }

 private:
  char* bytes_ = nullptr;
  std::size_t size_ = 0;
  std::FILE* file_;
};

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
                              const training_settings& settings) {
  training_result result;
  result.warnings = call_library("training", [&] {
    scoped_settings applied(settings);
    check_classes(max_class);
    pass_records histories(settings.log_likelihood);
    memory_file file;
    const int failure =
        train_classes(records, count, max_class, file.get(), settings.threads, &histories);
    if (failure != 0) fatal_exit(failure);
    result.model_file = file.close();
    result.histories = histories.take();
  });
  return result;
}
