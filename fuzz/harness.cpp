#include "harness.h"

#include <pthread.h>
#include <sanitizer/allocator_interface.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <new>

#include "fatal.h"

// The fuzz targets are linked with --wrap=fopen,--wrap=fclose so that the
// streams a run opens are known.
extern "C" std::FILE* __real_fopen(const char* path, const char* mode);
extern "C" int __real_fclose(std::FILE* file);

namespace fuzz {
namespace {

// Blocks allocated by the run's own thread while a run is tracked. A run
// may train on worker threads, which it joins before it ends; their blocks
// are not taken, because glibc keeps a worker's thread-local blocks with
// its cached stack for the next thread. A block is dropped from the table
// when any thread frees it. A run of the program allocates a few hundred
// blocks at most; past the capacity the rest is simply not released.
constexpr std::size_t kBlockCapacity = 1 << 16;
const void* blocks[kBlockCapacity];
std::size_t block_count = 0;

constexpr std::size_t kStreamCapacity = 256;
std::FILE* streams[kStreamCapacity];
std::size_t stream_count = 0;

std::atomic<bool> tracking{false};
pthread_t run_thread;
thread_local bool creating_thread = false;
std::atomic_flag table_lock = ATOMIC_FLAG_INIT;

// Taken by the allocation hooks and the stream wrappers. A signal handler
// that allocates on a thread that holds it (a sanitizer's report on a
// timeout) skips the table instead of waiting for itself.
thread_local bool holding_table = false;

struct table_guard {
  bool held = false;
  table_guard() {
    if (holding_table) return;
    while (table_lock.test_and_set(std::memory_order_acquire)) {
    }
    holding_table = held = true;
  }
  ~table_guard() {
    if (!held) return;
    holding_table = false;
    table_lock.clear(std::memory_order_release);
  }
};

template <class T>
void remove_entry(T* entries, std::size_t& count, const void* entry) {
  // Blocks are mostly released in reverse order of allocation.
  for (std::size_t i = count; i > 0; --i) {
    if (entries[i - 1] == entry) {
      entries[i - 1] = entries[count - 1];
      --count;
      return;
    }
  }
}

// Called by the allocator; must not allocate.
void on_malloc(const volatile void* ptr, std::size_t) {
  if (!tracking.load(std::memory_order_relaxed) || creating_thread ||
      !pthread_equal(pthread_self(), run_thread)) {
    return;
  }
  table_guard guard;
  if (guard.held && block_count < kBlockCapacity) {
    blocks[block_count++] = const_cast<const void*>(ptr);
  }
}

void on_free(const volatile void* ptr) {
  if (!tracking.load(std::memory_order_relaxed)) return;
  table_guard guard;
  if (guard.held) remove_entry(blocks, block_count, const_cast<const void*>(ptr));
}

[[noreturn]] void throw_exit(int status) {
  throw harness_exit{status};
}

char temp_root[64];

void remove_temp_root() {
  std::error_code ignored;
  std::filesystem::remove_all(temp_root, ignored);
}

}  // namespace

void install() {
  fatal_exit_hook = throw_exit;
  __sanitizer_install_malloc_and_free_hooks(on_malloc, on_free);
  // The standard output gets a buffer of its own now, so that a run
  // interrupted after its first output does not take the stream's buffer
  // with the blocks it frees.
  static char out_buffer[BUFSIZ];
  std::setvbuf(stdout, out_buffer, _IOFBF, sizeof out_buffer);
  const char* tmp = std::getenv("TMPDIR");
  std::snprintf(temp_root, sizeof temp_root, "%s/trelm-fuzz-XXXXXX",
                tmp != nullptr && std::strlen(tmp) < 40 ? tmp : "/tmp");
  if (mkdtemp(temp_root) == nullptr) fault("cannot create a temporary directory");
  std::atexit(remove_temp_root);
  // Operands of a fuzzed command line may be any option text; the files
  // they name land in the temporary directory.
  if (chdir(temp_root) != 0) fault("cannot enter the temporary directory");
}

void begin_run() {
  block_count = 0;
  stream_count = 0;
  run_thread = pthread_self();
  tracking = true;
}

void end_run(bool interrupted) {
  if (interrupted) {
    // Closing a stream frees its blocks, which leaves the table through
    // on_free; what remains was the run's own.
    while (stream_count > 0) {
      std::FILE* file = streams[stream_count - 1];
      --stream_count;
      __real_fclose(file);
    }
    while (block_count > 0) {
      const void* block = blocks[--block_count];
      std::free(const_cast<void*>(block));
    }
  }
  tracking = false;
  block_count = 0;
  stream_count = 0;
}

std::FILE* open_input(const std::string& path) {
  std::FILE* file = __real_fopen(path.c_str(), "rt");
  if (file == nullptr) fault("cannot open a temporary file");
  // A buffer of its own: otherwise the stream allocates it during a run,
  // and an interrupted run would free it.
  static char buffer[1 << 16];
  std::setvbuf(file, buffer, _IOFBF, sizeof buffer);
  return file;
}

std::string temp_path(const char* name) {
  return std::string(temp_root) + "/" + name;
}

void write_bytes(const std::string& path, const std::uint8_t* data, std::size_t size) {
  std::FILE* file = __real_fopen(path.c_str(), "wb");
  if (file == nullptr) fault("cannot write a temporary file");
  if (size > 0 && std::fwrite(data, 1, size, file) != size) fault("cannot write a temporary file");
  __real_fclose(file);
}

void fault(const char* what) {
  std::fprintf(stderr, "\nFUZZ FAULT: %s\n", what);
  std::abort();
}

}  // namespace fuzz

extern "C" std::FILE* __wrap_fopen(const char* path, const char* mode) {
  std::FILE* file = __real_fopen(path, mode);
  if (file != nullptr && fuzz::tracking) {
    fuzz::table_guard guard;
    if (guard.held && fuzz::stream_count < fuzz::kStreamCapacity) {
      fuzz::streams[fuzz::stream_count++] = file;
    }
  }
  return file;
}

extern "C" int __wrap_fclose(std::FILE* file) {
  if (fuzz::tracking) {
    fuzz::table_guard guard;
    if (guard.held) fuzz::remove_entry(fuzz::streams, fuzz::stream_count, file);
  }
  return __real_fclose(file);
}

// Thread creation allocates the new thread's thread-local tables, which
// glibc keeps with the thread's stack after it ends and reuses for a later
// thread; they are not the run's to release. The sanitizer's own wrapper
// does the work.
extern "C" int __interceptor_pthread_create(pthread_t* thread, const pthread_attr_t* attr,
                                            void* (*start)(void*), void* arg);
extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attr, void* (*start)(void*),
                              void* arg) {
  fuzz::creating_thread = true;
  const int result = __interceptor_pthread_create(thread, attr, start, arg);
  fuzz::creating_thread = false;
  return result;
}

// Every allocation goes through malloc, so that the blocks left by an
// interrupted run can all be released with free whatever allocated them.
void* operator new(std::size_t size) {
  void* p = std::malloc(size == 0 ? 1 : size);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}
void* operator new[](std::size_t size) {
  return operator new(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  return std::malloc(size == 0 ? 1 : size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return std::malloc(size == 0 ? 1 : size);
}
void operator delete(void* p) noexcept {
  std::free(p);
}
void operator delete[](void* p) noexcept {
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
  std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
  std::free(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
  std::free(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
  std::free(p);
}
