// Calls from the Python module into the trelm libraries. The libraries
// report a failure by ending the program; here the failure is thrown on the
// calling thread instead, with the text the library wrote, so that the
// interpreter goes on.
#pragma once

#include <mutex>
#include <new>
#include <string>

#include "fatal.h"
#include "report_streams.h"

// A failure inside a library call: the exit status the program would have
// ended with and everything the call wrote to the error stream, its
// message last.
struct library_failure {
  int status = 1;
  std::string reports;
};

// Held around every call that reads or writes what the libraries keep
// global: the settings, the random generator and the training pool.
std::mutex& library_lock();

// What a successful call wrote to the error stream (warnings).
using library_warnings = std::string;

// Runs work() with this thread's reports captured; a fatal error throws
// library_failure, and so does memory exhausted inside the standard
// library (with `what` as the array's name).
template <class Work>
library_warnings call_library(const char* what, Work&& work) {
  captured_reports reports;
  try {
    scoped_report_capture capture(reports);
    scoped_fatal_stop stop;
    work();
  } catch (const fatal_stop& stop) {
    throw library_failure{stop.status, std::string(reports.err.view())};
  } catch (const std::bad_alloc&) {
    throw library_failure{1,
                          std::string(reports.err.view()) + "No enough memory for " + what + "\n"};
  }
  return std::string(reports.err.view());
}
