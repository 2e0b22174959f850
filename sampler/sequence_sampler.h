// Seeded example data: labelled symbol strings sampled from known
// left-to-right models, in the training-sequence file format.
//
// The same options give the same bytes on every machine: all randomness
// comes from std::mt19937_64, whose output sequence is fixed by the
// language, converted to doubles and integers by the functions below rather
// than by the library's distributions.
#pragma once
#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

// A known left-to-right model to sample from. State i has a self-loop with
// probability recur_trans[i] emitting from recur_out[i], and a forward step
// with probability next_trans[i] = 1 - recur_trans[i] emitting from
// next_out[i]; the last state only loops (recur_trans 1, next_trans 0).
struct sampler_model {
  int state_num = 0;
  int symbol_num = 0;
  std::vector<double> recur_trans;             // N
  std::vector<double> next_trans;              // N
  std::vector<std::vector<double>> recur_out;  // N x M, each sums to 1
  std::vector<std::vector<double>> next_out;   // N x M, each sums to 1
};

// An integer in [low, high] (low <= high), by rejection so that every value
// is equally likely.
std::int64_t uniform_int(std::mt19937_64& rng, std::int64_t low, std::int64_t high);

struct sampled_string {
  int class_id = 0;
  std::vector<int> symbols;
};

// A random model whose output distributions are peaked on a few symbols
// (so that models of different seeds are clearly different) and whose mean
// stay per state is about mean_length / state_num time steps (at least
// one). Each distribution puts 85% of its mass on three symbols. Sizes
// below 1 or a negative mean length throw std::invalid_argument.
sampler_model make_sampler_model(int state_num, int symbol_num, double mean_length,
                                 std::uint64_t seed);

// One string of exactly `length` symbols sampled from `model`: its path
// starts in state 0 and ends in the last state (drawn by rejection, with a
// bounded number of attempts and a documented fallback).
//
// Up to kSampleAttempts paths (their transitions only) are walked; the
// first that reaches the last state within `length` steps is taken. When
// none does, the path is laid out directly: the forward steps are spread
// evenly over the string (state i < N - 1 takes its forward step at time
// floor((i + 1) * length / N), every other step is a self-loop). A length
// below N - 1 cannot reach the last state; the fallback then takes a
// forward step at every time. The symbols are drawn last, each from the
// distribution of the transition taken at its time. A negative length or a
// model of wrong sizes or without a positive distribution throws
// std::invalid_argument.
std::vector<int> sample_string(const sampler_model& model, int length, std::mt19937_64& rng);

constexpr int kSampleAttempts = 1000;

// The cumulative tables of a model, built once, for sampling many strings;
// sample() draws exactly what sample_string draws with the same generator.
class string_sampler {
 public:
  explicit string_sampler(const sampler_model& model);
  std::vector<int> sample(int length, std::mt19937_64& rng) const;
  // A string of the walk left to run its course: from state 0, each step a
  // self-loop with probability recur_trans (else the forward step), its
  // symbol drawn from the transition taken, until the last state's forward
  // step (its symbol the string's last) or `most` symbols.
  std::vector<int> sample_to_end(int most, std::mt19937_64& rng) const;

 private:
  // The times of the forward steps of a path: walked at random, or laid
  // out by the fallback.
  bool walk(int length, std::mt19937_64& rng, std::vector<int>& forward) const;
  void lay_out(int length, std::vector<int>& forward) const;
  // The symbols of a path, each drawn from the transition taken.
  std::vector<int> emit(int length, const std::vector<int>& forward, std::mt19937_64& rng) const;

  int state_num_;
  int symbol_num_;
  std::vector<double> recur_trans_;
  std::vector<double> recur_cumulative_;  // state i at [i * M, (i + 1) * M)
  std::vector<double> next_cumulative_;
};

struct corpus_options {
  int classes = 10;
  int min_strings = 30;  // strings per class, drawn uniformly in [min, max]
  int max_strings = 60;
  int min_length = 20;  // string length, drawn uniformly in [min, max]
  int max_length = 120;
  int state_num = 5;
  int symbol_num = 64;
  std::uint64_t seed = 1;  // seeds the class models and draw 0
  // Which draw of strings from the class models: every draw is a set of
  // its own from the same models, so draw 1 is a fresh test set for a
  // training set of draw 0.
  std::uint64_t draw = 0;
};

// Strings of classes 1..classes, each class sampled from its own model
// (make_sampler_model with a seed derived from options.seed and the class);
// the strings of all classes are shuffled together deterministically. The
// counts, lengths, symbols and order come from a generator seeded from
// options.seed and options.draw; the models do not depend on the draw.
//
// Throws std::invalid_argument when the options cannot give a readable
// file (see corpus_options_error).
std::vector<sampled_string> sample_corpus(const corpus_options& options);

// The strings of sample_corpus in the order they are drawn (class by
// class), each handed to `take` as it is drawn. Returns the generator as
// the draws left it, for shuffle_drawn to put them in sample_corpus's order.
std::mt19937_64 draw_corpus(const corpus_options& options,
                            const std::function<void(const sampled_string&)>& take);

// Puts `drawn`, one item per string in drawn order, in sample_corpus's
// order, with the generator draw_corpus returned.
template <class Item>
void shuffle_drawn(std::vector<Item>& drawn, std::mt19937_64& rng) {
  for (std::size_t i = drawn.size(); i > 1; --i) {
    const auto j = static_cast<std::size_t>(uniform_int(rng, 0, static_cast<std::int64_t>(i - 1)));
    std::swap(drawn[i - 1], drawn[j]);
  }
}
// A seed of its own for stream `stream` of `seed` (a splitmix64 step of
// their mix), so that streams of one seed do not overlap.
std::uint64_t stream_seed(std::uint64_t seed, std::uint64_t stream);

// The model of class c (1-based) that sample_corpus uses.
sampler_model corpus_class_model(const corpus_options& options, int class_id);

// Empty when the options are usable, else what is wrong with them: at least
// one class, 0 <= min <= max for the string counts and the lengths, lengths
// of at most 400 symbols (the longest string the reader takes), at most
// 65535 classes (the largest label it takes), at least one state and
// 1..32768 symbols (symbols are stored in 16 bits).
std::string corpus_options_error(const corpus_options& options);

// The strings in the training-sequence file format: per line the length,
// the class label and the symbols, separated by single blanks, each line
// ending in a newline.
std::string format_sequence_file(const std::vector<sampled_string>& strings);
// Appends the line of one string in that format to `text`.
void append_sequence_line(const sampled_string& s, std::string& text);

// Conversions of raw generator outputs, fixed here so that every machine
// draws the same values.
// A double in [0, 1) from the top 53 bits of one output.
double uniform_unit(std::mt19937_64& rng);
