// A long library call (training, selection) that Ctrl-C can stop: while it
// works, SIGINT sets the call's interrupt flag, which abandons the training
// between passes, and the interpreter's own handler then runs on the way
// out (KeyboardInterrupt).
#pragma once

#include <atomic>

#include "library_call.h"

namespace interruptible_detail {
// True while SIGINT is caught for a call on the interpreter's main thread;
// that call's flag is then `flag`. False when SIGINT is ignored or left at
// its default, or off the main thread: the call runs to its end.
bool catch_interrupt(std::atomic<bool>* flag);
// Gives SIGINT back the interpreter's handler. When the call was
// interrupted, runs it and throws what it raised (KeyboardInterrupt, also
// when the handler itself raises nothing: the call's result is gone).
void release_interrupt(std::atomic<bool>& flag);
}  // namespace interruptible_detail

// Runs call_library(what, work) with work taking the interrupt flag (null
// when nothing can interrupt it). Call it without the interpreter's lock.
template <class Work>
library_warnings call_interruptible(const char* what, Work&& work) {
  std::atomic<bool> interrupt{false};
  if (!interruptible_detail::catch_interrupt(&interrupt)) {
    return call_library(what, [&] { work(nullptr); });
  }
  library_warnings warnings;
  try {
    warnings = call_library(what, [&] { work(&interrupt); });
  } catch (...) {
    interruptible_detail::release_interrupt(interrupt);
    throw;
  }
  interruptible_detail::release_interrupt(interrupt);
  return warnings;
}
