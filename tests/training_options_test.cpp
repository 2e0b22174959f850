// The options beside the short ones: help and version in every program,
// records for the trained labels only, the cap on passes and the gain
// rule, segmental initialisation in trelm and trelm-select, and
// trelm-score's warning about classes that cannot be told apart.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "hmm.h"
#include "model_fixtures.h"
#include "mpi_runner.h"
#include "pass_engine.h"
#include "process_runner.h"
#include "project_version.h"
#include "sequence_sampler.h"
#include "training_loop.h"

namespace fs = std::filesystem;

namespace {

// A program under the name it prints in its usage and version texts, with the path of its
// executable, which comes from the build's macros.
struct program {
  const char* name;
  const char* binary;
};

// trelm-align joins the table only when its macro is defined, so a build without it still tests
// the other programs.
const program kPrograms[] = {
    {"trelm", TRELM_BINARY},
    {"trelm-score", TRELM_SCORE_BINARY},
    {"trelm-select", TRELM_SELECT_BINARY},
    {"trelm-gen", TRELM_GEN_BINARY},
#ifdef TRELM_ALIGN_BINARY
    {"trelm-align", TRELM_ALIGN_BINARY},
#endif
};

TEST(HelpAndVersion, EveryProgramPrintsItsUsageToStandardOutputAndExitsZero) {
  for (const program& p : kPrograms) {
    SCOPED_TRACE(p.name);
    // The usage text a bad command line gets, on the error stream.
    const run_result bad = run_program(p.binary, {"--no-such-option"});
    EXPECT_EQ(bad.status, 1);
    const std::string usage_start = cat({"Usage: ", p.name, " [options]"});
    ASSERT_NE(bad.err.find(usage_start), std::string::npos) << bad.err;
    for (const char* help : {"-h", "--help"}) {
      // The operands name no files: asking for help must succeed before they are looked at.
      const run_result run = run_program(p.binary, {help, "ignored", "operands"});
      EXPECT_EQ(run.status, 0) << help;
      EXPECT_EQ(run.err, "") << help;
      EXPECT_NE(run.out.find(usage_start), std::string::npos) << run.out;
      EXPECT_NE(run.out.find("--version"), std::string::npos) << run.out;
    }
    const run_result version = run_program(p.binary, {"--version"});
    EXPECT_EQ(version.status, 0);
    // The version line is compared whole, whereas the help text is only searched, as its wording
    // differs from program to program.
    EXPECT_EQ(version.out, cat({p.name, " ", project_version(), "\n"}));
    EXPECT_EQ(version.err, "");
  }
}

TEST(HelpAndVersion, TrelmsHelpIsItsUsageTextWithTheSettingsParsedBeforeIt) {
  // -h stands last so that both settings are parsed before it. The second command has the same
  // settings but no operands, so it is refused with the usage text, and the two texts must agree
  // byte for byte although they arrive on different streams with different statuses.
  const run_result help = run_trelm_process({"-s", "8", "--max-passes", "7", "-h"});
  const run_result bad = run_trelm_process({"-s", "8", "--max-passes", "7"});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(bad.status, 1);
  EXPECT_EQ(help.out, bad.err);
  EXPECT_NE(help.out.find("\t-s [8] : number of states\n"), std::string::npos);
  EXPECT_NE(help.out.find("\t--max-passes [7] :"), std::string::npos);
}

// Each line "length label symbols..." of `text` with its label mapped.
std::string relabelled(const std::string& text, int (*map)(int)) {
  std::string out;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream words(line);
    int length = 0, label = 0;
    words >> length >> label;
    std::string rest;
    // What is left of the line keeps its leading space, so none is added when the line is put
    // together. With times_ten, "3 2 5 6 7" becomes "3 20 5 6 7". The length is copied, not
    // checked against the symbols.
    std::getline(words, rest);
    out += std::to_string(length) + " " + std::to_string(map(label)) + rest + "\n";
  }
  return out;
}

// The records of a model file with every Model_ID mapped.
std::string renumbered(const std::string& models, int (*map)(int)) {
  std::string out;
  std::istringstream lines(models);
  // The second group begins with the space after the number and is copied unchanged, so only the
  // identifier differs. Lines that are not headers pass through as they are, which keeps the
  // comparison of the probabilities exact.
  const std::regex header(R"(^Model_ID: (-?[0-9]+)( .*)$)");
  for (std::string line; std::getline(lines, line);) {
    std::smatch match;
    if (std::regex_match(line, match, header)) {
      line = "Model_ID: " + std::to_string(map(std::stoi(match[1]))) + match[2].str();
    }
    out += line + "\n";
  }
  return out;
}

// The shortest string has 6 symbols, so with 4 states no sampled string is dropped as too short.
// The draw varies separately from the seed: the scoring test below trains on draw 0 and scores
// draw 1 of the same seed.
std::string sampled(int classes, int symbols, unsigned seed, std::uint64_t draw = 0) {
  corpus_options o;
  o.classes = classes;
  o.min_strings = 12;
  o.max_strings = 16;
  o.min_length = 6;
  o.max_length = 20;
  o.state_num = 4;
  o.symbol_num = symbols;
  o.seed = seed;
  o.draw = draw;
  return format_sequence_file(sample_corpus(o));
}

int times_ten(int label) {
  return label * 10;
}
// Undoes times_ten exactly for multiples of ten only; the division drops a remainder, so 25 would
// also give 2.
int tenth(int label) {
  return label / 10;
}

TEST(TrainedOnly, SparseLabelsGiveTheRecordsOfTheLabelsRelabelledOneToK) {
  temp_dir dir;
  const std::string dense = sampled(4, 8, 3);
  write_file(dir.file("dense.seq"), dense);
  // Labels 10, 20, 30, 40, and a label 50 whose only string is too short.
  write_file(dir.file("sparse.seq"), relabelled(dense, times_ten) + "3 50 1 2 3\n");
  // The dense run is made once and serves as the reference for both thread counts. Its labels 1 to
  // 4 have the same strings as 10 to 40 in the sparse file.
  const run_result reference =
      run_trelm_process({"-s", "4", "-n", "8", dir.file("dense.seq"), dir.file("dense.mod")});
  ASSERT_EQ(reference.status, 0) << reference.err;
  for (const char* threads : {"1", "3"}) {
    const run_result run = run_trelm_process(
        {"-s", "4", "-n", "8", "--trained-only", dir.file("sparse.seq"), dir.file("sparse.mod")},
        "", {{"TRELM_THREADS", threads}});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err.find("Warning"), std::string::npos) << run.err;
    // Label 50 still counts as the highest label loaded, although it gets no record.
    EXPECT_NE(run.err.find(" Maximum class50 loaded!\n"), std::string::npos) << run.err;
    const std::string dense_models = read_file(dir.file("dense.mod"));
    // Whole files are compared, so a record for label 50, or for an unused label in between, would
    // show up as extra text.
    EXPECT_EQ(renumbered(read_file(dir.file("sparse.mod")), tenth), dense_models);
  }
  // Without the option every label up to 50 gets a record.
  const run_result today =
      run_trelm_process({"-s", "4", "-n", "8", dir.file("sparse.seq"), dir.file("today.mod")});
  ASSERT_EQ(today.status, 0);
  const std::string models = read_file(dir.file("today.mod"));
  // The capital M stands once in a record, in "Model_ID", so counting the letter counts the
  // records.
  EXPECT_EQ(std::count(models.begin(), models.end(), 'M'), 50);
}

TEST(TrainedOnly, ALabelWithoutAUsableStringLeavesNoRecordAndAWarningWhenNoneIsLeft) {
  temp_dir dir;
  // Strings of 3 and 2 symbols with labels 2 and 5: neither is longer than the 4 states, so no
  // class can be trained. Both still count in the total and in the highest label of the message
  // below, and the run succeeds.
  write_file(dir.file("short.seq"), "3 2 1 2 3\n2 5 0 1\n");
  const run_result run = run_trelm_process(
      {"-s", "4", "-n", "8", "--trained-only", dir.file("short.seq"), dir.file("models.txt")});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err,
            "\nTotal strings 2 Maximum class5 loaded!\nWarning: no class to train has a string "
            "longer than 4 symbols; no model written\n");
  EXPECT_EQ(read_file(dir.file("models.txt")), "");
}

TEST(IdenticalClasses, TrelmScoreNamesTheClassesThatCannotBeToldApart) {
  temp_dir dir;
  const std::string dense = sampled(3, 8, 11);
  // Only labels 10, 20 and 30 have strings. Without --trained-only the other 27 labels up to 30
  // get untrained models that all hold the same values, and those are the classes the warning has
  // to name.
  write_file(dir.file("sparse.seq"), relabelled(dense, times_ten));
  write_file(dir.file("test.seq"), relabelled(sampled(3, 8, 11, 1), times_ten));
  ASSERT_EQ(
      run_trelm_process({"-s", "4", "-n", "8", dir.file("sparse.seq"), dir.file("all.mod")}).status,
      0);
  const run_result all =
      run_program(TRELM_SCORE_BINARY, {dir.file("all.mod"), dir.file("test.seq")});
  EXPECT_EQ(all.status, 0);
  // Class 1 opens the list, so the loop starts at 2; it skips 10 and 20 and ends at 29 because 30
  // is trained.
  std::string expected = "Warning: classes 1";
  for (int label = 2; label <= 29; ++label) {
    if (label % 10 != 0) expected += " = " + std::to_string(label);
  }
  expected += " hold the same probabilities and cannot be told apart\n";
  EXPECT_EQ(all.err, expected);
  ASSERT_EQ(run_trelm_process({"-s", "4", "-n", "8", "--trained-only", dir.file("sparse.seq"),
                               dir.file("trained.mod")})
                .status,
            0);
  const run_result trained =
      run_program(TRELM_SCORE_BINARY, {dir.file("trained.mod"), dir.file("test.seq")});
  EXPECT_EQ(trained.status, 0);
  EXPECT_EQ(trained.err, "");
  // Two groups, in the order of their first records; an ensemble is the
  // same only when every record is.
  const std::string a = fixtures::kExampleRecord;
  // "Model_ID: " is 10 characters long, so the first space from position 10 on is the one behind
  // the old number, and everything from there is kept.
  auto with_id = [](std::string record, int id) {
    return "Model_ID: " + std::to_string(id) + record.substr(record.find(' ', 10));
  };
  const std::string trained_models = read_file(dir.file("trained.mod"));
  // The search starts at 1 to pass over the header at position 0, so it finds the second record
  // and b is the whole first one.
  const std::string b = trained_models.substr(0, trained_models.find("Model_ID", 1));
  // Class 5 appears twice, once with each record, and so matches neither the classes that hold a
  // alone nor those that hold b alone. Class 4 comes first in the file, so its group is named
  // before that of class 2, whatever the numbers.
  write_file(dir.file("groups.mod"), with_id(a, 4) + with_id(a, 7) + with_id(b, 2) + with_id(a, 9) +
                                         with_id(b, 3) + with_id(a, 5) + with_id(b, 5));
  // The warning depends on the models alone, so no string has to be scored to get it.
  write_file(dir.file("empty.seq"), "");
  const run_result groups =
      run_program(TRELM_SCORE_BINARY, {dir.file("groups.mod"), dir.file("empty.seq")});
  EXPECT_EQ(groups.err,
            "Warning: classes 4 = 7 = 9, 2 = 3 hold the same probabilities and "
            "cannot be told apart\n");
}

// The -v -v table's rows of a run's standard output.
int table_rows(const std::string& out) {
  int rows = 0;
  std::istringstream lines(out);
  // Two numbers with one tab between them. The first may be negative, being a logarithm; the
  // second is a size of change and may not. The table's two heading lines also hold a tab but have
  // no digit where a number must begin.
  const std::regex row(R"(^-?[0-9][0-9.e+-]*\t[0-9][0-9.e+-]*$)");
  for (std::string line; std::getline(lines, line);) rows += std::regex_match(line, row) ? 1 : 0;
  return rows;
}

// The -v stop line names the rule that ended training, when no pass runs
// as well: a threshold that the starting change does not exceed stops it
// before the cap or the gain rule could, and the cap stops it only when it
// is reached (with its warning).
TEST(StopLine, NamesTheRuleThatStoppedTrainingForZeroPassesToo) {
  temp_dir dir;
  write_file(dir.file("train.seq"), sampled(1, 8, 5));
  struct stop_case {
    std::vector<std::string> options;
    std::string line;
    bool cap_warning;
  };
  // The change starts at 1e30, before any pass. A threshold of 1e30 is therefore met at once and
  // no cap of 5 is reached, while with a threshold of 0 the cap ends training, after 0 or after 2
  // passes.
  const stop_case cases[] = {
      {{"-e", "1e30", "--min-gain", "0.01"},
       "stopped after 0 passes: the change 1e+30 is not above the threshold 1e+30\n",
       false},
      {{"-e", "1e30", "--max-passes", "5"},
       "stopped after 0 passes: the change 1e+30 is not above the threshold 1e+30\n",
       false},
      {{"-e", "0", "--max-passes", "0"}, "stopped after 0 passes: the most passes\n", true},
      {{"-e", "0", "--max-passes", "2"}, "stopped after 2 passes: the most passes\n", true},
  };
  for (const stop_case& c : cases) {
    std::vector<std::string> args = {"-s", "4", "-n", "8", "-v"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.push_back(dir.file("train.seq"));
    args.push_back(dir.file("models.txt"));
    SCOPED_TRACE(c.line);
    const run_result run = run_trelm_process(args);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find(c.line), std::string::npos) << run.out;
    // Compared as a truth value, so a warning that is missing and one that should not be there
    // both fail.
    EXPECT_EQ(run.err.find("without converging") != std::string::npos, c.cap_warning) << run.err;
  }
}

TEST(MaxPasses, CapsEveryClassWithTheWarningAndZeroKeepsTheInitialModel) {
  temp_dir dir;
  write_file(dir.file("train.seq"), sampled(2, 8, 5));
  const run_result run =
      run_trelm_process({"-s", "4", "-n", "8", "-v", "-v", "-e", "0", "--max-passes", "3",
                         dir.file("train.seq"), dir.file("models.txt")});
  EXPECT_EQ(run.status, 0);
  // Two classes with three passes each.
  EXPECT_EQ(table_rows(run.out), 6);
  EXPECT_NE(run.out.find("stopped after 3 passes: the most passes\n"), std::string::npos);
  EXPECT_NE(run.err.find("Warning: model 2 stopped after 3 passes without converging\n"),
            std::string::npos);
  // No pass: the initial model, as a threshold that runs none leaves it.
  ASSERT_EQ(run_trelm_process({"-s", "4", "-n", "8", "--max-passes", "0", dir.file("train.seq"),
                               dir.file("none.txt")})
                .status,
            0);
  ASSERT_EQ(run_trelm_process({"-s", "4", "-n", "8", "-e", "1e30", dir.file("train.seq"),
                               dir.file("initial.txt")})
                .status,
            0);
  // One run is held back by the cap and the other by its threshold; neither changes a probability,
  // so the files must be equal.
  EXPECT_EQ(read_file(dir.file("none.txt")), read_file(dir.file("initial.txt")));
  // The default is today's cap: the same bytes as without the option.
  ASSERT_EQ(run_trelm_process({"-s", "4", "-n", "8", "--max-passes", "10000", dir.file("train.seq"),
                               dir.file("capped.txt")})
                .status,
            0);
  ASSERT_EQ(run_trelm_process({"-s", "4", "-n", "8", dir.file("train.seq"), dir.file("plain.txt")})
                .status,
            0);
  EXPECT_EQ(read_file(dir.file("capped.txt")), read_file(dir.file("plain.txt")));
}

// A program of the refusal table, run in an empty directory with `args`
// (trelm-mpi on one rank of the launcher).
run_result run_refused(const std::string& name, const std::vector<std::string>& args,
                       const std::string& dir) {
  if (name == "trelm") return run_trelm_process(args, dir);
  if (name == "trelm-score") return run_program(TRELM_SCORE_BINARY, args, dir);
  if (name == "trelm-select") return run_program(TRELM_SELECT_BINARY, args, dir);
  // Any name not handled above ends up here, so a further program in the table needs its own line
  // or it would be run as trelm-mpi. The leading options belong to the launcher; the program's own
  // arguments follow its path.
  std::vector<std::string> command = {"-q", "-n", "1", kMpiBinary};
  command.insert(command.end(), args.begin(), args.end());
  return run_program(kMpiLauncher, command, dir, mpi_environment("1"));
}

// Every option that this project added takes its whole value or refuses
// it, naming the option and the value, before the usage text and before
// any file is read or made, in every program that takes it: a typo never
// runs with the option off or half read. trelm's first short options keep
// their lenient reading (tested with the front end).
TEST(TrainingOptions, AValueThatIsNotWhollyTheOptionsIsRefusedWithTheUsageText) {
  // An option, the value it must refuse, and the words its message begins with.
  struct value_case {
    std::string option, value, what;
  };
  // The values cover trailing text, an empty value, leading space, another notation, wrong case
  // and numbers out of range: 2147483648 is one more than the largest 32-bit signed integer, and
  // 1e999 is beyond a double.
  const value_case training[] = {
      {"--max-passes", "abc", "bad number of passes"},
      {"--max-passes", "3x", "bad number of passes"},
      {"--max-passes", "", "bad number of passes"},
      {"--max-passes", " 3", "bad number of passes"},
      {"--max-passes", "1e3", "bad number of passes"},
      {"--max-passes", "-1", "bad number of passes"},
      {"--max-passes", "2147483648", "bad number of passes"},
      {"--min-gain", "abc", "bad gain"},
      {"--min-gain", "0.01x", "bad gain"},
      {"--min-gain", "", "bad gain"},
      {"--min-gain", " 0.01", "bad gain"},
      {"--min-gain", "nan", "bad gain"},
      {"--min-gain", "inf", "bad gain"},
      {"--min-gain", "1e999", "bad gain"},
      {"--init", "uniform", "bad initialisation"},
      {"--init", "Random", "bad initialisation"},
  };
  struct refusal {
    std::string program;
    std::vector<std::string> args;
    std::string message;
  };
  std::vector<refusal> cases;
  for (const value_case& c : training) {
    const std::string quoted = " for " + c.option + ": \"" + c.value + "\"\n";
    // The operands "a" and "b" don't exist in the empty directory. The message must be about the
    // value, so it has to come before any attempt to open them.
    cases.push_back({"trelm", {c.option, c.value, "a", "b"}, c.what + quoted});
    // An empty text means that MPI runs are possible here. Otherwise the trelm-mpi rows are left
    // out and the other programs are still tested: 44 rows instead of 60.
    if (mpi_unavailable().empty()) {
      cases.push_back({"trelm-mpi", {c.option, c.value, "a", "b"}, c.what + quoted});
    }
    // trelm-select takes a list for --init, so it words the refusal of the same value differently.
    const std::string select_what = c.option == "--init" ? "bad list of initialisations" : c.what;
    cases.push_back({"trelm-select", {c.option, c.value, "a"}, select_what + quoted});
  }
  // Values for options, or forms of them, that only one program has. Lists may not repeat an
  // entry: "4,6,4" names 4 twice, and "1-3,2" names 2 again after the range has covered it.
  const refusal own[] = {
      {"trelm-select",
       {"--init", "random,random", "a"},
       "bad list of initialisations for --init: \"random,random\"\n"},
      {"trelm-select", {"--format", "jsonx", "a"}, "unknown format for --format: \"jsonx\"\n"},
      {"trelm-select", {"-k", "3x", "a"}, "bad number of folds for -k: \"3x\"\n"},
      {"trelm-select", {"-k", " 3", "a"}, "bad number of folds for -k: \" 3\"\n"},
      {"trelm-select", {"-s", "4,6,4", "a"}, "bad list of states for -s: \"4,6,4\"\n"},
      {"trelm-select", {"-r", "1-3,2", "a"}, "bad list of ensemble sizes for -r: \"1-3,2\"\n"},
      {"trelm-score", {"--reject", "abc", "a", "b"}, "bad threshold for --reject: \"abc\"\n"},
      {"trelm-score", {"--reject", "-1x", "a", "b"}, "bad threshold for --reject: \"-1x\"\n"},
      {"trelm-score", {"--reject", " -1", "a", "b"}, "bad threshold for --reject: \" -1\"\n"},
      {"trelm-score", {"--reject", "-inf", "a", "b"}, "bad threshold for --reject: \"-inf\"\n"},
      {"trelm-score", {"--reject", "-1e999", "a", "b"}, "bad threshold for --reject: \"-1e999\"\n"},
      {"trelm-score", {"--format", "Text", "a", "b"}, "unknown format for --format: \"Text\"\n"},
  };
  cases.insert(cases.end(), std::begin(own), std::end(own));
  for (const refusal& c : cases) {
    SCOPED_TRACE(c.program + " " + c.args[0] + " \"" + c.args[1] + "\"");
    temp_dir dir;
    // The directory is the program's working directory, so a file made under a relative name such
    // as "b" would be found by the emptiness check at the end.
    const run_result run = run_refused(c.program, c.args, dir.path().string());
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    // The message must be the very start of the error stream, with the usage text somewhere after
    // it.
    EXPECT_EQ(run.err.substr(0, c.message.size()), c.message) << run.err;
    EXPECT_NE(run.err.find("Usage: " + c.program + " [options]"), std::string::npos) << run.err;
    EXPECT_TRUE(fs::is_empty(dir.path()));
  }
}

// The gain rule against passes run one by one with the literal operations:
// before each pass's re-estimation, the log-likelihood per symbol of the
// strings with their paths ending in the last state.
TEST(MinGain, StopsAtThePassWhoseOwnForwardValuesGainLessThanTheRule) {
  std::mt19937 rng(31);
  const std::vector<sequence> records = fixtures::random_store(rng, 3, 6, 40, 30);
  double symbols = 0;
  // Each record's length is counted, so the divisor is right only while the model stores all of
  // them. Loading leaves out strings of other classes and strings that are too short.
  for (const sequence& r : records) symbols += r.length;
  for (const double gain : {0.05, 0.01, 0.002}) {
    SCOPED_TRACE(gain);
    hmm literal(3, 6, 9373, 1);
    literal.load_string_matrix(records.data(), static_cast<int>(records.size()));
    literal.alloc_training_matrices();
    // A difference with NaN is never less than the gain, so the first pass can't stop the loop and
    // needs no separate case.
    double before = std::nan("");
    int expected = 0;
    while (true) {
      double total = 0;
      for (int s = 0; s < literal.string_num; ++s) {
        const double end = literal.alpha_F(literal.strings[s], literal.string_len[s]);
        total += literal.test(literal.strings[s], literal.string_len[s]) + std::log(end);
      }
      const double per_symbol = total / symbols;
      // Re-estimation comes before the check, so the pass that stops is counted and its new
      // parameters stay. With a rule of 0.01 and values of -1.50, -1.40 and -1.395 per symbol, the
      // gains are 0.10 and 0.005: the third pass stops, after three re-estimations.
      literal.set_cumulative_ab_counts();
      literal.reestimate();
      ++expected;
      if (per_symbol - before < gain) break;
      before = per_symbol;
      // Ends the test if the gains never fall below the rule, instead of looping forever.
      ASSERT_LT(expected, 1000);
    }
    training_settings rule;
    // With a threshold of 0 the change can't end training while passes still move the parameters,
    // which leaves the decision to the gain rule.
    rule.threshold = 0;
    rule.min_gain = gain;
    std::ostringstream out;
    rule.report_stop = true;
    {
      fixtures::verbose_level level(1);
      pass_context context;
      // The stream is declared outside the block because it receives the engine's output here and
      // is read after the engine is gone.
      context.out = &out;
      hmm reporting(3, 6, 9373, 1);
      reporting.load_string_matrix(records.data(), static_cast<int>(records.size()));
      reporting.alloc_training_matrices();
      pass_engine engine(reporting, context);
      batch_train(engine, rule, reporting.string_num);
      // Equal to the last bit only if the engine made as many passes as the literal loop and did
      // the same arithmetic in each.
      EXPECT_TRUE(
          fixtures::same_bits(fixtures::parameters(reporting), fixtures::parameters(literal)));
    }
    EXPECT_NE(out.str().find("stopped after " + std::to_string(expected) +
                             " passes: the log-likelihood per symbol gained"),
              std::string::npos)
        << out.str();
    // Two passes is the earliest the rule can stop, as the first has nothing to compare with; more
    // than two shows that at least one gain was large enough to continue.
    EXPECT_GT(expected, 2);
  }
}

TEST(Segmental, TrelmSelectOfSegmentalAloneWritesTrelmsSegmentalModels) {
  temp_dir dir;
  write_file(dir.file("train.seq"), sampled(3, 8, 21));
  const run_result trelm =
      run_trelm_process({"-s", "4", "-n", "8", "--init", "segmental", "--trained-only",
                         dir.file("train.seq"), dir.file("trelm.mod")});
  ASSERT_EQ(trelm.status, 0) << trelm.err;
  const run_result random =
      run_trelm_process({"-s", "4", "-n", "8", dir.file("train.seq"), dir.file("random.mod")});
  // Shows that --init has an effect, without which the later comparison would prove little. That
  // the second run lacks --trained-only makes no difference, since labels 1 to 3 all have usable
  // strings.
  EXPECT_NE(read_file(dir.file("trelm.mod")), read_file(dir.file("random.mod")));
  // One number of states and one initialisation leave a single candidate, so the choice is fixed
  // and the model written at the end must be the one trelm trains on the whole file.
  const run_result select = run_program(
      TRELM_SELECT_BINARY, {"-s", "4", "-n", "8", "-k", "3", "--init", "segmental",
                            "--trained-only", "-o", dir.file("select.mod"), dir.file("train.seq")});
  ASSERT_EQ(select.status, 0) << select.err;
  EXPECT_EQ(read_file(dir.file("select.mod")), read_file(dir.file("trelm.mod")));
  EXPECT_NE(select.out.find("chosen: 4 states, segmental initialisation, mean accuracy"),
            std::string::npos)
      << select.out;
  // Both: per number of states the random ensembles, then the segmental
  // model, in an init column.
  const run_result both =
      run_program(TRELM_SELECT_BINARY, {"-s", "3,4", "-r", "1,2", "-n", "8", "-k", "3", "--init",
                                        "segmental,random", dir.file("train.seq")});
  ASSERT_EQ(both.status, 0) << both.err;
  // The newline ties a match to the start of a row, and the match ends behind the initialisation's
  // name, so the newline before the next row is still there to be found.
  const std::regex row(R"(\n +([0-9]+) +([0-9]+) +(random|segmental) )");
  std::string rows;
  for (auto it = std::sregex_iterator(both.out.begin(), both.out.end(), row);
       it != std::sregex_iterator(); ++it) {
    rows += (*it)[1].str() + "/" + (*it)[2].str() + "/" + (*it)[3].str() + " ";
  }
  // Two numbers of states, each with two random ensemble sizes and one segmental model, give six
  // rows. Random comes before segmental although the option names them the other way round.
  EXPECT_EQ(rows, "3/1/random 3/2/random 3/1/segmental 4/1/random 4/2/random 4/1/segmental ");
  // Without --init the table is today's: no init column.
  const run_result plain =
      run_program(TRELM_SELECT_BINARY, {"-s", "4", "-n", "8", "-k", "3", dir.file("train.seq")});
  EXPECT_EQ(plain.out.find("init"), std::string::npos);
}

}  // namespace
