/*
 * Ends the program on a failure, or throws fatal_stop instead on a thread where a
 * scoped_fatal_stop lives; that flag is per thread, while the cleanup and the hook are shared.
 */
#include "fatal.h"

#include <cstdio>

#include "report_streams.h"

void (*fatal_exit_hook)(int status) = nullptr;

namespace {
thread_local bool stop_by_throwing = false;
void (*exit_cleanup)() = nullptr;
}  // namespace

scoped_fatal_stop::scoped_fatal_stop() : saved_(stop_by_throwing) {
  stop_by_throwing = true;
}
scoped_fatal_stop::~scoped_fatal_stop() {
  // Restoring the saved value lets scopes nest: when an inner one ends, the outer one still
  // throws.
  stop_by_throwing = saved_;
}

void set_fatal_exit_cleanup(void (*cleanup)()) {
  exit_cleanup = cleanup;
}

void fatal_exit(int status) {
  if (stop_by_throwing) throw fatal_stop{status};
  if (exit_cleanup != nullptr) {
    void (*cleanup)() = exit_cleanup;
    // Cleared before the call, so a cleanup that itself reaches fatal_exit is not run again.
    exit_cleanup = nullptr;
    cleanup();
  }
  std::fflush(nullptr);
  if (fatal_exit_hook != nullptr) fatal_exit_hook(status);
  std::exit(status);
}

void fatal_stop::report(std::ostream& stream) const {
  if (message != nullptr) stream << message;
  if (name != nullptr) stream << name << "\n";
}

void fatal(int status, const char* message) {
  const fatal_stop failure{status, message};
  if (stop_by_throwing) throw failure;
  failure.report(report_err());
  fatal_exit(status);
}

void fatal_no_memory(const char* name) {
  const fatal_stop failure{1, "No enough memory for ", name};
  if (stop_by_throwing) throw failure;
  failure.report(report_err());
  fatal_exit(1);
}
