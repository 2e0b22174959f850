#include "input_text.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "fatal.h"
#include "vectornu.h"

namespace {

// Each read is counted while its bytes are still in the cache.
constexpr std::size_t kReadBlock = std::size_t{1} << 20;

// Room for a regular file's bytes and a little more, so that its end is
// found without growing the block; other streams start at one read.
std::size_t first_capacity(std::FILE* file) {
  struct stat status;
  if (fstat(fileno(file), &status) != 0) return kReadBlock;
#if defined(F_SETPIPE_SZ)
  // A pipe of one read's size lets the writer run further ahead; where
  // that is not allowed, the pipe stays as it is.
  if (S_ISFIFO(status.st_mode)) fcntl(fileno(file), F_SETPIPE_SZ, static_cast<int>(kReadBlock));
#endif
  if (!S_ISREG(status.st_mode) || status.st_size <= 0) return kReadBlock;
  const long position = std::ftell(file);
  const auto size = static_cast<std::size_t>(status.st_size);
  const std::size_t left =
      position > 0 ? size - std::min(size, static_cast<std::size_t>(position)) : size;
  return left + 4096 < left ? left : left + 4096;
}

}  // namespace

input_text::~input_text() {
  release();
}

void input_text::release() {
  release_array(bytes_);
  size_ = 0;
  capacity_ = 0;
  newlines_ = 0;
  last_line_ = 0;
  discarded_ = 0;
}

void input_text::discard_pages(const unsigned char* done) {
  const auto offset = static_cast<std::size_t>(done - bytes_);
  // Whole pages inside the block only.
  const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  const auto begin =
      (reinterpret_cast<std::uintptr_t>(bytes_ + discarded_) + page - 1) & ~(page - 1);
  const auto end = reinterpret_cast<std::uintptr_t>(done) & ~(page - 1);
  if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_DONTNEED);
  discarded_ = offset;
}

void input_text::reserve(std::size_t capacity, const char* name) {
  if (capacity + 1 == 0) fatal_no_memory(name);
  if (bytes_ == nullptr) {
    bytes_ = static_cast<unsigned char*>(alloc_large_block(capacity + 1));
    if (bytes_ == nullptr) fatal_no_memory(name);
  } else {
    void* grown = std::realloc(bytes_, capacity + 1);
    if (grown == nullptr) fatal_no_memory(name);
    bytes_ = static_cast<unsigned char*>(grown);
  }
  capacity_ = capacity;
}

bool input_text::read(std::FILE* file, const char* name) {
  // The reads below are large; a stream buffer would only add a copy.
  std::setvbuf(file, nullptr, _IONBF, 0);
  reserve(first_capacity(file), name);
  for (;;) {
    if (size_ == capacity_) {
      if (capacity_ > SIZE_MAX / 2) fatal_no_memory(name);
      reserve(capacity_ * 2, name);
    }
    const std::size_t want = std::min(kReadBlock, capacity_ - size_);
    const std::size_t got = std::fread(bytes_ + size_, 1, want, file);
    if (got == 0) break;
    const char* block = reinterpret_cast<const char*>(bytes_ + size_);
    if (const std::int64_t newlines = VectorNum(block, got); newlines > 0) {
      newlines_ += newlines;
      last_line_ =
          size_ +
          static_cast<std::size_t>(static_cast<const char*>(memrchr(block, '\n', got)) - block) + 1;
    }
    size_ += got;
  }
  bytes_[size_] = 0;
  return std::ferror(file) == 0;
}
