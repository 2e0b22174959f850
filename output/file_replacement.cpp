/*
 * Replaces a file by writing a temporary one beside it and renaming that over the target.
 * replace_file_whole runs the whole sequence, and its steps can be called singly by code that
 * writes the contents itself; such a caller must sync the file before rename_over. Targets that
 * are not regular files are written in place instead.
 */
#include "file_replacement.h"

#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "directory_entries.h"

bool temporary_name_beside(const char* target, char* temp, std::size_t size) {
  const char* slash = std::strrchr(target, '/');
  // The directory part keeps its slash: "out/m.txt" gives 4 and the name "out/.m.txt.XXXXXX".
  // Without a slash it is empty.
  const std::size_t dir_length =
      slash == nullptr ? 0 : static_cast<std::size_t>(slash - target) + 1;
  const char* base = target + dir_length;
  // ".<base>.XXXXXX" must itself be a valid file name: a long base is cut.
  constexpr std::size_t kTempAffixes = sizeof ".." - 1 + sizeof "XXXXXX" - 1;
  const int base_length = static_cast<int>(kept_base_length(base, kTempAffixes));
  const int written = std::snprintf(temp, size, "%.*s.%.*s.XXXXXX", static_cast<int>(dir_length),
                                    target, base_length, base);
  // snprintf returns the length the whole name needs, so a value of `size` or more means it was
  // cut.
  return written >= 0 && static_cast<std::size_t>(written) < size;
}

int create_temporary(char* temp, const struct stat* existing, int flags) {
  const int fd = mkostemp(temp, O_CLOEXEC | flags);
  if (fd < 0) return -1;
  mode_t mode = 0;
  if (existing != nullptr) {
    // If the owner cannot be kept, the set-id and sticky bits go, as they were meant for the old
    // owner: 04755 becomes 0755.
    mode = existing->st_mode & 07777;
    // Keeps the owner and group where allowed; the mode is what counts.
    if (fchown(fd, existing->st_uid, existing->st_gid) != 0) mode &= 0777;
  } else {
    // The umask can only be read by setting it, so it is put back at once. A umask of 022 gives
    // mode 0644.
    const mode_t mask = umask(0);
    umask(mask);
    mode = 0666 & ~mask;
  }
  // Comes after fchown, which may clear the set-id bits.
  fchmod(fd, mode);
  return fd;
}

bool rename_over(const char* temp, const char* target) {
  if (rename(temp, target) != 0) return false;
  sync_directory_of(target);
  return true;
}

namespace {

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t wrote = write(fd, bytes.data(), bytes.size());
    // An interrupted write is tried again; a short one goes on with the bytes left.
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(wrote));
  }
  return true;
}

// Writes `bytes` over a file that is not a regular one, in place.
bool write_directly(const char* target, std::string_view bytes) {
  const int fd = open(target, O_WRONLY | O_TRUNC | O_CLOEXEC);
  if (fd < 0) return false;
  const bool written = write_all(fd, bytes);
  // close may change errno, and the failed write's is the one to report.
  const int saved = errno;
  const bool closed = close(fd) == 0;
  if (!written) errno = saved;
  return written && closed;
}

}  // namespace

bool replace_file_whole(const char* target, std::string_view bytes) {
  char resolved[PATH_MAX + 1];
  struct stat link {};
  if (lstat(target, &link) == 0 && S_ISLNK(link.st_mode)) {
    // The temporary file must lie beside the file the link names, or the rename would replace the
    // link itself. A link to nothing fails here.
    if (realpath(target, resolved) == nullptr) return false;
    target = resolved;
  }
  struct stat existing {};
  const bool exists = stat(target, &existing) == 0;
  if (exists && !S_ISREG(existing.st_mode)) return write_directly(target, bytes);
  char temp[PATH_MAX + 16];
  if (!temporary_name_beside(target, temp, sizeof temp)) {
    errno = ENAMETOOLONG;
    return false;
  }
  const int fd = create_temporary(temp, exists ? &existing : nullptr);
  if (fd < 0) return false;
  const bool written = write_all(fd, bytes) && fsync(fd) == 0;
  int saved = errno;
  const bool closed = close(fd) == 0;
  if (written && closed && rename_over(temp, target)) return true;
  // Only the rename can have failed here; its errno is saved before unlink can change it.
  if (written && closed) saved = errno;
  unlink(temp);
  errno = saved;
  return false;
}
