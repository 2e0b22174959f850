// Counting the lines of an open training-sequence file.
#pragma once

#include <cstdint>
#include <cstdio>

// The number of newline characters between the file's current position and
// its end; the file is left where it was. `read_failed` is set when a read
// error, rather than the end of the file, stopped the count.
std::int64_t VectorNum(std::FILE* file, bool& read_failed);
