// End-to-end tests of the sequence file as the programs read it: from a
// FIFO, a process substitution or a pipe as from a regular file, the
// refusal of class labels above 65535 before any model is built, and the
// warnings for input that is dropped or changed.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "process_runner.h"
#include "sequence_sampler.h"
#include "training_corpora.h"

namespace {

const std::string kBash = "/bin/bash";

// A small sampled training set: three classes of short strings.
std::string training_text(std::uint64_t seed) {
  return format_sequence_file(sample_corpus(corpora::small_corpus(3, 8, 8, seed, {4, 10, 30, 3})));
}

struct source_case {
  const char* name;
  // A bash script; $0 is the program, $1 the regular file, $2 a path for a
  // FIFO, $3 the model file. It runs the program on the file's bytes.
  const char* script;
};

std::ostream& operator<<(std::ostream& out, const source_case& c) {
  return out << c.name;
}

// Reading the bytes of the file through a FIFO, a process substitution and
// the standard input gives what reading the file gives.
const source_case kSources[] = {
    {"regular_file", R"(exec "$0" -s 3 -n 8 "$1" "$3")"},
    {"fifo", R"(mkfifo "$2" && { timeout 60 cat "$1" > "$2" & } && exec "$0" -s 3 -n 8 "$2" "$3")"},
    {"process_substitution", R"(exec "$0" -s 3 -n 8 <(cat "$1") "$3")"},
    {"pipe_to_stdin", R"(cat "$1" | "$0" -s 3 -n 8 /dev/stdin "$3")"},
    {"slow_writer",
     R"(exec "$0" -s 3 -n 8 <(head -c 100 "$1"; sleep 0.2; tail -c +101 "$1") "$3")"},
};

class SequenceSourceTest : public testing::TestWithParam<source_case> {};

TEST_P(SequenceSourceTest, TrainsAsOnTheRegularFile) {
  temp_dir dir;
  const std::string seq = dir.file("train.seq");
  write_file(seq, training_text(5));
  const run_result reference = run_trelm_process({"-s", "3", "-n", "8", seq, dir.file("ref.txt")});
  ASSERT_EQ(reference.status, 0) << reference.err;
  const std::string models = read_file(dir.file("ref.txt"));
  ASSERT_NE(models.find("Model_ID: 3 States: 3 Symbols: 8"), std::string::npos);

  const run_result got = run_program(
      kBash, {"-c", GetParam().script, TRELM_BINARY, seq, dir.file("fifo"), dir.file("m.txt")});
  EXPECT_EQ(got.status, 0) << got.err;
  EXPECT_EQ(got.err, reference.err);
  EXPECT_EQ(got.out, reference.out);
  EXPECT_EQ(read_file(dir.file("m.txt")), models);
}

INSTANTIATE_TEST_SUITE_P(SequenceInput, SequenceSourceTest, testing::ValuesIn(kSources),
                         [](const testing::TestParamInfo<source_case>& info) {
                           return std::string(info.param.name);
                         });

// trelm-score's test file through a process substitution and a FIFO.
TEST(SequenceInput, ScoresATestFileFromAPipe) {
  temp_dir dir;
  const std::string train = dir.file("train.seq");
  const std::string test = dir.file("test.seq");
  const std::string models = dir.file("m.txt");
  write_file(train, training_text(5));
  write_file(test, training_text(6));
  ASSERT_EQ(run_trelm_process({"-s", "3", "-n", "8", train, models}).status, 0);
  const run_result reference = run_program(TRELM_SCORE_BINARY, {"-l", models, test});
  ASSERT_EQ(reference.status, 0) << reference.err;
  ASSERT_NE(reference.out.find("recognised correctly"), std::string::npos);
  for (const char* script : {R"(exec "$0" -l "$3" <(cat "$1"))",
                             R"(mkfifo "$2" && { timeout 60 cat "$1" > "$2" & } &&
                                exec "$0" -l "$3" "$2")"}) {
    SCOPED_TRACE(script);
    const run_result got =
        run_program(kBash, {"-c", script, TRELM_SCORE_BINARY, test, dir.file("fifo"), models});
    EXPECT_EQ(got.status, 0) << got.err;
    EXPECT_EQ(got.out, reference.out);
    EXPECT_EQ(got.err, reference.err);
    std::remove(dir.file("fifo").c_str());
  }
}

// ---------------------------------------------------------------------------
// Class labels above 65535: refused while reading, before the totals and
// before any model, by both programs.

struct label_case {
  const char* name;
  std::string text;
  int record;
  const char* label;
};

TEST(SequenceInput, LabelAbove65535IsRefusedBeforeAnyModel) {
  const label_case cases[] = {
      {"first_record", "3 100000 0 1 2\n", 1, "100000"},
      {"just_above", "3 1 0 1 2\n3 65536 0 1 2\n", 2, "65536"},
      {"largest_int_after_good_lines", "3 1 0 1 2\n3 2 0 1 2\n3 2147483647 0\n", 3, "2147483647"},
      // Refused before the bad symbols of its own record are reached.
      {"before_bad_symbols", "3 1 0 1 2\n2 70000 x y\n", 2, "70000"},
  };
  for (const label_case& c : cases) {
    SCOPED_TRACE(c.name);
    temp_dir dir;
    const std::string seq = dir.file("train.seq");
    write_file(seq, c.text);
    const std::string message = cat({"sequence file ", seq, ": record ", std::to_string(c.record),
                                     ": class label ", c.label, " is above 65535\n"});
    const run_result trained = run_trelm_process({"-s", "2", "-n", "4", seq, dir.file("m.txt")});
    EXPECT_EQ(trained.status, 1);
    EXPECT_EQ(trained.err, message);
    EXPECT_EQ(trained.out, "");
    // No model: the model file is empty or was never made.
    EXPECT_EQ(read_file(dir.file("m.txt")), "");

    write_file(dir.file("models.txt"),
               "Model_ID: 1 States: 1 Symbols: 1\n"
               "1.00000000000000 1.00000000000000 \n"
               "0.00000100000000 1.00000000000000 \n\n");
    const run_result scored = run_program(TRELM_SCORE_BINARY, {dir.file("models.txt"), seq});
    EXPECT_EQ(scored.status, 1);
    EXPECT_EQ(scored.err, message);
    EXPECT_EQ(scored.out, "");
  }
}

// ---------------------------------------------------------------------------
// Warnings for what is dropped or changed, ahead of the totals line.

TEST(SequenceInput, WarnsOfDroppedAndChangedInput) {
  struct {
    const char* name;
    std::string text;
    std::vector<std::string> args;  // before the two operands
    int status;
    std::string err;  // "@S" stands for the sequence file's name
  } const cases[] = {
      {"unterminated_second_line",
       "3 1 0 1 2\n3 2 0 1 2",
       {"-s", "2", "-n", "4", "-e", "1e30"},
       0,
       "Warning: sequence file @S: its last line has no newline and is not read\n"
       "\nTotal strings 1 Maximum class1 loaded!\n"},
      // 39999 is stored as -25537: the warning says so before the model's
      // refusal of the negative symbol.
      {"symbol_beyond_16_bits",
       "3 1 0 39999 2\n",
       {"-s", "2", "-n", "40000", "-e", "1e30"},
       1,
       "Warning: sequence file @S: record 1: symbol 39999 is outside -32768..32767 and is stored "
       "as -25537, its low 16 bits; symbols so changed in the file: 1\n"
       "\nTotal strings 1 Maximum class1 loaded!\nA symbol is negative\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    temp_dir dir;
    const std::string seq = dir.file("train.seq");
    write_file(seq, c.text);
    std::vector<std::string> args = c.args;
    args.push_back(seq);
    args.push_back(dir.file("m.txt"));
    const run_result got = run_trelm_process(args);
    std::string expected = c.err;
    expected.replace(expected.find("@S"), 2, seq);
    EXPECT_EQ(got.status, c.status);
    EXPECT_EQ(got.err, expected);
  }
}

}  // namespace
