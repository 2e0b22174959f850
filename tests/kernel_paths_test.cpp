// Every kernel path of the counting pass gives the values of the literal
// operations bit for bit: the whole pass with the kernels that each
// instruction set chooses, for every number of states that has kernels of
// its own and one beyond; and every kernel layout on its own, chosen or
// not, against the model's reference passes row by row.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "hmm.h"
#include "kernel_isa_fixture.h"
#include "kernel_set.h"
#include "model_fixtures.h"
#include "model_tables.h"
#include "pass_engine.h"
#include "pass_tables.h"
#include "string_work.h"

namespace {

using fixtures::isa_limit;
using fixtures::isa_name;
using fixtures::same_bits;

class KernelPaths : public fixtures::isa_test {};

// A model of its own awkward probabilities trained on `records`.
struct trained {
  trained(int N, int M, const std::vector<sequence>& records) : model(N, M, 17, 1) {
    fixtures::scramble(model, static_cast<unsigned>(31 * N + M));
    model.load_string_matrix(records.data(), static_cast<int>(records.size()));
    model.alloc_training_matrices();
  }
  hmm model;
};

TEST_P(KernelPaths, ThePassGivesTheLiteralTotals) {
  const isa_limit limit(GetParam());
  ASSERT_EQ(chosen_kernel_isa(), GetParam());
  std::mt19937 rng(11);
  for (int N = 1; N <= kMaxStates + 1; ++N) {
    for (int M : {1, 3, 40, 300}) {
      SCOPED_TRACE(testing::Message() << "N=" << N << " M=" << M);
      // 23 strings: whole groups, then three strings alone.
      const std::vector<sequence> records = fixtures::random_store(rng, N, M, 23, 400);
      trained literal(N, M, records);
      const double literal_total = literal.model.set_cumulative_ab_counts();
      trained fast(N, M, records);
      pass_engine engine(fast.model, pass_context{});
      const double fast_total = engine.count_pass();
      EXPECT_TRUE(same_bits(&fast_total, &literal_total, 1));
      EXPECT_TRUE(
          same_bits(fixtures::pass_totals(fast.model), fixtures::pass_totals(literal.model)));
    }
  }
}

// The literal passes of one string: its rows and scale factors.
struct literal_passes {
  std::vector<double> alpha, beta, scales;
};

// kGroupSize strings of a scrambled model, their literal passes, the flat
// tables and a work space for the kernels.
struct layout_fixture {
  int N;
  int M;
  std::vector<sequence> records;
  hmm model;
  pass_tables* tables = nullptr;
  thread_work work;
  const std::int16_t* strings[kGroupSize];
  int lengths[kGroupSize];
  string_scratch* scratch[kGroupSize];
  literal_passes literal[kGroupSize];

  layout_fixture(int states, int symbols, std::mt19937& rng)
      : N(states),
        M(symbols),
        records(fixtures::random_store(rng, N, M, kGroupSize, 300)),
        model(N, M, 5, 1) {
    fixtures::scramble(model, static_cast<unsigned>(N + 3 * M));
    int longest = 0;
    for (int s = 0; s < kGroupSize; ++s) longest = std::max(longest, records[s].length);
    fixtures::prepare(model, longest);
    tables = alloc_pass_tables(N, M);
    load_pass_tables(*tables, model.states);
    if (!fit_thread_work(work, N, M, longest + 1, kGroupSize)) ADD_FAILURE() << "no work space";
    for (int s = 0; s < kGroupSize; ++s) {
      strings[s] = records[s].symbols;
      lengths[s] = records[s].length;
      scratch[s] = &work.scratches[s];
      const int T = lengths[s];
      model.alpha_F(strings[s], T);
      model.beta_I(strings[s], T);
      literal[s].alpha.assign(model.alpha.data(), model.alpha.data() + (T + 1) * N);
      literal[s].beta.assign(model.beta.data(), model.beta.data() + (T + 1) * N);
      literal[s].scales.assign(model.scaling_factors, model.scaling_factors + T + 1);
    }
  }
  ~layout_fixture() { release_pass_tables(tables); }
  layout_fixture(const layout_fixture&) = delete;
  layout_fixture& operator=(const layout_fixture&) = delete;

  int shortest() const { return *std::min_element(lengths, lengths + kGroupSize); }
  const double* literal_row(const std::vector<double>& rows, int t) const {
    return rows.data() + static_cast<std::size_t>(t) * N;
  }
  // Clears the kernels' rows, then sets the first forward row and the last
  // backward row of string s and its scale factors from the literal passes.
  void start(int s) {
    string_scratch& g = *scratch[s];
    const int T = lengths[s];
    for (int t = 0; t <= T; ++t) {
      std::fill(g.alpha[t], g.alpha[t] + N, -1.0);
      std::fill(g.beta[t], g.beta[t] + N, -1.0);
    }
    std::memcpy(g.alpha[0], literal_row(literal[s].alpha, 0), N * sizeof(double));
    std::memcpy(g.beta[T], literal_row(literal[s].beta, T), N * sizeof(double));
    std::memcpy(g.scales, literal[s].scales.data(), (T + 1) * sizeof(double));
  }
  // Rows from..to of string s's alpha (or beta) match the literal pass.
  testing::AssertionResult rows_match(int s, bool forward, int from, int to) const {
    const string_scratch& g = *scratch[s];
    for (int t = from; t <= to; ++t) {
      const double* row = forward ? g.alpha[t] : g.beta[t];
      const double* expected = literal_row(forward ? literal[s].alpha : literal[s].beta, t);
      if (!same_bits(row, expected, static_cast<std::size_t>(N))) {
        return testing::AssertionFailure()
               << (forward ? "alpha" : "beta") << " of string " << s << " differs at t " << t;
      }
      if (forward && !same_bits(g.scales + t, literal[s].scales.data() + t, 1)) {
        return testing::AssertionFailure() << "scale factor of string " << s << " at t " << t;
      }
    }
    return testing::AssertionSuccess();
  }
};

// The layouts run the first `count` strings of the fixture for as long as
// all of them last, in two calls, so that a start other than 0 is covered
// too.
void check_group_kernels(layout_fixture& f, int count, forward_kernel forward,
                         backward_kernel backward) {
  const int steps = *std::min_element(f.lengths, f.lengths + count);
  const int half = steps / 3;
  for (int s = 0; s < count; ++s) f.start(s);
  forward(*f.tables, f.scratch, f.strings, 0, half);
  forward(*f.tables, f.scratch, f.strings, half, steps);
  backward(*f.tables, f.scratch, f.strings, f.lengths, 0, half);
  backward(*f.tables, f.scratch, f.strings, f.lengths, half, steps);
  for (int s = 0; s < count; ++s) {
    EXPECT_TRUE(f.rows_match(s, true, 1, steps)) << count << " strings";
    EXPECT_TRUE(f.rows_match(s, false, f.lengths[s] - steps, f.lengths[s] - 1))
        << count << " strings";
  }
}

// The gather on the literal rows gives each count of the per-count
// operations: the transition counts and the counts of every symbol of the
// string in the string's own rows.
void check_gather(layout_fixture& f, gather_kernel gather) {
  const int N = f.N;
  for (int s = 0; s < kGroupSize; ++s) {
    const int T = f.lengths[s];
    string_scratch& g = *f.scratch[s];
    for (int t = 0; t <= T; ++t) {
      std::memcpy(g.alpha[t], f.literal_row(f.literal[s].alpha, t), N * sizeof(double));
      std::memcpy(g.beta[t], f.literal_row(f.literal[s].beta, t), N * sizeof(double));
    }
    string_counts& counts = f.work.slots[s];
    counts.end = f.literal[s].alpha[static_cast<std::size_t>(T) * N + N - 1];
    // Rows left over from another string: the gather starts them from 0.
    const std::size_t values = static_cast<std::size_t>(counts.rows) * N;
    std::fill(counts.count_recur, counts.count_recur + values, 7.0);
    std::fill(counts.count_next, counts.count_next + values, -3.0);
    gather(*f.tables, g, f.strings[s], T, counts);
    // The model's rows again hold this string's passes.
    f.model.alpha_F(f.strings[s], T);
    f.model.beta_I(f.strings[s], T);
    f.model.compute_gamma(f.strings[s], T);
    std::vector<double> got, expected;
    for (int i = 0; i < N; ++i) {
      got.push_back(counts.numer_recur[i]);
      expected.push_back(f.model.a_numer(i, i, T));
      got.push_back(counts.denom[i]);
      expected.push_back(f.model.a_denom(i, i, T));
      got.push_back(counts.numer_next[i]);
      expected.push_back(i < N - 1 ? f.model.a_numer(i, i + 1, T) : 0.0);
    }
    // The distinct symbols, in order of first occurrence, each with its row
    // of counts.
    std::vector<std::int32_t> distinct;
    for (int t = 0; t < T; ++t) {
      if (std::find(distinct.begin(), distinct.end(), f.strings[s][t]) == distinct.end()) {
        distinct.push_back(f.strings[s][t]);
      }
    }
    EXPECT_EQ(std::vector<std::int32_t>(counts.symbols, counts.symbols + counts.symbol_count),
              distinct);
    for (std::size_t d = 0; d < distinct.size(); ++d) {
      const int k = distinct[d];
      for (int i = 0; i < N; ++i) {
        got.push_back(counts.count_recur[d * N + i]);
        expected.push_back(f.model.b_numer(i, i, k, f.strings[s], T));
        got.push_back(counts.count_next[d * N + i]);
        expected.push_back(i < N - 1 ? f.model.b_numer(i, i + 1, k, f.strings[s], T) : 0.0);
      }
    }
    EXPECT_TRUE(same_bits(got, expected)) << "string " << s;
    // The scratch is clear for the next string.
    EXPECT_TRUE(std::all_of(g.row_of, g.row_of + f.M, [](std::int32_t r) { return r == -1; }));
  }
}

void check_layouts(const kernel_layouts& k, int N, std::mt19937& rng) {
  for (int M : {1, 7, 300}) {
    SCOPED_TRACE(testing::Message() << "N=" << N << " M=" << M);
    layout_fixture f(N, M, rng);
    for (int count = 1; count <= kGroupSize; ++count) {
      SCOPED_TRACE("states across");
      check_group_kernels(f, count, k.states_forward[count - 1], k.states_backward[count - 1]);
    }
    if (k.strings_forward != nullptr) {
      SCOPED_TRACE("strings across");
      check_group_kernels(f, kGroupSize, k.strings_forward, k.strings_backward);
    }
    check_gather(f, k.gather);
  }
}

TEST_P(KernelPaths, EveryLayoutRepeatsTheLiteralPasses) {
  std::mt19937 rng(5);
  for (int N = 1; N <= kMaxStates; ++N) {
    const kernel_layouts layouts = kernel_layouts_for(GetParam(), N);
    ASSERT_NE(layouts.gather, nullptr) << "N=" << N;
    check_layouts(layouts, N, rng);
  }
}

INSTANTIATE_TEST_SUITE_P(EveryInstructionSet, KernelPaths,
                         testing::Values(kernel_isa::portable, kernel_isa::sse2, kernel_isa::avx2),
                         [](const testing::TestParamInfo<kernel_isa>& info) {
                           return std::string(isa_name(info.param));
                         });

// The kernels that loop over the states, for small N and beyond the
// templated ones.
TEST(LoopingKernels, RepeatTheLiteralPasses) {
  std::mt19937 rng(8);
  for (int N = 1; N <= kMaxStates + 2; ++N) check_layouts(looping_kernels(), N, rng);
}

}  // namespace
