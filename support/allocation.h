// Allocation that never throws: a failed allocation ends the program with
// the memory message of the array (fatal_no_memory). Sizes are computed in
// a wide unsigned type and an overflow counts as a failed allocation.
#pragma once

#include <cstddef>
#include <cstdlib>

#include "fatal.h"
#include "memory_ceiling.h"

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
