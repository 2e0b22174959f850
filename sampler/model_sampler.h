// Strings drawn from the records of a trained model file: each record's own
// left-to-right walk and output distributions, from the sampler's generator
// (std::mt19937_64, as trelm-gen draws), labelled by the record's Model_ID.
// trelm-gen --from and the Python module draw through these functions.
#pragma once

#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "sequence_sampler.h"
#include "state.h"

// The longest string of a walk run to its end (the reader takes no more).
inline constexpr int kLongestDrawnString = 400;

struct record_draw {
  int min_strings = 30;  // strings per record, drawn uniformly in [min, max]
  int max_strings = 60;
  int min_length = 20;  // string length, drawn uniformly in [min, max]
  int max_length = 120;
  // Instead of a drawn length: each string ends when its path takes the
  // last state's forward arc, or at kLongestDrawnString symbols.
  bool to_end = false;
  std::uint64_t draw = 0;  // which set of strings; every draw is one of its own
};

// One record to draw from.
struct drawn_record {
  int label = 0;  // its Model_ID
  sampler_model model;
};

// The record of N states over M symbols held in `states` (as stored, each
// probability at least 1e-6) as a model to draw from: each state's two
// transitions and each output distribution divided by its sum, the last
// state's forward arc kept (the end of a walk run to its end). N and M
// must be at least 1.
drawn_record drawn_record_of(int label, const state* const* states, int N, int M);

// Empty when `draw` is usable, else what is wrong: 0 <= min <= max for the
// counts and the lengths, lengths of at most 400 symbols.
std::string record_draw_error(const record_draw& draw);

// The strings of every record in file order, each handed to `take` as it is
// drawn: a count per record, then per string a length and its symbols
// (string_sampler::sample: a path from state 0 to the last state), or with
// to_end the walk run to its end. Returns the generator as the draws left
// it, for shuffle_drawn. Throws std::invalid_argument for a bad `draw`.
std::mt19937_64 draw_from_records(const std::vector<drawn_record>& records, const record_draw& draw,
                                  const std::function<void(const sampled_string&)>& take);

// The same strings, all records' shuffled together as sample_corpus
// shuffles its classes.
std::vector<sampled_string> sample_records(const std::vector<drawn_record>& records,
                                           const record_draw& draw);
