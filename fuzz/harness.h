// Shared pieces of the fuzz targets: surviving the program's intended exits
// and releasing what such an interrupted run leaves behind.
//
// An intended exit goes through fatal_exit, whose hook here throws
// `harness_exit`. The run is then cut short without its own clean-up, so
// every stream it opened and every block it allocated is tracked while it
// runs and released afterwards; this keeps file descriptors and memory from
// running out over millions of runs and keeps leak detection meaningful for
// the runs that finish normally.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

namespace fuzz {

// Thrown by the fatal-exit hook instead of ending the process.
struct harness_exit {
  int status;
};

// Installs the hook and the allocation hooks; call once from
// LLVMFuzzerInitialize.
void install();

// What one guarded run ended with.
struct outcome {
  bool exited = false;  // an intended exit happened
  int status = 0;       // its status
};

// Runs `body` with tracking switched on. An intended exit is caught, the
// streams the run opened are closed and the blocks it left allocated are
// freed. An intended exit with status 0 is a fault and aborts.
template <class Body>
outcome guarded_run(Body&& body);

// Tracking of one run; used by guarded_run.
void begin_run();
void end_run(bool interrupted);

// A file under the harness's own temporary directory.
std::string temp_path(const char* name);

// Opens a file of the harness for reading across guarded runs. One such
// stream may be open at a time.
std::FILE* open_input(const std::string& path);

// Writes `size` bytes to the file at `path`, replacing it.
void write_bytes(const std::string& path, const std::uint8_t* data, std::size_t size);

// Aborts with `what` on the error stream: a property of the program broke.
[[noreturn]] void fault(const char* what);

template <class Body>
outcome guarded_run(Body&& body) {
  outcome result;
  begin_run();
  try {
    body();
  } catch (const harness_exit& e) {
    result.exited = true;
    result.status = e.status;
  }
  // The caught exception is released by now, so only the run's own blocks
  // are left.
  end_run(result.exited);
  if (result.exited && result.status == 0) fault("an intended exit reported status 0");
  return result;
}

}  // namespace fuzz
