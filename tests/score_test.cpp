// End-to-end tests of trelm-score: hand-written model files whose scores
// follow from the model values, models trained by trelm on sampled data,
// and every refused input.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "process_runner.h"
#include "sequence_sampler.h"
#include "training_corpora.h"

namespace {

const double kNan = std::numeric_limits<double>::quiet_NaN();

run_result run_score(const std::vector<std::string>& args) {
  return run_program(TRELM_SCORE_BINARY, args);
}

std::string value_text(double value) {
  if (std::isnan(value)) return "NaN ";
  char text[64];
  std::snprintf(text, sizeof text, "%.14f ", value);
  return text;
}

// A hand-written model: per state the self-loop and forward probability
// and their output distributions.
struct model_values {
  int id;
  std::vector<double> recur_trans;
  std::vector<double> next_trans;
  std::vector<std::vector<double>> recur_out;
  std::vector<std::vector<double>> next_out;
};

std::string record_text(const model_values& m) {
  const std::size_t states = m.recur_trans.size();
  std::ostringstream text;
  text << "Model_ID: " << m.id << " States: " << states << " Symbols: " << m.recur_out[0].size()
       << "\n";
  for (std::size_t i = 0; i < states; ++i) {
    text << value_text(m.recur_trans[i]);
    for (double v : m.recur_out[i]) text << value_text(v);
    text << "\n" << value_text(m.next_trans[i]);
    for (double v : m.next_out[i]) text << value_text(v);
    text << "\n\n";
  }
  return text.str();
}

// One state that only loops: the score of a string is the sum of
// ln R(o_t), since every scale factor is R(o_t) times a self-loop of 1.
model_values one_state(int id, std::vector<double> recur_out) {
  std::vector<double> uniform(recur_out.size(), 1.0 / recur_out.size());
  return {id, {1.0}, {1e-6}, {recur_out}, {uniform}};
}

std::string model_file(const std::vector<model_values>& models) {
  std::string text;
  for (const model_values& m : models) text += record_text(m);
  return text;
}

struct test_string {
  int label;
  std::vector<int> symbols;
};

std::string sequence_text(const std::vector<test_string>& strings) {
  std::ostringstream text;
  for (const test_string& s : strings) {
    text << s.symbols.size() << " " << s.label;
    for (int v : s.symbols) text << " " << v;
    text << "\n";
  }
  return text.str();
}

// ln P(string) of a left-to-right model with output on transitions,
// computed in log space without scaling: an independent check of the
// program's scaled forward pass.
double log_space_score(const model_values& m, const std::vector<int>& o) {
  const int N = static_cast<int>(m.recur_trans.size());
  const double none = -std::numeric_limits<double>::infinity();
  const auto add = [none](double a, double b) {
    if (a == none) return b;
    if (b == none) return a;
    const double high = std::max(a, b);
    return high + std::log1p(std::exp(std::min(a, b) - high));
  };
  std::vector<double> now(N, none);
  now[0] = 0;
  for (int symbol : o) {
    std::vector<double> next(N, none);
    for (int i = 0; i < N; ++i) {
      if (now[i] == none) continue;
      next[i] = add(next[i], now[i] + std::log(m.recur_trans[i] * m.recur_out[i][symbol]));
      if (i + 1 < N) {
        next[i + 1] = add(next[i + 1], now[i] + std::log(m.next_trans[i] * m.next_out[i][symbol]));
      }
    }
    now = next;
  }
  double total = none;
  for (double v : now) total = add(total, v);
  return total;
}

std::vector<std::string> split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::string part;
  std::istringstream in(text);
  while (std::getline(in, part, separator)) parts.push_back(part);
  return parts;
}

// The per-string lines of a -l or -v run: the lines before the first
// empty line.
std::vector<std::vector<std::string>> listing(const std::string& out) {
  std::vector<std::vector<std::string>> rows;
  for (const std::string& line : split(out, '\n')) {
    if (line.empty()) break;
    rows.push_back(split(line, '\t'));
  }
  return rows;
}

// The summary: everything after the listing.
std::string summary(const std::string& out) {
  const std::size_t gap = out.find("\n\n");
  if (out.rfind("recognised correctly", 0) == 0) return out;
  return gap == std::string::npos ? "" : out.substr(gap + 2);
}

// Three classes over symbols 0..2, each preferring its own symbol, in the
// file order 3, 1, 2: a string goes to the class of its most frequent
// symbol, and a tie to the class that comes first in the file.
std::vector<model_values> three_classes() {
  return {one_state(3, {0.1, 0.1, 0.8}), one_state(1, {0.8, 0.1, 0.1}),
          one_state(2, {0.1, 0.8, 0.1})};
}

const std::vector<test_string> kHandStrings = {
    {1, {0, 0, 1}},  // 1: two 0s -> class 1, right
    {1, {1, 1, 0}},  // 2: two 1s -> class 2, wrong
    {2, {1, 1}},     // 3: class 2, right
    {2, {2, 2, 1}},  // 4: class 3, wrong
    {3, {2}},        // 5: class 3, right
    {3, {0, 1}},     // 6: classes 1 and 2 tie; 1 is earlier in the file: wrong
    {3, {2, 2, 2}},  // 7: class 3, right
    {0, {0}},        // 8: label 0: unlabelled
    {4, {2}},        // 9: no model 4: unlabelled
    {-2, {}},        // 10: negative label, no symbol: unlabelled
};

TEST(ScoreHandMade, SummaryCountsFollowFromTheModels) {
  temp_dir dir;
  write_file(dir.file("m.txt"), model_file(three_classes()));
  write_file(dir.file("t.seq"), sequence_text(kHandStrings));
  const run_result r = run_score({dir.file("m.txt"), dir.file("t.seq")});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  // 7 labelled strings, 4 right; per class 1 of 2, 1 of 2, 2 of 3.
  EXPECT_EQ(r.out,
            "recognised correctly: 4 of 7 labelled strings (57.14%)\n"
            "unlabelled strings: 3\n"
            "\n"
            "per-class accuracy:\n"
            "class  strings  correct  accuracy\n"
            "    1        2        1    50.00%\n"
            "    2        2        1    50.00%\n"
            "    3        3        2    66.67%\n"
            "\n"
            "confusion matrix (rows: true class, columns: recognised class):\n"
            "true\\recognised  1  2  3\n"
            "              1  1  1  0\n"
            "              2  0  1  1\n"
            "              3  1  0  2\n");
}

TEST(ScoreHandMade, ListingGivesLabelsAndScoresOfEveryModelInFileOrder) {
  temp_dir dir;
  const std::vector<model_values> models = three_classes();
  write_file(dir.file("m.txt"), model_file(models));
  write_file(dir.file("t.seq"), sequence_text(kHandStrings));
  const int recognised[] = {1, 2, 2, 3, 3, 1, 3, 1, 3, 3};
  for (const char* option : {"-l", "-v"}) {
    const run_result r = run_score({option, dir.file("m.txt"), dir.file("t.seq")});
    ASSERT_EQ(r.status, 0) << r.err;
    const auto rows = listing(r.out);
    ASSERT_EQ(rows.size(), kHandStrings.size()) << r.out;
    const bool all = std::string(option) == "-v";
    for (std::size_t s = 0; s < rows.size(); ++s) {
      const std::vector<std::string>& row = rows[s];
      ASSERT_EQ(row.size(), all ? 4u + models.size() : 4u) << option << " " << s;
      EXPECT_EQ(row[0], std::to_string(s + 1));
      EXPECT_EQ(row[1], std::to_string(kHandStrings[s].label));
      EXPECT_EQ(row[2], std::to_string(recognised[s])) << "string " << s + 1;
      double best = -1e300;
      for (std::size_t j = 0; j < models.size(); ++j) {
        double expected = 0;
        for (int v : kHandStrings[s].symbols) expected += std::log(models[j].recur_out[0][v]);
        if (models[j].id == recognised[s]) best = expected;
        if (all) {
          EXPECT_NEAR(std::stod(row[4 + j]), expected, 1e-6) << s << " " << j;
        }
      }
      EXPECT_NEAR(std::stod(row[3]), best, 1e-6) << "string " << s + 1;
    }
    EXPECT_EQ(summary(r.out).rfind("recognised correctly: 4 of 7", 0), 0u) << r.out;
  }
}

// Scores of 3-state models match a log-space forward pass for strings of
// every length from 0 to the longest the reader accepts; with an empty
// string every model scores 0.
TEST(ScoreHandMade, ScoresMatchLogSpaceForwardForAllLengths) {
  const model_values a{5,
                       {0.7, 0.6, 1.0},
                       {0.3, 0.4, 1e-6},
                       {{0.5, 0.3, 0.2}, {0.1, 0.1, 0.8}, {0.3, 0.3, 0.4}},
                       {{0.2, 0.2, 0.6}, {0.6, 0.3, 0.1}, {0.4, 0.3, 0.3}}};
  const model_values b{6,
                       {0.9, 0.5, 1.0},
                       {0.1, 0.5, 1e-6},
                       {{0.2, 0.6, 0.2}, {0.3, 0.3, 0.4}, {0.05, 0.9, 0.05}},
                       {{0.3, 0.3, 0.4}, {0.1, 0.1, 0.8}, {0.4, 0.3, 0.3}}};
  // One state over four symbols: records of different sizes in one file.
  const model_values c = one_state(7, {0.3, 0.3, 0.35, 0.05});
  const std::vector<model_values> models = {a, b, c};
  std::mt19937 rng(7);
  std::vector<test_string> strings;
  for (int length : {0, 1, 2, 3, 17, 399, 400, 0, 250}) {
    test_string s{5, {}};
    for (int k = 0; k < length; ++k) s.symbols.push_back(static_cast<int>(rng() % 3));
    strings.push_back(s);
  }
  temp_dir dir;
  write_file(dir.file("m.txt"), model_file(models));
  write_file(dir.file("t.seq"), sequence_text(strings));
  const run_result r = run_score({"-v", dir.file("m.txt"), dir.file("t.seq")});
  ASSERT_EQ(r.status, 0) << r.err;
  const auto rows = listing(r.out);
  ASSERT_EQ(rows.size(), strings.size());
  std::set<int> winners;
  for (std::size_t s = 0; s < strings.size(); ++s) {
    const std::size_t length = strings[s].symbols.size();
    ASSERT_EQ(rows[s].size(), 7u);
    int winner = -1;
    double best = 0;
    for (std::size_t j = 0; j < models.size(); ++j) {
      const double expected = log_space_score(models[j], strings[s].symbols);
      EXPECT_NEAR(std::stod(rows[s][4 + j]), expected, 1e-6) << "length " << length;
      if (winner < 0 || expected > best) {
        winner = models[j].id;
        best = expected;
      }
    }
    EXPECT_EQ(rows[s][2], std::to_string(winner)) << "length " << length;
    winners.insert(winner);
  }
  // Each of the three models wins some string, so the choice is exercised.
  EXPECT_EQ(winners.size(), 3u);
  // An empty string has probability 1 under every model: a tie of zeros.
  EXPECT_EQ(rows[0][2], "5");
  for (int j = 3; j < 7; ++j) EXPECT_EQ(rows[0][j], "0.000000");
}

struct tie_case {
  std::vector<int> ids;  // file order of two records with the same values
  std::string recognised;
  std::string correct;
  std::size_t classes;  // score columns of -v
};

TEST(ScoreTies, IdenticalRecordsGoToTheEarlierOne) {
  const tie_case cases[] = {
      {{2, 1}, "2", "recognised correctly: 1 of 2 labelled strings (50.00%)", 2},
      {{1, 2}, "1", "recognised correctly: 1 of 2 labelled strings (50.00%)", 2},
      // One class of two records; no model carries label 1.
      {{2, 2}, "2", "recognised correctly: 1 of 1 labelled strings (100.00%)", 1},
  };
  const std::vector<test_string> strings = {{1, {0, 1, 1}}, {2, {1}}};
  for (const tie_case& c : cases) {
    temp_dir dir;
    write_file(dir.file("m.txt"),
               model_file({one_state(c.ids[0], {0.3, 0.7}), one_state(c.ids[1], {0.3, 0.7})}));
    write_file(dir.file("t.seq"), sequence_text(strings));
    const run_result r = run_score({"-v", dir.file("m.txt"), dir.file("t.seq")});
    ASSERT_EQ(r.status, 0) << r.err;
    const auto rows = listing(r.out);
    ASSERT_EQ(rows.size(), 2u);
    for (const auto& row : rows) {
      ASSERT_EQ(row.size(), 4 + c.classes);
      EXPECT_EQ(row[2], c.recognised) << c.ids[0] << "," << c.ids[1];
      EXPECT_EQ(row[3], row[4]);
      if (c.classes == 2) {
        EXPECT_EQ(row[4], row[5]);
      }
    }
    EXPECT_NE(r.out.find(c.correct), std::string::npos) << r.out;
  }
}

struct layout_case {
  const char* name;
  std::string file;
  std::vector<std::string> recognised;
};

// Records as the writer writes them, one after another, with lines of
// white space only before, between or after them, carriage returns before
// the line ends, or without the empty line that ends the last record.
TEST(ScoreModelFile, EveryRecordIsLoaded) {
  const model_values low = one_state(1, {0.8, 0.2});
  const model_values high = one_state(2, {0.2, 0.8});
  std::string crlf;
  for (char c : record_text(low) + record_text(high)) {
    if (c == '\n') crlf += '\r';
    crlf += c;
  }
  std::string unended = record_text(low) + record_text(high);
  unended.pop_back();
  const model_values edges{2, {1.0}, {0.0}, {{0.0, 1.0}}, {{1.0, 0.0}}};
  const layout_case cases[] = {
      {"one record", record_text(low), {"1", "1"}},
      {"one record of the other class", record_text(high), {"2", "2"}},
      {"two records", record_text(low) + record_text(high), {"1", "2"}},
      {"blank lines around",
       "\n  \n" + record_text(low) + "\n\t\n" + record_text(high) + "\n \n",
       {"1", "2"}},
      {"carriage returns", crlf, {"1", "2"}},
      {"no empty line at the end", unended, {"1", "2"}},
      {"values 0 and 1", record_text(low) + record_text(edges), {"1", "1"}},
  };
  for (const layout_case& c : cases) {
    temp_dir dir;
    write_file(dir.file("m.txt"), c.file);
    write_file(dir.file("t.seq"), sequence_text({{1, {0, 0, 1}}, {2, {1, 1, 0}}}));
    const run_result r = run_score({"-l", dir.file("m.txt"), dir.file("t.seq")});
    ASSERT_EQ(r.status, 0) << c.name << "\n" << r.err;
    const auto rows = listing(r.out);
    ASSERT_EQ(rows.size(), 2u) << c.name;
    EXPECT_EQ(rows[0][2], c.recognised[0]) << c.name;
    EXPECT_EQ(rows[1][2], c.recognised[1]) << c.name;
  }
}

struct bad_model_case {
  const char* name;
  std::string file;
  std::string message;  // after "model file <f>: "
};

// A record's text with one value line replaced.
std::string with_line(std::string text, int line, const std::string& replacement) {
  std::size_t start = 0;
  for (int l = 1; l < line; ++l) start = text.find('\n', start) + 1;
  return text.replace(start, text.find('\n', start) - start, replacement);
}

// Every value must be a probability, every value line must hold the
// header's number of values, and nothing but records and blank lines may
// stand in the file. The message names the record by its place in the
// file and the line; nothing is scored.
TEST(ScoreModelFile, BadRecordsAreRefusedBeforeScoring) {
  const std::string one = record_text(one_state(1, {0.5, 0.5}));  // lines 1-4
  const std::string two =
      record_text({2, {0.6, 1.0}, {0.4, 0.0}, {{0.5, 0.5}, {0.2, 0.8}}, {{0.3, 0.7}, {0.5, 0.5}}});
  std::string spread = one;
  for (std::size_t k = spread.find('\n'); k < spread.size(); ++k) {
    if (spread[k] == ' ') spread[k] = '\n';
  }
  std::string cut = one + two;
  cut.resize(cut.size() - 10);
  const bad_model_case cases[] = {
      {"NaN", with_line(one, 2, "1.0 NaN 0.5 "),
       "record 1: line 2: value NaN is not a probability from 0 to 1"},
      {"NaN as the writer writes it", record_text(one_state(1, {kNan, 0.5})),
       "record 1: line 2: value NaN is not a probability from 0 to 1"},
      {"nan in lower case", with_line(one, 3, "nan 0.5 0.5 "),
       "record 1: line 3: value nan is not a probability from 0 to 1"},
      {"negative", with_line(one, 2, "1.0 -0.5 0.5 "),
       "record 1: line 2: value -0.5 is not a probability from 0 to 1"},
      {"minus one", with_line(one, 2, "-1 0.5 0.5 "),
       "record 1: line 2: value -1 is not a probability from 0 to 1"},
      {"above one", with_line(one, 2, "5.0 0.5 0.5 "),
       "record 1: line 2: value 5.0 is not a probability from 0 to 1"},
      {"just above one", with_line(one, 2, "1.00000000000001 0.5 0.5 "),
       "record 1: line 2: value 1.00000000000001 is not a probability from 0 to 1"},
      {"infinite", with_line(one, 3, "0.5 inf 0.5 "),
       "record 1: line 3: value inf is not a probability from 0 to 1"},
      {"not a number", with_line(one, 2, "1.0 0.5x 0.5 "),
       "record 1: line 2: \"0.5x\" is not a number"},
      {"too few values", with_line(one, 2, "1.0 0.5 "),
       "record 1: line 2: 2 values where the header gives 3"},
      {"too many values", with_line(one, 3, "1.0 0.5 0.5 0.5 "),
       "record 1: line 3: 4 values where the header gives 3"},
      {"values spread over lines", spread, "record 1: line 2: 1 value where the header gives 3"},
      {"Symbols: 2 over 3-symbol lines",
       "Model_ID: 1 States: 1 Symbols: 2\n0.5 0.2 0.3 0.5 \n0.5 0.2 0.3 0.5 \n\n",
       "record 1: line 2: 4 values where the header gives 3"},
      {"fewer states than the record holds",
       "Model_ID: 2 States: 1 Symbols: 2\n" + two.substr(two.find('\n') + 1),
       "record 2: line 5: not a record header"},
      {"more states than the record holds",
       "Model_ID: 1 States: 2 Symbols: 2\n" + one.substr(one.find('\n') + 1) + two,
       "record 1: line 5: a header where the record's values should go on"},
      {"more states at the end of the file",
       "Model_ID: 1 States: 2 Symbols: 2\n" + one.substr(one.find('\n') + 1),
       "record 1: line 5: the file ends inside the record"},
      {"text before the first record", "# models\n" + one, "record 1: line 1: not a record header"},
      {"text between records", one + "next:\n" + two, "record 2: line 5: not a record header"},
      {"text after the last record", one + two + "end\n", "record 3: line 12: not a record header"},
      {"a header inside a line", one + " Model_ID: 2 States: 1 Symbols: 2\n",
       "record 2: line 5: not a record header"},
      {"a bad value in the third record", one + two + with_line(one, 3, "0.5 0.5 2 "),
       "record 3: line 14: value 2 is not a probability from 0 to 1"},
      {"file cut inside a line", cut, "record 2: line 10: the file ends inside the record"},
      {"no empty line between states", with_line(two, 4, "0.5 0.5 0.5 "),
       "record 1: line 4: an empty line must follow the state's forward line"},
      {"malformed header", "Model_ID: one\n", "record 1: line 1: malformed header"},
      {"text after the header", "Model_ID: 1 States: 1 Symbols: 2 x\n",
       "record 1: line 1: malformed header"},
      {"no states", "Model_ID: 1 States: 0 Symbols: 2\n",
       "record 1: line 1: the numbers of states and symbols must be at least 1"},
      {"no symbols", one + "Model_ID: 1 States: 1 Symbols: -3\n",
       "record 2: line 5: the numbers of states and symbols must be at least 1"},
      {"NUL character", with_line(one, 2, std::string("1.0 0.5\0 0.5 ", 13)),
       "record 1: line 2: the line holds a NUL character"},
  };
  for (const bad_model_case& c : cases) {
    temp_dir dir;
    write_file(dir.file("m.txt"), c.file);
    write_file(dir.file("t.seq"), "2 1 0 1\n");
    const run_result r = run_score({"-l", dir.file("m.txt"), dir.file("t.seq")});
    EXPECT_EQ(r.status, 1) << c.name;
    EXPECT_EQ(r.err, "model file " + dir.file("m.txt") + ": " + c.message + "\n") << c.name;
    EXPECT_EQ(r.out, "") << c.name;
  }
}

struct error_case {
  const char* name;
  std::string models;  // model file text, or "@dir" for a directory
  bool model_exists;
  std::string strings;  // test file text ("": no file), or "@dir"
  std::string message;  // "@M" and "@T" stand for the two file names
  int status;
};

std::string with_names(std::string text, const std::string& models, const std::string& strings) {
  for (std::size_t at; (at = text.find("@M")) != std::string::npos;) text.replace(at, 2, models);
  for (std::size_t at; (at = text.find("@T")) != std::string::npos;) text.replace(at, 2, strings);
  return text;
}

TEST(ScoreErrors, RefusedInputsGiveTheirMessageAndStatus) {
  const std::string two = record_text(one_state(1, {0.5, 0.5}));
  const std::string three = record_text(one_state(7, {0.2, 0.3, 0.5}));
  const std::string good = "2 1 0 1\n";
  const error_case cases[] = {
      {"model file missing", "", false, good, "open @M failed!\n", 255},
      {"model file is a directory", "@dir", false, good, "open @M failed!\n", 255},
      {"empty model file", "", true, good, "model file @M holds no model\n", 1},
      {"only blank lines", "\n \n\t\n", true, good, "model file @M holds no model\n", 1},
      {"no header", "0.5 0.5\nmodels\n", true, good,
       "model file @M: record 1: line 1: not a record header\n", 1},
      {"truncated record", "Model_ID: 1 States: 2 Symbols: 2\n0.5 0.5 0.5\n", true, good,
       "model file @M: record 1: line 3: the file ends inside the record\n", 1},
      {"second record truncated", two + "Model_ID: 2 States: 1 Symbols: 2\n0.5\n", true, good,
       "model file @M: record 2: line 6: 1 value where the header gives 3\n", 1},
      {"test file missing", two, true, "", "open sequence file @T failed!\n", 1},
      {"test file is a directory", two, true, "@dir", "open sequence file @T failed!\n", 1},
      {"string too long", two, true, "401 1 0\n", "too many symbols\n", 1},
      {"carriage returns only", two, true, "2 1 0 1\r2 1 1 0\r",
       "sequence file @T holds no string: its lines end in carriage returns only\n", 1},
      {"no newline at all", two, true, "2 1 0 1",
       "sequence file @T holds no string: it has no newline at all\n", 1},
      {"symbol too large", two, true, good + "3 1 0 2 1\n",
       "string 2: symbol 2 is outside model 1's 0..1\n", 1},
      {"negative symbol", two, true, "2 1 -1 0\n",
       "string 1: symbol -1 is outside model 1's 0..1\n", 1},
      {"symbol beyond the second model only", three + two, true, "3 7 0 1 2\n",
       "string 1: symbol 2 is outside model 1's 0..1\n", 1},
      {"symbol beyond every model names the first", three + two, true, "1 7 3\n",
       "string 1: symbol 3 is outside model 7's 0..2\n", 1},
      {"stored in 16 bits", two, true, "1 1 65538\n",
       "Warning: sequence file @T: record 1: symbol 65538 is outside -32768..32767 and is stored "
       "as 2, its low 16 bits; symbols so changed in the file: 1\n"
       "string 1: symbol 2 is outside model 1's 0..1\n",
       1},
      {"negative length", two, true, good + "-3 1\n", "string 2: length -3 is negative\n", 1},
  };
  for (const error_case& c : cases) {
    temp_dir dir;
    const std::string models = dir.file("m.txt");
    const std::string strings = dir.file("t.seq");
    if (c.models == "@dir") std::filesystem::create_directory(models);
    if (c.model_exists) write_file(models, c.models);
    if (c.strings == "@dir") {
      std::filesystem::create_directory(strings);
    } else if (!c.strings.empty()) {
      write_file(strings, c.strings);
    }
    // The checks of the strings run on the pool's threads too.
    for (const char* threads : {"1", "4"}) {
      const run_result r =
          run_program(TRELM_SCORE_BINARY, {models, strings}, "", {{"TRELM_THREADS", threads}});
      EXPECT_EQ(r.status, c.status) << c.name << " on " << threads << "\n" << r.err;
      EXPECT_EQ(r.err, with_names(c.message, models, strings)) << c.name << " on " << threads;
      EXPECT_EQ(r.out, "") << c.name;
    }
  }
}

TEST(ScoreErrors, InvalidNumberInTestFileUsesTheReadersMessage) {
  temp_dir dir;
  write_file(dir.file("m.txt"), record_text(one_state(1, {0.5, 0.5})));
  write_file(dir.file("t.seq"), "2 1 0 x\n");
  const run_result r = run_score({dir.file("m.txt"), dir.file("t.seq")});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find(dir.file("t.seq")), std::string::npos) << r.err;
  EXPECT_EQ(r.out, "");
}

// No string: nothing to list, and every percentage is "-".
TEST(ScoreHandMade, EmptyTestFile) {
  temp_dir dir;
  write_file(dir.file("m.txt"), model_file({one_state(2, {0.5, 0.5}), one_state(1, {0.5, 0.5})}));
  write_file(dir.file("t.seq"), "");
  const run_result r = run_score({"-v", dir.file("m.txt"), dir.file("t.seq")});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "recognised correctly: 0 of 0 labelled strings (-)\n"
            "unlabelled strings: 0\n"
            "\n"
            "per-class accuracy:\n"
            "class  strings  correct  accuracy\n"
            "    1        0        0         -\n"
            "    2        0        0         -\n"
            "\n"
            "confusion matrix (rows: true class, columns: recognised class):\n"
            "true\\recognised  1  2\n"
            "              1  0  0\n"
            "              2  0  0\n");
}

struct command_case {
  std::vector<std::string> args;  // "@M" and "@T" stand for the two files
  int status;
  std::size_t fields;  // per listed line; 0: no listing
};

TEST(ScoreCommandLine, OptionsAndOperands) {
  temp_dir dir;
  write_file(dir.file("m.txt"), model_file({one_state(1, {0.8, 0.2}), one_state(2, {0.2, 0.8})}));
  write_file(dir.file("t.seq"), sequence_text({{1, {0}}, {2, {1}}}));
  const command_case cases[] = {
      {{}, 1, 0},
      {{"@M"}, 1, 0},
      {{"@M", "@T", "@T"}, 1, 0},
      {{"-x", "@M", "@T"}, 1, 0},
      {{"-s", "3", "@M", "@T"}, 1, 0},
      // Options after the first operand are operands.
      {{"@M", "@T", "-l"}, 1, 0},
      {{"@M", "@T"}, 0, 0},
      {{"-l", "@M", "@T"}, 0, 4},
      {{"-v", "@M", "@T"}, 0, 6},
      {{"-lv", "@M", "@T"}, 0, 6},
      {{"-vl", "@M", "@T"}, 0, 6},
      {{"-l", "-v", "@M", "@T"}, 0, 6},
      {{"--", "@M", "@T"}, 0, 0},
  };
  for (const command_case& c : cases) {
    std::vector<std::string> args;
    std::string shown;
    for (const std::string& a : c.args) {
      args.push_back(with_names(a, dir.file("m.txt"), dir.file("t.seq")));
      shown += a + " ";
    }
    const run_result r = run_score(args);
    EXPECT_EQ(r.status, c.status) << shown;
    if (c.status != 0) {
      EXPECT_NE(r.err.find("Usage: trelm-score [options] model_file test_sequence\n"),
                std::string::npos)
          << shown << r.err;
      EXPECT_EQ(r.out, "") << shown;
      continue;
    }
    EXPECT_EQ(r.err, "") << shown;
    const auto rows = listing(r.out);
    if (c.fields == 0) {
      EXPECT_EQ(r.out.rfind("recognised correctly: 2 of 2", 0), 0u) << shown << r.out;
      continue;
    }
    ASSERT_EQ(rows.size(), 2u) << shown;
    for (const auto& row : rows) EXPECT_EQ(row.size(), c.fields) << shown;
  }
}

// The model records of a file written by trelm, read back for the
// log-space reference.
std::vector<model_values> parse_models(const std::string& text) {
  std::vector<model_values> models;
  std::istringstream in(text);
  std::string word;
  while (in >> word) {
    if (word != "Model_ID:") continue;
    model_values m{};
    int states = 0, symbols = 0;
    in >> m.id >> word >> states >> word >> symbols;
    for (int i = 0; i < states; ++i) {
      double v = 0;
      in >> v;
      m.recur_trans.push_back(v);
      m.recur_out.emplace_back(symbols);
      for (double& p : m.recur_out.back()) in >> p;
      in >> v;
      m.next_trans.push_back(v);
      m.next_out.emplace_back(symbols);
      for (double& p : m.next_out.back()) in >> p;
    }
    models.push_back(m);
  }
  return models;
}

// The integers on the rest of the line that `prefix` begins.
std::vector<long> numbers_after(const std::string& out, const std::string& prefix) {
  std::vector<long> values;
  const std::size_t at = out.find(prefix);
  if (at == std::string::npos) return values;
  std::istringstream line(out.substr(at + prefix.size(), out.find('\n', at) - at - prefix.size()));
  for (std::string word; line >> word;) {
    char* end = nullptr;
    const long v = std::strtol(word.c_str(), &end, 10);
    if (end != word.c_str()) values.push_back(v);
  }
  return values;
}

// Five classes sampled from clearly different 5-state models, split into
// a training and a held-out half; trelm trains on the first, trelm-score
// recognises the second. Over seeds 1..200 of this configuration the
// held-out accuracy was 94.44% at worst (seed 99), 99.77% on average, and
// 100% for 178 seeds; chance is 20%. The floor of 90% leaves room for
// changes of training that keep the models good, while a scorer that picks
// the wrong model (the lowest score, the last of a tie, one model for all)
// falls near chance.
TEST(ScoreTrained, HeldOutStringsOfSampledClassesAreRecognised) {
  constexpr double kFloor = 90.0;
  for (std::uint64_t seed : {99u, 1u, 2u}) {
    const std::vector<sampled_string> corpus =
        sample_corpus(corpora::small_corpus(5, 20, 32, seed, {10, 20, 60, 5}));
    std::vector<sampled_string> train, held_out;
    for (std::size_t k = 0; k < corpus.size(); ++k)
      (k % 2 == 0 ? train : held_out).push_back(corpus[k]);
    temp_dir dir;
    write_file(dir.file("train.seq"), format_sequence_file(train));
    write_file(dir.file("test.seq"), format_sequence_file(held_out));
    const run_result trained =
        run_trelm_process({"-s", "5", "-n", "32", dir.file("train.seq"), dir.file("models.txt")});
    ASSERT_EQ(trained.status, 0) << trained.err;
    const std::vector<model_values> models = parse_models(read_file(dir.file("models.txt")));
    ASSERT_EQ(models.size(), 5u);

    const run_result r = run_score({"-v", dir.file("models.txt"), dir.file("test.seq")});
    ASSERT_EQ(r.status, 0) << r.err;
    const auto rows = listing(r.out);
    ASSERT_EQ(rows.size(), held_out.size());
    int right = 0;
    std::vector<int> per_class(6, 0), per_class_right(6, 0);
    for (std::size_t s = 0; s < rows.size(); ++s) {
      ASSERT_EQ(rows[s].size(), 4u + models.size());
      EXPECT_EQ(std::stoi(rows[s][1]), held_out[s].class_id);
      double best = 0;
      int winner = -1;
      for (std::size_t j = 0; j < models.size(); ++j) {
        const double expected = log_space_score(models[j], held_out[s].symbols);
        EXPECT_NEAR(std::stod(rows[s][4 + j]), expected, 1e-6 * (1 + std::fabs(expected)));
        if (winner < 0 || expected > best) {
          best = expected;
          winner = models[j].id;
        }
      }
      EXPECT_EQ(std::stoi(rows[s][2]), winner) << "seed " << seed << " string " << s + 1;
      if (winner == held_out[s].class_id) {
        ++right;
        ++per_class_right[held_out[s].class_id];
      }
      ++per_class[held_out[s].class_id];
    }
    const std::string total = summary(r.out);
    EXPECT_EQ(numbers_after(total, "recognised correctly: "),
              (std::vector<long>{right, static_cast<long>(held_out.size())}));
    for (int c = 1; c <= 5; ++c) {
      // The class's row of the per-class table: label, strings, correct.
      const std::string prefix = "\n    " + std::to_string(c) + "  ";
      const std::vector<long> row = numbers_after(total, prefix);
      ASSERT_GE(row.size(), 2u) << total;
      EXPECT_EQ(row[0], per_class[c]) << "class " << c;
      EXPECT_EQ(row[1], per_class_right[c]) << "class " << c;
    }
    const double accuracy = 100.0 * right / held_out.size();
    EXPECT_GE(accuracy, kFloor) << "seed " << seed << "\n" << total;
    std::printf("seed %llu: %d of %zu held-out strings recognised (%.2f%%)\n",
                static_cast<unsigned long long>(seed), right, held_out.size(), accuracy);
  }
}

}  // namespace
