// Load rate of the sequence reader: writes a file of one million sampled
// strings (10 classes, 20 to 120 symbols of 64) to a temporary directory and
// times load_str on it, and on the same bytes through a pipe. The file has
// just been written, so it is read from the page cache; the figure is the
// parsing rate, not the disk's.
//
// Usage: reader_bench [strings]
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "load_str.h"
#include "sequence_sampler.h"

namespace {

using seconds = std::chrono::duration<double>;

std::filesystem::path make_temp_dir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "trelm-bench-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) {
    std::perror("mkdtemp");
    std::exit(1);
  }
  return pattern;
}

// Samples `count` strings of the corpus models in chunks, so that neither the
// strings nor the text are ever held whole. Returns the number of bytes.
std::size_t write_corpus(const std::string& path, long count, const corpus_options& options) {
  std::vector<string_sampler> samplers;
  for (int c = 1; c <= options.classes; ++c) samplers.emplace_back(corpus_class_model(options, c));
  std::mt19937_64 rng(options.seed);
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) {
    std::perror(path.c_str());
    std::exit(1);
  }
  std::size_t bytes = 0;
  constexpr long kChunk = 10000;
  std::vector<sampled_string> chunk;
  for (long done = 0; done < count;) {
    chunk.clear();
    for (; done < count && static_cast<long>(chunk.size()) < kChunk; ++done) {
      const auto c = static_cast<int>(uniform_int(rng, 1, options.classes));
      const auto length =
          static_cast<int>(uniform_int(rng, options.min_length, options.max_length));
      chunk.push_back(
          sampled_string{c, samplers[static_cast<std::size_t>(c - 1)].sample(length, rng)});
    }
    const std::string text = format_sequence_file(chunk);
    if (std::fwrite(text.data(), 1, text.size(), file) != text.size()) {
      std::perror(path.c_str());
      std::exit(1);
    }
    bytes += text.size();
  }
  if (std::fclose(file) != 0) {
    std::perror(path.c_str());
    std::exit(1);
  }
  return bytes;
}

}  // namespace

// Writes the file's bytes into `pipe_end` and closes it.
void feed_pipe(const std::string& path, int pipe_end) {
  const int file = open(path.c_str(), O_RDONLY);
  static char block[1 << 20];
  ssize_t got = 0;
  while (file >= 0 && (got = read(file, block, sizeof block)) > 0) {
    for (ssize_t done = 0; done < got;) {
      const ssize_t put = write(pipe_end, block + done, static_cast<std::size_t>(got - done));
      if (put <= 0) break;
      done += put;
    }
  }
  if (file >= 0) close(file);
  close(pipe_end);
}

// One timed load of the file, or of its bytes through a pipe.
double time_load(const std::string& path, bool through_pipe, int& n, int& max_class) {
  sequence* records = nullptr;
  std::string name = path;
  int ends[2] = {-1, -1};
  std::thread feeder;
  if (through_pipe) {
    if (pipe(ends) != 0) {
      std::perror("pipe");
      std::exit(1);
    }
    name = "/dev/fd/" + std::to_string(ends[0]);
  }
  const auto start = std::chrono::steady_clock::now();
  if (through_pipe) feeder = std::thread(feed_pipe, path, ends[1]);
  n = load_str(name.c_str(), &records, &max_class);
  const seconds elapsed = std::chrono::steady_clock::now() - start;
  if (through_pipe) {
    feeder.join();
    close(ends[0]);
  }
  std::free(records);
  return elapsed.count();
}

// Times load_str on the file; false when it reads the wrong records.
bool time_loads(const std::string& path, long count, int classes, double bytes, bool second_thread,
                bool through_pipe) {
  constexpr int kRuns = 5;
  std::vector<double> times;
  bool ok = true;
  for (int run = 0; run < kRuns; ++run) {
    int n = 0, max_class = 0;
    times.push_back(time_load(path, through_pipe, n, max_class));
    if (n != count || max_class != classes) {
      std::fprintf(stderr, "  load_str read %d records, largest label %d: expected %ld and %d\n", n,
                   max_class, count, classes);
      ok = false;
    }
  }
  std::sort(times.begin(), times.end());
  const double median = times[times.size() / 2];
  std::printf("  %s%s: load_str over %d runs: %.3f s median (%.3f to %.3f s)\n",
              second_thread ? "pages mapped on a second thread" : "one thread",
              through_pipe ? ", through a pipe" : "", kRuns, median, times.front(), times.back());
  std::printf("    load rate: %.1f MB/s median (%.1f to %.1f MB/s); %.2f M strings/s median\n",
              bytes / 1e6 / median, bytes / 1e6 / times.back(), bytes / 1e6 / times.front(),
              count / 1e6 / median);
  return ok;
}

int main(int argc, char** argv) {
  const long count = argc > 1 ? std::atol(argv[1]) : 1000000;
  if (count <= 0) {
    std::fprintf(stderr, "usage: reader_bench [strings]\n");
    return 1;
  }
  corpus_options options;  // 10 classes, lengths 20..120, 5 states, 64 symbols
  options.seed = 20240607;

  const std::filesystem::path dir = make_temp_dir();
  const std::string path = (dir / "reader_bench.seq").string();
  const auto gen_start = std::chrono::steady_clock::now();
  const std::size_t bytes = write_corpus(path, count, options);
  const seconds gen_time = std::chrono::steady_clock::now() - gen_start;
  std::printf("reader bench: %ld strings, %d classes, lengths %d..%d, %d symbols\n", count,
              options.classes, options.min_length, options.max_length, options.symbol_num);
  std::printf("  file: %.1f MB (1 MB = 10^6 bytes), sampled and written in %.2f s\n", bytes / 1e6,
              gen_time.count());

  // On one thread, with the record array mapped on a second one (as trelm
  // does when it may use more than one thread), and through a pipe.
  bool ok = true;
  for (const bool second_thread : {false, true}) {
    allow_reader_thread(second_thread);
    ok = time_loads(path, count, options.classes, bytes, second_thread, false) && ok;
  }
  allow_reader_thread(false);
  ok = time_loads(path, count, options.classes, bytes, false, true) && ok;
  allow_reader_thread(false);
  std::error_code ignored;
  std::filesystem::remove_all(dir, ignored);
  return ok ? 0 : 1;
}
