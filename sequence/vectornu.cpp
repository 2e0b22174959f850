#include "vectornu.h"

#include <algorithm>

std::int64_t VectorNum(std::FILE* file, bool& read_failed) {
  const long start = std::ftell(file);
  char block[8192];
  std::int64_t newlines = 0;
  std::size_t got = 0;
  while ((got = std::fread(block, 1, sizeof block, file)) > 0) {
    newlines += std::count(block, block + got, '\n');
  }
  read_failed = std::ferror(file) != 0 || start < 0;
  std::clearerr(file);
  if (!read_failed && std::fseek(file, start, SEEK_SET) != 0) read_failed = true;
  return newlines;
}
