/*
 * Ends the program on a fatal error, or throws fatal_stop on a thread where a scoped_fatal_stop is
 * alive, and also supplies large memory blocks. When throwing, the message travels in the
 * exception and nothing is printed or cleaned up here. Otherwise the message is printed first, and
 * fatal_exit runs the cleanup, flushes the streams and calls the hook before exiting.
 */
#include "fatal.h"

#include <sys/mman.h>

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
  // Restoring the saved value keeps throwing on for an enclosing scope.
  stop_by_throwing = saved_;
}

void set_fatal_exit_cleanup(void (*cleanup)()) {
  exit_cleanup = cleanup;
}

void fatal_exit(int status) {
  if (stop_by_throwing) throw fatal_stop{status};
  if (exit_cleanup != nullptr) {
    void (*cleanup)() = exit_cleanup;
    // Cleared before the call, so a failure inside the cleanup cannot run it a second time.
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

void* alloc_large_block(std::size_t bytes) {
  constexpr std::size_t kHugePage = std::size_t{1} << 21;
  if (!fits_in_memory(bytes)) return nullptr;
  // Zero bytes still ask for one, so a null result means failure.
  if (bytes < 2 * kHugePage) return std::malloc(bytes == 0 ? 1 : bytes);
  // Rounds up to whole 2 MiB units, so 5 MiB becomes 6 MiB; the next test catches a sum that
  // wrapped.
  const std::size_t rounded = (bytes + kHugePage - 1) / kHugePage * kHugePage;
  if (rounded < bytes) return nullptr;
  void* block = std::aligned_alloc(kHugePage, rounded);
  if (block != nullptr) madvise(block, rounded, MADV_HUGEPAGE);
  return block;
}

void prefault_block(void* block, std::size_t bytes) {
#if defined(MADV_POPULATE_WRITE)
  // From the end backwards, so that this thread and the one that fills the
  // block from its start each map about half of it.
  constexpr std::size_t kChunk = std::size_t{32} << 20;
  char* start = static_cast<char*>(block);
  for (std::size_t end = bytes; end > 0;) {
    // Chunks begin on page boundaries, as madvise requires.
    const std::size_t begin = end > kChunk ? (end - kChunk) & ~std::size_t{4095} : 0;
    // Populating leaves the contents unchanged, so another thread may be writing meanwhile; on
    // failure the remaining pages are mapped at first touch.
    if (madvise(start + begin, end - begin, MADV_POPULATE_WRITE) != 0) return;
    end = begin;
  }
#else
  (void)block;
  (void)bytes;
#endif
}
