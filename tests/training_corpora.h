// Small training files shared by the tests of whole runs: the thread and
// rank comparisons, resumed runs and selection.
#pragma once

#include <cstdint>
#include <string>

#include "sequence_sampler.h"

namespace corpora {

// The shape of a corpus besides its classes, sizes, symbols and seed.
struct corpus_shape {
  int more_strings = 10;  // a class has `strings` to `strings` + this many strings
  int min_length = 20;
  int max_length = 80;
  int states = 4;  // of the models the strings are drawn from
};

// Strings shorter than the default shape's, drawn from 6-state models.
inline constexpr corpus_shape kShortStrings{6, 6, 30, 6};

// `classes` classes of `strings` to `strings` + shape.more_strings strings
// of shape.min_length to shape.max_length symbols below `symbols`, drawn
// from models of shape.states states seeded with `seed`.
inline corpus_options small_corpus(int classes, int strings, int symbols, std::uint64_t seed,
                                   const corpus_shape& shape = {}) {
  corpus_options options;
  options.classes = classes;
  options.min_strings = strings;
  options.max_strings = strings + shape.more_strings;
  options.min_length = shape.min_length;
  options.max_length = shape.max_length;
  options.state_num = shape.states;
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
