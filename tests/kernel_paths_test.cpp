// Every kernel path of the counting pass gives the values of the literal
// operations bit for bit: the whole pass with and without the AVX2
// kernels, for every number of states that has kernels of its own and one
// beyond, and each AVX2 row kernel on its own against the one-string
// passes, including the numbers of states that the dispatch gives to
// other kernels.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "avx2_kernels.h"
#include "hmm.h"
#include "model_fixtures.h"
#include "pass_tables.h"
#include "string_work.h"

namespace {

using fixtures::same_bits;

// A model of its own awkward probabilities trained on `records`.
struct trained {
  trained(int N, int M, const std::vector<sequence>& records) : model(N, M, 17, 1) {
    fixtures::scramble(model, static_cast<unsigned>(31 * N + M));
    model.load_string_matrix(records.data(), static_cast<int>(records.size()));
    model.alloc_training_matrices();
  }
  hmm model;
};

// Switches the AVX2 kernels on or off while it lives.
class avx2_switch {
 public:
  explicit avx2_switch(bool on) { wide::allowed() = on; }
  avx2_switch(const avx2_switch&) = delete;
  avx2_switch& operator=(const avx2_switch&) = delete;
  ~avx2_switch() { wide::allowed() = true; }
};

TEST(KernelPaths, EveryPathGivesTheLiteralTotals) {
  std::mt19937 rng(11);
  for (int N = 1; N <= 13; ++N) {
    for (int M : {1, 3, 40, 300}) {
      SCOPED_TRACE(testing::Message() << "N=" << N << " M=" << M);
      // 23 strings: whole groups of four, then a pair and one alone.
      const std::vector<sequence> records = fixtures::random_store(rng, N, M, 23, 400);
      trained literal(N, M, records);
      const double literal_total = literal.model.set_cumulative_ab_counts_literal();
      for (const bool avx2 : {true, false}) {
        SCOPED_TRACE(avx2 ? "AVX2 allowed" : "AVX2 off");
        const avx2_switch choice(avx2);
        trained fast(N, M, records);
        const double fast_total = fast.model.set_cumulative_ab_counts();
        EXPECT_TRUE(same_bits(&fast_total, &literal_total, 1));
        EXPECT_TRUE(
            same_bits(fixtures::pass_totals(fast.model), fixtures::pass_totals(literal.model)));
      }
    }
  }
}

// Four strings, the flat tables of a scrambled model and two sets of
// scratches: one for the one-string passes, one for the group kernels.
struct kernel_fixture {
  static constexpr int kStrings = wide::kGroup;
  int N;
  std::vector<sequence> records;
  hmm model;
  pass_tables* tables;
  string_work* reference;
  string_work* grouped;
  const std::int16_t* strings[kStrings];
  int lengths[kStrings];
  string_scratch* reference_scratch[kStrings];
  string_scratch* grouped_scratch[kStrings];

  kernel_fixture(int states, int M, std::mt19937& rng)
      : N(states), records(fixtures::random_store(rng, N, M, kStrings, 400)), model(N, M, 5, 1) {
    fixtures::scramble(model, static_cast<unsigned>(N));
    tables = alloc_pass_tables(N, M);
    load_pass_tables(*tables, model.states);
    int longest = 0;
    for (int s = 0; s < kStrings; ++s) {
      strings[s] = records[s].symbols;
      lengths[s] = records[s].length;
      longest = std::max(longest, lengths[s]);
    }
    reference = alloc_string_work(N, M, longest + 1, 0);
    grouped = alloc_string_work(N, M, longest + 1, 0);
    for (int s = 0; s < kStrings; ++s) {
      reference_scratch[s] = &reference->scratch_for(0, s);
      grouped_scratch[s] = &grouped->scratch_for(0, s);
    }
  }
  ~kernel_fixture() {
    release_pass_tables(tables);
    release_string_work(reference);
    release_string_work(grouped);
  }
  kernel_fixture(const kernel_fixture&) = delete;
  kernel_fixture& operator=(const kernel_fixture&) = delete;

  int shortest() const { return *std::min_element(lengths, lengths + kStrings); }
  bool same_row(const row_matrix<double>& x, const row_matrix<double>& y, int t) const {
    return same_bits(x[t], y[t], static_cast<std::size_t>(N));
  }
};

template <int N>
void check_group_kernels(std::mt19937& rng) {
  for (int M : {1, 7, 300}) {
    SCOPED_TRACE(testing::Message() << "N=" << N << " M=" << M);
    kernel_fixture f(N, M, rng);
    constexpr int G = kernel_fixture::kStrings;
    const int steps = f.shortest();
    for (int s = 0; s < G; ++s) {
      forward_pass(*f.tables, *f.reference_scratch[s], f.strings[s], f.lengths[s]);
      backward_pass(*f.tables, *f.reference_scratch[s], f.strings[s], f.lengths[s]);
      // The group kernels start from the reference's first rows.
      string_scratch& g = *f.grouped_scratch[s];
      std::memcpy(g.alpha[0], f.reference_scratch[s]->alpha[0], N * sizeof(double));
      std::memcpy(g.beta[f.lengths[s]], f.reference_scratch[s]->beta[f.lengths[s]],
                  N * sizeof(double));
    }
    wide::forward_group<N, G>(*f.tables, f.grouped_scratch, f.strings, steps);
    for (int s = 0; s < G; ++s) {
      string_scratch& g = *f.grouped_scratch[s];
      const string_scratch& r = *f.reference_scratch[s];
      for (int t = 1; t <= steps; ++t) {
        ASSERT_TRUE(f.same_row(g.alpha, r.alpha, t)) << "alpha string " << s << " t " << t;
        ASSERT_TRUE(same_bits(g.scales + t, r.scales + t, 1)) << "scale string " << s << " t " << t;
      }
      // The backward kernel divides by the reference's scale factors.
      std::memcpy(g.scales, r.scales, (f.lengths[s] + 1) * sizeof(double));
    }
    wide::backward_group<N, G>(*f.tables, f.grouped_scratch, f.strings, f.lengths, steps);
    for (int s = 0; s < G; ++s) {
      for (int k = 1; k <= steps; ++k) {
        const int t = f.lengths[s] - k;
        ASSERT_TRUE(f.same_row(f.grouped_scratch[s]->beta, f.reference_scratch[s]->beta, t))
            << "beta string " << s << " t " << t;
      }
    }
  }
}

template <int... Ns>
void check_every_group_kernel(std::mt19937& rng) {
  (check_group_kernels<Ns>(rng), ...);
}

TEST(KernelPaths, GroupKernelsRepeatTheOneStringPasses) {
  if (!__builtin_cpu_supports("avx2")) GTEST_SKIP() << "the processor has no AVX2";
  std::mt19937 rng(5);
  check_every_group_kernel<1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12>(rng);
}

}  // namespace
