#include "model_output.h"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "fatal.h"
#include "file_replacement.h"
#include "stop_point.h"

namespace {

// The signals whose default action ends the program, and after which the
// temporary file is removed.
constexpr int kEndingSignals[] = {SIGINT,  SIGTERM, SIGHUP,  SIGPIPE, SIGQUIT, SIGALRM,
                                  SIGUSR1, SIGUSR2, SIGXCPU, SIGXFSZ, SIGABRT};

// The state of the one model output, read by the signal handler.
char temp_path[PATH_MAX + 16];
char target_path[PATH_MAX + 1];
volatile sig_atomic_t temp_exists = 0;
std::FILE* output = nullptr;
// The model file is the file open on a standard descriptor: its stream is
// the output, written in place and never closed here.
bool through_standard_stream = false;
// Whether the records written before a failure replace the old file (model
// files) or only a complete output does (other outputs).
bool keep_partial = true;
const char* model_file_name = nullptr;

void remove_temp_on_signal(int signal_number) {
  if (temp_exists != 0) unlink(temp_path);
  // The handler was reset to the default and the signal is not blocked:
  // raising it again ends the program of it.
  raise(signal_number);
}

constexpr std::size_t kSignalCount = sizeof kEndingSignals / sizeof kEndingSignals[0];
struct sigaction replaced_actions[kSignalCount];
bool replaced[kSignalCount] = {};

// Catches the ending signals while the temporary file exists.
void catch_ending_signals() {
  for (std::size_t i = 0; i < kSignalCount; ++i) {
    const int signal_number = kEndingSignals[i];
    struct sigaction current {};
    if (sigaction(signal_number, nullptr, &current) != 0) continue;
    // A signal ignored by whoever started the program stays ignored, and
    // one that a host of the run handles itself stays its own.
    if ((current.sa_flags & SA_SIGINFO) != 0 || current.sa_handler != SIG_DFL) continue;
    struct sigaction action {};
    action.sa_handler = remove_temp_on_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESETHAND | SA_NODEFER;
    replaced[i] = sigaction(signal_number, &action, &replaced_actions[i]) == 0;
  }
}

// Gives the signals back the actions they had, once there is no temporary
// file to remove: a host of several runs (a fuzzer) sets its own later.
void release_ending_signals() {
  for (std::size_t i = 0; i < kSignalCount; ++i) {
    if (replaced[i]) sigaction(kEndingSignals[i], &replaced_actions[i], nullptr);
    replaced[i] = false;
  }
}

// Holds the ending signals off the calling thread while it lives, so that
// the temporary file is renamed or removed and forgotten in one step.
class signals_held {
 public:
  signals_held() {
    sigset_t set;
    sigemptyset(&set);
    for (const int signal_number : kEndingSignals) sigaddset(&set, signal_number);
    pthread_sigmask(SIG_BLOCK, &set, &saved_);
  }
  signals_held(const signals_held&) = delete;
  signals_held& operator=(const signals_held&) = delete;
  ~signals_held() { pthread_sigmask(SIG_SETMASK, &saved_, nullptr); }

 private:
  sigset_t saved_;
};

[[noreturn]] void open_failed(const char* name) {
  std::fprintf(stderr, "open %s failed!\n", name);
  fatal_exit(255);
}

bool same_file(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The file that the records replace: the model file, or the file its
// symbolic link names, so that the link stays a link.
bool resolve_target(const char* name) {
  struct stat link {};
  if (lstat(name, &link) == 0 && S_ISLNK(link.st_mode)) {
    return realpath(name, target_path) != nullptr;
  }
  if (std::strlen(name) > PATH_MAX) return false;
  std::strcpy(target_path, name);
  return true;
}

// Creates the temporary file beside target_path.
int create_temp(const struct stat* existing) {
  if (!temporary_name_beside(target_path, temp_path, sizeof temp_path)) return -1;
  const signals_held held;
  const int fd = create_temporary(temp_path, existing);
  if (fd >= 0) temp_exists = 1;
  return fd;
}

void remove_temp() {
  const signals_held held;
  unlink(temp_path);
  temp_exists = 0;
  release_ending_signals();
}

bool replace_target() {
  const signals_held held;
  if (!rename_over(temp_path, target_path)) return false;
  temp_exists = 0;
  release_ending_signals();
  return true;
}

// At an exit short of a complete run: the records written so far replace
// the model file, unless there are none or they could not all be written.
void end_after_failure() {
  if (output == nullptr) return;
  if (through_standard_stream) {
    std::fflush(output);
    output = nullptr;
    return;
  }
  if (temp_exists == 0) {
    std::fclose(output);
    output = nullptr;
    return;
  }
  const bool has_records = keep_partial && std::ftell(output) > 0;
  const bool written = std::fflush(output) == 0 && std::ferror(output) == 0;
  // Synced as after a complete run: a rename that reaches the disk before
  // the records would leave an empty file in the old one's place.
  const bool synced = has_records && written && fsync(fileno(output)) == 0;
  const bool closed = std::fclose(output) == 0;
  output = nullptr;
  if (synced && closed && replace_target()) return;
  remove_temp();
}

// The standard stream whose descriptor holds the file `model` is, if any.
// Descriptor 0 counts only when it is open for writing.
std::FILE* standard_stream_of(const struct stat& model) {
  for (const int fd : {1, 2, 0}) {
    struct stat open_file {};
    if (fstat(fd, &open_file) != 0 || !same_file(open_file, model)) continue;
    const int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || (flags & O_ACCMODE) == O_RDONLY) continue;
    if (fd == 0) return fdopen(0, "w");
    return fd == 1 ? stdout : stderr;
  }
  return nullptr;
}

// Opens the output `name` (`existing` when it exists): through a standard
// stream, directly, or through a temporary file. False when it cannot be
// written; no temporary file is left then.
bool open_output(const char* name, const struct stat* existing) {
  if (existing != nullptr) {
    // Renaming over the file of a standard stream would destroy that
    // stream's own output: the records join it through the descriptor.
    output = standard_stream_of(*existing);
    if (output != nullptr) {
      through_standard_stream = true;
      return true;
    }
  }
  if (existing != nullptr && !S_ISREG(existing->st_mode)) {
    output = std::fopen(name, "wt");
    return output != nullptr;
  }
  if (!resolve_target(name)) return false;
  if (existing != nullptr) {
    // Writing in place would need the file itself to be writable.
    const int probe = open(target_path, O_WRONLY | O_CLOEXEC);
    if (probe < 0) return false;
    close(probe);
  }
  catch_ending_signals();
  const int fd = create_temp(existing);
  if (fd < 0) {
    release_ending_signals();
    return false;
  }
  output = fdopen(fd, "w");
  if (output == nullptr) {
    close(fd);
    remove_temp();
    return false;
  }
  return true;
}

// Flushes, syncs and closes the output, and renames a temporary file over
// the target; false, with the temporary file removed, when any step fails.
bool complete_output() {
  const bool written = std::fflush(output) == 0 && std::ferror(output) == 0;
  const bool synced = temp_exists == 0 || fsync(fileno(output)) == 0;
  const bool closed = through_standard_stream || std::fclose(output) == 0;
  output = nullptr;
  bool replaced = temp_exists == 0;
  if (written && synced && closed && !replaced) {
    stop_point("model-rename");
    replaced = replace_target();
  }
  if (!(written && synced && closed && replaced) && temp_exists != 0) remove_temp();
  return written && synced && closed && replaced;
}

}  // namespace

std::FILE* open_model_output(const char* model_name, const char* sequence_name) {
  model_file_name = model_name;
  keep_partial = true;
  through_standard_stream = false;
  if (*model_name == '\0') open_failed(model_name);
  struct stat model {};
  const bool model_exists = stat(model_name, &model) == 0;
  struct stat sequence {};
  if (model_exists && S_ISREG(model.st_mode) && stat(sequence_name, &sequence) == 0 &&
      same_file(model, sequence)) {
    std::fprintf(stderr, "model file %s is the training-sequence file\n", model_name);
    fatal_exit(1);
  }
  if (!open_output(model_name, model_exists ? &model : nullptr)) open_failed(model_name);
  set_fatal_exit_cleanup(end_after_failure);
  return output;
}

std::FILE* open_replacing_output(const char* name) {
  model_file_name = name;
  keep_partial = false;
  through_standard_stream = false;
  struct stat existing {};
  const bool exists = stat(name, &existing) == 0;
  if (*name == '\0' || !open_output(name, exists ? &existing : nullptr)) return nullptr;
  set_fatal_exit_cleanup(end_after_failure);
  return output;
}

bool finish_replacing_output() {
  set_fatal_exit_cleanup(nullptr);
  return complete_output();
}

void finish_model_output() {
  set_fatal_exit_cleanup(nullptr);
  if (!complete_output()) {
    std::fprintf(stderr, "write to model file %s failed\n", model_file_name);
    fatal_exit(255);
  }
}

void abandon_model_output() {
  set_fatal_exit_cleanup(nullptr);
  end_after_failure();
}
