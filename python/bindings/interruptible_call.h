// A long library call (training, selection) that Ctrl-C can stop: the
// interpreter's signal handlers run while it works, and a handler that
// raises (KeyboardInterrupt) abandons the call between passes.
#pragma once

#include <pybind11/pybind11.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>

#include "library_call.h"

// Runs call_library(what, work) with work taking the interrupt flag, on a
// thread of its own, while the calling thread, which must not hold the
// interpreter's lock, checks for pending signals every 50 ms. When a
// handler raises, the flag is set, the call is waited for (it stops
// within a pass), its result thrown away and the handler's exception
// thrown (py::error_already_set). Off the interpreter's main thread no
// handler runs, and the call simply runs to its end.
template <class Work>
library_warnings call_interruptible(const char* what, Work&& work) {
  std::atomic<bool> interrupt{false};
  std::mutex mutex;
  std::condition_variable finished;
  bool done = false;
  library_warnings warnings;
  std::exception_ptr thrown;
  std::thread runner([&] {
    try {
      warnings = call_library(what, [&] { work(&interrupt); });
    } catch (...) {
      thrown = std::current_exception();
    }
    const std::lock_guard<std::mutex> lock(mutex);
    done = true;
    finished.notify_all();
  });
  std::optional<pybind11::error_already_set> raised;
  for (;;) {
    {
      std::unique_lock<std::mutex> lock(mutex);
      if (finished.wait_for(lock, std::chrono::milliseconds(50), [&] { return done; })) break;
    }
    if (raised) continue;
    const pybind11::gil_scoped_acquire locked;
    if (PyErr_CheckSignals() != 0) {
      raised.emplace();
      interrupt.store(true);
    }
  }
  runner.join();
  if (raised) throw *raised;
  if (thrown) std::rethrow_exception(thrown);
  return warnings;
}
