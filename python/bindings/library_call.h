// Calls from the Python module into the trelm libraries. The libraries
// report a failure by ending the program; here the failure is thrown on the
// calling thread instead, with the text the library wrote, so that the
// interpreter goes on.
#pragma once

#include <string>

// A failure inside a library call: the exit status the program would have
// ended with and everything the call wrote to the error stream, its
// message last.
struct library_failure {
  int status = 1;
  std::string reports;
};

// What a successful call wrote to the error stream (warnings).
using library_warnings = std::string;

namespace library_call_detail {
class body {
 public:
  virtual void run() = 0;

 protected:
  ~body() = default;
};
library_warnings run_captured(const char* what, body& work);
void run_uncaptured(const char* what, body& work);

template <class Work>
class body_of final : public body {
 public:
  explicit body_of(Work& work) : work_(work) {}
  void run() override { work_(); }

 private:
  Work& work_;
};
}  // namespace library_call_detail

// Runs work() as the only library call in progress, with the standard
// output and the error stream of the libraries captured: what reaches the
// error stream is returned, or thrown with the failure. A fatal error
// throws library_failure, and so does memory exhausted inside the standard
// library (with `what` as the array's name). The settings, the random
// generator and the standard streams are the libraries' globals, so calls
// that touch them must come through here.
template <class Work>
library_warnings call_library(const char* what, Work&& work) {
  library_call_detail::body_of<Work> body(work);
  return library_call_detail::run_captured(what, body);
}

// Runs work(), which writes no report and touches no global, beside other
// calls; a fatal error throws library_failure with its message.
template <class Work>
void call_unshared(const char* what, Work&& work) {
  library_call_detail::body_of<Work> body(work);
  library_call_detail::run_uncaptured(what, body);
}
