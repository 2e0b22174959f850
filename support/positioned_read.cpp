/*
 * Repeats pread, which leaves the descriptor's shared file offset unmoved, until the range is
 * filled.
 */
#include "positioned_read.h"

#include <unistd.h>

#include <cerrno>

bool read_at(int fd, unsigned char* into, std::size_t size, std::uint64_t offset) {
  while (size > 0) {
    const ssize_t got = pread(fd, into, size, static_cast<off_t>(offset));
    if (got < 0 && errno == EINTR) continue;
    // Zero is the file's end; bytes from earlier rounds stay in the buffer.
    if (got <= 0) return false;
    into += got;
    size -= static_cast<std::size_t>(got);
    offset += static_cast<std::uint64_t>(got);
  }
  return true;
}
