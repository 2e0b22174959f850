// End-to-end tests of trelm-score's runner-up and margin, posteriors,
// rejection and machine-readable forms, on one-state models whose scores
// follow from their values: a string's score is the sum of ln R(o_t).
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "process_runner.h"

namespace {

// One state looping with probability 1 and emitting `out`.
std::string one_state(int id, const std::vector<double>& out) {
  // A record gives a state two lines of M + 1 numbers: one leading value, then one value for each
  // of the M symbols. This starts the only state's first line, whose leading 1 makes looping free,
  // so only the values of `out` count in a score.
  std::string text = "Model_ID: " + std::to_string(id) +
                     " States: 1 Symbols: " + std::to_string(out.size()) + "\n1.00000000000000 ";
  // With 14 decimals a value from 0 to 1 takes 16 characters, and the space and the terminating
  // zero make 18, so 32 bytes are enough.
  char value[32];
  for (double v : out) {
    std::snprintf(value, sizeof value, "%.14f ", v);
    text += value;
  }
  // The second line has to be there for the record to be complete, but it has no share in the
  // scores expected below: string 1 gets ln(.8 * .8 * .1) = -2.748872 from the first line alone.
  text += "\n0.00000100000000 ";
  for (std::size_t k = 0; k < out.size(); ++k) {
    std::snprintf(value, sizeof value, "%.14f ", 1.0 / out.size());
    text += value;
  }
  // Ends the second line and adds a blank one, so that records can be joined with + into one model
  // file.
  return text + "\n\n";
}

// Classes 3, 1 and 2 in file order, each preferring its own symbol.
struct files {
  temp_dir dir;
  // The models are written in the order 3, 1, 2, which differs from the order of their labels, so
  // a test can tell output in file order from output sorted by class.
  files() {
    write_file(dir.file("m.txt"), one_state(3, {0.1, 0.1, 0.8}) + one_state(1, {0.8, 0.1, 0.1}) +
                                      one_state(2, {0.1, 0.8, 0.1}));
    // A line holds the length, the label and then the symbols: "3 1 0 0 1" is three symbols 0, 0,
    // 1 of class 1. Label 0 marks a string as unlabelled.
    write_file(dir.file("t.seq"),
               "3 1 0 0 1\n"  // class 1 (.064), then 2 (.008), then 3 (.001)
               "3 2 2 2 2\n"  // class 3; 1 and 2 tie behind it, 1 first in the file
               "0 1\n"        // no symbol: every score 0, no margin
               "1 0 0\n");    // unlabelled
  }
  // Takes the options by value because the two paths are appended to them; the model file must
  // come before the strings.
  run_result score(std::vector<std::string> args) const {
    args.push_back(dir.file("m.txt"));
    args.push_back(dir.file("t.seq"));
    return run_program(TRELM_SCORE_BINARY, args);
  }
};

// Of the labelled strings only the first is right. String 2 goes to class 3, and so does the empty
// string 3, since its scores tie at 0 and class 3 is first in the file. String 4 has no label and
// is left out of both tables. Rows and columns here are sorted by label, and a class without
// strings shows "-" in place of an accuracy.
const std::string kPlainSummary =
    "recognised correctly: 1 of 3 labelled strings (33.33%)\n"
    "unlabelled strings: 1\n"
    "\n"
    "per-class accuracy:\n"
    "class  strings  correct  accuracy\n"
    "    1        2        1    50.00%\n"
    "    2        1        0     0.00%\n"
    "    3        0        0         -\n"
    "\n"
    "confusion matrix (rows: true class, columns: recognised class):\n"
    "true\\recognised  1  2  3\n"
    "              1  1  0  1\n"
    "              2  0  0  1\n"
    "              3  0  0  0\n";

TEST(ScoreReport, RunnerUpMarginAndPosteriors) {
  const files f;
  // Either option lists the strings without -l. In row 2 the best class has .512 and the others
  // .001, so the margin is ln 512 / 3 = 2.079442 and the posteriors are .512 and .001 over .514.
  // String 3 has no length to divide by, hence "-", and its equal scores share the posterior in
  // thirds. In row 4 classes 3 and 2 tie at .1, and the earlier one is the runner-up.
  const run_result r = f.score({"--runner-up", "--posteriors"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  // Margin of string 1: (ln .064 - ln .008) / 3 = ln 8 / 3; posteriors in
  // the classes' file order: .001, .064 and .008 over .073.
  EXPECT_EQ(r.out,
            "string\tlabel\trecognised\tscore\trunner-up\tmargin\tposterior 3\tposterior 1\t"
            "posterior 2\n"
            "1\t1\t1\t-2.748872\t2\t0.693147\t0.0136986\t0.876712\t0.109589\n"
            "2\t2\t3\t-0.669431\t1\t2.079442\t0.996109\t0.00194553\t0.00194553\n"
            "3\t1\t3\t0.000000\t1\t-\t0.333333\t0.333333\t0.333333\n"
            "4\t0\t1\t-0.223144\t3\t2.079442\t0.1\t0.8\t0.1\n"
            "\n" +
                kPlainSummary);
  // After -v's scores, in the same order of fields.
  const run_result v = f.score({"-v", "--runner-up"});
  // This listing has no header line, so the text up to the first newline is string 1 itself. The
  // three scores after the best one are in file order: ln .001, ln .064 and ln .008 for classes 3,
  // 1 and 2.
  EXPECT_EQ(v.out.substr(0, v.out.find('\n')),
            "1\t1\t1\t-2.748872\t-6.907755\t-2.748872\t-4.828314\t2\t0.693147");
  // Without the new options, and with the text form named, the bytes of
  // the options alone.
  EXPECT_EQ(f.score({}).out, kPlainSummary);
  EXPECT_EQ(f.score({"--format", "text"}).out, kPlainSummary);
}

TEST(ScoreReport, RejectedStringsAreCountedApart) {
  // The threshold is compared with the score per symbol, not with the whole score: -2.748872 / 3 =
  // -0.916 is rejected, while string 2 with -0.669431 / 3 = -0.223 is kept. A rejected string
  // still counts among the labelled ones but is no longer correct, so the accuracy falls to 0 of
  // 3. In the confusion matrix it moves to the last column, and row 1 still adds up to its 2
  // strings.
  const files f;
  // String 1 scores -0.916 per symbol, below -0.8; the others are above it,
  // or have no symbol.
  const run_result r = f.score({"--reject", "-0.8", "-l"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "1\t1\trejected\t-2.748872\n"
            "2\t2\t3\t-0.669431\n"
            "3\t1\t3\t0.000000\n"
            "4\t0\t1\t-0.223144\n"
            "\n"
            "recognised correctly: 0 of 3 labelled strings (0.00%)\n"
            "rejected: 1 of 3 labelled strings (33.33%)\n"
            "unlabelled strings: 1\n"
            "\n"
            "per-class accuracy:\n"
            "class  strings  correct  accuracy  rejected\n"
            "    1        2        0     0.00%         1\n"
            "    2        1        0     0.00%         0\n"
            "    3        0        0         -         0\n"
            "\n"
            "confusion matrix (rows: true class, columns: recognised class):\n"
            "true\\recognised  1  2  3  rejected\n"
            "              1  0  0  1         1\n"
            "              2  0  0  1         0\n"
            "              3  0  0  0         0\n");
  // A threshold below every score rejects nothing but still shows the count.
  const run_result none = f.score({"--reject", "-1e300"});
  EXPECT_NE(none.out.find("rejected: 0 of 3 labelled strings (0.00%)\n"), std::string::npos);
}

// --format tsv writes one table with its header line, the one --table
// names: by default the list when the strings are listed, otherwise the
// summary.
TEST(ScoreReport, TabSeparatedTables) {
  const files f;
  const std::vector<std::string> reject = {"--format", "tsv", "--reject", "-0.8"};
  // Unlike the text form, the table keeps the recognised class of a rejected string and marks it
  // with 1 in the last column.
  const std::string list =
      "string\tlabel\trecognised\tscore\trunner-up\tmargin\trejected\n"
      "1\t1\t1\t-2.748872\t2\t0.693147\t1\n"
      "2\t2\t3\t-0.669431\t1\t2.079442\t0\n"
      "3\t1\t3\t0.000000\t1\t-\t0\n"
      "4\t0\t1\t-0.223144\t3\t2.079442\t0\n";
  const std::string summary =
      "labelled\tcorrect\taccuracy\tunlabelled\trejected\n"
      "3\t0\t0.00\t1\t1\n";
  const std::string classes =
      "class\tstrings\tcorrect\taccuracy\trejected\n"
      "1\t2\t0\t0.00\t1\n"
      "2\t1\t0\t0.00\t0\n"
      "3\t0\t0\t-\t0\n";
  // The columns "none" and "rejected" stand apart from the classes, so string 1 is counted only
  // under "rejected".
  const std::string confusion =
      "true\\recognised\t1\t2\t3\tnone\trejected\n"
      "1\t0\t0\t1\t0\t1\n"
      "2\t0\t0\t1\t0\t0\n"
      "3\t0\t0\t0\t0\t0\n";
  // Options added to `reject`, with the table they must select. The empty set lists no strings and
  // so gets the summary; --runner-up alone gets the list, and --table overrides that choice.
  const struct {
    std::vector<std::string> options;
    std::string out;
  } cases[] = {
      {{"--runner-up"}, list},
      {{"--runner-up", "--table", "list"}, list},
      {{}, summary},
      {{"--runner-up", "--table", "summary"}, summary},
      {{"--table", "classes"}, classes},
      {{"--table", "confusion"}, confusion},
  };
  for (const auto& c : cases) {
    std::vector<std::string> options = reject;
    options.insert(options.end(), c.options.begin(), c.options.end());
    const run_result r = f.score(options);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, c.out) << options.back();
  }
  // --table list lists the strings without -l.
  EXPECT_EQ(f.score({"--format", "tsv", "--table", "list"}).out,
            "string\tlabel\trecognised\tscore\n"
            "1\t1\t1\t-2.748872\n"
            "2\t2\t3\t-0.669431\n"
            "3\t1\t3\t0.000000\n"
            "4\t0\t1\t-0.223144\n");
  // -v and --posteriors list the strings too, so the list is the default table here. The cut at
  // "\n2\t" keeps the header and the row of string 1.
  const run_result plain = f.score({"--format", "tsv", "-v", "--posteriors"});
  EXPECT_EQ(plain.out.substr(0, plain.out.find("\n2\t")),
            "string\tlabel\trecognised\tscore\tscore 3\tscore 1\tscore 2\tposterior 3\t"
            "posterior 1\tposterior 2\n"
            "1\t1\t1\t-2.748872\t-6.907755\t-2.748872\t-4.828314\t0.0136986\t0.876712\t0.109589");
  // A table for the other forms, or one that does not exist, is refused.
  for (const std::vector<std::string>& bad :
       std::vector<std::vector<std::string>>{{"--table", "summary"},
                                             {"--format", "json", "--table", "list"},
                                             {"--format", "tsv", "--table", "rows"}}) {
    // A refusal must leave standard output empty, so that a program reading the table never takes
    // a usage text for data.
    const run_result r = f.score(bad);
    EXPECT_EQ(r.status, 1) << bad.back();
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("Usage: trelm-score"), std::string::npos);
  }
  // rfind from position 0 can match only at the start, so the result 0 means that the message
  // comes first, before the usage text.
  EXPECT_EQ(f.score({"--table", "summary"}).err.rfind("--table is for the tsv format only\n", 0),
            0u);
  EXPECT_EQ(f.score({"--format", "tsv", "--table", "rows"})
                .err.rfind("unknown table for --table: \"rows\"\n", 0),
            0u);
}

TEST(ScoreReport, JsonObject) {
  const files f;
  // "scores" and "posteriors" follow the order of "classes", here 3, 1, 2, while "per_class" and
  // "confusion" are sorted by label. Where the text form prints "-", for the margin of string 3
  // and the accuracy of class 3, the object has null. A rejected string keeps its recognised class
  // beside "rejected": true.
  const run_result r =
      f.score({"--format", "json", "--reject", "-0.8", "-v", "--runner-up", "--posteriors"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "{\"classes\": [3, 1, 2],\n"
            "\"strings\": [\n"
            "{\"string\": 1, \"label\": 1, \"recognised\": 1, \"score\": -2.748872, \"scores\": "
            "[-6.907755, -2.748872, -4.828314], \"runner_up\": 2, \"margin\": 0.693147, "
            "\"posteriors\": [0.0136986, 0.876712, 0.109589], \"rejected\": true},\n"
            "{\"string\": 2, \"label\": 2, \"recognised\": 3, \"score\": -0.669431, \"scores\": "
            "[-0.669431, -6.907755, -6.907755], \"runner_up\": 1, \"margin\": 2.079442, "
            "\"posteriors\": [0.996109, 0.00194553, 0.00194553], \"rejected\": false},\n"
            "{\"string\": 3, \"label\": 1, \"recognised\": 3, \"score\": 0.000000, \"scores\": "
            "[0.000000, 0.000000, 0.000000], \"runner_up\": 1, \"margin\": null, "
            "\"posteriors\": [0.333333, 0.333333, 0.333333], \"rejected\": false},\n"
            "{\"string\": 4, \"label\": 0, \"recognised\": 1, \"score\": -0.223144, \"scores\": "
            "[-2.302585, -0.223144, -2.302585], \"runner_up\": 3, \"margin\": 2.079442, "
            "\"posteriors\": [0.1, 0.8, 0.1], \"rejected\": false}\n"
            "],\n"
            "\"summary\": {\"labelled\": 3, \"correct\": 0, \"accuracy\": 0.00, \"unlabelled\": 1, "
            "\"rejected\": 1},\n"
            "\"per_class\": [\n"
            "{\"class\": 1, \"strings\": 2, \"correct\": 0, \"accuracy\": 0.00, \"rejected\": 1},\n"
            "{\"class\": 2, \"strings\": 1, \"correct\": 0, \"accuracy\": 0.00, \"rejected\": 0},\n"
            "{\"class\": 3, \"strings\": 0, \"correct\": 0, \"accuracy\": null, \"rejected\": 0}\n"
            "],\n"
            "\"confusion\": {\"recognised\": [1, 2, 3], \"rows\": [\n"
            "{\"class\": 1, \"counts\": [0, 0, 1], \"none\": 0, \"rejected\": 1},\n"
            "{\"class\": 2, \"counts\": [0, 0, 1], \"none\": 0, \"rejected\": 0},\n"
            "{\"class\": 3, \"counts\": [0, 0, 0], \"none\": 0, \"rejected\": 0}\n"
            "]}\n"
            "}\n");
  // Without an option that lists strings, "strings" is left out and the summary follows the
  // classes directly; without --reject the summary has no "rejected" either.
  const run_result plain = f.score({"--format", "json"});
  EXPECT_EQ(plain.out.rfind("{\"classes\": [3, 1, 2],\n\"summary\": {\"labelled\": 3, "
                            "\"correct\": 1, \"accuracy\": 33.33, \"unlabelled\": 1},\n",
                            0),
            0u)
      << plain.out;
}

TEST(ScoreReport, BadValuesAreRefused) {
  const files f;
  // Format names are case-sensitive. A threshold must be a number to its last character, so "-1x"
  // is refused, and so is "nan", with which no comparison would hold.
  const struct {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"--format", "xml"}, "unknown format for --format: \"xml\"\n"},
      {{"--format", "TSV"}, "unknown format for --format: \"TSV\"\n"},
      {{"--reject", "abc"}, "bad threshold for --reject: \"abc\"\n"},
      {{"--reject", "nan"}, "bad threshold for --reject: \"nan\"\n"},
      {{"--reject", "-1x"}, "bad threshold for --reject: \"-1x\"\n"},
      {{"--reject", ""}, "bad threshold for --reject: \"\"\n"},
  };
  for (const auto& c : cases) {
    const run_result r = f.score(c.args);
    EXPECT_EQ(r.status, 1) << c.message;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.rfind(c.message + "Recognition with trained discrete HMMs\n", 0), 0u) << r.err;
  }
  // The option is given no value of its own, so the model path appended by score() comes right
  // after it. Only the status is checked.
  const run_result missing = f.score({"--reject"});
  EXPECT_EQ(missing.status, 1);
}

// A list long enough to be made in parts on several threads, every kind of
// line among its strings: each form and option gives the bytes of one
// thread, on four.
TEST(ScoreReport, ListsMadeInPartsAreTheOneThreadBytes) {
  const files f;
  std::string strings;
  // The last kind is a string of class 3 with symbols 2 and 1, which has .08 under both class 3
  // and class 2.
  const char* kinds[] = {"3 1 0 0 1\n", "3 2 2 2 2\n", "0 1\n", "1 0 0\n", "2 3 2 1\n"};
  // 7 and 5 have no common factor, so the index runs through 0, 2, 4, 1, 3 and repeats: every kind
  // occurs 300 times, spread evenly over the list.
  for (int s = 0; s < 1500; ++s) strings += kinds[(s * 7) % 5];
  write_file(f.dir.file("t.seq"), strings);
  const std::vector<std::vector<std::string>> option_sets = {
      {"-l"},
      {"-v", "--runner-up", "--posteriors"},
      {"--reject", "-1.5", "-v"},
      {"--format", "tsv", "-v", "--runner-up", "--posteriors", "--reject", "-1.5"},
      {"--format", "json", "-v", "--runner-up", "--posteriors", "--reject", "-1.5"},
      {"--format", "json", "-l"}};
  for (const auto& options : option_sets) {
    // The command is put together here because score() has no way to pass an environment.
    std::vector<std::string> args = options;
    args.push_back(f.dir.file("m.txt"));
    args.push_back(f.dir.file("t.seq"));
    const run_result one = run_program(TRELM_SCORE_BINARY, args, "", {{"TRELM_THREADS", "1"}});
    ASSERT_EQ(one.status, 0) << one.err;
    // Makes sure that the strings really were listed; two short outputs could agree without
    // testing the parts.
    EXPECT_GT(one.out.size(), 20000u);
    const run_result four = run_program(TRELM_SCORE_BINARY, args, "", {{"TRELM_THREADS", "4"}});
    EXPECT_EQ(four.status, 0);
    EXPECT_EQ(four.out, one.out) << options[0];
    EXPECT_EQ(four.err, one.err);
  }
}

}  // namespace
