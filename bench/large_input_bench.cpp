// Large inputs: trelm on files of 250k, 500k and one million strings in 10
// classes (lengths 20..120, M = 64). Reports each run's time and peak
// memory, the expected memory from the sizes, and whether time and memory
// grow no worse than linearly with the number of strings.
//
// Usage: large_input_bench [strings]   (default 1000000; the other two
// sizes are a quarter and a half of it)
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "load_str.h"
#include "sequence_sampler.h"

namespace {

constexpr int kClasses = 10;
constexpr int kStates = 5;
constexpr int kSymbols = 64;

struct run_figures {
  double seconds = 0;
  long peak_kib = 0;
  int status = -1;
};

// Runs trelm as a child process with its output discarded and returns its
// wall-clock time and peak resident memory.
run_figures run_trelm(const std::vector<std::string>& args, const char* threads) {
  std::vector<char*> argv;
  std::string program = TRELM_BINARY;
  argv.push_back(program.data());
  std::vector<std::string> copies = args;
  for (std::string& arg : copies) argv.push_back(arg.data());
  argv.push_back(nullptr);
  std::fflush(stdout);  // or the child's redirection writes the buffer again
  const auto start = std::chrono::steady_clock::now();
  const pid_t child = fork();
  if (child == 0) {
    std::freopen("/dev/null", "w", stdout);
    std::freopen("/dev/null", "w", stderr);
    setenv("TRELM_THREADS", threads, 1);
    execv(argv[0], argv.data());
    _exit(127);
  }
  run_figures figures;
  int wait_status = 0;
  rusage usage{};
  if (child < 0 || wait4(child, &wait_status, 0, &usage) != child) return figures;
  figures.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  figures.peak_kib = usage.ru_maxrss;
  figures.status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : 128 + WTERMSIG(wait_status);
  return figures;
}

struct file_sizes {
  long long strings = 0;
  long long bytes = 0;
  int longest = 0;
  std::vector<long long> per_class;  // strings longer than N, by class
};

// The memory the run needs by its sizes, in bytes: the record array for
// the whole run, and one model's string store and work arrays.
struct expected_memory {
  double records;
  double store;
  double work;
};

expected_memory expected_for(const file_sizes& sizes) {
  const long long largest = *std::max_element(sizes.per_class.begin(), sizes.per_class.end());
  const double capacity = 3.0 * static_cast<double>(largest);
  const double width = sizes.longest;
  const double max_len = width + 1;
  const double N = kStates, M = kSymbols;
  return {static_cast<double>(sizes.strings) * sizeof(sequence),
          capacity * width * 2 + capacity * sizeof(int),
          (4 * max_len * N + max_len + 8 * N + 4 * N * M) * sizeof(double)};
}

double mib(double bytes) {
  return bytes / (1024.0 * 1024.0);
}

bool write_all(int fd, const void* data, std::size_t size) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = write(fd, p, size);
    if (n <= 0) return false;
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

bool read_all(int fd, void* data, std::size_t size) {
  char* p = static_cast<char*>(data);
  while (size > 0) {
    const ssize_t n = read(fd, p, size);
    if (n <= 0) return false;
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// Samples the corpus, writes the first counts[i] strings to files[i] and
// the sizes of each file to `out`.
void make_files(long long largest_count, const long long* counts,
                const std::vector<std::string>& files, int out) {
  corpus_options options;
  options.classes = kClasses;
  options.min_strings = options.max_strings = static_cast<int>(largest_count / kClasses);
  options.min_length = 20;
  options.max_length = 120;
  options.state_num = 5;
  options.symbol_num = kSymbols;
  options.seed = 2024;
  const std::vector<sampled_string> corpus = sample_corpus(options);
  for (std::size_t i = 0; i < files.size(); ++i) {
    const long long count = std::min<long long>(counts[i], static_cast<long long>(corpus.size()));
    long long strings = count, bytes = 0;
    int longest = 0;
    std::vector<long long> per_class(kClasses + 1, 0);
    const std::vector<sampled_string> part(corpus.begin(), corpus.begin() + count);
    const std::string text = format_sequence_file(part);
    bytes = static_cast<long long>(text.size());
    for (const sampled_string& str : part) {
      const int length = static_cast<int>(str.symbols.size());
      longest = std::max(longest, length);
      if (length > kStates) ++per_class[str.class_id];
    }
    std::ofstream(files[i], std::ios::binary) << text;
    write_all(out, &strings, sizeof strings);
    write_all(out, &bytes, sizeof bytes);
    write_all(out, &longest, sizeof longest);
    write_all(out, per_class.data(), per_class.size() * sizeof(long long));
  }
}

}  // namespace

int main(int argc, char** argv) {
  const long long largest_count = argc > 1 ? std::atoll(argv[1]) : 1000000;
  if (largest_count < 4 * kClasses) {
    std::fprintf(stderr, "usage: large_input_bench [strings, at least %d]\n", 4 * kClasses);
    return 2;
  }
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("trelm-large-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);

  // One corpus of the largest size; the smaller files are its first lines,
  // which hold all classes in nearly equal shares because the classes are
  // shuffled together. Sampling needs far more memory than trelm, and a
  // child's peak memory counts the process it was forked from, so the files
  // are made in a child of their own that reports their sizes through a
  // pipe.
  const long long counts[] = {largest_count / 4, largest_count / 2, largest_count};
  std::vector<std::string> files;
  for (long long count : counts) {
    files.push_back((dir / ("strings-" + std::to_string(count) + ".seq")).string());
  }
  std::printf("sampling %lld strings...\n", largest_count);
  std::fflush(stdout);
  int pipe_ends[2];
  if (pipe(pipe_ends) != 0) return 2;
  const pid_t maker = fork();
  if (maker == 0) {
    close(pipe_ends[0]);
    make_files(largest_count, counts, files, pipe_ends[1]);
    _exit(0);
  }
  close(pipe_ends[1]);
  std::vector<file_sizes> sizes;
  for (std::size_t i = 0; i < files.size(); ++i) {
    file_sizes s;
    s.per_class.assign(kClasses + 1, 0);
    bool ok = read_all(pipe_ends[0], &s.strings, sizeof s.strings) &&
              read_all(pipe_ends[0], &s.bytes, sizeof s.bytes) &&
              read_all(pipe_ends[0], &s.longest, sizeof s.longest) &&
              read_all(pipe_ends[0], s.per_class.data(), s.per_class.size() * sizeof(long long));
    if (!ok) {
      std::fprintf(stderr, "making the files failed\n");
      return 2;
    }
    sizes.push_back(s);
  }
  close(pipe_ends[0]);
  waitpid(maker, nullptr, 0);
  const std::string models = (dir / "models.txt").string();
  const std::string N = std::to_string(kStates), M = std::to_string(kSymbols);

  std::printf("\nloading and storing, no training pass (-e 1e30), one thread:\n");
  std::printf("%10s %9s %9s %10s %10s %12s %12s\n", "strings", "file MiB", "seconds", "us/string",
              "peak MiB", "expect MiB", "KiB/1k str");
  std::vector<run_figures> runs;
  for (std::size_t i = 0; i < files.size(); ++i) {
    const run_figures r = run_trelm({"-s", N, "-n", M, "-e", "1e30", files[i], models}, "1");
    const expected_memory e = expected_for(sizes[i]);
    std::printf("%10lld %9.1f %9.2f %10.3f %10.1f %12.1f %12.1f%s\n", sizes[i].strings,
                mib(static_cast<double>(sizes[i].bytes)), r.seconds,
                r.seconds * 1e6 / static_cast<double>(sizes[i].strings), r.peak_kib / 1024.0,
                mib(e.records + e.store + e.work),
                static_cast<double>(r.peak_kib) * 1000.0 / static_cast<double>(sizes[i].strings),
                r.status == 0 ? "" : "  FAILED");
    runs.push_back(r);
  }
  const expected_memory e = expected_for(sizes.back());
  std::printf("\nexpected memory at %lld strings, from the sizes:\n", sizes.back().strings);
  std::printf("  records array     %lld x %zu bytes  = %8.1f MiB\n", sizes.back().strings,
              sizeof(sequence), mib(e.records));
  std::printf(
      "  largest class store (capacity 3 x %lld, width %d, x 2 bytes, + lengths) "
      "= %8.1f MiB\n",
      *std::max_element(sizes.back().per_class.begin(), sizes.back().per_class.end()),
      sizes.back().longest, mib(e.store));
  std::printf("  work arrays       (4 T N + T + 8 N + 4 N M) doubles, T = %d = %8.3f MiB\n",
              sizes.back().longest + 1, mib(e.work));

  // Worse than linear: the per-string cost at the largest size is more than
  // half as much again as at the smallest.
  const double time_growth = (runs.back().seconds / static_cast<double>(sizes.back().strings)) /
                             (runs.front().seconds / static_cast<double>(sizes.front().strings));
  const double memory_growth =
      (static_cast<double>(runs.back().peak_kib) / static_cast<double>(sizes.back().strings)) /
      (static_cast<double>(runs.front().peak_kib) / static_cast<double>(sizes.front().strings));
  std::printf("\nper-string growth from %lld to %lld strings: time x%.2f, memory x%.2f\n",
              sizes.front().strings, sizes.back().strings, time_growth, memory_growth);

  std::printf("\ntraining until the change is at most 100 (-e 100), %lld strings:\n",
              sizes.back().strings);
  // Peak memory is one thread's plus a small work space for each further
  // thread, and the classes in training side by side.
  long long one_thread_kib = 0;
  for (const char* threads : {"1", "4", "15"}) {
    const run_figures r = run_trelm({"-s", N, "-n", M, "-e", "100", files.back(), models}, threads);
    if (one_thread_kib == 0) one_thread_kib = r.peak_kib;
    std::printf("  %2s thread(s): %8.2f s, peak %8.1f MiB (%+.1f MiB, x%.2f of one thread)%s\n",
                threads, r.seconds, r.peak_kib / 1024.0,
                static_cast<double>(r.peak_kib - one_thread_kib) / 1024.0,
                static_cast<double>(r.peak_kib) / static_cast<double>(one_thread_kib),
                r.status == 0 ? "" : "  FAILED");
    runs.push_back(r);
  }

  std::error_code ignored;
  std::filesystem::remove_all(dir, ignored);
  bool failed = false;
  for (const run_figures& r : runs) failed = failed || r.status != 0;
  const bool linear = time_growth <= 1.5 && memory_growth <= 1.5;
  std::printf("\n%s\n", failed   ? "FAILED: a run did not complete"
                        : linear ? "linear: yes"
                                 : "linear: NO (per-string cost grows with the input)");
  return failed || !linear ? 1 : 0;
}
