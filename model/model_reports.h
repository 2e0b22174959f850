// Where the messages of a model's own operations go (the announcement of
// its initial model, the verbose lines of its string store, the warnings
// of its count operations): the streams and report level that the code
// working with the model on the calling thread has set, by default the
// standard output, the error stream and the level of the command line.
#pragma once

#include <optional>
#include <ostream>

struct model_reports {
  std::ostream* out;
  std::ostream* err;
  std::optional<int> level;  // unset: the -v count of the command line

  int reports() const;
};

// The calling thread's current reports.
const model_reports& current_model_reports();

// Sets the calling thread's reports while it lives, then restores the ones
// before it.
class model_reports_scope {
 public:
  model_reports_scope(std::ostream& out, std::ostream& err, std::optional<int> level);
  model_reports_scope(const model_reports_scope&) = delete;
  model_reports_scope& operator=(const model_reports_scope&) = delete;
  ~model_reports_scope();

 private:
  model_reports before_;
};
