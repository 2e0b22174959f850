// Replays every input saved under fuzz/regressions/<target>/ through the
// built programs. Each must end cleanly: a complete run with status 0, or
// status 1 or 255 with a message on the error stream; never a signal, a
// sanitizer report or an out-of-memory report from a small file. An input
// whose name begins with "refuse-" must be refused (a non-zero status).
//
//   load_str:   trelm trains on the input as its sequence file;
//   model_file: trelm-score reads the input as its model file;
//   trelm_run:  trelm with the command line and sequence file that the
//               input encodes (fuzz/trelm_run_input.h);
//   score_run:  trelm-score with the options, model file and test file that
//               the input encodes (fuzz/score_run_input.h).
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "../fuzz/score_run_input.h"
#include "../fuzz/trelm_run_input.h"
#include "process_runner.h"
#include "sanitizer_build.h"

namespace {

namespace fs = std::filesystem;

// Faults that are reported but not fixed yet, as "<target>/<file>". They
// are skipped unless TRELM_RUN_OPEN_FINDINGS is set; an entry goes when its
// fix lands.
const std::set<std::string> kOpenFindings = {};

// Small files need little memory; more than this is a fault of its own.
// A sanitizer's runtime reserves terabytes of address space for itself, so
// its builds run without the limit (their reports catch the faults).
#if defined(TRELM_TEST_ASAN) || defined(TRELM_TEST_TSAN)
constexpr std::size_t kAddressSpace = 0;
#else
constexpr std::size_t kAddressSpace = std::size_t{1} << 30;
#endif

struct saved_input {
  std::string target;
  fs::path path;
  std::string id() const { return target + "/" + path.filename().string(); }
};

void PrintTo(const saved_input& input, std::ostream* out) {
  *out << input.id();
}

std::vector<saved_input> saved_inputs() {
  std::vector<saved_input> inputs;
  const fs::path root = fs::path(TRELM_SOURCE_DIR) / "fuzz" / "regressions";
  for (const char* target : {"load_str", "model_file", "trelm_run", "score_run"}) {
    std::error_code missing;
    for (const auto& entry : fs::directory_iterator(root / target, missing)) {
      if (entry.is_regular_file()) inputs.push_back({target, entry.path()});
    }
  }
  std::sort(inputs.begin(), inputs.end(),
            [](const saved_input& a, const saved_input& b) { return a.id() < b.id(); });
  return inputs;
}

run_result replay(const saved_input& input, const temp_dir& dir) {
  const std::vector<std::pair<std::string, std::string>> one_thread{{"TRELM_THREADS", "1"}};
  if (input.target == "load_str") {
    return run_program_limited(
        TRELM_BINARY,
        {"-s", "2", "-n", "64", "-e", "1e30", input.path.string(), dir.file("models.txt")},
        kAddressSpace, "", one_thread);
  }
  if (input.target == "model_file") {
#ifdef TRELM_SCORE_BINARY
    write_file(dir.file("test.seq"), "3 1 0 1 0\n");
    return run_program_limited(TRELM_SCORE_BINARY, {input.path.string(), dir.file("test.seq")},
                               kAddressSpace, "", one_thread);
#else
    ADD_FAILURE() << "trelm-score is not built";
    return {};
#endif
  }
  const std::string bytes = read_file(input.path);
  const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
  if (input.target == "score_run") {
#ifdef TRELM_SCORE_BINARY
    const fuzz::score_input decoded = fuzz::decode_score_input(data, bytes.size());
    write_file(dir.file("models.txt"), decoded.models);
    write_file(dir.file("test.seq"), decoded.tests);
    std::vector<std::string> args = decoded.options;
    args.push_back(dir.file("models.txt"));
    args.push_back(dir.file("test.seq"));
    return run_program_limited(TRELM_SCORE_BINARY, args, kAddressSpace, "", one_thread);
#else
    ADD_FAILURE() << "trelm-score is not built";
    return {};
#endif
  }
  const fuzz::run_input decoded = fuzz::decode_run_input(data, bytes.size(), dir.path().string());
  write_file(dir.file("train.seq"), bytes.substr(std::min(bytes.size(), decoded.sequence_offset)));
  const std::vector<std::string> args(decoded.args.begin() + 1, decoded.args.end());
  return run_program_limited(TRELM_BINARY, args, kAddressSpace, dir.path().string(),
                             {{"TRELM_THREADS", decoded.threads}});
}

class FuzzRegression : public ::testing::TestWithParam<saved_input> {};

TEST_P(FuzzRegression, EndsCleanly) {
  const saved_input& input = GetParam();
  if (kOpenFindings.count(input.id()) != 0 && std::getenv("TRELM_RUN_OPEN_FINDINGS") == nullptr) {
    GTEST_SKIP() << input.id() << " is an open finding";
  }
  temp_dir dir;
  const run_result run = replay(input, dir);
  SCOPED_TRACE(input.id() + ", error stream:\n" + run.err);

  EXPECT_TRUE(run.status == 0 || run.status == 1 || run.status == 255) << run.status;
  if (run.status != 0) {
    EXPECT_FALSE(run.err.empty());
    EXPECT_EQ(run.err.back(), '\n');
  }
  EXPECT_EQ(run.err.find("Sanitizer"), std::string::npos);
  EXPECT_EQ(run.err.find("runtime error"), std::string::npos);
  EXPECT_EQ(run.err.find("No enough memory"), std::string::npos);
  if (input.path.filename().string().rfind("refuse-", 0) == 0) {
    EXPECT_NE(run.status, 0);
  }
  // A run that completes writes only numbers.
  if (input.target == "trelm_run" && run.status == 0) {
    const std::string models = read_file(dir.file("models.txt"));
    EXPECT_EQ(models.find("NaN"), std::string::npos);
    EXPECT_EQ(models.find("inf"), std::string::npos);
  }
}

GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(FuzzRegression);
INSTANTIATE_TEST_SUITE_P(Saved, FuzzRegression, ::testing::ValuesIn(saved_inputs()),
                         [](const ::testing::TestParamInfo<saved_input>& info) {
                           std::string name = info.param.id();
                           for (char& c : name) {
                             if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           }
                           return name;
                         });

}  // namespace
