// The case table of the tests that compare whole training runs across
// thread counts and across rank counts: each case must give a
// single-threaded trelm's bytes however the work is split.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "training_corpora.h"

namespace corpora {

struct whole_run_case {
  const char* name;
  std::vector<std::string> options;
  corpus_options corpus;
  std::string extra_lines;  // appended to the sampled file
  int expected_status;
  bool missing_sequence_file = false;
};

inline void PrintTo(const whole_run_case& c, std::ostream* os) {
  *os << c.name;
}

// `count` strings of class `label`, 30 to 69 symbols below `symbols`,
// drawn by a fixed rule: a class larger than all the others together.
inline std::string large_class_lines(int label, int count, int symbols) {
  std::string lines;
  unsigned state = 12345;
  auto next = [&state] { return (state = state * 1103515245u + 12345u) >> 16; };
  for (int s = 0; s < count; ++s) {
    const int length = 30 + static_cast<int>(next() % 40);
    lines += std::to_string(length) + " " + std::to_string(label);
    for (int k = 0; k < length; ++k) lines += " " + std::to_string(next() % symbols);
    lines += "\n";
  }
  return lines;
}

// The cases of every way of splitting the work, their corpora drawn with
// `seed`.
inline std::vector<whole_run_case> shared_run_cases(std::uint64_t seed) {
  auto corpus = [seed](int classes, int strings, int symbols) {
    return small_corpus(classes, strings, symbols, seed);
  };
  return {
      {"VerboseTable", {"-s", "4", "-n", "16", "-v", "-v"}, corpus(6, 20, 16), "", 0},
      {"QuietManyClasses", {"-s", "3", "-n", "16"}, corpus(11, 15, 16), "", 0},
      {"SingleClass", {"-s", "4", "-n", "16", "-v", "-i", "2"}, corpus(4, 20, 16), "", 0},
      // One class large enough to be counted in several parallel blocks;
      // with ranks, every rank but one has nothing to train.
      {"OneLargeClass",
       {"-s", "4", "-n", "16", "-v", "-v", "-e", "0.5"},
       corpus(1, 700, 16),
       "",
       0},
      // Classes 7 and 9 have no strings, class 8 only strings too short.
      {"ClassesWithoutStrings",
       {"-s", "4", "-n", "16", "-v", "-v"},
       corpus(6, 10, 16),
       "3 8 1 2 3\n2 9 1 1\n0 9\n5 10 1 2 3 4 5\n",
       0},
      // Labels 7 and 9 get no record, 8 neither (strings too short).
      {"TrainedOnly",
       {"-s", "4", "-n", "16", "-v", "--trained-only"},
       corpus(6, 10, 16),
       "3 8 1 2 3\n2 9 1 1\n0 9\n5 10 1 2 3 4 5\n",
       0},
      // Class 5 is shared by every thread or rank, the others are not.
      {"LargeClassAmongSmall",
       {"-s", "4", "-n", "16", "-v", "-v"},
       corpus(4, 10, 16),
       large_class_lines(5, 400, 16),
       0},
      // The large class fails while its strings are stored.
      {"FatalSymbolInLargeClass",
       {"-s", "4", "-n", "16", "-v"},
       corpus(4, 10, 16),
       large_class_lines(3, 400, 16) + bad_symbol_in_class3(),
       1},
      // Classes 1 and 2 are written, then class 3's output and message.
      {"FatalSymbolInMiddleClass",
       {"-s", "4", "-n", "16", "-v", "-v"},
       corpus(5, 10, 16),
       bad_symbol_in_class3(),
       1},
      {"FatalSizeAtFirstClass", {"-s", "0", "-n", "16", "-v"}, corpus(3, 10, 16), "", 255},
  };
}

}  // namespace corpora
