#include "training_run.h"

#include <cstdio>
#include <cstdlib>

#include "class_scheduler.h"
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

}  // namespace

training_result train_records(const sequence* records, int count, int max_class,
                              const training_settings& settings) {
  training_result result;
  std::lock_guard<std::mutex> lock(library_lock());
  scoped_settings applied(settings);
  result.warnings = call_library("threads", [&] {
    memory_file file;
    const int failure =
        train_classes_concurrently(records, count, max_class, file.get(), settings.threads);
    if (failure != 0) fatal_exit(failure);
    result.model_file = file.close();
  });
  return result;
}
