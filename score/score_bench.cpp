// Recognition speed: 10 models of 8 states over 256 symbols against 20,000
// strings of 100 to 400 symbols, on one thread and on every thread, in one
// run; medians and spread of several repetitions, and their ratio.
// Usage: trelm_score_bench [repetitions]
//        trelm_score_bench -w directory   (writes models.txt and test.seq
//        there, for timing whole trelm-score runs)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <random>
#include <string>
#include <vector>

#include "fatal.h"
#include "hmm.h"
#include "model_list.h"
#include "recogniser.h"
#include "thread_setting.h"
#include "work_pool.h"

namespace {

constexpr int kModels = 10;
constexpr int kStates = 8;
constexpr int kSymbols = 256;
constexpr int kStrings = 20000;
constexpr int kShortest = 100;
constexpr int kLongest = 400;

// The seed is fixed and the C++ standard defines this generator's output exactly. Taking
// remainders instead of a library distribution, whose results may differ between implementations,
// gives the same strings everywhere.
void fill_strings(sequence* strings) {
  std::mt19937_64 rng(20260101);
  for (int s = 0; s < kStrings; ++s) {
    // The + 1 makes both ends reachable: a remainder of 0 to 300 gives 100 to 400 symbols.
    const int length = kShortest + static_cast<int>(rng() % (kLongest - kShortest + 1));
    strings[s].length = length;
    // Labels go round 1 to 10: string 0 gets 1, string 9 gets 10 and string 10 gets 1 again.
    strings[s].class_id = 1 + s % kModels;
    for (int k = 0; k < length; ++k) {
      strings[s].symbols[k] = static_cast<std::int16_t>(rng() % kSymbols);
    }
  }
}

// The caller owns the model and must delete it. The last argument runs from 1 to kModels, the same
// range as the class_id values in fill_strings.
hmm* make_model(int j) {
  hmm* model = new (std::nothrow) hmm(kStates, kSymbols, 9373 + j, j + 1);
  if (model == nullptr) fatal_no_memory("models");
  return model;
}

// The directory must exist, since fopen creates files but no directories.
void write_files(const std::string& directory, const sequence* strings) {
  std::FILE* models = std::fopen((directory + "/models.txt").c_str(), "w");
  std::FILE* test = std::fopen((directory + "/test.seq").c_str(), "w");
  if (models == nullptr || test == nullptr) fatal(1, "cannot write the benchmark files\n");
  for (int j = 0; j < kModels; ++j) {
    hmm* model = make_model(j);
    model->dump_model(models);
    delete model;
  }
  for (int s = 0; s < kStrings; ++s) {
    // A line holds the length, the class and then the symbols, as in "3 1 7 0 255".
    std::fprintf(test, "%d %d", strings[s].length, strings[s].class_id);
    for (int k = 0; k < strings[s].length; ++k) std::fprintf(test, " %d", strings[s].symbols[k]);
    std::fputs("\n", test);
  }
  std::fclose(models);
  std::fclose(test);
}

// Taken by value, so sorting leaves the caller's order alone. There must be at least one value;
// main ensures it by refusing fewer than one repetition. The values 9, 1, 4, 2 give (2 + 4) / 2 =
// 3.
double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Seconds of one recognition of every string.
double time_once(const model_list& list, const model_classes& classes, const sequence* strings,
                 work_pool* pool, const row_matrix<double>& scores, recognition* results) {
  // The steady clock never goes back, so a change of the system time during a run cannot distort
  // the result.
  const auto start = std::chrono::steady_clock::now();
  recognise(list, classes, strings, kStrings, pool, scores, results);
  const std::chrono::duration<double> taken = std::chrono::steady_clock::now() - start;
  return taken.count();
}

}  // namespace

int main(int argc, char** argv) {
  sequence* strings = alloc_array<sequence>(kStrings, "strings");
  fill_strings(strings);
  if (argc == 3 && std::strcmp(argv[1], "-w") == 0) {
    write_files(argv[2], strings);
    release_array(strings);
    return 0;
  }
  // atoi gives 0 for text that is not a number, so a mistyped count, or -w without a directory,
  // ends in the usage message below.
  const int repetitions = argc > 1 ? std::atoi(argv[1]) : 5;
  if (repetitions <= 0 || argc > 2) {
    fatal(1, "Usage: trelm_score_bench [repetitions] | trelm_score_bench -w directory\n");
  }
  model_list list;
  for (int j = 0; j < kModels; ++j) {
    hmm* model = make_model(j);
    // The model is deleted right after this call, so the list must not depend on the object passed
    // in.
    add_model(list, *model);
    delete model;
  }
  model_classes classes = classes_of(list);
  double symbols = 0;
  for (int s = 0; s < kStrings; ++s) symbols += strings[s].length;
  row_matrix<double> scores;
  // One column per model is enough, as there cannot be more classes than models.
  scores.allocate(kStrings, kModels, "scores");
  recognition* results = alloc_array<recognition>(kStrings, "results");

  const int threads = training_thread_count();
  // The calling thread works too, so the pool gets one worker fewer than the thread count; the
  // report adds it back with thread_count() + 1.
  work_pool pool(threads - 1);
  std::vector<double> one, all;
  for (int r = 0; r < repetitions; ++r) {  // alternated, so that both see the same load
    // Both runs write into the same scores and results, so neither pays for an allocation of its
    // own.
    one.push_back(time_once(list, classes, strings, nullptr, scores, results));
    all.push_back(time_once(list, classes, strings, &pool, scores, results));
  }
  std::printf("models %d, states %d, symbols %d, strings %d of %d-%d symbols, %d repetitions\n",
              kModels, kStates, kSymbols, kStrings, kShortest, kLongest, repetitions);
  std::printf("%8s  %10s  %10s  %10s  %22s\n", "threads", "median s", "min s", "max s",
              "M symbol-models/s");
  // The last column is the work done per second: total symbols times models over the median time,
  // in millions. With 5 million symbols and 10 models, a median of 0.5 s gives 100.
  const auto row = [&](int t, const std::vector<double>& times) {
    std::printf("%8d  %10.4f  %10.4f  %10.4f  %22.1f\n", t, median(times),
                *std::min_element(times.begin(), times.end()),
                *std::max_element(times.begin(), times.end()),
                symbols * kModels / median(times) / 1e6);
  };
  row(1, one);
  row(pool.thread_count() + 1, all);
  std::printf("speed-up on %d threads: %.2f\n", pool.thread_count() + 1, median(one) / median(all));

  double check = 0;  // keeps the scores alive
  for (int s = 0; s < kStrings; ++s) check += results[s].best_score;
  // Goes to stderr to keep the standard output to the table. The sum covers the last run, since
  // each run overwrites the results.
  std::fprintf(stderr, "(checksum %.17g)\n", check);
  release_array(results);
  release_array(strings);
  release_model_classes(classes);
  release_model_list(list);
  return 0;
}
