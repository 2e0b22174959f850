// Whole runs at the edges of the sizes and settings: one symbol, one state,
// more states than any string has symbols, a threshold that is never met,
// a negative seed, strings of the longest length, a class of one string.
// None may crash or loop, and every model file written must read back with
// the model reader and hold only numbers of at least 1e-6.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "fatal.h"
#include "hmm.h"
#include "process_runner.h"

namespace {

struct reader_exit {
  int status;
};

[[noreturn]] void throw_reader_exit(int status) {
  throw reader_exit{status};
}

struct model_summary {
  int id = 0;
  int states = 0;
  int symbols = 0;
  int bad_values = 0;  // not a number, infinite or below the floor
};

int count_bad(double value) {
  return std::isfinite(value) && value >= 1e-6 ? 0 : 1;
}

// Reads every record of a model file with the model reader. A reader that
// ends the program fails the test instead.
std::vector<model_summary> read_models(const std::string& path) {
  std::vector<model_summary> models;
  const std::string text = read_file(path);
  std::FILE* file = std::fopen(path.c_str(), "rt");
  if (file == nullptr) {
    ADD_FAILURE() << "cannot open " << path;
    return models;
  }
  fatal_exit_hook = throw_reader_exit;
  try {
    while (text.find("Model_ID", static_cast<std::size_t>(std::ftell(file))) != std::string::npos) {
      hmm model(file, -1);
      model_summary summary{model.model_id, model.state_num, model.symbol_num, 0};
      for (int i = 0; i < model.state_num; ++i) {
        state& s = *model.states[i];
        summary.bad_values += count_bad(s.set_recur_trans(state::kReadOnly));
        summary.bad_values += count_bad(s.set_next_trans(state::kReadOnly));
        for (int k = 0; k < model.symbol_num; ++k) {
          summary.bad_values += count_bad(s.set_recur_out(k, state::kReadOnly));
          summary.bad_values += count_bad(s.set_next_out(k, state::kReadOnly));
        }
      }
      models.push_back(summary);
    }
  } catch (const reader_exit& e) {
    ADD_FAILURE() << "the model reader ended with status " << e.status << " on " << path;
  }
  fatal_exit_hook = nullptr;
  std::fclose(file);
  return models;
}

std::string repeated_string(int length, int label, int symbols) {
  std::string line = std::to_string(length) + " " + std::to_string(label);
  for (int k = 0; k < length; ++k) {
    line += ' ';
    line += std::to_string((k * 7 + label) % symbols);
  }
  line += '\n';
  return line;
}

struct extreme_case {
  const char* name;
  std::vector<std::string> options;
  std::string sequences;
  int status;
  std::string message;  // a part of the error stream
  int models;           // records in the model file
  int states;
  int symbols;
};

const std::string kFour = "5 1 0 1 2 3 0\n6 1 1 1 2 0 3 3\n7 2 3 2 1 0 0 1 2\n5 2 2 2 1 1 0\n";

const extreme_case kCases[] = {
    {"OneSymbol", {"-s", "2", "-n", "1"}, "5 1 0 0 0 0 0\n4 1 0 0 0 0\n", 0, "", 1, 2, 1},
    {"OneStateOneSymbol", {"-s", "1", "-n", "1"}, "3 1 0 0 0\n1 2 0\n", 0, "", 2, 1, 1},
    {"OneState", {"-s", "1", "-n", "4"}, kFour, 0, "", 2, 1, 4},
    {"StatesAboveEveryLength",
     {"-s", "20", "-n", "4"},
     kFour,
     0,
     "Warning: model 2 has no string longer than 20 symbols",
     2,
     20,
     4},
    {"ThresholdZeroStopsAtThePassCap",
     {"-s", "2", "-n", "4", "-e", "0"},
     "4 1 0 1 0 1\n5 1 1 0 1 1 0\n",
     0,
     "Warning: model 1 stopped after 10000 passes without converging\n",
     1,
     2,
     4},
    {"SeedMinusOne", {"-S", "-1", "-s", "3", "-n", "4"}, kFour, 0, "", 2, 3, 4},
    {"StringsOfTheLongestLength",
     {"-s", "5", "-n", "8"},
     repeated_string(400, 1, 8) + repeated_string(399, 1, 8) + repeated_string(400, 2, 8),
     0,
     "",
     2,
     5,
     8},
    {"StringAboveTheLongestLength",
     {"-s", "5", "-n", "8"},
     repeated_string(401, 1, 8),
     1,
     "too many symbols\n",
     0,
     0,
     0},
    {"ClassOfOneString",
     {"-s", "3", "-n", "4"},
     "6 1 0 1 2 3 2 1\n" + kFour.substr(kFour.find("7 2")),
     0,
     "",
     2,
     3,
     4},
    {"NoTrainingPass", {"-e", "1e30", "-s", "2", "-n", "4"}, kFour, 0, "", 2, 2, 4},
};

void PrintTo(const extreme_case& c, std::ostream* out) {
  *out << c.name;
}

class ExtremeRun : public ::testing::TestWithParam<extreme_case> {};

TEST_P(ExtremeRun, EndsCleanlyWithReadableModels) {
  const extreme_case& c = GetParam();
  temp_dir dir;
  write_file(dir.file("train.seq"), c.sequences);
  std::vector<std::string> args = c.options;
  args.push_back(dir.file("train.seq"));
  args.push_back(dir.file("models.txt"));
  const run_result run = run_trelm_process(args);

  EXPECT_EQ(run.status, c.status) << run.err;
  EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
  // A run that fails before its first record creates no model file.
  if (c.status != 0 && c.models == 0) {
    EXPECT_FALSE(std::filesystem::exists(dir.file("models.txt")));
    return;
  }
  const std::vector<model_summary> models = read_models(dir.file("models.txt"));
  ASSERT_EQ(static_cast<int>(models.size()), c.models);
  for (std::size_t i = 0; i < models.size(); ++i) {
    EXPECT_EQ(models[i].id, static_cast<int>(i) + 1);
    EXPECT_EQ(models[i].states, c.states);
    EXPECT_EQ(models[i].symbols, c.symbols);
    EXPECT_EQ(models[i].bad_values, 0) << "model " << models[i].id;
  }
}

INSTANTIATE_TEST_SUITE_P(Extremes, ExtremeRun, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A negative seed is a seed like any other: the same run gives the same
// bytes, and another seed gives other initial models.
TEST(ExtremeSeed, MinusOneIsReproducibleAndDiffersFromTheDefault) {
  temp_dir dir;
  write_file(dir.file("train.seq"), kFour);
  auto run_with = [&](const std::string& seed, const std::string& out) {
    const run_result run =
        run_trelm_process({"-S", seed, "-s", "3", "-n", "4", dir.file("train.seq"), dir.file(out)});
    EXPECT_EQ(run.status, 0) << run.err;
    return read_file(dir.file(out));
  };
  const std::string first = run_with("-1", "a.txt");
  EXPECT_EQ(first, run_with("-1", "b.txt"));
  EXPECT_NE(first, run_with("9373", "c.txt"));
}

}  // namespace
