/*
 * Runs a call's body so that a fatal error or exhausted memory leaves as library_failure. The
 * captured path also holds one lock across the call and swaps the buffers of cout and cerr for its
 * duration; the uncaptured path does neither, so its calls may overlap.
 */
#include "library_call.h"

#include <iostream>
#include <mutex>
#include <new>
#include <sstream>

#include "fatal.h"

namespace library_call_detail {

namespace {

std::mutex library_lock;

// Points a standard stream at `buffer` while it lives.
class scoped_redirect {
 public:
  scoped_redirect(std::ostream& stream, std::streambuf* buffer)
      : stream_(stream), saved_(stream.rdbuf(buffer)) {}
  scoped_redirect(const scoped_redirect&) = delete;
  scoped_redirect& operator=(const scoped_redirect&) = delete;
  ~scoped_redirect() { stream_.rdbuf(saved_); }

 private:
  std::ostream& stream_;
  std::streambuf* saved_;
};

// Runs `work`; a failure becomes library_failure with its message.
void run_stopping(const char* what, body& work) {
  try {
    scoped_fatal_stop stop;
    work.run();
  } catch (const fatal_stop& failure) {
    std::ostringstream message;
    failure.report(message);
    throw library_failure{failure.status, message.str()};
  } catch (const std::bad_alloc&) {
    throw library_failure{1, std::string("No enough memory for ") + what + "\n"};
  }
}

}  // namespace

library_warnings run_captured(const char* what, body& work) {
  std::lock_guard<std::mutex> lock(library_lock);
  std::stringbuf out, err;
  // The redirects end with this block, so both streams have their own buffers back before the
  // handler runs and before the lock is released.
  try {
    scoped_redirect to_out(std::cout, &out);
    scoped_redirect to_err(std::cerr, &err);
    run_stopping(what, work);
  } catch (library_failure& failure) {
    // Earlier warnings go ahead of the fatal message; catching by reference lets the rethrow carry
    // the joined text.
    failure.reports.insert(0, err.view());
    throw;
  }
  return std::string(err.view());
}

void run_uncaptured(const char* what, body& work) {
  run_stopping(what, work);
}

}  // namespace library_call_detail
