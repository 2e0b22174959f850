// The recogniser's choice of the best model and the summary counts and
// text, without files or processes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "recogniser.h"
#include "report.h"

namespace {

const double kNan = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

struct best_case {
  const char* name;
  std::vector<double> scores;
  int expected;
};

TEST(BestModel, HighestScoreEarlierOnTieNanNeverWins) {
  const best_case cases[] = {
      {"highest", {-5, -2, -3}, 1},
      {"tie goes to the earlier", {-4, -2, -2}, 1},
      {"first of three equal", {-1, -1, -1}, 0},
      {"nan first does not block", {kNan, -9, -3}, 2},
      {"nan last", {-9, -3, kNan}, 1},
      {"nan between", {-9, kNan, -10}, 0},
      {"only nan", {kNan, kNan}, -1},
      {"no model", {}, -1},
      {"minus infinity can win alone", {kNan, -kInf}, 1},
      {"finite beats minus infinity", {-kInf, -1e300}, 1},
  };
  for (const best_case& c : cases) {
    EXPECT_EQ(best_model(c.scores.data(), static_cast<int>(c.scores.size())), c.expected) << c.name;
  }
}

sequence make_string(int label, std::vector<int> symbols) {
  sequence s{};
  s.class_id = label;
  s.length = static_cast<int>(symbols.size());
  for (std::size_t k = 0; k < symbols.size(); ++k)
    s.symbols[k] = static_cast<std::int16_t>(symbols[k]);
  return s;
}

std::string summary_text(const tally& counts) {
  std::FILE* file = std::tmpfile();
  write_summary(file, counts);
  std::rewind(file);
  std::string text;
  char buffer[256];
  while (std::fgets(buffer, sizeof buffer, file) != nullptr) text += buffer;
  std::fclose(file);
  return text;
}

// Models numbered 3, 0 and 3 again (a duplicate number is one class): the
// classes are 0 and 3, and only 3 can be a true class.
TEST(Tally, ClassesAreDistinctModelNumbersAndUnscoredStringsCountAsWrong) {
  const int ids[] = {3, 0, 3};
  const sequence strings[] = {make_string(3, {}), make_string(3, {}), make_string(3, {}),
                              make_string(0, {}), make_string(5, {}), make_string(-1, {})};
  // Winners by file index; -1: no model gave a score.
  const recognition results[] = {{0, -1}, {2, -1}, {1, -1}, {0, -1}, {-1, kNan}, {1, -1}};
  tally counts = build_tally(ids, 3, strings, results, 6);
  ASSERT_EQ(counts.label_count, 2);
  EXPECT_EQ(counts.labels[0], 0);
  EXPECT_EQ(counts.labels[1], 3);
  EXPECT_EQ(label_index(counts, 3), 1);
  EXPECT_EQ(label_index(counts, 5), -1);
  // Strings with labels 0, 5 and -1 are unlabelled whatever won.
  EXPECT_EQ(counts.unlabelled, 3);
  EXPECT_EQ(counts.labelled, 3);
  // Models 0 and 2 both carry class 3.
  EXPECT_EQ(counts.correct, 2);
  const int row_of_3 = 1 * (counts.label_count + 1);
  EXPECT_EQ(counts.confusion[row_of_3 + 0], 1);  // recognised as class 0
  EXPECT_EQ(counts.confusion[row_of_3 + 1], 2);
  EXPECT_EQ(counts.confusion[row_of_3 + 2], 0);  // none
  release_tally(counts);
}

TEST(Tally, StringWithoutScoreGoesToNoneColumn) {
  const int ids[] = {1, 2};
  const sequence strings[] = {make_string(2, {}), make_string(2, {}), make_string(1, {})};
  const recognition results[] = {{-1, kNan}, {1, -1}, {0, -1}};
  tally counts = build_tally(ids, 2, strings, results, 3);
  EXPECT_EQ(counts.correct, 2);
  EXPECT_EQ(counts.labelled, 3);
  const std::string text = summary_text(counts);
  const std::string matrix =
      "confusion matrix (rows: true class, columns: recognised class):\n"
      "true\\recognised     1     2  none\n"
      "              1     1     0     0\n"
      "              2     0     1     1\n";
  EXPECT_NE(text.find(matrix), std::string::npos) << text;
  EXPECT_NE(text.find("recognised correctly: 2 of 3 labelled strings (66.67%)\n"),
            std::string::npos)
      << text;
  release_tally(counts);
}

// Wide labels and counts widen the columns; every line of the table and of
// the matrix has the same length, so the columns line up.
TEST(Summary, ColumnsAlignWithWideLabels) {
  const int ids[] = {7, 123456};
  std::vector<sequence> strings;
  std::vector<recognition> results;
  for (int s = 0; s < 1200; ++s) {
    strings.push_back(make_string(s < 1100 ? 7 : 123456, {}));
    results.push_back({s % 3 == 0 ? 1 : 0, -1});
  }
  tally counts = build_tally(ids, 2, strings.data(), results.data(), 1200);
  std::istringstream lines(summary_text(counts));
  std::vector<std::string> all;
  for (std::string line; std::getline(lines, line);) all.push_back(line);
  std::size_t table = 0, matrix = 0;
  for (std::size_t i = 0; i < all.size(); ++i) {
    if (all[i] == "per-class accuracy:") table = i + 1;
    if (all[i].rfind("confusion matrix", 0) == 0) matrix = i + 1;
  }
  ASSERT_GT(table, 0u);
  ASSERT_GT(matrix, 0u);
  ASSERT_EQ(all.size(), matrix + 3);
  for (std::size_t i : {table + 1, table + 2})
    EXPECT_EQ(all[i].size(), all[table].size()) << all[i];
  for (std::size_t i : {matrix + 1, matrix + 2}) {
    EXPECT_EQ(all[i].size(), all[matrix].size()) << all[i];
  }
  // Label 123456 heads a column as wide as itself, at the right edge.
  EXPECT_EQ(all[matrix].substr(all[matrix].size() - 6), "123456");
  // Strings 0..1099 are of class 7, and every third string (s % 3 == 0) is
  // recognised as 123456: 367 of the first 1100 and 33 of the last 100.
  const auto numbers = [](const std::string& line) {
    std::istringstream in(line);
    std::vector<long> values;
    for (long v; in >> v;) values.push_back(v);
    return values;
  };
  EXPECT_EQ(numbers(all[matrix + 1]), (std::vector<long>{7, 733, 367}));
  EXPECT_EQ(numbers(all[matrix + 2]), (std::vector<long>{123456, 67, 33}));
  EXPECT_EQ(numbers(all[table + 1]), (std::vector<long>{7, 1100, 733, 66}));
  release_tally(counts);
}

}  // namespace
