// Counting the lines of the training-sequence text.
#pragma once

#include <cstddef>
#include <cstdint>

// The number of newline characters (bytes of value 10) in `size` bytes
// from `block`.
std::int64_t VectorNum(const char* block, std::size_t size);
