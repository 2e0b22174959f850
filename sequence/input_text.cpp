/*
 * Fills one memory block with a whole input, either as a stream in blocks or, for a large regular
 * file, in parts on several threads. Both ways leave the same state: the size, the newline count,
 * the offset after the last newline and a NUL behind the text. When reading in parts fails, the
 * object is left empty, so the caller can go on with read(). Parsed text can then be handed back
 * page by page from the front.
 */
#include "input_text.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "allocation.h"
#include "fatal.h"
#include "positioned_read.h"
#include "vectornu.h"
#include "work_pool.h"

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
  // A failed ftell gives -1 and counts as the start. A 10000-byte file at position 4000 has 6000
  // bytes left and gets room for 10096; the min keeps a position past the end from wrapping the
  // subtraction.
  const long position = std::ftell(file);
  const auto size = static_cast<std::size_t>(status.st_size);
  const std::size_t left =
      position > 0 ? size - std::min(size, static_cast<std::size_t>(position)) : size;
  return left + 4096 < left ? left : left + 4096;
}

// Whether the file ends at `size`.
bool ends_at(int fd, std::size_t size) {
  unsigned char byte;
  for (;;) {
    // One byte read at offset `size` means that the file has grown, and 0 means that it ends
    // there. An interrupted call is repeated; other errors count as not ending.
    const ssize_t got = pread(fd, &byte, 1, static_cast<off_t>(size));
    if (got < 0 && errno == EINTR) continue;
    return got == 0;
  }
}

}  // namespace

input_text::~input_text() {
  release();
}

// The counters go back to zero with the block because both ways of reading add to them.
void input_text::release() {
  release_array(bytes_);
  parts_ = 0;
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
  // The start is rounded up and the end down, so pages shared with other memory or with unparsed
  // text are kept. With 4096-byte pages, addresses 4100 to 20000 hand back 8192 to 16384.
  const auto begin =
      (reinterpret_cast<std::uintptr_t>(bytes_ + discarded_) + page - 1) & ~(page - 1);
  const auto end = reinterpret_cast<std::uintptr_t>(done) & ~(page - 1);
  if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_DONTNEED);
  discarded_ = offset;
}

void input_text::reserve(std::size_t capacity, const char* name) {
  // The largest capacity would wrap to 0 once the byte for the NUL is added.
  if (capacity + 1 == 0) fatal_no_memory(name);
  if (bytes_ == nullptr) {
    bytes_ = static_cast<unsigned char*>(alloc_large_block(capacity + 1));
    if (bytes_ == nullptr) fatal_no_memory(name);
  } else {
    // alloc_large_block must therefore supply memory that realloc accepts. The block may move,
    // which is why positions are kept as offsets, not pointers.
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
      // Doubling beyond this point would overflow.
      if (capacity_ > SIZE_MAX / 2) fatal_no_memory(name);
      reserve(capacity_ * 2, name);
    }
    const std::size_t want = std::min(kReadBlock, capacity_ - size_);
    const std::size_t got = std::fread(bytes_ + size_, 1, want, file);
    // A short read is not taken as the end; only zero bytes stop the loop. That covers errors too,
    // so ferror decides the result below.
    if (got == 0) break;
    const char* block = reinterpret_cast<const char*>(bytes_ + size_);
    if (const std::int64_t newlines = VectorNum(block, got); newlines > 0) {
      newlines_ += newlines;
      // A block without a newline leaves the earlier value. With size_ 1048576 and the last
      // newline at byte 99 of the block, the last line begins at 1048676.
      last_line_ =
          size_ +
          static_cast<std::size_t>(static_cast<const char*>(memrchr(block, '\n', got)) - block) + 1;
    }
    size_ += got;
  }
  bytes_[size_] = 0;
  return std::ferror(file) == 0;
}

bool input_text::read_in_parts(std::FILE* file, work_pool& pool, std::size_t least,
                               const char* name) {
  const int fd = fileno(file);
  struct stat status;
  // Parts are read at absolute offsets, so the stream must stand at its start and the object must
  // still be empty.
  if (bytes_ != nullptr || fd < 0 || fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) ||
      std::ftell(file) != 0 || status.st_size <= 0 ||
      static_cast<std::uintmax_t>(status.st_size) < least ||
      static_cast<std::uintmax_t>(status.st_size) >= SIZE_MAX) {
    return false;
  }
  const auto size = static_cast<std::size_t>(status.st_size);
  // Four parts for each thread, the calling one included: a pool of 3 gives 16 parts, and the
  // arrays cap the number at 64.
  const int parts = std::min(kMaxParts, 4 * (pool.thread_count() + 1));
  for (int k = 0; k <= parts; ++k) {
    const auto part = static_cast<std::size_t>(k);
    // The remainder goes to the first parts, one byte each. Ten bytes in 4 parts begin at 0, 3, 6
    // and 8, with 10 as the closing bound.
    part_begin_[k] = part * (size / parts) + std::min(part, size % parts);
  }
  reserve(size, name);
  std::int64_t newlines[kMaxParts];
  std::size_t last_line[kMaxParts];  // after the part's last newline, or 0
  std::atomic<bool> failed{false};
  pool.parallel_for(static_cast<std::size_t>(parts), [&](std::size_t k) {
    const std::size_t begin = part_begin_[k];
    const std::size_t bytes = part_begin_[k + 1] - begin;
    // Reading by offset leaves the stream's position alone. Each task writes only its own bytes
    // and array slots, so `failed` is the one variable the tasks share for writing.
    if (!read_at(fd, bytes_ + begin, bytes, begin)) {
      failed.store(true, std::memory_order_relaxed);
      return;
    }
    const char* block = reinterpret_cast<const char*>(bytes_ + begin);
    newlines[k] = VectorNum(block, bytes);
    const void* last = newlines[k] > 0 ? memrchr(block, '\n', bytes) : nullptr;
    // Adding 1 keeps 0 free to mean no newline, as a newline at byte 0 gives 1.
    last_line[k] =
        last == nullptr
            ? 0
            : static_cast<std::size_t>(static_cast<const unsigned char*>(last) - bytes_) + 1;
  });
  // This must come before the sums, since a failed part leaves its counts unset.
  if (failed.load() || !ends_at(fd, size)) {
    release();
    return false;
  }
  size_ = size;
  bytes_[size_] = 0;
  // Running totals in file order: counts 5, 0 and 7 give 0, 5 and 5 before the parts and 12 at the
  // end. The last part that has a newline settles last_line_.
  for (int k = 0; k < parts; ++k) {
    newlines_before_[k] = newlines_;
    newlines_ += newlines[k];
    if (last_line[k] != 0) last_line_ = last_line[k];
  }
  newlines_before_[parts] = newlines_;
  parts_ = parts;
  return true;
}
