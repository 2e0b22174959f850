// Tests of the random initial model: the order and number of draws after
// seeding, the floor on zero draws, the uniform fallback of an all-zero
// distribution, the size check, the allocation messages and the verbose
// line.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "hmm.h"
#include "model_fixtures.h"
#include "my_rand.h"
#include "process_runner.h"
#include "sanitizer_build.h"
#include "settings.h"

namespace {

using fixtures::kExampleRecord;
using fixtures::verbose_level;

double fraction(std::int32_t r) {
  return (r % 10000) / 10000.0;
}

double floored(double v) {
  return v < 1e-6 ? 1e-6 : v;
}

// One output distribution from M draws: each draw mod 10000 over 10000,
// divided by their sum; all zero gives the uniform distribution.
std::vector<double> draw_distribution(int M) {
  std::vector<double> v(static_cast<std::size_t>(M));
  double sum = 0;
  for (double& p : v) {
    p = fraction(my_rand::my_random());
    sum += p;
  }
  for (double& p : v) p = sum == 0 ? 1.0 / M : p / sum;
  return v;
}

// The model read off a list of draws by position: state i takes draw
// i(2M + 1) for its transition, the next M for its self-loop distribution
// and the M after those for its forward distribution.
std::vector<double> model_at_positions(int N, int M, const std::vector<double>& d) {
  const std::size_t Ms = static_cast<std::size_t>(M);
  auto distribution_at = [&](std::size_t first) {
    double sum = 0;
    for (std::size_t k = 0; k < Ms; ++k) sum += d[first + k];
    std::vector<double> p(Ms);
    for (std::size_t k = 0; k < Ms; ++k) p[k] = sum == 0 ? 1.0 / M : d[first + k] / sum;
    return p;
  };
  std::vector<double> values;
  for (std::size_t i = 0; i < static_cast<std::size_t>(N); ++i) {
    const std::size_t base = i * (2 * Ms + 1);
    values.push_back(floored(d[base]));
    for (double p : distribution_at(base + 1)) values.push_back(floored(p));
    values.push_back(i + 1 == static_cast<std::size_t>(N) ? 1e-6 : floored(1.0 - d[base]));
    for (double p : distribution_at(base + 1 + Ms)) values.push_back(floored(p));
  }
  return values;
}

// The model of `seed` from its first N(2M + 1) draws, read off by position.
std::vector<double> model_from_seed(int N, int M, std::uint32_t seed) {
  my_rand::my_srandom(seed);
  std::vector<double> draws(static_cast<std::size_t>(N * (2 * M + 1)));
  for (double& d : draws) d = fraction(my_rand::my_random());
  return model_at_positions(N, M, draws);
}

// The first seed from 0 up whose draw number `position` after seeding
// (counted from 1) is 0 mod 10000; -1 when none is found.
int seed_with_zero_draw(int position) {
  for (int seed = 0; seed < 2000000; ++seed) {
    my_rand::my_srandom(static_cast<std::uint32_t>(seed));
    std::int32_t r = 1;
    for (int i = 0; i < position; ++i) r = my_rand::my_random();
    if (r % 10000 == 0) return seed;
  }
  return -1;
}

std::string dump_to_text(hmm& model) {
  temp_dir dir;
  const std::string path = dir.file("model.txt");
  std::FILE* file = std::fopen(path.c_str(), "wt");
  if (file == nullptr) return "<cannot open " + path + ">";
  model.dump_model(file);
  std::fclose(file);
  return read_file(path);
}

TEST(ModelInitTest, WorkedExampleDrawOrder) {
  for (const int seed : {9373, 1, 0, 4242, -1}) {
    SCOPED_TRACE(seed);
    my_rand::my_srandom(static_cast<std::uint32_t>(seed));
    double d[15] = {};
    for (int i = 1; i <= 14; ++i) d[i] = fraction(my_rand::my_random());
    hmm model(2, 3, seed, 1);
    ASSERT_EQ(model.state_num, 2);
    ASSERT_EQ(model.symbol_num, 3);
    state& s0 = *model.states[0];
    state& s1 = *model.states[1];
    EXPECT_EQ(s0.set_recur_trans(-1.0), floored(d[1]));
    EXPECT_EQ(s0.set_next_trans(-1.0), 1.0 - d[1]);
    const double recur0 = d[2] + d[3] + d[4];
    const double next0 = d[5] + d[6] + d[7];
    for (int k = 0; k < 3; ++k) {
      EXPECT_EQ(s0.set_recur_out(k, -1.0), floored(d[2 + k] / recur0)) << k;
      EXPECT_EQ(s0.set_next_out(k, -1.0), floored(d[5 + k] / next0)) << k;
    }
    EXPECT_EQ(s1.set_recur_trans(-1.0), floored(d[8]));
    EXPECT_EQ(s1.set_next_trans(-1.0), 1e-6);
    const double recur1 = d[9] + d[10] + d[11];
    const double next1 = d[12] + d[13] + d[14];
    for (int k = 0; k < 3; ++k) {
      EXPECT_EQ(s1.set_recur_out(k, -1.0), floored(d[9 + k] / recur1)) << k;
      EXPECT_EQ(s1.set_next_out(k, -1.0), floored(d[12 + k] / next1)) << k;
    }
  }
}

// The model of the default seed with two states over three symbols, from
// its fourteen draws (each mod 10000) written out by hand.
TEST(ModelInitTest, DefaultSeedModelByHand) {
  const int draws[14] = {3907, 7726, 5981, 6738, 3827, 4483, 3746,
                         3103, 9937, 8824, 5253, 9361, 2931, 4596};
  my_rand::my_srandom(9373);
  for (int d = 0; d < 14; ++d) EXPECT_EQ(my_rand::my_random() % 10000, draws[d]) << "draw " << d;
  const double recur0 = 0.7726 + 0.5981 + 0.6738, next0 = 0.3827 + 0.4483 + 0.3746;
  const double recur1 = 0.9937 + 0.8824 + 0.5253, next1 = 0.9361 + 0.2931 + 0.4596;
  const std::vector<double> expected = {
      0.3907,       0.7726 / recur0, 0.5981 / recur0, 0.6738 / recur0,
      1.0 - 0.3907, 0.3827 / next0,  0.4483 / next0,  0.3746 / next0,
      0.3103,       0.9937 / recur1, 0.8824 / recur1, 0.5253 / recur1,
      1e-6,         0.9361 / next1,  0.2931 / next1,  0.4596 / next1};
  hmm model(2, 3, 9373, 1);
  EXPECT_EQ(fixtures::parameters(model), expected);
}

TEST(ModelInitTest, DrawsExactlyNTimesTwoMPlusOneValues) {
  struct size_case {
    int N;
    int M;
  };
  const size_case cases[] = {{1, 1}, {1, 4}, {2, 3}, {3, 1}, {4, 7}, {6, 32}};
  for (const size_case& c : cases) {
    for (const int seed : {9373, 555}) {
      SCOPED_TRACE(testing::Message() << "N=" << c.N << " M=" << c.M << " seed=" << seed);
      hmm model(c.N, c.M, seed, 1);
      const std::int32_t after_model = my_rand::my_random();
      my_rand::my_srandom(static_cast<std::uint32_t>(seed));
      for (int i = 0; i < c.N * (2 * c.M + 1); ++i) my_rand::my_random();
      EXPECT_EQ(after_model, my_rand::my_random());
      EXPECT_EQ(fixtures::parameters(model),
                model_from_seed(c.N, c.M, static_cast<std::uint32_t>(seed)));
    }
  }
}

TEST(ModelInitTest, OnlyTheLastStateHasTheFlooredForwardTransition) {
  for (const int N : {1, 2, 5}) {
    SCOPED_TRACE(N);
    my_rand::my_srandom(9373);
    std::vector<double> x;
    std::vector<double> last_next_out;
    for (int i = 0; i < N; ++i) {
      x.push_back(fraction(my_rand::my_random()));
      draw_distribution(3);
      last_next_out = draw_distribution(3);
    }
    hmm model(N, 3, 9373, 1);
    for (int i = 0; i < N; ++i) {
      state& s = *model.states[i];
      EXPECT_EQ(s.set_recur_trans(-1.0), x[i]) << i;
      EXPECT_EQ(s.set_next_trans(-1.0), i == N - 1 ? 1e-6 : 1.0 - x[i]) << i;
    }
    // The last state's forward distribution keeps its drawn values.
    for (int k = 0; k < 3; ++k) {
      EXPECT_EQ(model.states[N - 1]->set_next_out(k, -1.0), last_next_out[k]) << k;
    }
  }
}

TEST(ModelInitTest, ZeroTransitionDrawGivesTheFloor) {
  const int seed = seed_with_zero_draw(1);
  ASSERT_GE(seed, 0);
  hmm two(2, 3, seed, 1);
  EXPECT_EQ(two.states[0]->set_recur_trans(-1.0), 1e-6);
  EXPECT_EQ(two.states[0]->set_next_trans(-1.0), 1.0);
  hmm one(1, 3, seed, 1);
  EXPECT_EQ(one.states[0]->set_recur_trans(-1.0), 1e-6);
  EXPECT_EQ(one.states[0]->set_next_trans(-1.0), 1e-6);
}

TEST(ModelInitTest, ZeroOutputDrawGivesTheFloor) {
  const int seed = seed_with_zero_draw(2);
  ASSERT_GE(seed, 0);
  my_rand::my_srandom(static_cast<std::uint32_t>(seed));
  my_rand::my_random();
  my_rand::my_random();
  const double d3 = fraction(my_rand::my_random());
  const double d4 = fraction(my_rand::my_random());
  ASSERT_GT(d3 + d4, 0.0);
  hmm model(2, 3, seed, 1);
  state& s = *model.states[0];
  EXPECT_EQ(s.set_recur_out(0, -1.0), 1e-6);
  EXPECT_EQ(s.set_recur_out(1, -1.0), d3 / (d3 + d4));
  EXPECT_EQ(s.set_recur_out(2, -1.0), d4 / (d3 + d4));

  // With one symbol the same draw is an all-zero distribution: uniform.
  hmm single(1, 1, seed, 1);
  EXPECT_EQ(single.states[0]->set_recur_out(0, -1.0), 1.0);
  EXPECT_EQ(single.states[0]->set_next_out(0, -1.0), 1.0);
}

TEST(ModelInitTest, OneSymbolGivesCertainOutputs) {
  for (const int seed : {9373, 1, 77}) {
    SCOPED_TRACE(seed);
    hmm model(3, 1, seed, 1);
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(model.states[i]->set_recur_out(0, -1.0), 1.0) << i;
      EXPECT_EQ(model.states[i]->set_next_out(0, -1.0), 1.0) << i;
    }
  }
}

TEST(ModelInitTest, SymbolDistributionMakesMDrawsAndNormalises) {
  for (const int M : {1, 3, 32}) {
    SCOPED_TRACE(M);
    hmm model(1, M, 1, 1);
    my_rand::my_srandom(4321);
    const std::vector<double> expected = draw_distribution(M);
    const std::int32_t following = my_rand::my_random();
    std::vector<double> v(static_cast<std::size_t>(M), -5.0);
    my_rand::my_srandom(4321);
    model.rnd_sym_probs(v.data());
    EXPECT_EQ(my_rand::my_random(), following);
    EXPECT_EQ(v, expected);
  }
}

TEST(ModelInitTest, AllZeroDrawsGiveTheUniformDistribution) {
  for (const int M : {1, 2, 3, 32}) {
    SCOPED_TRACE(M);
    hmm model(1, M, 1, 1);
    // A type-3 buffer whose state words are all 0 draws nothing but 0.
    // Static, so that the generator never draws from freed memory should
    // the switch back fail.
    static std::uint32_t words[32];
    char* previous = my_rand::initstate(1, reinterpret_cast<char*>(words), 128);
    ASSERT_NE(previous, nullptr);
    for (std::size_t i = 1; i < 32; ++i) words[i] = 0;
    std::vector<double> v(static_cast<std::size_t>(M), -5.0);
    model.rnd_sym_probs(v.data());
    const std::int32_t next_draw = my_rand::my_random();
    my_rand::setstate(previous);
    EXPECT_EQ(next_draw, 0);
    for (int k = 0; k < M; ++k) EXPECT_EQ(v[k], 1.0 / M) << k;
  }
}

TEST(ModelInitTest, SameSeedGivesTheSameModel) {
  struct model_case {
    int N;
    int M;
    int seed;
  };
  const model_case cases[] = {{2, 3, 9373}, {6, 32, 9373}, {3, 5, -7}, {1, 2, 0}};
  for (const model_case& c : cases) {
    SCOPED_TRACE(testing::Message() << "N=" << c.N << " M=" << c.M << " seed=" << c.seed);
    hmm first(c.N, c.M, c.seed, 1);
    // Unrelated draws and another model in between change nothing.
    my_rand::my_srandom(static_cast<std::uint32_t>(c.seed) + 1);
    for (int i = 0; i < 1000; ++i) my_rand::my_random();
    hmm other(c.N + 1, c.M, c.seed + 2, 2);
    hmm second(c.N, c.M, c.seed, 4);
    EXPECT_EQ(fixtures::parameters(first), fixtures::parameters(second));
    hmm different(c.N, c.M, c.seed + 1, 1);
    EXPECT_NE(fixtures::parameters(first), fixtures::parameters(different));
  }
}

TEST(ModelInitTest, MinusOneSeedIsTheLargestUnsignedSeed) {
  hmm model(3, 4, -1, 1);
  EXPECT_EQ(fixtures::parameters(model), model_from_seed(3, 4, 4294967295u));
}

TEST(ModelInitTest, DefaultSeedGivesTheExampleRecord) {
  hmm model(2, 3, 9373, 1);
  EXPECT_EQ(dump_to_text(model), kExampleRecord);
}

// Ends the process with `status` when the generator still continues the
// sequence the test left it in, and with 3 when something reseeded it.
std::int32_t expected_next_draw = 0;
[[noreturn]] void exit_if_generator_untouched(int status) {
  std::_Exit(my_rand::my_random() == expected_next_draw ? status : 3);
}

TEST(ModelInitTest, SizesNotPositiveAreRefusedBeforeSeeding) {
  struct size_case {
    int N;
    int M;
  };
  const size_case cases[] = {{0, 3}, {2, 0}, {-1, 3}, {2, -5}, {0, 0}, {INT_MIN, 1}, {1, INT_MIN}};
  my_rand::my_srandom(555);
  for (int i = 0; i < 3; ++i) my_rand::my_random();
  expected_next_draw = my_rand::my_random();
  for (const size_case& c : cases) {
    SCOPED_TRACE(testing::Message() << "N=" << c.N << " M=" << c.M);
    my_rand::my_srandom(555);
    for (int i = 0; i < 3; ++i) my_rand::my_random();
    EXPECT_EXIT(
        {
          fatal_exit_hook = exit_if_generator_untouched;
          hmm model(c.N, c.M, 1, 1);
        },
        testing::ExitedWithCode(255),
        "^ERROR: alloc_model_matrices\\(\\), must define global sizes\n$");
  }
}

#ifndef TRELM_TEST_ASAN
// Builds a model with 1 GiB of address space left to allocate; ends the
// process with 4 when the limit cannot be set.
void build_with_little_memory(int N, int M) {
  long pages = 0;
  std::ifstream statm("/proc/self/statm");
  statm >> pages;
  const rlim_t in_use = static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE));
  const rlimit address_space{in_use + (rlim_t{1} << 30), in_use + (rlim_t{1} << 30)};
  if (pages <= 0 || setrlimit(RLIMIT_AS, &address_space) != 0) std::_Exit(4);
  hmm model(N, M, 1, 1);
}
#endif

// Allocation failures, provoked by a limit on the address space of the
// death-test child. The address sanitizer reserves far more address space
// than any limit allows, so the test runs in the plain build only.
TEST(ModelInitTest, FailedAllocationNamesTheArray) {
#ifdef TRELM_TEST_ASAN
  GTEST_SKIP() << "address-space limits do not work under the address sanitizer";
#else
  struct failure_case {
    int N;
    int M;
    const char* name;
  };
  // With 1 GiB of headroom: a 1.6 GB pointer array, a 1.6 GB distribution,
  // a second 640 MB distribution, and a third array of 400 MB.
  const failure_case cases[] = {{200000000, 1, "states"},
                                {1, 200000000, "recur_out"},
                                {1, 80000000, "next_out"},
                                {1, 50000000, "prob_sums"}};
  for (const failure_case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EXIT(build_with_little_memory(c.N, c.M), testing::ExitedWithCode(1),
                "^No enough memory for " + std::string(c.name) + "\n$");
  }
#endif
}

TEST(ModelInitTest, VerboseAnnouncesTheRandomModel) {
  struct verbose_case {
    int level;
    const char* out;
  };
  const verbose_case cases[] = {
      {0, ""}, {1, "Using random model...\n\n"}, {2, "Using random model...\n\n"}};
  for (const verbose_case& c : cases) {
    SCOPED_TRACE(c.level);
    verbose_level level(c.level);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    { hmm model(2, 3, 9373, 1); }
    const std::string err = testing::internal::GetCapturedStderr();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, c.out);
    EXPECT_EQ(err, "");
  }
}

}  // namespace
