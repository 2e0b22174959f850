#include "interruptible_call.h"

#include <pthread.h>
#include <pybind11/pybind11.h>
#include <signal.h>

namespace interruptible_detail {

namespace {

// The module is imported on the interpreter's main thread, where Python
// runs its signal handlers.
const pthread_t main_thread = pthread_self();
std::atomic<std::atomic<bool>*> active{nullptr};
struct sigaction interpreter_action;

void set_flag(int) {
  std::atomic<bool>* flag = active.load();
  if (flag != nullptr) flag->store(true);
}

}  // namespace

bool catch_interrupt(std::atomic<bool>* flag) {
  if (pthread_equal(pthread_self(), main_thread) == 0) return false;
  struct sigaction current {};
  if (sigaction(SIGINT, nullptr, &current) != 0) return false;
  if ((current.sa_flags & SA_SIGINFO) == 0 &&
      (current.sa_handler == SIG_IGN || current.sa_handler == SIG_DFL)) {
    return false;
  }
  struct sigaction ours {};
  ours.sa_handler = set_flag;
  sigemptyset(&ours.sa_mask);
  ours.sa_flags = SA_RESTART;
  active.store(flag);
  return sigaction(SIGINT, &ours, &interpreter_action) == 0;
}

void release_interrupt(std::atomic<bool>& flag) {
  sigaction(SIGINT, &interpreter_action, nullptr);
  active.store(nullptr);
  if (!flag.load()) return;
  // Delivered at once on this thread to the interpreter's handler, which
  // marks it for the check below.
  raise(SIGINT);
  const pybind11::gil_scoped_acquire locked;
  if (PyErr_CheckSignals() == 0) PyErr_SetNone(PyExc_KeyboardInterrupt);
  throw pybind11::error_already_set();
}

}  // namespace interruptible_detail
