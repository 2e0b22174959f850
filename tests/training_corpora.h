// Small training files shared by the tests that compare whole runs across
// thread and rank counts.
#pragma once

#include <cstdint>
#include <string>

#include "sequence_sampler.h"

namespace corpora {

// `classes` classes of `strings` to `strings` + 10 strings of 20 to 80
// symbols below `symbols`, drawn from 4-state models seeded with `seed`.
inline corpus_options small_corpus(int classes, int strings, int symbols, std::uint64_t seed) {
  corpus_options options;
  options.classes = classes;
  options.min_strings = strings;
  options.max_strings = strings + 10;
  options.min_length = 20;
  options.max_length = 80;
  options.state_num = 4;
  options.symbol_num = symbols;
  options.seed = seed;
  return options;
}

// A string of class 3 that holds the symbol 16, outside a 16-symbol model:
// classes 1 and 2 are written, then the message, and nothing after.
inline std::string bad_symbol_in_class3() {
  std::string line = "25 3";
  for (int k = 0; k < 24; ++k) line += " 1";
  return line + " 16\n";
}

}  // namespace corpora
