// The pieces of trelm-select: value lists, the folds, the ensemble's
// recognition and the choice among candidates.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "candidate_table.h"
#include "folds.h"
#include "held_out_scores.h"
#include "value_list.h"

namespace {

// Table-driven checks of how a list of numbers is parsed, how labelled strings are dealt into
// folds, how per-class scores are summed over an ensemble, and how one candidate row is picked.
// Tests loop over rows of inputs with hand-written or recomputed answers, and name the failing
// case where a message is given. The fold tests build strings that carry just a label and a
// length, plan the folds, read the plan and release it before the next one is made.
const double kNan = std::numeric_limits<double>::quiet_NaN();

TEST(ValueListTest, ListsAndRangesGiveTheirValuesAscendingOnce) {
  struct list_case {
    const char* text;
    std::vector<int> values;
  };
  const list_case cases[] = {
      {"4", {4}},
      {"4,6,8,10,12", {4, 6, 8, 10, 12}},
      {"4-12", {4, 5, 6, 7, 8, 9, 10, 11, 12}},
      {"12,4,8", {4, 8, 12}},
      {"2-4,5-6,9", {2, 3, 4, 5, 6, 9}},
      {"7-7", {7}},
      {"2147483647", {2147483647}},
      {"1-1000", {}},  // filled below: exactly the most values allowed
  };
  for (const list_case& c : cases) {
    // The 99 must be gone afterwards: a successful parse replaces the old contents and doesn't
    // append to them.
    std::vector<int> values{99};
    ASSERT_TRUE(parse_value_list(c.text, values)) << c.text;
    std::vector<int> expected = c.values;
    // Only the "1-1000" row has an empty list. Its answer is built from kMaxListValues, so the row
    // also fails if that limit stops being 1000.
    if (expected.empty()) {
      for (int v = 1; v <= kMaxListValues; ++v) expected.push_back(v);
    }
    EXPECT_EQ(values, expected) << c.text;
  }
}

TEST(ValueListTest, MalformedListsAreRefusedAndLeaveTheValues) {
  // The limit on values holds for the whole list: in "1-600,601-1001" neither range is too long,
  // but together they give 1001 values. "2147483648" is one more than the largest 32-bit int.
  const char* const bad[] = {"", ",", "4,", ",4", "4,,6", "0", "-4", "4-", "6-4", "4-6-8", "a",
                             "4a", " 4", "4 ", "+4", "0-3", "2147483648", "1-1001", "4.5", "4;6",
                             "1-600,601-1001",
                             // a value twice, also through overlapping ranges
                             "5,5,5", "4,6,4", "2-4,3-5,9", "4-8,8"};
  for (const char* text : bad) {
    std::vector<int> values{99};
    EXPECT_FALSE(parse_value_list(text, values)) << '"' << text << '"';
    // The output stays untouched even when the fault comes late, as in "4,6,4", where two good
    // values precede the repeat.
    EXPECT_EQ(values, std::vector<int>{99}) << '"' << text << '"';
  }
}

sequence record(int class_id, int length = 1) {
  sequence s{};
  s.class_id = class_id;
  s.length = length;
  return s;
}

TEST(FoldsTest, TheJthStringOfAClassGoesToFoldJModK) {
  // Labels interleaved, with strings of no class among them.
  const std::vector<int> labels = {1, 2, 1, 0, 1, 3, 2, 1, -4, 1, 2, 1, 3, 2, 3, 1, 2};
  std::vector<sequence> records;
  for (int label : labels) records.push_back(record(label));
  for (int folds : {2, 3, 5}) {
    fold_plan plan = plan_folds(records.data(), static_cast<int>(records.size()), 3, folds);
    // Indexed by label, so entry 0 stays unused; the entries count the strings of each class met
    // so far.
    std::vector<int> seen(4, 0);
    std::vector<std::vector<int>> expected_members(static_cast<std::size_t>(folds));
    for (std::size_t r = 0; r < labels.size(); ++r) {
      const int label = labels[r];
      // A string of no class gets fold -1 and advances no counter, so it can't shift the folds of
      // the strings after it.
      if (label < 1) {
        EXPECT_EQ(plan.fold_of[r], -1) << "record " << r;
        continue;
      }
      // Class 1 is records 0, 2, 4, 7, 9, 11 and 15; with 3 folds they go to folds 0, 1, 2, 0, 1,
      // 2, 0.
      const int fold = seen[static_cast<std::size_t>(label)]++ % folds;
      EXPECT_EQ(plan.fold_of[r], fold) << "record " << r << " with " << folds << " folds";
      expected_members[static_cast<std::size_t>(fold)].push_back(static_cast<int>(r));
    }
    // class_size starts at class 1 in entry 0, while seen is indexed by the label itself.
    for (int c = 1; c <= 3; ++c) EXPECT_EQ(plan.class_size[c - 1], seen[c]);
    for (int f = 0; f < folds; ++f) {
      std::vector<int> members;
      // Fold f holds the half-open range from fold_start[f] to fold_start[f + 1], so the entry
      // after the last fold is read too. held and held_record run in parallel.
      for (int h = plan.fold_start[f]; h < plan.fold_start[f + 1]; ++h) {
        members.push_back(plan.held_record[h]);
        EXPECT_EQ(plan.held[h].class_id, labels[static_cast<std::size_t>(plan.held_record[h])]);
      }
      EXPECT_EQ(members, expected_members[static_cast<std::size_t>(f)]) << "fold " << f;
    }
    release_fold_plan(plan);
  }
}

TEST(FoldsTest, TrainingStringsAreTheClassOutsideTheFoldInFileOrder) {
  std::vector<sequence> records;
  // The length r + 1 is different for each record, so the lengths gathered below tell which
  // records were taken and in what order.
  for (int r = 0; r < 12; ++r) records.push_back(record(r % 3 == 2 ? 2 : 1, r + 1));
  fold_plan plan = plan_folds(records.data(), 12, 2, 3);
  std::vector<sequence> out(12);
  // Class 1 is records 0,1,3,4,6,7,9,10 (lengths r + 1): its j-th string
  // lies in fold j mod 3. Class 2 is records 2,5,8,11 (lengths 3,6,9,12).
  struct gather_case {
    int class_id;
    int fold;
    std::vector<int> lengths;
  };
  const gather_case cases[] = {
      {1, 0, {2, 4, 7, 8, 11}}, {1, 1, {1, 4, 5, 8, 10}}, {1, 2, {1, 2, 5, 7, 10, 11}},
      {2, 0, {6, 9}},           {2, 1, {3, 9, 12}},       {2, 2, {3, 6, 12}},
  };
  // For class 1 and fold 0, the strings with j = 0, 3 and 6 are records 0, 4 and 9. Leaving out
  // their lengths 1, 5 and 10 gives 2, 4, 7, 8, 11. The buffer is reused between cases, so just
  // the first `taken` entries count.
  for (const gather_case& c : cases) {
    const int taken =
        gather_training_strings(plan, records.data(), 12, c.class_id, c.fold, out.data());
    std::vector<int> lengths;
    for (int i = 0; i < taken; ++i) {
      EXPECT_EQ(out[static_cast<std::size_t>(i)].class_id, c.class_id);
      lengths.push_back(out[static_cast<std::size_t>(i)].length);
    }
    EXPECT_EQ(lengths, c.lengths) << "class " << c.class_id << " fold " << c.fold;
  }
  release_fold_plan(plan);
}

TEST(FoldsTest, AShortClassIsTheFirstWithStringsButFewerThanTheFolds) {
  struct short_case {
    std::vector<int> labels;
    int max_class;
    int folds;
    // 0 when no class is short. With labels 1,1,1,2,2,3 and 3 folds both 2 and 3 are short, and
    // the lower label is reported.
    int short_class;
  };
  const short_case cases[] = {
      {{1, 1, 2, 2}, 2, 2, 0},       {{1, 1, 2}, 2, 2, 2},
      {{1, 2, 2}, 2, 2, 1},          {{1, 1, 3, 3}, 3, 2, 0},  // label 2 has no string: no class
      {{1, 1, 1, 2, 2, 3}, 3, 3, 2}, {{0, 0, 1, 1, 1}, 1, 3, 0},
  };
  for (const short_case& c : cases) {
    std::vector<sequence> records;
    for (int label : c.labels) records.push_back(record(label));
    fold_plan plan =
        plan_folds(records.data(), static_cast<int>(records.size()), c.max_class, c.folds);
    EXPECT_EQ(first_short_class(plan), c.short_class);
    release_fold_plan(plan);
  }
}

TEST(EnsembleTest, AClassScoresTheSumOfItsRecordsAndTheBestSumWins) {
  struct ensemble_case {
    std::vector<std::vector<double>> members;  // per seed, per class
    // An index from 0, or -1 when every sum is NaN.
    int best;
    std::vector<double> sums;
  };
  // In the second row class 1 wins the first member alone, but the sums -4, -6, -6 choose class 0.
  // The last row fixes the order of addition: 1e-17 is lost when 1.0 is added, leaving an exact 0
  // and a tie, whereas adding 1.0 and -1.0 first would keep it.
  const ensemble_case cases[] = {
      {{{-3, -2, -5}}, 1, {-3, -2, -5}},
      {{{-3, -2, -5}, {-1, -4, -1}}, 0, {-4, -6, -6}},
      {{{-3, -2}, {-1, -2}}, 0, {-4, -4}},       // a tie: the earlier class
      {{{kNan, -9}, {-1, -1}}, 1, {kNan, -10}},  // a NaN never wins
      {{{kNan, kNan}, {-1, -1}}, -1, {kNan, kNan}},
      {{{-1e300, -1}, {-1e300, -1}}, 1, {-2e300, -2}},
      {{{1e-17, 0}, {1.0, 1.0}, {-1.0, -1.0}}, 0, {(1e-17 + 1.0) - 1.0, 0}},
  };
  for (const ensemble_case& c : cases) {
    std::vector<const double*> rows;
    for (const auto& m : c.members) rows.push_back(m.data());
    const int classes = static_cast<int>(c.members[0].size());
    // Filled with 7 to show that the sums are started afresh, not added to what the caller's array
    // held.
    std::vector<double> sums(static_cast<std::size_t>(classes), 7);
    EXPECT_EQ(
        recognise_by_ensemble(rows.data(), static_cast<int>(rows.size()), classes, sums.data()),
        c.best);
    for (int k = 0; k < classes; ++k) {
      const double want = c.sums[static_cast<std::size_t>(k)];
      const double got = sums[static_cast<std::size_t>(k)];
      // NaN compares unequal even to itself, so EXPECT_EQ can't check it.
      if (std::isnan(want)) {
        EXPECT_TRUE(std::isnan(got));
      } else {
        EXPECT_EQ(got, want) << "class " << k;
      }
    }
  }
}

TEST(ChoiceTest, TheBestMeanWinsAndTiesGoToFewerStatesThenTheSmallerEnsemble) {
  struct choice_case {
    std::vector<double> means;  // rows by states, then by ensemble size
    int chosen;
  };
  // Means are compared without a tolerance: 97.5000001 beats 97.5. Among equal means the lowest
  // row index wins, which the row order turns into fewer states, then the smaller ensemble.
  const choice_case cases[] = {
      {{90, 95, 93}, 1},           {{95, 95, 93}, 0}, {{90, 95, 95, 95}, 1},
      {{97.5, 90, 97.5000001}, 2}, {{50}, 0},
  };
  for (const choice_case& c : cases) {
    std::vector<candidate_result> rows(c.means.size());
    for (std::size_t r = 0; r < rows.size(); ++r) rows[r].mean = c.means[r];
    candidate_table table;
    // The table only points into rows, which must outlive the call.
    table.rows = rows.data();
    table.count = static_cast<int>(rows.size());
    EXPECT_EQ(choose_candidate(table), c.chosen);
  }
}

}  // namespace
