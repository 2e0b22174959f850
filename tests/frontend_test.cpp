// End-to-end tests of the command line, the driver and the sequence reader:
// the trelm program runs as a process in a fresh directory, and its standard
// output, error stream, exit status and model file are compared with the
// expected bytes.
#include <gtest/gtest.h>

#include <filesystem>
#include <initializer_list>
#include <regex>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "process_runner.h"
#include "project_version.h"

namespace {

namespace fs = std::filesystem;

struct usage_values {
  std::string states = "6";
  std::string symbols = "32";
  std::string single = "0";
  std::string seed = "9373";
  std::string threshold = "0.01";
};

// One option line of the usage text: "\t-s [6] : number of states\n".
std::string option_line(const char* letter, const std::string& value, const char* meaning) {
  return cat({"\t-", letter, " [", value, "] : ", meaning, "\n"});
}

// The lines of the long options after the ten of the short ones, with
// their defaults.
std::string training_usage_tail() {
  return "\t--trained-only : models only for the labels with a string longer than -s\n"
         "\t--max-passes [10000] : stop training a model after that many passes\n"
         "\t--min-gain [none] : stop training if log-likelihood per symbol gains less\n"
         "\t--init [random] : initial models: random or segmental\n"
         "\t-h, --help : this text; --version : the program's version\n";
}

std::string usage_text(const usage_values& v) {
  const std::string banner = cat({"trelm, the discrete HMM trainer, revision ", project_version()});
  return cat({"Discrete HMM training program\n", banner, "\n\n",
              "Usage: trelm [options] training_sequence model_file\n\n",
              "\tWhere options can be any of the following:\n",
              option_line("s", v.states, "number of states"),
              option_line("n", v.symbols, "number of symbols (codebook size)"),
              option_line("i", v.single, "train single model, 0 all models"),
              option_line("S", v.seed, "random seed"),
              option_line("e", v.threshold, "stop training if prob. improving less than that"),
              "\t-v verbose\n",
              "\t--resume : keep a journal beside the model file; continue the run it holds\n",
              training_usage_tail()});
}

// The initial model of class `k` with the default seed, N = 2 and M = 3:
// what -s 2 -n 3 -e 1e30 writes, since that threshold runs no pass.
std::string initial_record(int k) {
  return cat({"Model_ID: ", std::to_string(k),
              " States: 2 Symbols: 3\n"
              "0.39070000000000 0.37789190511127 0.29254096356077 0.32956713132795 \n"
              "0.60930000000000 0.31743530192435 0.37184804246848 0.31071665560717 \n"
              "\n"
              "0.31030000000000 0.41380028316815 0.36745231948030 0.21874739735154 \n"
              "0.00000100000000 0.55429891046897 0.17355518711511 0.27214590241592 \n"
              "\n"});
}

std::string totals(int strings, int max_class) {
  return cat({"\nTotal strings ", std::to_string(strings), " Maximum class",
              std::to_string(max_class), " loaded!\n"});
}

std::string no_string_warning(int k) {
  return cat({"Warning: model ", std::to_string(k),
              " has no training string; writing its initial model\n"});
}

// The class has strings, none of them longer than N.
std::string too_short_warning(int k, int N) {
  return cat({"Warning: model ", std::to_string(k), " has no string longer than ",
              std::to_string(N), " symbols; writing its initial model\n"});
}

std::string invalid_number(const std::string& file, int record) {
  return cat({"sequence file ", file, ": record ", std::to_string(record),
              ": missing or invalid number\n"});
}

// `count` symbols cycling through 0, 1, 2, after length and label.
std::string long_line(int length, int count) {
  std::string line = std::to_string(length) + " 1";
  for (int k = 0; k < count; ++k) line += cat({" ", std::to_string(k % 3)});
  return line + "\n";
}

std::vector<std::string> with(std::vector<std::string> options,
                              const std::vector<std::string>& operands = {"seq", "model"}) {
  options.insert(options.end(), operands.begin(), operands.end());
  return options;
}

const std::vector<std::string> kSmall = {"-s", "2", "-n", "3", "-e", "1e30"};

std::vector<std::string> small(std::vector<std::string> extra = {}) {
  std::vector<std::string> options = kSmall;
  options.insert(options.end(), extra.begin(), extra.end());
  return with(options);
}

// ---------------------------------------------------------------------------
// Command lines that end in the usage text.

struct usage_case {
  const char* name;
  std::vector<std::string> args;
  char diagnosed_option;  // the letter the option parser reports, or 0
  std::string before;     // a message of the program's own before the usage text
  usage_values values;
};

std::ostream& operator<<(std::ostream& out, const usage_case& c) {
  return out << c.name;
}

usage_values values(std::string states, std::string symbols, std::string single, std::string seed,
                    std::string threshold) {
  return {states, symbols, single, seed, threshold};
}

const usage_values kDefaults;

const usage_case kUsageCases[] = {
    {"no_arguments", {}, 0, "", kDefaults},
    {"one_operand", {"a"}, 0, "", kDefaults},
    {"three_operands", {"a", "b", "c"}, 0, "", kDefaults},
    // Parsing stops at the first operand: -s 4 is two more operands and
    // is not applied.
    {"options_after_operands", {"a", "b", "-s", "4"}, 0, "", kDefaults},
    {"options_after_double_dash", {"--", "-s", "4", "a"}, 0, "", kDefaults},
    {"double_dash_one_operand",
     {"-s", "3", "--", "a"},
     0,
     "",
     values("3", "32", "0", "9373", "0.01")},
    {"unknown_option",
     {"-s", "8", "-x", "a", "b"},
     'x',
     "",
     values("8", "32", "0", "9373", "0.01")},
    {"unknown_option_only", {"-q"}, 'q', "", kDefaults},
    {"missing_argument", {"-e", "0.5", "-s"}, 's', "", values("6", "32", "0", "9373", "0.5")},
    {"missing_argument_in_group", {"-vn"}, 'n', "", kDefaults},
    {"all_options_applied",
     {"-s", "8", "-n", "16", "-i", "2", "-S", "5", "-e", "0.001", "a"},
     0,
     "",
     values("8", "16", "2", "5", "0.001")},
    {"attached_arguments",
     {"-s8", "-n16", "-i2", "-S5", "-e0.25"},
     0,
     "",
     values("8", "16", "2", "5", "0.25")},
    {"later_option_wins",
     {"-s", "4", "-s", "9", "-i", "3", "-i", "0", "a"},
     0,
     "",
     values("9", "32", "0", "9373", "0.01")},
    {"grouped_verbose_and_states", {"-vs8", "a"}, 0, "", values("8", "32", "0", "9373", "0.01")},
    {"negative_argument_taken_whole",
     {"-s", "-5", "-S", "-7", "a"},
     0,
     "",
     values("-5", "32", "0", "-7", "0.01")},
    {"non_numeric_arguments",
     {"-s", "abc", "-n", "x1", "-e", "e", "a"},
     0,
     "",
     values("0", "0", "0", "9373", "0")},
    {"leading_digits_only",
     {"-s", " 12abc", "-e", "2.5x", "a"},
     0,
     "",
     values("12", "32", "0", "9373", "2.5")},
    {"threshold_tiny", {"-e", "1e-7", "a"}, 0, "", values("6", "32", "0", "9373", "1e-07")},
    {"threshold_zero", {"-e", "0", "a"}, 0, "", values("6", "32", "0", "9373", "0")},
    // Six significant digits of the single-precision value.
    {"threshold_six_digits",
     {"-e", "3.14159265", "a"},
     0,
     "",
     values("6", "32", "0", "9373", "3.14159")},
    {"threshold_large",
     {"-e", "123456789", "a"},
     0,
     "",
     values("6", "32", "0", "9373", "1.23457e+08")},
    {"threshold_negative",
     {"-e", "-1", "a", "b"},
     0,
     "threshold must not be negative\n",
     values("6", "32", "0", "9373", "-1")},
    {"threshold_nan",
     {"-e", "nan", "a", "b"},
     0,
     "threshold must be a number\n",
     values("6", "32", "0", "9373", "nan")},
    {"threshold_NaN_with_sign",
     {"-e", "-NaN", "a", "b"},
     0,
     "threshold must be a number\n",
     values("6", "32", "0", "9373", "-nan")},
    // Negative as written, though single precision rounds it to -0.
    {"threshold_negative_below_float",
     {"-e", "-1e-46", "a", "b"},
     0,
     "threshold must not be negative\n",
     values("6", "32", "0", "9373", "-0")},
    // A class beyond the int range is named as given, not as saturated.
    {"single_class_beyond_int",
     {"-i", "4294967297", "a", "b"},
     0,
     "class 4294967297 is out of range\n",
     kDefaults},
    {"single_class_below_int",
     {"-i", "-4294967297", "a", "b"},
     0,
     "class -4294967297 is out of range\n",
     kDefaults},
    {"threshold_minus_infinity",
     {"-e", "-inf", "a", "b"},
     0,
     "threshold must not be negative\n",
     values("6", "32", "0", "9373", "-inf")},
};

class UsageTest : public testing::TestWithParam<usage_case> {};

TEST_P(UsageTest, WritesUsageAndExitsOne) {
  const usage_case& c = GetParam();
  temp_dir dir;
  const run_result result = run_trelm_process(c.args, dir.path().string());
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, "");
  std::string err = result.err;
  if (c.diagnosed_option != 0) {
    // The parser's own one-line diagnostic names the option letter.
    const std::size_t line_end = err.find('\n');
    ASSERT_NE(line_end, std::string::npos) << err;
    const std::string line = err.substr(0, line_end);
    const std::regex names_letter(cat({"-- '?", std::string(1, c.diagnosed_option), "'?$"}));
    EXPECT_TRUE(std::regex_search(line, names_letter)) << line;
    err.erase(0, line_end + 1);
  }
  EXPECT_EQ(err, c.before + usage_text(c.values));
  // Nothing is created: the model file is opened only after parsing.
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

INSTANTIATE_TEST_SUITE_P(CommandLine, UsageTest, testing::ValuesIn(kUsageCases),
                         [](const testing::TestParamInfo<usage_case>& info) {
                           return std::string(info.param.name);
                         });

// ---------------------------------------------------------------------------
// Runs that get past option parsing. Each runs in a fresh directory that
// holds the sequence file and a model file with stale content.

enum class sequence_setup { file, missing, directory };

struct run_case {
  const char* name;
  std::vector<std::string> args;
  std::string sequence;  // content of the sequence file
  int status;
  std::string err;
  std::string model;  // the model file "model" afterwards
  std::string out = "";
  std::string sequence_name = "seq";
  sequence_setup setup = sequence_setup::file;
};

std::ostream& operator<<(std::ostream& out, const run_case& c) {
  return out << c.name;
}

const std::string kStale = "stale model\n";
const std::string kNothingToTrain =
    "Warning: no string has a class label above 0; no model written\n";
const std::string kOne = "3 1 0 1 2\n";
const std::string kThree = "3 1 0 1 2\n3 2 2 1 0\n3 3 1 1 1\n";

const std::string kVerboseModel1 =
    "Using random model...\n\n"
    "\nlog(alpha)\tprob_sum\n----------\t--------\n"
    "----- Finish training model: 1 -----\n\n";

const run_case kRunCases[] = {
    // Operands and option forms.
    {"one_class", small(), kOne, 0, totals(1, 1), initial_record(1)},
    {"attached_arguments", with({"-s2", "-n3", "-e1e30"}), kOne, 0, totals(1, 1),
     initial_record(1)},
    {"double_dash", with(kSmall, {"--", "seq", "model"}), kOne, 0, totals(1, 1), initial_record(1)},
    // A lone dash is an ordinary file name, not the standard input (which
    // is empty here and would give no string).
    {"dash_as_file_name", with(kSmall, {"-", "model"}), kOne, 0, totals(1, 1), initial_record(1),
     "", "-"},
    {"grouped_verbose", with({"-vs2", "-n", "3", "-e", "1e30"}), kOne, 0,
     totals(1, 1) + "string number=1; longest string=3\n", initial_record(1), kVerboseModel1},
    // Zero states are accepted at parse time and refused when a model is
    // built.
    {"zero_states_no_class", with({"-s", "abc", "-n", "3"}), "", 0, totals(0, -1) + kNothingToTrain,
     ""},
    {"zero_states", with({"-s", "abc", "-n", "3"}), kOne, 255,
     totals(1, 1) + "ERROR: alloc_model_matrices(), must define global sizes\n", kStale},
    {"zero_symbols", with({"-s", "2", "-n", "abc"}), kOne, 255,
     totals(1, 1) + "ERROR: alloc_model_matrices(), must define global sizes\n", kStale},

    // Class selection.
    {"three_classes", small(), kThree, 0, totals(3, 3),
     initial_record(1) + initial_record(2) + initial_record(3)},
    {"labels_one_and_three", small(), "3 1 0 1 2\n3 3 2 1 0\n", 0,
     totals(2, 3) + no_string_warning(2),
     initial_record(1) + initial_record(2) + initial_record(3)},
    {"labels_in_any_order", small(), "3 3 0 1 2\n3 1 2 1 0\n3 2 1 1 1\n", 0, totals(3, 3),
     initial_record(1) + initial_record(2) + initial_record(3)},
    {"single_class", small({"-i", "2"}), kThree, 0, totals(3, 3), initial_record(2)},
    {"single_class_without_string", small({"-i", "2"}), "3 1 0 1 2\n3 3 2 1 0\n", 0,
     totals(2, 3) + no_string_warning(2), initial_record(2)},
    // A class that no label reaches is refused; the model file is kept.
    {"single_class_above_largest", small({"-i", "4"}), kThree, 1,
     totals(3, 3) + "no string has class 4; the largest label is 3\n", kStale},
    {"single_class_negative", small({"-i", "-1"}), kThree, 1,
     totals(3, 3) + "no string has class -1; the largest label is 3\n", kStale},
    {"single_class_without_labels", small({"-i", "1"}), "3 0 0 1 2\n", 1,
     totals(1, 0) + "no string has class 1; the largest label is 0\n", kStale},
    {"later_single_wins", small({"-i", "3", "-i", "0"}), kThree, 0, totals(3, 3),
     initial_record(1) + initial_record(2) + initial_record(3)},
    // Strings of at most N symbols are not trained on.
    {"short_strings_only", small(), "2 1 0 1\n0 1\n", 0, totals(2, 1) + too_short_warning(1, 2),
     initial_record(1)},
    {"labels_zero_and_below", small(), "3 0 0 1 2\n3 -2 0 1 2\n", 0, totals(2, 0) + kNothingToTrain,
     ""},
    {"labels_negative", small(), "3 -2 0 1 2\n3 -5 0 1 2\n", 0, totals(2, -1) + kNothingToTrain,
     ""},
    {"empty_file", small(), "", 0, totals(0, -1) + kNothingToTrain, ""},

    // Line structure of the sequence file.
    {"crlf_line_ends", small(), "3 1 0 1 2\r\n3 2 2 1 0\r\n3 3 1 1 1\r\n", 0, totals(3, 3),
     initial_record(1) + initial_record(2) + initial_record(3)},
    // Text that yields no string is refused and the model file kept.
    {"last_line_without_newline", small(), "3 1 0 1 2", 1,
     "sequence file seq holds no string: it has no newline at all\n", kStale},
    {"carriage_returns_only", small(), "3 1 0 1 2\r3 2 2 1 0\r", 1,
     "sequence file seq holds no string: its lines end in carriage returns only\n", kStale},
    {"blanks_without_newline", small(), "  \t", 0, totals(0, -1) + kNothingToTrain, ""},
    {"second_line_without_newline", small(), "3 1 0 1 2\n3 2 0 1 2", 0,
     "Warning: sequence file seq: its last line has no newline and is not read\n" + totals(1, 1),
     initial_record(1)},
    {"two_strings_one_line", small(), "3 1 0 1 2 3 2 0 1 2\n", 0, totals(1, 1), initial_record(1)},
    // The surplus 2 becomes the next length: that string is "2 3 2 0",
    // class 3 with two symbols, too short to train on.
    {"surplus_number_shifts_next", small(), "3 1 0 1 2 2\n3 2 0 1 2\n", 0,
     totals(2, 3) + no_string_warning(2) + too_short_warning(3, 2),
     initial_record(1) + initial_record(2) + initial_record(3)},
    // The missing symbols come from the next line; the second record is
    // then at the end of the input and is empty.
    {"missing_symbols_from_next", small(), "4 1 0 1\n2 0\n", 0, totals(2, 1), initial_record(1)},
    {"input_ends_at_record_boundary", small(), "5 1 0 1 2 0 1\n\n", 0, totals(2, 1),
     initial_record(1)},
    {"blank_lines_first", small(), "\n\n3 1 0 1 2\n", 0, totals(3, 1), initial_record(1)},
    {"white_space_kinds", small(), "3\t1 \v0\f1  2\n", 0, totals(1, 1), initial_record(1)},
    {"longest_string", small(), long_line(400, 400), 0, totals(1, 1), initial_record(1)},
    {"too_many_symbols_short_line", small(), "401 1 0 1 2\n", 1, "too many symbols\n", kStale},
    {"too_many_symbols_full_line", small(), long_line(401, 401), 1, "too many symbols\n", kStale},
    // 401 is read as a number before the letters are looked at.
    {"too_many_symbols_before_letters", small(), "401abc\n", 1, "too many symbols\n", kStale},
    {"too_many_symbols_second_record", small(), kOne + "401 1\n", 1, "too many symbols\n", kStale},

    // Symbols keep their low 16 bits; the model then checks them.
    {"symbol_wraps_into_range", small(), "3 1 65536 65537 -65534\n", 0,
     "Warning: sequence file seq: record 1: symbol 65536 is outside -32768..32767 and is stored "
     "as 0, its low 16 bits; symbols so changed in the file: 3\n" +
         totals(1, 1),
     initial_record(1)},
    {"symbol_wraps_far", small(), "3 1 4294967296 4294967297 -8589934590\n", 0,
     "Warning: sequence file seq: record 1: symbol 4294967296 is outside -32768..32767 and is "
     "stored as 0, its low 16 bits; symbols so changed in the file: 3\n" +
         totals(1, 1),
     initial_record(1)},
    // 1-2 is the two numbers 1 and -2: a string of class -2, never trained.
    {"sign_ends_number", small(), "1-2 0\n", 0, totals(1, -1) + kNothingToTrain, ""},
    {"minus_zero", small(), "3 1-0 1 2\n", 0, totals(1, 1), initial_record(1)},
    {"plus_signs", small(), "+3 +1 +0 +1 +2\n", 0, totals(1, 1), initial_record(1)},
    // A model written before a later failure stays in the file.
    {"failure_keeps_earlier_models", small(), "3 1 0 1 2\n3 2 0 1 3\n", 1,
     totals(2, 2) + "A symbol is larger than the max_symbols\n", initial_record(1)},

    // Numbers the reader refuses.
    {"letter_as_symbol", small(), "3 1 0 x 2\n", 1, invalid_number("seq", 1), kStale},
    {"letters_after_length", small(), kOne + "12abc\n", 1, invalid_number("seq", 2), kStale},
    {"decimal_point", small(), "3 1 0.5 1 2\n", 1, invalid_number("seq", 1), kStale},
    {"hexadecimal", small(), "0x3 1 0 1 2\n", 1, invalid_number("seq", 1), kStale},
    {"lone_sign", small(), "3 1 0 1 -\n", 1, invalid_number("seq", 1), kStale},
    {"length_too_large", small(), "2147483648 1\n", 1, invalid_number("seq", 1), kStale},
    {"length_too_small", small(), "-2147483649 1\n", 1, invalid_number("seq", 1), kStale},
    // Kept to 32 bits, this label would be 1.
    {"label_too_large", small(), "3 4294967297 0 1 2\n", 1, invalid_number("seq", 1), kStale},
    {"label_far_too_large", small(), "3 99999999999999999999 0 1 2\n", 1, invalid_number("seq", 1),
     kStale},
    {"input_ends_in_symbols", small(), "3 1 0 1\n", 1, invalid_number("seq", 1), kStale},
    {"input_ends_after_length", small(), "3\n", 1, invalid_number("seq", 1), kStale},
    {"input_ends_in_second_record", small(), kOne + "5 1 0\n", 1, invalid_number("seq", 2), kStale},

    // Files that cannot be opened.
    {"missing_sequence_file", small(), "", 1, "open sequence file seq failed!\n", kStale, "", "seq",
     sequence_setup::missing},
    {"directory_as_sequence_file", small(), "", 1, "open sequence file seq failed!\n", kStale, "",
     "seq", sequence_setup::directory},
    // The model file is opened first, so the missing sequence file is
    // never looked at.
    {"model_in_missing_directory", with(kSmall, {"seq", "nodir/model"}), "", 255,
     "open nodir/model failed!\n", kStale, "", "seq", sequence_setup::missing},
    {"model_file_is_directory", with(kSmall, {"seq", "."}), kOne, 255, "open . failed!\n", kStale},
    {"full_device", with(kSmall, {"seq", "/dev/full"}), kOne, 255,
     totals(1, 1) + "write to model file /dev/full failed\n", kStale},
};

class RunTest : public testing::TestWithParam<run_case> {};

TEST_P(RunTest, OutputsAndModelFile) {
  const run_case& c = GetParam();
  temp_dir dir;
  const fs::path sequence_path = dir.path() / c.sequence_name;
  if (c.setup == sequence_setup::file) write_file(sequence_path, c.sequence);
  if (c.setup == sequence_setup::directory) fs::create_directory(sequence_path);
  write_file(dir.path() / "model", kStale);
  const run_result result = run_trelm_process(c.args, dir.path().string());
  EXPECT_EQ(result.status, c.status);
  EXPECT_EQ(result.out, c.out);
  EXPECT_EQ(result.err, c.err);
  EXPECT_EQ(read_file(dir.path() / "model"), c.model);
}

INSTANTIATE_TEST_SUITE_P(Driver, RunTest, testing::ValuesIn(kRunCases),
                         [](const testing::TestParamInfo<run_case>& info) {
                           return std::string(info.param.name);
                         });

// ---------------------------------------------------------------------------
// Report levels, with training passes: every -v adds one level, grouped or
// not, and only level 2 and above prints a row per pass.

const std::string kTrainable = "6 1 0 0 1 1 2 2\n6 1 0 1 1 2 2 2\n5 1 0 0 0 1 2\n";

run_result run_verbose(const std::vector<std::string>& verbose_options, std::string& model) {
  temp_dir dir;
  write_file(dir.path() / "seq", kTrainable);
  std::vector<std::string> args = verbose_options;
  for (const char* arg : {"-s", "2", "-n", "3", "seq", "model"}) args.push_back(arg);
  run_result result = run_trelm_process(args, dir.path().string());
  model = read_file(dir.path() / "model");
  return result;
}

TEST(ReportLevelTest, LevelsCountEveryOption) {
  std::string model_quiet, model_one, model_grouped, model_separate, model_three;
  const run_result quiet = run_verbose({}, model_quiet);
  const run_result one = run_verbose({"-v"}, model_one);
  const run_result grouped = run_verbose({"-vv"}, model_grouped);
  const run_result separate = run_verbose({"-v", "-v"}, model_separate);
  const run_result three = run_verbose({"-v", "-vv"}, model_three);

  for (const run_result* r : {&quiet, &one, &grouped, &separate, &three}) EXPECT_EQ(r->status, 0);
  // The report level does not change the training.
  ASSERT_FALSE(model_quiet.empty());
  EXPECT_EQ(model_quiet.rfind("Model_ID: 1 States: 2 Symbols: 3\n", 0), 0u) << model_quiet;
  EXPECT_EQ(model_one, model_quiet);
  EXPECT_EQ(model_grouped, model_quiet);
  EXPECT_EQ(model_separate, model_quiet);
  EXPECT_EQ(model_three, model_quiet);

  EXPECT_EQ(quiet.out, "");
  EXPECT_EQ(quiet.err, totals(3, 1));
  EXPECT_EQ(one.out, kVerboseModel1);
  EXPECT_EQ(one.err, totals(3, 1) + "string number=3; longest string=6\n");

  EXPECT_EQ(grouped.out, separate.out);
  EXPECT_EQ(grouped.err, separate.err);
  EXPECT_EQ(three.out, grouped.out);
  EXPECT_EQ(grouped.err, one.err);

  // Level 2: the rows of the passes between the header and the closing line.
  const std::string head =
      "Using random model...\n\n\nlog(alpha)\tprob_sum\n----------\t--------\n";
  const std::string tail = "----- Finish training model: 1 -----\n\n";
  const std::string& out = grouped.out;
  ASSERT_GT(out.size(), head.size() + tail.size());
  ASSERT_EQ(out.substr(0, head.size()), head);
  ASSERT_EQ(out.substr(out.size() - tail.size()), tail);
  std::istringstream rows(out.substr(head.size(), out.size() - head.size() - tail.size()));
  std::vector<double> changes;
  std::string row;
  const std::regex row_form(R"(^(-?[0-9.e+-]+)\t([0-9.e+-]+)$)");
  while (std::getline(rows, row)) {
    std::smatch match;
    ASSERT_TRUE(std::regex_match(row, match, row_form)) << row;
    changes.push_back(std::stod(match[2]));
  }
  ASSERT_GE(changes.size(), 1u);
  // Every pass but the last changed the model by more than the default
  // threshold; the last one by no more (up to the printed digits).
  const double threshold = static_cast<double>(0.01f);
  for (std::size_t p = 0; p + 1 < changes.size(); ++p) EXPECT_GT(changes[p], threshold);
  EXPECT_LE(changes.back(), 0.01);
}

}  // namespace
