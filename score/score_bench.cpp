// Strings scored per second against 10 models, for a few string lengths.
// Usage: trelm_score_bench [strings_per_length]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <random>

#include "fatal.h"
#include "hmm.h"
#include "recogniser.h"

namespace {

constexpr int kModels = 10;
constexpr int kStates = 5;
constexpr int kSymbols = 64;

// Lengths drawn uniformly in [shortest, longest].
void fill_strings(sequence* strings, int count, int shortest, int longest, std::mt19937_64& rng) {
  for (int s = 0; s < count; ++s) {
    const int length = shortest + static_cast<int>(rng() % (longest - shortest + 1));
    strings[s].length = length;
    strings[s].class_id = 1 + s % kModels;
    for (int k = 0; k < length; ++k)
      strings[s].symbols[k] = static_cast<std::int16_t>(rng() % kSymbols);
  }
}

// Seconds taken by one recognition run over `count` strings of
// `shortest`..`longest` symbols; `symbols` receives their total length.
double time_run(int count, int shortest, int longest, std::mt19937_64& rng, double& symbols) {
  hmm* models[kModels];
  for (int j = 0; j < kModels; ++j) {
    models[j] = new (std::nothrow) hmm(kStates, kSymbols, 9373 + j, j + 1);
    if (models[j] == nullptr) fatal_no_memory("models");
  }
  sequence* strings = alloc_array<sequence>(static_cast<std::size_t>(count), "strings");
  fill_strings(strings, count, shortest, longest, rng);
  size_work_arrays(models, kModels, longest);
  symbols = 0;
  for (int s = 0; s < count; ++s) symbols += strings[s].length;
  row_matrix<double> scores;
  scores.allocate(static_cast<std::size_t>(count), kModels, "scores");
  recognition* results = alloc_array<recognition>(static_cast<std::size_t>(count), "results");

  const auto start = std::chrono::steady_clock::now();
  recognise(models, kModels, strings, count, scores, results);
  const std::chrono::duration<double> taken = std::chrono::steady_clock::now() - start;

  // Keeps the scores alive so the work cannot be dropped.
  double check = 0;
  for (int s = 0; s < count; ++s) check += results[s].best_score;
  std::fprintf(stderr, "(checksum %g)\n", check);
  release_array(results);
  release_array(strings);
  for (hmm* model : models) delete model;
  return taken.count();
}

}  // namespace

int main(int argc, char** argv) {
  const int count = argc > 1 ? std::atoi(argv[1]) : 2000;
  if (count <= 0) fatal(1, "Usage: trelm_score_bench [strings_per_length]\n");
  std::mt19937_64 rng(20260101);
  std::printf("models %d, states %d, symbols %d, strings per length %d\n", kModels, kStates,
              kSymbols, count);
  std::printf("%9s  %12s  %16s\n", "length", "strings/s", "symbols/s/model");
  const int ranges[][2] = {{20, 20}, {50, 50}, {100, 100}, {400, 400}, {20, 120}, {20, 400}};
  for (const auto& range : ranges) {
    double symbols = 0;
    const double seconds = time_run(count, range[0], range[1], rng, symbols);
    char label[32];
    std::snprintf(label, sizeof label, range[0] == range[1] ? "%d" : "%d-%d", range[0], range[1]);
    std::printf("%9s  %12.0f  %16.0f\n", label, count / seconds, symbols * kModels / seconds);
  }
  return 0;
}
