// TRELM_KERNELS: every instruction set it names gives the same bytes as the
// default choice (training with its -v -v table and the gain rule, scoring,
// alignment), and any other value is refused with a message.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "process_runner.h"

namespace {

const std::string kWords = std::string(TRELM_SOURCE_DIR) + "/examples/words.seq";

using variables = std::vector<std::pair<std::string, std::string>>;

// Both streams and the status of trelm, trelm-score and trelm-align in turn.
std::vector<run_result> runs(const variables& set, const std::string& models) {
  std::vector<run_result> all;
  all.push_back(run_program(
      TRELM_BINARY,
      {"-s", "4", "-n", "64", "-v", "-v", "--min-gain", "0.001", kWords, models + ".trained"}, "",
      set));
  all.push_back(run_program(TRELM_SCORE_BINARY, {"-v", "--posteriors", models, kWords}, "", set));
  all.push_back(run_program(TRELM_ALIGN_BINARY, {models, kWords}, "", set));
  return all;
}

TEST(KernelChoice, EverySetGivesTheSameBytes) {
  const std::string models = testing::TempDir() + "kernel_choice_models.txt";
  ASSERT_EQ(run_program(TRELM_BINARY, {"-s", "5", "-n", "64", kWords, models}).status, 0);
  const std::vector<run_result> want = runs({}, models);
  const std::string trained = read_file(models + ".trained");
  for (const run_result& r : want) ASSERT_EQ(r.status, 0) << r.err;
  for (const char* set : {"portable", "sse2", "avx2", "avx512"}) {
    const std::vector<run_result> got = runs({{"TRELM_KERNELS", set}}, models);
    for (std::size_t k = 0; k < want.size(); ++k) {
      EXPECT_EQ(got[k].status, want[k].status) << set << " " << k;
      EXPECT_EQ(got[k].out, want[k].out) << set << " " << k;
      EXPECT_EQ(got[k].err, want[k].err) << set << " " << k;
    }
    EXPECT_EQ(read_file(models + ".trained"), trained) << set;
  }
}

TEST(KernelChoice, AnotherValueIsRefused) {
  const std::string models = testing::TempDir() + "kernel_choice_refused.txt";
  for (const char* value : {"", "AVX2", "avx", "neon"}) {
    const run_result r =
        run_program(TRELM_SCORE_BINARY, {"-l", models, kWords}, "", {{"TRELM_KERNELS", value}});
    const run_result t = run_program(TRELM_BINARY, {"-s", "5", "-n", "64", kWords, models}, "",
                                     {{"TRELM_KERNELS", value}});
    for (const run_result& run : {r, t}) {
      EXPECT_EQ(run.status, 1) << value;
      EXPECT_EQ(run.err, cat({"TRELM_KERNELS must be portable, sse2, avx2 or avx512, not \"", value,
                              "\"\n"}));
    }
  }
}

}  // namespace
