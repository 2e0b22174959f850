// Recognition speed: 10 models of 8 states over 256 symbols against 20,000
// strings of 100 to 400 symbols, by the model's own test() per string and
// model (the former way) and by the recogniser on one thread and on every
// thread, in turn in one run; medians and spread of several repetitions,
// and their ratios.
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

#include "allocation.h"
#include "fatal.h"
#include "hmm.h"
#include "model_list.h"
#include "recogniser.h"
#include "thread_setting.h"
#include "work_pool.h"

namespace {

// Times the same random strings against the same seeded models by two routes: test() called for
// each pair, and recognise() called once for the whole set, without and then with a work pool. The
// strings are made first because both modes of main need them; with -w they are written out with
// the models and nothing is timed. Otherwise each repetition appends one time per route, so equal
// positions in the three lists belong to the same repetition. The table and the ratios are
// computed from those lists.
constexpr int kModels = 10;
constexpr int kStates = 8;
constexpr int kSymbols = 256;
constexpr int kStrings = 20000;
constexpr int kShortest = 100;
constexpr int kLongest = 400;

void fill_strings(sequence* strings) {
  std::mt19937_64 rng(20260101);
  for (int s = 0; s < kStrings; ++s) {
    // The remainder runs from 0 to 300, so both ends, 100 and 400, can occur.
    const int length = kShortest + static_cast<int>(rng() % (kLongest - kShortest + 1));
    strings[s].length = length;
    // Labels go round 1 to 10, the same range as the j + 1 given to the models: strings 0 and 10
    // both get class 1, and each class gets 2000 strings.
    strings[s].class_id = 1 + s % kModels;
    for (int k = 0; k < length; ++k) {
      strings[s].symbols[k] = static_cast<std::int16_t>(rng() % kSymbols);
    }
  }
}

// The arguments depend on j alone, so the models written by -w are built exactly like the ones
// timed here. The caller owns the result and must delete it.
hmm* make_model(int j) {
  hmm* model = new (std::nothrow) hmm(kStates, kSymbols, 9373 + j, j + 1);
  if (model == nullptr) fatal_no_memory("models");
  return model;
}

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
    // One string per line: length, class, then the symbols, separated by spaces.
    std::fprintf(test, "%d %d", strings[s].length, strings[s].class_id);
    for (int k = 0; k < strings[s].length; ++k) std::fprintf(test, " %d", strings[s].symbols[k]);
    std::fputs("\n", test);
  }
  std::fclose(models);
  std::fclose(test);
}

// Takes a copy, so sorting leaves the caller's list in repetition order, which the paired ratios
// rely on. An even count averages the middle two: 1, 2, 3, 10 gives 2.5. The list must not be
// empty.
double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Seconds of one recognition of every string.
double time_once(const model_list& list, const model_classes& classes, const sequence* strings,
                 work_pool* pool, const row_matrix<double>& scores, recognition* results) {
  const auto start = std::chrono::steady_clock::now();
  recognise(list, classes, strings, kStrings, pool, scores, results);
  const std::chrono::duration<double> taken = std::chrono::steady_clock::now() - start;
  return taken.count();
}

// Seconds of scoring every string against every model with test(), the
// models' work arrays sized for the longest string.
double time_literal(hmm* const* models, const sequence* strings, double& check) {
  const auto start = std::chrono::steady_clock::now();
  for (int s = 0; s < kStrings; ++s) {
    // Every result is added to check, which main prints at the end, so the compiler cannot drop
    // the calls as unused.
    for (int j = 0; j < kModels; ++j)
      check += models[j]->test(strings[s].symbols, strings[s].length);
  }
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
  // atoi gives 0 for text that is not a number, so the test below rejects that as well as zero and
  // negative counts.
  const int repetitions = argc > 1 ? std::atoi(argv[1]) : 5;
  if (repetitions <= 0 || argc > 2) {
    fatal(1, "Usage: trelm_score_bench [repetitions] | trelm_score_bench -w directory\n");
  }
  model_list list;
  hmm* models[kModels];
  for (int j = 0; j < kModels; ++j) {
    models[j] = make_model(j);
    add_model(list, *models[j]);
    // The length has to be set before the work arrays are allocated for it; 401 is one more than
    // the longest string.
    models[j]->max_len = kLongest + 1;
    models[j]->alloc_training_matrices();
  }
  model_classes classes = classes_of(list);
  double symbols = 0;
  for (int s = 0; s < kStrings; ++s) symbols += strings[s].length;
  row_matrix<double> scores;
  scores.allocate(kStrings, kModels, "scores");
  recognition* results = alloc_array<recognition>(kStrings, "results");

  const int threads = training_thread_count();
  // The calling thread works too, so the pool gets one worker fewer: 8 threads means 7 workers.
  work_pool pool(threads - 1);
  std::vector<double> literal, one, all;
  double literal_check = 0;
  for (int r = 0; r < repetitions; ++r) {  // in turn, so that all see the same load
    literal.push_back(time_literal(models, strings, literal_check));
    one.push_back(time_once(list, classes, strings, nullptr, scores, results));
    all.push_back(time_once(list, classes, strings, &pool, scores, results));
  }
  std::printf("models %d, states %d, symbols %d, strings %d of %d-%d symbols, %d repetitions\n",
              kModels, kStates, kSymbols, kStrings, kShortest, kLongest, repetitions);
  std::printf("%-22s  %10s  %10s  %10s  %18s\n", "", "median s", "min s", "max s",
              "M symbol-models/s");
  // Each symbol counts once per model. With 5 million symbols in all, 10 models and a median of
  // 0.5 s, the last column shows 100.0.
  const auto row = [&](const char* name, const std::vector<double>& times) {
    std::printf("%-22s  %10.4f  %10.4f  %10.4f  %18.1f\n", name, median(times),
                *std::min_element(times.begin(), times.end()),
                *std::max_element(times.begin(), times.end()),
                symbols * kModels / median(times) / 1e6);
  };
  // Counted from the pool itself, plus the calling thread, so the label gives the threads that
  // took part.
  const int threads_used = pool.thread_count() + 1;
  char threaded[32];
  std::snprintf(threaded, sizeof threaded, "recogniser, %d threads", threads_used);
  row("test(), 1 thread", literal);
  row("recogniser, 1 thread", one);
  row(threaded, all);
  // Ratios of the repetitions' own pairs: their median, least and greatest.
  const auto ratios = [](const std::vector<double>& a, const std::vector<double>& b) {
    std::vector<double> r;
    // Divides times of the same repetition, so a load that slows both largely cancels out. 2.0 s
    // against 0.5 s gives 4.00; above 1 means the second way was faster.
    for (std::size_t k = 0; k < a.size(); ++k) r.push_back(a[k] / b[k]);
    std::printf("%.2f (%.2f-%.2f)\n", median(r), *std::min_element(r.begin(), r.end()),
                *std::max_element(r.begin(), r.end()));
  };
  std::printf("test() / recogniser on 1 thread: ");
  ratios(literal, one);
  std::printf("recogniser 1 thread / %d threads: ", threads_used);
  ratios(one, all);

  double check = 0;  // keeps the scores alive
  for (int s = 0; s < kStrings; ++s) check += results[s].best_score;
  // The checksums go to stderr, which keeps them out of the results on stdout.
  std::fprintf(stderr, "(checksums %.17g %.17g)\n", check, literal_check);
  for (hmm* model : models) delete model;
  release_array(results);
  release_array(strings);
  release_model_classes(classes);
  release_model_list(list);
  return 0;
}
