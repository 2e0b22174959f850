// A model file held in memory, its records read by the model-file reader,
// and the scores of trelm-score against them.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "hmm.h"
#include "library_call.h"
#include "load_str.h"

class model_set {
 public:
  // Reads every record of the model file `bytes`; `name` stands for the
  // file in messages. A file that trelm-score refuses throws
  // library_failure with its message; a file without a record is refused
  // unless `may_be_empty` (what trelm writes when nothing was trained).
  static std::unique_ptr<model_set> read(std::string bytes, const std::string& name,
                                         bool may_be_empty = false);
  // Reads the model file `path` as trelm-score opens it.
  static std::unique_ptr<model_set> read_file(const std::string& path);

  const std::string& bytes() const { return bytes_; }
  int size() const { return static_cast<int>(models_.size()); }
  const hmm& record(int j) const { return *models_[static_cast<std::size_t>(j)]; }

  // scores[s * size() + j]: the score of string s under record j, as
  // trelm-score computes it. Strings with a symbol that some record cannot
  // index throw library_failure with trelm-score's message.
  void score(const sequence* strings, int count, double* scores);

 private:
  std::string bytes_;
  std::vector<std::unique_ptr<hmm>> models_;
  std::mutex work_lock_;  // the records' work arrays
  int work_rows_ = 0;     // the rows they have now
};
