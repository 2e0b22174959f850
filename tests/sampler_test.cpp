// Tests of the example-data sampler and of trelm-gen: reproducible bytes,
// the shape of the corpus and of its file, that the reader takes every
// file it writes, and that sampled paths run from the first state to the
// last.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "load_str.h"
#include "process_runner.h"
#include "sanitizer_build.h"
#include "sequence_sampler.h"

namespace {

// Arguments are positional, eight numbers in a row, so the order matters: classes, string counts,
// lengths, states, symbols, seed. draw keeps the default of corpus_options; an entry that needs
// another draw sets it afterwards, as option_table() does.
corpus_options make_options(int classes, int min_strings, int max_strings, int min_length,
                            int max_length, int states, int symbols, std::uint64_t seed) {
  corpus_options o;
  o.classes = classes;
  o.min_strings = min_strings;
  o.max_strings = max_strings;
  o.min_length = min_length;
  o.max_length = max_length;
  o.state_num = states;
  o.symbol_num = symbols;
  o.seed = seed;
  return o;
}

// Option sets covering the defaults, single values, extreme sizes and
// lengths too short to reach the last state.
const std::vector<corpus_options>& option_table() {
  // Built on the first call and shared by the tests that loop over it. The fourth entry allows 0
  // strings a class, so its corpus may be empty, and the second has lengths 0..4 with 6 states,
  // too short for the 5 forward steps to the last one.
  static const std::vector<corpus_options> table = {
      corpus_options{},
      make_options(3, 5, 5, 0, 4, 6, 2, 7),
      make_options(1, 1, 40, 400, 400, 8, 256, 0),
      make_options(4, 0, 3, 1, 30, 1, 1, 123456789),
      make_options(2, 10, 20, 3, 50, 12, 32768, UINT64_MAX),
      [] {
        // Equal to the second entry in everything but draw.
        corpus_options o = make_options(3, 5, 5, 0, 4, 6, 2, 7);
        o.draw = 3;
        return o;
      }(),
      [] {
        corpus_options o;
        o.draw = UINT64_MAX;
        return o;
      }(),
  };
  return table;
}

// Text for SCOPED_TRACE: it holds every field that make_options() sets and draw as well, so a
// failing entry can be rebuilt from the message alone.
std::string describe(const corpus_options& o) {
  std::ostringstream text;
  text << "classes " << o.classes << " strings " << o.min_strings << ".." << o.max_strings
       << " lengths " << o.min_length << ".." << o.max_length << " N " << o.state_num << " M "
       << o.symbol_num << " seed " << o.seed << " draw " << o.draw;
  return text.str();
}

// Returns the lines without their newlines; empty text gives none. For "a\nb\n" start moves from 0
// to 2 to 4, the size of the text, which the check after the loop asks for. Text after the last
// newline is reported as a failure and is not among the lines returned.
std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(text.substr(start, end - start));
  }
  EXPECT_EQ(start, text.size()) << "text after the last newline";
  return lines;
}

TEST(Sampler, SameOptionsGiveSameBytesAndOtherSeedsOtherBytes) {
  for (const corpus_options& o : option_table()) {
    SCOPED_TRACE(describe(o));
    const std::string first = format_sequence_file(sample_corpus(o));
    EXPECT_EQ(first, format_sequence_file(sample_corpus(o)));
    corpus_options other = o;
    // For the entry whose seed is UINT64_MAX the unsigned sum wraps to 0, which is still another
    // seed; the same holds for draw below.
    other.seed = o.seed + 1;
    corpus_options other_draw = o;
    other_draw.draw = o.draw + 1;
    // Two empty corpora give equal files whatever their seeds, so a difference can be asked for
    // only when there are strings.
    if (!first.empty()) {
      EXPECT_NE(first, format_sequence_file(sample_corpus(other)));
      EXPECT_NE(first, format_sequence_file(sample_corpus(other_draw)));
    }
  }
}

TEST(Sampler, CorpusHasTheRequestedShape) {
  for (const corpus_options& o : option_table()) {
    SCOPED_TRACE(describe(o));
    const std::vector<sampled_string> corpus = sample_corpus(o);
    // A class gets an entry here only once one of its strings is seen. The loop over per_class
    // therefore cannot notice a class without strings; the check of the map's size does that, and
    // only where min_strings rules out an empty class.
    std::map<int, int> per_class;
    for (const sampled_string& s : corpus) {
      ++per_class[s.class_id];
      EXPECT_GE(static_cast<int>(s.symbols.size()), o.min_length);
      EXPECT_LE(static_cast<int>(s.symbols.size()), o.max_length);
      for (int symbol : s.symbols) {
        ASSERT_GE(symbol, 0);
        ASSERT_LT(symbol, o.symbol_num);
      }
    }
    for (const auto& [label, count] : per_class) {
      EXPECT_GE(label, 1);
      EXPECT_LE(label, o.classes);
      EXPECT_GE(count, o.min_strings);
      EXPECT_LE(count, o.max_strings);
    }
    if (o.min_strings > 0) {
      EXPECT_EQ(static_cast<int>(per_class.size()), o.classes);
    }
  }
}

// Counts neighbouring strings with different labels. With ten classes of similar size in random
// order about nine neighbours in ten differ, so asking for more than half leaves a wide margin for
// chance while still failing on a corpus written class by class.
TEST(Sampler, ClassesAreShuffledTogether) {
  const std::vector<sampled_string> corpus = sample_corpus(corpus_options{});
  ASSERT_GT(corpus.size(), 2u);
  int label_changes = 0;
  for (std::size_t i = 1; i < corpus.size(); ++i) {
    if (corpus[i].class_id != corpus[i - 1].class_id) ++label_changes;
  }
  // Classes in blocks would change label classes - 1 = 9 times.
  EXPECT_GT(label_changes, static_cast<int>(corpus.size()) / 2);
}

// Rebuilds each line from the sampled string: symbols 7 0 7 of class 2 must read "3 2 7 0 7", and
// an empty string of class 2 just "0 2", with no blank at the end.
TEST(Sampler, FileLinesHoldLengthLabelAndSymbolsWithSingleBlanks) {
  for (const corpus_options& o : option_table()) {
    SCOPED_TRACE(describe(o));
    const std::vector<sampled_string> corpus = sample_corpus(o);
    const std::string text = format_sequence_file(corpus);
    const std::vector<std::string> lines = split_lines(text);
    ASSERT_EQ(lines.size(), corpus.size());
    for (std::size_t i = 0; i < lines.size(); ++i) {
      // Appending piece by piece avoids a false -Wrestrict of GCC 12.
      std::string expected = std::to_string(corpus[i].symbols.size());
      expected.append(" ").append(std::to_string(corpus[i].class_id));
      for (int symbol : corpus[i].symbols) expected.append(" ").append(std::to_string(symbol));
      ASSERT_EQ(lines[i], expected) << "line " << i + 1;
    }
  }
}

TEST(Sampler, ReaderTakesEveryFileAsSampled) {
  for (const corpus_options& o : option_table()) {
    SCOPED_TRACE(describe(o));
    const std::vector<sampled_string> corpus = sample_corpus(o);
    temp_dir dir;
    const std::string name = dir.file("corpus.seq");
    write_file(name, format_sequence_file(corpus));
    sequence* records = nullptr;
    int max_class = 0;
    const int count = load_str(name.c_str(), &records, &max_class);
    ASSERT_EQ(count, static_cast<int>(corpus.size()));
    // Starts below every label, so for a corpus without strings it stays at -1, and load_str is
    // then expected to report -1 as its largest class too.
    int largest = -1;
    for (int r = 0; r < count; ++r) {
      const sampled_string& s = corpus[static_cast<std::size_t>(r)];
      largest = std::max(largest, s.class_id);
      ASSERT_EQ(records[r].class_id, s.class_id) << "record " << r;
      ASSERT_EQ(records[r].length, static_cast<int>(s.symbols.size())) << "record " << r;
      for (int k = 0; k < records[r].length; ++k) {
        ASSERT_EQ(records[r].symbols[k], s.symbols[static_cast<std::size_t>(k)]) << "record " << r;
      }
    }
    EXPECT_EQ(max_class, largest);
    // The record array belongs to the caller and goes back with std::free, not delete; the symbols
    // get no release of their own here.
    std::free(records);
  }
}

// ---------------------------------------------------------------------------
// Models and paths.

double row_sum(const std::vector<double>& row) {
  double sum = 0;
  for (double p : row) sum += p;
  return sum;
}

TEST(SamplerModel, IsAValidLeftToRightModelWithPeakedOutputsAndTheAskedStay) {
  struct size_case {
    int N, M;
    double mean_length;
  };
  const size_case cases[] = {{5, 64, 70}, {1, 3, 10}, {8, 256, 250}, {4, 2, 2}, {3, 1000, 30}};
  for (const size_case& c : cases) {
    SCOPED_TRACE("N " + std::to_string(c.N) + " M " + std::to_string(c.M));
    const sampler_model m = make_sampler_model(c.N, c.M, c.mean_length, 99);
    ASSERT_EQ(m.state_num, c.N);
    ASSERT_EQ(m.symbol_num, c.M);
    ASSERT_EQ(m.recur_trans.size(), static_cast<std::size_t>(c.N));
    ASSERT_EQ(m.next_trans.size(), static_cast<std::size_t>(c.N));
    ASSERT_EQ(m.recur_out.size(), static_cast<std::size_t>(c.N));
    ASSERT_EQ(m.next_out.size(), static_cast<std::size_t>(c.N));
    // The steps a state should last on average: 70 / 5 = 14 for the first case. The case {4, 2, 2}
    // would give 0.5 and is raised to 1, since leaving a state takes at least one step.
    const double asked_stay = std::max(1.0, c.mean_length / c.N);
    for (int i = 0; i < c.N; ++i) {
      // Both output rows of every state must be distributions over the M symbols, even next_out of
      // the last state, whose forward step has probability 0.
      for (const auto* row : {&m.recur_out[i], &m.next_out[i]}) {
        ASSERT_EQ(row->size(), static_cast<std::size_t>(c.M));
        EXPECT_NEAR(row_sum(*row), 1.0, 1e-12);
        EXPECT_GE(*std::min_element(row->begin(), row->end()), 0.0);
        // Peaked: three symbols carry most of the mass whatever M is.
        std::vector<double> sorted = *row;
        // Sorting through reverse iterators puts the largest values first. It works on a copy,
        // because the model is const; the min() below covers M = 2, where there are fewer than
        // three values to add.
        std::sort(sorted.rbegin(), sorted.rend());
        double top = 0;
        for (std::size_t k = 0; k < std::min<std::size_t>(3, sorted.size()); ++k) top += sorted[k];
        EXPECT_GT(top, 0.5);
      }
      if (i == c.N - 1) {
        // The last state can only be kept, never left, so its values are compared exactly; the
        // sums of the other states may be off by rounding.
        EXPECT_EQ(m.recur_trans[i], 1.0);
        EXPECT_EQ(m.next_trans[i], 0.0);
      } else {
        EXPECT_NEAR(m.recur_trans[i] + m.next_trans[i], 1.0, 1e-15);
        ASSERT_GT(m.next_trans[i], 0.0);
        const double stay = 1.0 / m.next_trans[i];  // mean steps spent in state i
        // The stay is geometric with mean 1 / next_trans, and each state may miss the asked mean
        // by up to half of it: with 14 asked, anything from 7 to 21 steps passes.
        EXPECT_GE(stay, 0.5 * asked_stay);
        EXPECT_LE(stay, 1.5 * asked_stay);
      }
    }
  }
}

TEST(SamplerModel, SeedsGiveDifferentModelsAndTheSameSeedTheSame) {
  const sampler_model a = make_sampler_model(5, 64, 70, 1);
  const sampler_model b = make_sampler_model(5, 64, 70, 1);
  const sampler_model c = make_sampler_model(5, 64, 70, 2);
  EXPECT_EQ(a.recur_out, b.recur_out);
  EXPECT_EQ(a.next_trans, b.next_trans);
  // Different seeds put the peaks elsewhere: far apart in total variation.
  double distance = 0;
  for (int i = 0; i < 5; ++i) {
    for (int k = 0; k < 64; ++k) distance += std::fabs(a.recur_out[i][k] - c.recur_out[i][k]);
  }
  // For one state the absolute differences of two distributions add up to 0 when they are equal
  // and to 2 when they share no symbol. The mean over the five states has to be above 0.5.
  EXPECT_GT(distance / 5, 0.5);
}

// A model whose transitions can be read back from the symbols: the self-loop
// of state i emits only 2i, its forward step only 2i + 1.
sampler_model decodable_model(int N, double recur) {
  sampler_model m;
  m.state_num = N;
  m.symbol_num = 2 * N;
  for (int i = 0; i < N; ++i) {
    const bool last = i == N - 1;
    m.recur_trans.push_back(last ? 1.0 : recur);
    m.next_trans.push_back(last ? 0.0 : 1.0 - recur);
    std::vector<double> loop(2 * N, 0.0), step(2 * N, 0.0);
    loop[2 * i] = 1;
    // With N = 3, state 1 emits 2 when it stays and 3 when it moves on to state 2. The last state
    // gets a step row as well, though its next_trans is 0: if that step were ever taken,
    // end_state() would return N and the test would fail.
    step[2 * i + 1] = 1;
    m.recur_out.push_back(loop);
    m.next_out.push_back(step);
  }
  return m;
}

// Replays the transitions of a string of decodable_model(N) and returns the
// state it ends in, or -1 when the symbols are not a path from state 0.
int end_state(const std::vector<int>& symbols) {
  // The symbols 0 0 1 2 3 4 stay twice in state 0, step to 1, stay, step to 2 and stay there, so
  // the result is 2. A 4 while in state 0 is neither 0 nor 1 and gives -1.
  int s = 0;
  for (int symbol : symbols) {
    if (symbol == 2 * s + 1) {
      ++s;
    } else if (symbol != 2 * s) {
      return -1;
    }
  }
  return s;
}

TEST(SampleString, PathsRunFromTheFirstStateToTheLast) {
  struct path_case {
    int N;
    double recur;
    int length;
  };
  // Likely walks, walks that rejection almost never completes (a stay of
  // 1000 steps), lengths exactly N - 1, and one state.
  const path_case cases[] = {{3, 0.5, 10}, {5, 0.9, 60},   {4, 0.999, 12}, {4, 0.999, 3},
                             {6, 0.0, 40}, {1, 0.3, 25},   {2, 0.999, 1},  {7, 0.6, 400},
                             {3, 0.5, 0},  {5, 0.999, 200}};
  std::mt19937_64 rng(5);
  for (const path_case& c : cases) {
    SCOPED_TRACE("N " + std::to_string(c.N) + " recur " + std::to_string(c.recur) + " length " +
                 std::to_string(c.length));
    const sampler_model m = decodable_model(c.N, c.recur);
    // Every one of the twenty strings must end in the last state, which a free walk would not do:
    // for {4, 0.999, 12} three forward steps of probability 0.001 fall within 12 steps with a
    // chance of only about 220 * 0.001^3, or 2e-7.
    for (int repeat = 0; repeat < 20; ++repeat) {
      const std::vector<int> symbols = sample_string(m, c.length, rng);
      ASSERT_EQ(static_cast<int>(symbols.size()), c.length);
      if (c.length == 0 && c.N > 1) continue;  // no path of no steps reaches the last state
      ASSERT_EQ(end_state(symbols), c.N - 1);
    }
  }
}

// Reaching state 5 takes five steps, so lengths 0 to 4 cannot get there. Ending in state `length`
// leaves no room for a self-loop, although the model gives it probability 0.5: length 3 must come
// out as 1 3 5.
TEST(SampleString, TooShortForTheLastStateStepsForwardEveryTime) {
  std::mt19937_64 rng(11);
  const sampler_model m = decodable_model(6, 0.5);
  for (int length = 0; length < 5; ++length) {
    const std::vector<int> symbols = sample_string(m, length, rng);
    ASSERT_EQ(static_cast<int>(symbols.size()), length);
    EXPECT_EQ(end_state(symbols), length);
  }
}

TEST(SampleString, FollowsTheTransitionProbabilities) {
  // Two states: the time of the single forward step is geometric, truncated
  // to the string. With the self-loop 0.8 and 40 steps (0.8^40 is about
  // 1e-4), the forward step comes at t = 0 with probability 0.2 and at t = 1
  // with probability 0.8 * 0.2.
  const sampler_model m = decodable_model(2, 0.8);
  std::mt19937_64 rng(17);
  const int draws = 20000;
  int at_first = 0, at_second = 0;
  for (int d = 0; d < draws; ++d) {
    const std::vector<int> symbols = sample_string(m, 40, rng);
    // In this model symbol 1 is the forward step out of state 0 and symbol 0 its self-loop, so the
    // first two symbols tell whether the step came at t = 0 or t = 1.
    if (symbols[0] == 1) ++at_first;
    if (symbols[0] == 0 && symbols[1] == 1) ++at_second;
  }
  // The standard deviation of this share is sqrt(0.2 * 0.8 / 20000), about 0.003, so the tolerance
  // is some five deviations wide. Keeping only paths that reach the last state shifts the share by
  // far less than that.
  EXPECT_NEAR(at_first / static_cast<double>(draws), 0.2, 0.015);
  EXPECT_NEAR(at_second / static_cast<double>(draws), 0.16, 0.015);
}

// Log-probability of a string under a sampler model for paths from state 0
// to the last state, by a scaled forward pass.
double log_likelihood(const sampler_model& m, const std::vector<int>& symbols) {
  const int N = m.state_num;
  std::vector<double> now(N, 0.0), next(N);
  now[0] = 1;
  double log_scale = 0;
  for (int o : symbols) {
    for (int i = 0; i < N; ++i) {
      // Outputs belong to transitions, not to states: staying in i is weighted by recur_out of i,
      // and arriving from i - 1 by next_out of i - 1, the state that is left.
      next[i] = now[i] * m.recur_trans[i] * m.recur_out[i][o];
      if (i > 0) next[i] += now[i - 1] * m.next_trans[i - 1] * m.next_out[i - 1][o];
    }
    double sum = 0;
    for (double v : next) sum += v;
    // Scaling after every symbol keeps the values summing to 1, so long strings do not underflow.
    // The logarithms of the divisors, added up in log_scale, put back what was divided out.
    for (int i = 0; i < N; ++i) now[i] = next[i] / sum;
    log_scale += std::log(sum);
  }
  // Adds the share of the mass that sits in the last state, so paths ending elsewhere do not
  // count. A string too short to get there has share 0 and scores minus infinity.
  return log_scale + std::log(now[N - 1]);
}

TEST(Sampler, EachClassIsDrawnFromItsCorpusClassModel) {
  corpus_options o;
  o.classes = 4;
  o.min_strings = o.max_strings = 15;
  const std::vector<sampled_string> corpus = sample_corpus(o);
  std::vector<sampler_model> models;
  // Labels run from 1 while the vector runs from 0: the model of label c is at c - 1, which is why
  // best + 1 is compared with the label below.
  for (int c = 1; c <= o.classes; ++c) models.push_back(corpus_class_model(o, c));
  for (const sampled_string& s : corpus) {
    int best = 0;
    for (int c = 1; c < o.classes; ++c) {
      if (log_likelihood(models[c], s.symbols) > log_likelihood(models[best], s.symbols)) best = c;
    }
    EXPECT_EQ(best + 1, s.class_id);
  }
}

TEST(Sampler, RefusesOptionsThatCannotGiveAReadableFile) {
  // Each row spoils the set 10, 30..60, 20..120, 5, 64 in one value. The limits are tested just
  // outside: length 401 and 32769 symbols are refused here, while option_table() has entries with
  // 400 and 32768 that must work.
  const corpus_options bad[] = {
      make_options(0, 30, 60, 20, 120, 5, 64, 1),     make_options(10, -1, 60, 20, 120, 5, 64, 1),
      make_options(10, 61, 60, 20, 120, 5, 64, 1),    make_options(10, 30, 60, -1, 120, 5, 64, 1),
      make_options(10, 30, 60, 121, 120, 5, 64, 1),   make_options(10, 30, 60, 20, 401, 5, 64, 1),
      make_options(10, 30, 60, 20, 120, 0, 64, 1),    make_options(10, 30, 60, 20, 120, 5, 0, 1),
      make_options(10, 30, 60, 20, 120, 5, 32769, 1),
  };
  for (const corpus_options& o : bad) {
    SCOPED_TRACE(describe(o));
    EXPECT_FALSE(corpus_options_error(o).empty());
    EXPECT_THROW(sample_corpus(o), std::invalid_argument);
  }
  EXPECT_TRUE(corpus_options_error(corpus_options{}).empty());
  // Labels start at 1 and the default options have ten classes, so 0 and 11 are the nearest labels
  // outside on either side.
  EXPECT_THROW(corpus_class_model(corpus_options{}, 0), std::invalid_argument);
  EXPECT_THROW(corpus_class_model(corpus_options{}, 11), std::invalid_argument);
}

TEST(Sampler, UniformIntStaysInRangeAndReachesBothEnds) {
  struct range_case {
    std::int64_t low, high;
  };
  // The range from INT64_MIN to INT64_MAX holds 2^64 values, a count that does not fit in 64 bits,
  // so it exercises the case where high - low + 1 would wrap to 0.
  const range_case cases[] = {{0, 0}, {-3, 3}, {1, 2}, {INT64_MIN, INT64_MAX}, {5, 1000000007}};
  std::mt19937_64 rng(23);
  for (const range_case& c : cases) {
    bool low_seen = false, high_seen = false;
    for (int d = 0; d < 2000; ++d) {
      const std::int64_t v = uniform_int(rng, c.low, c.high);
      ASSERT_GE(v, c.low);
      ASSERT_LE(v, c.high);
      low_seen |= v == c.low;
      high_seen |= v == c.high;
    }
    // The width is taken in unsigned arithmetic because the signed difference of the full range
    // would overflow. Only narrow ranges must show both ends: among the 7 values of -3..3, 2000
    // draws practically cannot miss one, while in a wide range they nearly always would.
    if (static_cast<std::uint64_t>(c.high) - static_cast<std::uint64_t>(c.low) < 100) {
      EXPECT_TRUE(low_seen && high_seen) << c.low << ".." << c.high;
    }
  }
  for (int d = 0; d < 2000; ++d) {
    const double u = uniform_unit(rng);
    ASSERT_GE(u, 0.0);
    ASSERT_LT(u, 1.0);
  }
}

// ---------------------------------------------------------------------------
// The program.

#ifdef TRELM_GEN_BINARY

std::vector<std::string> gen_args(const corpus_options& o) {
  // Spells out every option, defaults included, so each run depends on this list alone. The output
  // file is left out and has to be appended by the caller.
  return {"-c", std::to_string(o.classes),     "-k", std::to_string(o.min_strings),
          "-K", std::to_string(o.max_strings), "-l", std::to_string(o.min_length),
          "-L", std::to_string(o.max_length),  "-s", std::to_string(o.state_num),
          "-n", std::to_string(o.symbol_num),  "-S", std::to_string(o.seed),
          "-d", std::to_string(o.draw)};
}

TEST(TrelmGen, WritesTheCorpusOfItsOptionsToStdoutOrAFile) {
  for (const corpus_options& o : option_table()) {
    SCOPED_TRACE(describe(o));
    const std::string expected = format_sequence_file(sample_corpus(o));
    std::vector<std::string> args = gen_args(o);
    args.push_back("-");
    const run_result to_stdout = run_program(TRELM_GEN_BINARY, args);
    EXPECT_EQ(to_stdout.status, 0) << to_stdout.err;
    EXPECT_EQ(to_stdout.out, expected);
    temp_dir dir;
    // Replaces the "-" that stood for standard output, so both runs differ only in where the
    // corpus goes; with a file named, standard output must stay empty.
    args.back() = dir.file("out.seq");
    const run_result to_file = run_program(TRELM_GEN_BINARY, args);
    EXPECT_EQ(to_file.status, 0) << to_file.err;
    EXPECT_EQ(to_file.out, "");
    EXPECT_EQ(read_file(dir.file("out.seq")), expected);
  }
}

TEST(TrelmGen, DefaultsAreTheDefaultOptions) {
  const run_result run = run_program(TRELM_GEN_BINARY, {"-"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, format_sequence_file(sample_corpus(corpus_options{})));
}

// The number of states and symbols are -s and -n, as in trelm; the seed
// is -S.
TEST(TrelmGen, OptionLettersSetTheirOptions) {
  struct {
    std::vector<std::string> args;
    corpus_options options;
  } cases[] = {
      {{"-s", "3"}, {}},
      {{"-n", "7"}, {}},
      {{"-S", "42"}, {}},
      {{"-d", "2"}, {}},
      {{"-c", "2"}, {}},
      {{"-k", "1", "-K", "3"}, {}},
      {{"-l", "4", "-L", "9"}, {}},
  };
  // The options are matched to the rows above by index, so a row added or moved there needs the
  // same change here.
  cases[0].options.state_num = 3;
  cases[1].options.symbol_num = 7;
  cases[2].options.seed = 42;
  cases[3].options.draw = 2;
  cases[4].options.classes = 2;
  cases[5].options.min_strings = 1;
  cases[5].options.max_strings = 3;
  cases[6].options.min_length = 4;
  cases[6].options.max_length = 9;
  const std::string defaults = format_sequence_file(sample_corpus(corpus_options{}));
  for (auto& c : cases) {
    std::string joined;
    for (const std::string& a : c.args) joined += a + " ";
    SCOPED_TRACE(joined);
    c.args.push_back("-");
    const run_result run = run_program(TRELM_GEN_BINARY, c.args);
    EXPECT_EQ(run.status, 0) << run.err;
    const std::string expected = format_sequence_file(sample_corpus(c.options));
    EXPECT_EQ(run.out, expected);
    // Guards the check above it: if an option's value happened to give the default corpus, a
    // program ignoring that letter would pass unnoticed.
    EXPECT_NE(run.out, defaults);
  }
}

TEST(TrelmGen, WithoutArgumentsPrintsTheUsageAndNoStrings) {
  const run_result run = run_program(TRELM_GEN_BINARY, {});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "");
  // rfind with position 0 can match only at the start, so the usage must come first on standard
  // error. The -h run must then print exactly the same text on standard output with status 0.
  EXPECT_EQ(run.err.rfind("Usage: trelm-gen [options] output_file\n", 0), 0u) << run.err;
  const run_result help = run_program(TRELM_GEN_BINARY, {"-h"});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.out, run.err);
  EXPECT_EQ(help.err, "");
}

TEST(TrelmGen, BadCommandLinesPrintTheUsageAndExitWithOne) {
  // Covers unknown letters, a missing value, values that are empty or not wholly a number, numbers
  // out of range, and pairs that are wrong only together, such as -k 9 with -K 8. In each case
  // nothing may reach standard output.
  const std::vector<std::vector<std::string>> bad = {
      {"-x", "1", "-"},
      {"-c"},
      {"-c", "abc", "-"},
      {"-c", "3x", "-"},
      {"-c", "", "-"},
      {"-c", "0", "-"},
      {"-L", "401", "-"},
      {"-k", "9", "-K", "8", "-"},
      {"-n", "32769", "-"},
      {"-n", "0", "-"},
      {"-s", "0", "-"},
      {"-S", "-1", "-"},
      {"-d", "-1", "-"},
      {"-s", "99999999999", "-"},
      {"a.seq", "b.seq"},
      {"-cc", "2", "-"},
      // No output file: options alone write nothing.
      {"-c", "2"},
      {"--"},
      // The letters of earlier versions are gone rather than reused.
      {"-N", "5", "-"},
      {"-M", "64", "-"},
      {"-r", "1", "-"},
  };
  for (const std::vector<std::string>& args : bad) {
    std::string joined;
    for (const std::string& a : args) joined += a + " ";
    SCOPED_TRACE(joined);
    const run_result run = run_program(TRELM_GEN_BINARY, args);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_NE(run.err.find("Usage: trelm-gen"), std::string::npos);
  }
}

TEST(TrelmGen, ReproducesTheExampleFile) {
  // The command in examples/README.md.
  const run_result run =
      run_program(TRELM_GEN_BINARY, {"-c", "10", "-k", "30", "-K", "60", "-l", "20", "-L", "120",
                                     "-s", "5", "-n", "64", "-S", "1997", "-"});
  ASSERT_EQ(run.status, 0);
  // The stored file pins the exact bytes: any change to the order of random draws or to the line
  // format fails here until the example is generated again with this command.
  EXPECT_EQ(run.out, read_file(std::string(TRELM_SOURCE_DIR) + "/examples/words.seq"));
}

// Another draw is a fresh set of strings from the same generating models:
// trained on draw 0, the models recognise draw 1 about as well as they do
// the held-out half of one draw.
TEST(TrelmGen, AnotherDrawIsAFreshSetFromTheSameModels) {
  temp_dir dir;
  const std::vector<std::string> common = {"-c", "4",  "-k", "30", "-K", "30", "-l", "20",
                                           "-L", "40", "-s", "4",  "-n", "16", "-S", "11"};
  std::vector<std::string> train = common, test = common;
  train.push_back(dir.file("train.seq"));
  // Apart from the file name, -d 1 is the only difference from the training command, so seed and
  // sizes, and with them the generating models, stay the same.
  test.insert(test.end(), {"-d", "1", dir.file("test.seq")});
  ASSERT_EQ(run_program(TRELM_GEN_BINARY, train).status, 0);
  ASSERT_EQ(run_program(TRELM_GEN_BINARY, test).status, 0);
  const std::string train_text = read_file(dir.file("train.seq"));
  const std::string test_text = read_file(dir.file("test.seq"));
  EXPECT_NE(train_text, test_text);
  // No line in common: the strings are drawn anew.
  std::set<std::string> train_lines;
  for (const std::string& line : split_lines(train_text)) train_lines.insert(line);
  for (const std::string& line : split_lines(test_text)) EXPECT_EQ(train_lines.count(line), 0u);

  ASSERT_EQ(
      run_trelm_process({"-s", "4", "-n", "16", dir.file("train.seq"), dir.file("m.txt")}).status,
      0);
  // Other seeds give other models, which recognise draw 1 worse.
  std::vector<std::string> other = common;
  // Works because common ends with the value of -S: 11 becomes 12. An option added after it would
  // be overwritten in place of the seed.
  other[other.size() - 1] = "12";
  other.push_back(dir.file("other.seq"));
  ASSERT_EQ(run_program(TRELM_GEN_BINARY, other).status, 0);
  const run_result same =
      run_program(TRELM_SCORE_BINARY, {dir.file("m.txt"), dir.file("test.seq")});
  const run_result different =
      run_program(TRELM_SCORE_BINARY, {dir.file("m.txt"), dir.file("other.seq")});
  ASSERT_EQ(same.status, 0) << same.err;
  ASSERT_EQ(different.status, 0) << different.err;
  EXPECT_NE(same.out.find("recognised correctly: "), std::string::npos);
  const auto accuracy = [](const std::string& out) {
    const std::size_t at = out.find("recognised correctly: ");
    // 22 is the length of the text searched for, so stoi starts at the count and stops at the
    // first character after it that is not a digit.
    return std::stoi(out.substr(at + 22));
  };
  // Four classes of 30 strings make 120, so draw 1 needs 95 percent right, while the strings of
  // the other seed must stay below 75 percent.
  EXPECT_GE(accuracy(same.out), 114) << same.out;  // of 120 strings
  EXPECT_LT(accuracy(different.out), 90) << different.out;
}

// Labels above 65535, which the reader refuses, are never written.
TEST(TrelmGen, RefusesMoreClassesThanLabelsTheReaderTakes) {
  temp_dir dir;
  // With -k 0 and -K 0 no class has a string and no label would be written, so the refusal has to
  // come from the number of classes itself, and before the output file is created.
  const run_result run =
      run_program(TRELM_GEN_BINARY, {"-c", "65536", "-k", "0", "-K", "0", dir.file("g.seq")});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("trelm-gen: the number of classes must be in 1..65535\n"),
            std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "g.seq"));
}

// Lists everything in the directory, so a leftover temporary file shows up in the comparison.
// Sorting is needed because a directory iterator gives no fixed order.
std::vector<std::string> names_in(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    names.push_back(entry.path().filename());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// On a full file system the previous file stays whole and nothing is left
// beside it.
TEST(TrelmGen, AFullFileSystemKeepsThePreviousFile) {
  temp_dir dir;
  const std::string mount_point = dir.file("small");
  std::filesystem::create_directory(mount_point);
  // The 65536 bytes hold the old file of 30000 and leave about 35000, which the 20 * 300 = 6000
  // new strings must overrun for the test to mean anything.
  const std::optional<std::string> report = in_small_tmpfs(mount_point, 64 << 10, [&] {
    const std::string old(30000, '\n');
    write_file(mount_point + "/g.seq", old);
    const run_result run = run_program(
        TRELM_GEN_BINARY, {"-c", "20", "-k", "300", "-K", "300", mount_point + "/g.seq"});
    std::string listing;
    for (const std::string& name : names_in(mount_point)) listing += name + " ";
    // Status, message, state of the old file and listing are folded into one string, the lambda's
    // only result, and compared as a whole after the file system has been used.
    return cat({std::to_string(run.status), " ", run.err, " ",
                read_file(mount_point + "/g.seq") == old ? "kept" : "changed", " ", listing});
  });
  if (!report) GTEST_SKIP() << "no tmpfs can be mounted here";
  EXPECT_EQ(*report, cat({"1 trelm-gen: cannot write ", mount_point, "/g.seq\n kept g.seq "}));
}

// The strings go to the disk as they are drawn: a corpus far larger in
// memory than the address space given is written, the same bytes as drawn
// in memory.
TEST(TrelmGen, StreamsAManyStringCorpusInLittleMemory) {
  if (!test_wrapper().empty()) GTEST_SKIP() << "the address-space limit needs the bare program";
#if defined(TRELM_TEST_ASAN) || defined(TRELM_TEST_TSAN)
  GTEST_SKIP() << "a sanitizer's runtime reserves more address space than the limit";
#endif
  corpus_options o;
  // These fields must mirror the command line below; symbols, seed and draw are left at their
  // defaults on both sides.
  o.classes = 2;
  o.min_strings = o.max_strings = 1500000;
  o.min_length = o.max_length = 2;
  o.state_num = 1;
  temp_dir dir;
  // 160 MiB for 2 * 1500000 = 3 million strings is about 56 bytes a string. The limit applies to
  // the program run here, while the corpus it is compared with is built in the test's own process.
  const run_result run = run_program_limited(TRELM_GEN_BINARY,
                                             {"-c", "2", "-k", "1500000", "-K", "1500000", "-l",
                                              "2", "-L", "2", "-s", "1", dir.file("g.seq")},
                                             std::size_t{160} << 20);
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(read_file(dir.path() / "g.seq"), format_sequence_file(sample_corpus(o)));
  // Nothing but the output may remain, so any file used on the way has to be gone after success
  // too.
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"g.seq"});
}

#endif

}  // namespace
