// Every kernel path of the counting pass gives the totals of the literal
// per-count operations bit for bit: with and without the AVX2 gather, for
// every number of states that has kernels of its own and one beyond.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "avx2_kernels.h"
#include "hmm.h"
#include "model_fixtures.h"

namespace {

// A model of its own random probabilities trained on `records`.
struct trained {
  explicit trained(int N, int M, const std::vector<sequence>& records) : model(N, M, 17, 1) {
    model.load_string_matrix(records.data(), static_cast<int>(records.size()));
    model.alloc_training_matrices();
  }
  hmm model;
};

std::vector<double> totals(const hmm& m) {
  const std::size_t N = static_cast<std::size_t>(m.state_num);
  const std::size_t NM = N * static_cast<std::size_t>(m.symbol_num);
  std::vector<double> all;
  for (const double* v :
       {m.a_numer_sum_recur, m.a_numer_sum_next, m.a_denom_sum_recur, m.a_denom_sum_next}) {
    all.insert(all.end(), v, v + N);
  }
  for (const row_matrix<double>* b : {&m.b_number_sum_recur, &m.b_number_sum_next}) {
    all.insert(all.end(), b->data(), b->data() + NM);
  }
  return all;
}

bool same_bits(const std::vector<double>& x, const std::vector<double>& y) {
  return x.size() == y.size() && std::memcmp(x.data(), y.data(), x.size() * sizeof(double)) == 0;
}

TEST(KernelPaths, EveryPathGivesTheLiteralTotals) {
  std::mt19937 rng(11);
  for (int N = 1; N <= 13; ++N) {
    for (int M : {3, 40}) {
      SCOPED_TRACE(testing::Message() << "N=" << N << " M=" << M);
      std::vector<sequence> records;
      for (int s = 0; s < 23; ++s) {
        const int length = N + 1 + static_cast<int>(rng() % 120);
        records.push_back(fixtures::make_record(1, fixtures::random_string(rng, length, M)));
      }
      trained literal(N, M, records);
      const double literal_total = literal.model.set_cumulative_ab_counts_literal();
      for (const bool avx2 : {true, false}) {
        SCOPED_TRACE(avx2 ? "AVX2 allowed" : "AVX2 off");
        wide::allowed() = avx2;
        trained fast(N, M, records);
        const double fast_total = fast.model.set_cumulative_ab_counts();
        EXPECT_EQ(std::memcmp(&fast_total, &literal_total, sizeof(double)), 0);
        EXPECT_TRUE(same_bits(totals(fast.model), totals(literal.model)));
      }
      wide::allowed() = true;
    }
  }
}

}  // namespace
