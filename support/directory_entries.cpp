/*
 * Computes how much of a base name fits beside added bytes, and syncs the directory that holds a
 * path.
 */
#include "directory_entries.h"

#include <fcntl.h>
#include <limits.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

std::size_t kept_base_length(const char* base, std::size_t affixes) {
  return std::min<std::size_t>(std::strlen(base), NAME_MAX - affixes);
}

void sync_directory_of(const char* path) {
  const char* slash = std::strrchr(path, '/');
  char dir[PATH_MAX + 1] = ".";
  if (slash != nullptr) {
    // A slash at index 0 is itself kept, so "/a" gives "/", while "d/a" gives "d".
    const std::size_t length = slash == path ? 1 : static_cast<std::size_t>(slash - path);
    if (length > PATH_MAX) return;
    std::memcpy(dir, path, length);
    dir[length] = '\0';
  }
  const int fd = open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  fsync(fd);
  close(fd);
}
