// Fatal-error reporting and allocation that never throws.
//
// Every failure of the program is reported by the function that detects it:
// it writes its message to the error stream and ends the program with a
// status. Allocation reports failure by returning no storage; sizes are
// computed in a wide unsigned type and an overflow counts as a failed
// allocation.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <new>
#include <ostream>

#include "memory_ceiling.h"

// Ends the program with `status` through the normal exit path, which
// flushes open streams. A harness that must survive an intended exit (a
// fuzzer) sets `fatal_exit_hook`, which must not return; the program never
// sets it.
[[noreturn]] void fatal_exit(int status);
extern void (*fatal_exit_hook)(int status);

// A function that fatal_exit runs once before the program ends, to put an
// output file in order; it is dropped when it has run. Null: none.
void set_fatal_exit_cleanup(void (*cleanup)());

// Thrown by fatal_exit on a thread that trains one class among several:
// the class's work stops, and its driver ends the program with `status`
// once the output of the classes before it has been released. A failure
// from fatal or fatal_no_memory carries its message instead of writing it,
// so that the catcher reports it where that class's output goes.
struct fatal_stop {
  int status;
  const char* message = nullptr;  // the whole message, or its start
  const char* name = nullptr;     // the array of the memory message

  // Writes the message carried, if any.
  void report(std::ostream& stream) const;
};

// Makes fatal, fatal_no_memory and fatal_exit throw fatal_stop on this
// thread while it lives.
class scoped_fatal_stop {
 public:
  scoped_fatal_stop();
  scoped_fatal_stop(const scoped_fatal_stop&) = delete;
  scoped_fatal_stop& operator=(const scoped_fatal_stop&) = delete;
  ~scoped_fatal_stop();

 private:
  bool saved_;
};

// Writes `message` to the error stream and exits with `status`.
[[noreturn]] void fatal(int status, const char* message);

// Writes "No enough memory for <name>\n" and exits with status 1.
[[noreturn]] void fatal_no_memory(const char* name);

// count * size in bytes, or false when the product does not fit in the
// type or in the memory the process can have.
inline bool checked_product(std::size_t count, std::size_t size, std::size_t& bytes) {
  return !__builtin_mul_overflow(count, size, &bytes) && fits_in_memory(bytes);
}

// An uninitialised array of `count` elements, or the memory message for
// `name`. An empty array is still a valid, releasable allocation.
template <class T>
T* alloc_array(std::size_t count, const char* name) {
  std::size_t bytes = 0;
  if (!checked_product(count, sizeof(T), bytes)) fatal_no_memory(name);
  void* storage = std::malloc(bytes == 0 ? 1 : bytes);
  if (storage == nullptr) fatal_no_memory(name);
  return static_cast<T*>(storage);
}

// Backing for an array of `bytes` that may be very large: aligned to huge
// pages and marked for them, so that touching it costs few page faults.
// Null when the memory is not available or `bytes` is above the memory
// ceiling. Released with std::free.
void* alloc_large_block(std::size_t bytes);

// Maps every page of a block from alloc_large_block ahead of its first use.
void prefault_block(void* block, std::size_t bytes);

// As alloc_array, for arrays of many megabytes.
template <class T>
T* alloc_large_array(std::size_t count, const char* name) {
  std::size_t bytes = 0;
  if (!checked_product(count, sizeof(T), bytes)) fatal_no_memory(name);
  void* storage = alloc_large_block(bytes);
  if (storage == nullptr) fatal_no_memory(name);
  return static_cast<T*>(storage);
}

template <class T>
void release_array(T*& array) {
  std::free(array);
  array = nullptr;
}
