// Preloaded into a program by the tests: writes each fsync and rename call,
// in order, to the file that TRELM_SYNC_LOG names, so that a test can see
// that the records reach the disk before they replace the model file and
// that the directory is synced after. One line per call: "fsync <path>"
// or "rename <from> <to>".
#include <dlfcn.h>
#include <fcntl.h>
#include <limits.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

void log_line(const char* line) {
  const char* log = std::getenv("TRELM_SYNC_LOG");
  if (log == nullptr) return;
  const int fd = open(log, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return;
  const ssize_t ignored = write(fd, line, std::strlen(line));
  (void)ignored;
  close(fd);
}

template <class Function>
Function next_definition(const char* name) {
  return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" int fsync(int fd) {
  char link[64];
  char path[PATH_MAX] = "?";
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  const ssize_t length = readlink(link, path, sizeof path - 1);
  if (length >= 0) path[length] = '\0';
  char line[PATH_MAX + 16];
  std::snprintf(line, sizeof line, "fsync %s\n", path);
  log_line(line);
  static const auto real = next_definition<int (*)(int)>("fsync");
  return real(fd);
}

extern "C" int rename(const char* from, const char* to) {
  char line[2 * PATH_MAX + 16];
  std::snprintf(line, sizeof line, "rename %s %s\n", from, to);
  log_line(line);
  static const auto real = next_definition<int (*)(const char*, const char*)>("rename");
  return real(from, to);
}
