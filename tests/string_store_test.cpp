// The training-string store of a model: which strings it takes, its shape,
// the symbol checks, the work matrices, and the one-string and append
// operations.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "hmm.h"
#include "load_str.h"
#include "settings.h"

namespace {

using testing::ExitedWithCode;

// Passed as the third constructor argument of the models below. The checks here concern shapes,
// counts, messages and stored symbols, not values drawn from it.
constexpr int kSeed = 9373;

// The value-initialised record leaves zeros after the last symbol given. The length comes from the
// vector and is not checked against the room in the record, so callers must keep within it; the
// longest string built here has 400 symbols. Values are cast to 16 bits, which lets the tests
// place negative symbols and 32767 directly.
sequence make_record(int class_id, const std::vector<int>& symbols) {
  sequence record{};
  record.class_id = class_id;
  record.length = static_cast<int>(symbols.size());
  for (std::size_t k = 0; k < symbols.size(); ++k) {
    record.symbols[k] = static_cast<std::int16_t>(symbols[k]);
  }
  return record;
}

// A string of `length` symbols that differs from position to position, so a
// misplaced copy shows.
sequence ramp_record(int class_id, int length, int symbol_num, int offset = 0) {
  std::vector<int> symbols(static_cast<std::size_t>(length));
  // With length 7, symbol_num 32 and offset 3 the string is 3, 4, ..., 9. The remainder keeps
  // symbols in 0..symbol_num - 1 for an offset that is not negative, so a ramp passes the store's
  // symbol check when it uses the model's own symbol count. Different offsets make strings differ
  // from their first symbol on, so two swapped slots show as well.
  for (int k = 0; k < length; ++k) symbols[static_cast<std::size_t>(k)] = (k + offset) % symbol_num;
  return make_record(class_id, symbols);
}

// Compares one slot of the store with the record it should hold, through string_len and strings.
// The caller must pass a slot that exists, since the index is not checked here.
void expect_slot(const hmm& model, int slot, const sequence& record) {
  SCOPED_TRACE("slot " + std::to_string(slot));
  // The length is compared first because the loop below reads record.length symbols from the row.
  // A failed ASSERT leaves only this helper: the calling test is marked as failed but runs on.
  ASSERT_EQ(model.string_len[slot], record.length);
  for (int k = 0; k < record.length; ++k) {
    ASSERT_EQ(model.strings[static_cast<std::size_t>(slot)][k], record.symbols[k])
        << "symbol " << k;
  }
}

class StoreTest : public testing::Test {
 protected:
  // The flag verbose outlives a test, so it is cleared here too. A test that leaves early through
  // a failed ASSERT while it is set would otherwise make later loads print their line and break
  // the checks for an empty error stream.
  void TearDown() override { verbose = 0; }
};

// Runs load_string_matrix with verbose set and returns the error stream.
std::string load_verbosely(hmm& model, const std::vector<sequence>& records) {
  // The flag is raised only around the load, and the capture started here has to be ended by
  // GetCapturedStderr before another one can begin.
  verbose = 1;
  testing::internal::CaptureStderr();
  model.load_string_matrix(records.data(), static_cast<int>(records.size()));
  verbose = 0;
  return testing::internal::GetCapturedStderr();
}

TEST_F(StoreTest, TakesOnlyStringsLongerThanTheStateCount) {
  // The first string has exactly as many symbols as the model has states, 6, and must be left out;
  // 7 is the shortest length that is taken. The offsets 3 and 5 tell the two selected strings
  // apart.
  const std::vector<sequence> records = {ramp_record(1, 6, 32), ramp_record(1, 7, 32, 3),
                                         ramp_record(1, 20, 32, 5)};
  hmm model(6, 32, kSeed, 1);
  testing::internal::CaptureStderr();
  const int longest = model.load_string_matrix(records.data(), 3);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");  // verbose is 0
  EXPECT_EQ(longest, 20);
  EXPECT_EQ(model.string_num, 2);
  // Room is made for three times the selected strings, 2 * 3 = 6, which leaves four slots for
  // append_string.
  EXPECT_EQ(model.string_capacity, 6);
  // max_len is one more than the longest string, 20 + 1, while a row of strings holds just the 20
  // symbols.
  EXPECT_EQ(model.max_len, 21);
  EXPECT_EQ(model.strings.rows(), 6u);
  EXPECT_EQ(model.strings.cols(), 20u);
  expect_slot(model, 0, records[1]);
  expect_slot(model, 1, records[2]);
}

TEST_F(StoreTest, VerboseLineReportsSelectedCountAndLongestSelected) {
  const std::vector<sequence> records = {ramp_record(1, 6, 32), ramp_record(1, 7, 32),
                                         ramp_record(1, 20, 32)};
  hmm model(6, 32, kSeed, 1);
  EXPECT_EQ(load_verbosely(model, records), "string number=2; longest string=20\n");
}

// One file and the store it should give. The vectors lengths and classes run in parallel, one
// entry per record, and max_len is the longest length in the file plus one.
struct shape_case {
  const char* name;
  int model_id;
  int state_num;
  std::vector<int> lengths;  // of the records, in file order
  std::vector<int> classes;
  int string_num;
  int capacity;
  int max_len;
  const char* verbose_line;
};

// The row width follows the longest string of the whole file, whatever its
// class or length; the verbose line only the selected strings.
TEST_F(StoreTest, ShapeOfTheStore) {
  // In the first case, the model of class 1 with 6 states takes the string of 8 symbols and skips
  // the one of 3. The 35 symbols of class 2 still set max_len to 36, the capacity is 1 * 3, and
  // the verbose line names 8.
  const std::vector<shape_case> cases = {
      {"longest belongs to another class",
       1,
       6,
       {8, 3, 35},
       {1, 1, 2},
       1,
       3,
       36,
       "string number=1; longest string=8\n"},
      {"model of the class with the longest",
       2,
       6,
       {8, 3, 35},
       {1, 1, 2},
       1,
       3,
       36,
       "string number=1; longest string=35\n"},
      {"class without records",
       3,
       6,
       {8, 3, 35},
       {1, 1, 2},
       0,
       0,
       36,
       "string number=0; longest string=0\n"},
      {"all strings of the class too short",
       1,
       6,
       {6, 4, 9},
       {1, 1, 2},
       0,
       0,
       10,
       "string number=0; longest string=0\n"},
      {"longest of the file too short to select",
       2,
       6,
       {6, 5},
       {2, 1},
       0,
       0,
       7,
       "string number=0; longest string=0\n"},
      {"N + 1 selected, N not",
       1,
       3,
       {3, 4, 3},
       {1, 1, 1},
       1,
       3,
       5,
       "string number=1; longest string=4\n"},
      {"no records at all", 1, 6, {}, {}, 0, 0, 1, "string number=0; longest string=0\n"},
  };
  for (const shape_case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<sequence> records;
    for (std::size_t r = 0; r < c.lengths.size(); ++r) {
      // The record number serves as offset, so neighbouring records start with different symbols
      // and a slot filled from the wrong record is noticed.
      records.push_back(ramp_record(c.classes[r], c.lengths[r], 32, static_cast<int>(r)));
    }
    hmm model(c.state_num, 32, kSeed, c.model_id);
    verbose = 1;
    testing::internal::CaptureStderr();
    const int longest = model.load_string_matrix(records.data(), static_cast<int>(records.size()));
    verbose = 0;
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.verbose_line);
    // The returned length is that of the whole file, unlike the one in the verbose line: the first
    // case returns 35 and prints 8.
    EXPECT_EQ(longest, c.max_len - 1);
    EXPECT_EQ(model.string_num, c.string_num);
    EXPECT_EQ(model.string_capacity, c.capacity);
    EXPECT_EQ(model.max_len, c.max_len);
    EXPECT_EQ(model.strings.cols(), static_cast<std::size_t>(c.max_len - 1));
    // Slots hold the selected records in file order.
    int slot = 0;
    for (const sequence& record : records) {
      // The selection rule is restated here independently of the store: the class must match and
      // the length must exceed the state count. The slot number advances only for records that
      // pass.
      if (record.class_id != c.model_id || record.length <= c.state_num) continue;
      expect_slot(model, slot++, record);
    }
    // Ties the table to the rule above: a wrong string_num in a case would otherwise leave slots
    // unchecked.
    EXPECT_EQ(slot, c.string_num);
  }
}

// An empty store still gets its work matrices, and the model is released
// without reading a row of it (the sanitizer build checks the release).
TEST_F(StoreTest, EmptyStoreAllocatesWorkMatricesAndReleases) {
  // Neither record is selected: the first is of another class, and the second has 5 symbols for 5
  // states. The first still sets max_len to 12 + 1 = 13, which gives the row counts expected
  // below.
  const std::vector<sequence> records = {ramp_record(2, 12, 8), ramp_record(1, 5, 8)};
  {
    // The inner block ends the model's life before the next one is built, so its destructor runs
    // on a store without rows.
    hmm model(5, 8, kSeed, 1);
    model.load_string_matrix(records.data(), 2);
    ASSERT_EQ(model.string_num, 0);
    ASSERT_EQ(model.string_capacity, 0);
    EXPECT_EQ(model.strings.rows(), 0u);
    model.alloc_training_matrices();
    EXPECT_EQ(model.alpha.rows(), 13u);
    EXPECT_EQ(model.alpha.cols(), 5u);
    EXPECT_EQ(model.gamma_recur.rows(), 13u);
    EXPECT_EQ(model.b_number_sum_next.rows(), 5u);
    EXPECT_EQ(model.b_number_sum_next.cols(), 8u);
  }
  {
    hmm model(5, 8, kSeed, 1);
    // A count of 0 goes with a null array. The longest length is then 0 and max_len 1, still a
    // positive size, so alloc_training_matrices accepts it and gives alpha a single row.
    model.load_string_matrix(nullptr, 0);
    model.alloc_training_matrices();
    EXPECT_EQ(model.max_len, 1);
    EXPECT_EQ(model.alpha.rows(), 1u);
  }
}

TEST_F(StoreTest, WorkMatricesHaveTheirShapesAndClearedSaves) {
  // The string of class 2 is not stored but is the longest, so the position matrices get 14 + 1 =
  // 15 rows rather than 10.
  const std::vector<sequence> records = {ramp_record(1, 9, 7), ramp_record(2, 14, 7)};
  hmm model(3, 7, kSeed, 1);
  model.load_string_matrix(records.data(), 2);
  model.alloc_training_matrices();
  // These four have max_len rows and one column per state; the four in the next loop have one row
  // per state and one column per symbol.
  for (const row_matrix<double>* m :
       {&model.alpha, &model.beta, &model.gamma_next, &model.gamma_recur}) {
    EXPECT_EQ(m->rows(), 15u);
    EXPECT_EQ(m->cols(), 3u);
  }
  for (const row_matrix<double>* m : {&model.b_number_sum_next, &model.b_number_sum_recur,
                                      &model.b_number_save_next, &model.b_number_save_recur}) {
    EXPECT_EQ(m->rows(), 3u);
    EXPECT_EQ(m->cols(), 7u);
  }
  // The save arrays must start at zero. The sum matrices are checked for their shape alone, so
  // nothing here promises what they contain after allocation.
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(model.a_numer_save_next[i], 0.0);
    EXPECT_EQ(model.a_numer_save_recur[i], 0.0);
    EXPECT_EQ(model.a_denom_save_next[i], 0.0);
    EXPECT_EQ(model.a_denom_save_recur[i], 0.0);
    for (int k = 0; k < 7; ++k) {
      EXPECT_EQ(model.b_number_save_next[static_cast<std::size_t>(i)][k], 0.0);
      EXPECT_EQ(model.b_number_save_recur[static_cast<std::size_t>(i)][k], 0.0);
    }
  }
}

struct symbol_case {
  const char* name;
  std::vector<sequence> records;
  // A regular expression for the whole error stream, anchored at both ends, so an additional
  // message would fail the case too.
  const char* fatal_stderr;  // null: accepted
};

// Only selected strings are checked, after the verbose line; a symbol M or a
// negative one is refused, M - 1 and 0 are taken.
TEST_F(StoreTest, SymbolBoundsOfSelectedStrings) {
  constexpr int M = 32;
  const std::vector<symbol_case> cases = {
      {"symbol M",
       {make_record(1, {0, 1, 2, 3, 4, 5, M})},
       "^string number=1; longest string=7\nA symbol is larger than the max_symbols\n$"},
      {"symbol M after a good string",
       {make_record(1, {1, 1, 1, 1, 1, 1, 1}), make_record(1, {M, 0, 0, 0, 0, 0, 0, 0})},
       "^string number=2; longest string=8\nA symbol is larger than the max_symbols\n$"},
      {"symbol far above M",
       {make_record(1, {0, 0, 0, 0, 0, 0, 32767})},
       "^string number=1; longest string=7\nA symbol is larger than the max_symbols\n$"},
      {"negative symbol",
       {make_record(1, {0, 1, 2, -1, 4, 5, 6})},
       "^string number=1; longest string=7\nA symbol is negative\n$"},
      {"most negative symbol",
       {make_record(1, {0, 1, 2, 3, 4, 5, 6, -32768})},
       "^string number=1; longest string=8\nA symbol is negative\n$"},
      {"symbols M - 1 and 0", {make_record(1, {M - 1, 0, M - 1, 0, M - 1, 0, M - 1})}, nullptr},
      {"other class holds M and a negative symbol",
       {make_record(2, {M, -5, 0, 0, 0, 0, 0, 0}), make_record(1, {0, 1, 2, 3, 4, 5, 6})},
       nullptr},
      {"too short string holds M and a negative symbol",
       {make_record(1, {M, -5, M + 100, 0, 0, 0}), make_record(1, {0, 1, 2, 3, 4, 5, 6})},
       nullptr},
  };
  for (const symbol_case& c : cases) {
    SCOPED_TRACE(c.name);
    const int count = static_cast<int>(c.records.size());
    // The statement of EXPECT_EXIT runs in a child process, so setting verbose there does not
    // reach this one. It makes the child print the verbose line before the refusal, which fixes
    // the order of the two.
    if (c.fatal_stderr != nullptr) {
      EXPECT_EXIT(
          {
            hmm model(6, M, kSeed, 1);
            verbose = 1;
            model.load_string_matrix(c.records.data(), count);
          },
          ExitedWithCode(1), c.fatal_stderr);
    } else {
      hmm model(6, M, kSeed, 1);
      model.load_string_matrix(c.records.data(), count);
      EXPECT_EQ(model.string_num, 1);
      // An accepted case has exactly one selected record and lists it last, which is why back() is
      // the string expected in slot 0.
      expect_slot(model, 0, c.records.back());
    }
  }
}

TEST_F(StoreTest, AllocTrainingMatricesRefusesSizesNotPositive) {
  struct size_case {
    const char* name;
    int state_num;
    int symbol_num;
    int max_len;
  };
  // Each case spoils one size and leaves the other two positive, so a check that forgot one of the
  // three would show.
  const std::vector<size_case> cases = {
      {"max_len 0", 3, 4, 0}, {"max_len negative", 3, 4, -7},
      {"N 0", 0, 4, 10},      {"N negative", -2, 4, 10},
      {"M 0", 3, 0, 10},      {"M negative", 3, -1, 10},
  };
  for (const size_case& c : cases) {
    SCOPED_TRACE(c.name);
    // The model is built with valid sizes and changed afterwards, so it is the check in
    // alloc_training_matrices that meets the bad value, not the constructor. The expected status
    // is 255, whereas the other refusals in these tests exit with 1.
    EXPECT_EXIT(
        {
          hmm model(3, 4, kSeed, 1);
          model.state_num = c.state_num;
          model.symbol_num = c.symbol_num;
          model.max_len = c.max_len;
          model.alloc_training_matrices();
        },
        ExitedWithCode(255), "^ERROR: alloc_training_matrices\\(\\), must define global sizes\n$");
  }
}

// A store of capacity 6 with `used` slots in use: two selected strings and
// copies of a third record.
struct filled_store {
  std::vector<sequence> records;
  hmm model{6, 32, kSeed, 1};
  // Two selected strings give the capacity 2 * 3 = 6 and rows of 11 symbols. `used` should lie in
  // 2..6: a smaller value still leaves two strings, and a larger one runs into the capacity
  // warning.
  explicit filled_store(int used) {
    records = {ramp_record(1, 7, 32), ramp_record(1, 11, 32, 9)};
    model.load_string_matrix(records.data(), 2);
    const sequence extra = ramp_record(1, 9, 32, 4);
    // Copies go in one at a time until the count is reached; for used = 5 the loop runs with n =
    // 2, 3 and 4. The 9 symbols of the extra record fit the row width.
    for (int n = model.string_num; n < used; ++n) model.append_string(extra, 1);
  }
};

TEST_F(StoreTest, AppendRespectsCapacity) {
  struct append_case {
    int used;
    int n;
    int string_num_after;
    bool warns;
  };
  // An append is done whole or not at all: with 5 slots used and 2 copies asked for, the one free
  // slot stays empty and the count remains 5. From 2 used, 4 copies fill the store exactly and 5
  // are refused. Asking for 0 copies gives no warning even when the store is full.
  const std::vector<append_case> cases = {
      {5, 1, 6, false}, {5, 2, 5, true},  {5, 0, 5, false}, {6, 1, 6, true},
      {6, 0, 6, false}, {2, 4, 6, false}, {2, 5, 2, true},
  };
  const sequence appended = ramp_record(7, 10, 32, 13);  // its class plays no part
  for (const append_case& c : cases) {
    SCOPED_TRACE("used " + std::to_string(c.used) + ", n " + std::to_string(c.n));
    filled_store store(c.used);
    ASSERT_EQ(store.model.string_capacity, 6);
    ASSERT_EQ(store.model.string_num, c.used);
    testing::internal::CaptureStderr();
    store.model.append_string(appended, c.n);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              c.warns ? "Warning: No space for appending a string!\n" : "");
    EXPECT_EQ(store.model.string_num, c.string_num_after);
    // The strings loaded first must survive both a successful and a refused append.
    expect_slot(store.model, 0, store.records[0]);
    expect_slot(store.model, 1, store.records[1]);
    // Covers just the new slots; after a refusal or an append of 0 copies the range is empty.
    for (int slot = c.used; slot < c.string_num_after; ++slot) {
      expect_slot(store.model, slot, appended);
    }
  }
}

TEST_F(StoreTest, AppendStoresRepeatedCopiesInConsecutiveSlots) {
  filled_store store(2);
  const sequence appended = make_record(1, {4, 8, 15, 16, 23, 31, 0, 2});
  store.model.append_string(appended, 3);
  EXPECT_EQ(store.model.string_num, 5);
  expect_slot(store.model, 2, appended);
  expect_slot(store.model, 3, appended);
  expect_slot(store.model, 4, appended);
}

TEST_F(StoreTest, AppendRefusesStringWiderThanTheRows) {
  filled_store store(2);  // rows of 11 symbols
  testing::internal::CaptureStderr();
  // Four slots are free here, so the width alone causes the refusal: 12 symbols against rows of
  // 11. The message is the same as for a full store.
  store.model.append_string(ramp_record(1, 12, 32), 1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Warning: No space for appending a string!\n");
  EXPECT_EQ(store.model.string_num, 2);
  store.model.append_string(ramp_record(1, 11, 32), 1);  // exactly the width fits
  EXPECT_EQ(store.model.string_num, 3);
}

TEST_F(StoreTest, OneClassStoreWaitsForAppends) {
  // Class 1 has four records of any length and any symbols, class 2 a longer
  // one that does not widen class 1's rows.
  const std::vector<sequence> records = {
      make_record(1, {0, 1, 2}),          ramp_record(2, 50, 8),   ramp_record(1, 10, 8, 1),
      make_record(1, {9, -4, 7, 100, 3}), ramp_record(1, 7, 8, 2),
  };
  // With 4 states and 8 symbols, load_string_matrix would skip the record of 3 symbols and refuse
  // the one holding 9, -4 and 100. This path takes both, so it applies neither the length rule nor
  // the symbol check.
  hmm model(4, 8, kSeed, 1);
  verbose = 1;
  testing::internal::CaptureStderr();
  const int longest = model.allo_one_class_string_matrix(records.data(), 5);
  verbose = 0;
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "string number=0; longest string=10\n");
  EXPECT_EQ(longest, 10);
  EXPECT_EQ(model.max_len, 11);
  // One slot for each of the four class 1 records, without the threefold room load_string_matrix
  // makes. The rows follow the longest of that class, 10, not the 50 symbols of class 2.
  EXPECT_EQ(model.string_capacity, 4);
  EXPECT_EQ(model.string_num, 0);
  EXPECT_EQ(model.strings.cols(), 10u);

  // Positions of the class 1 records in the file; index 1 is the class 2 record.
  const std::vector<int> order = {0, 2, 3, 4};
  for (int r : order) model.append_string(records[static_cast<std::size_t>(r)], 1);
  ASSERT_EQ(model.string_num, 4);
  for (int slot = 0; slot < 4; ++slot) {
    expect_slot(model, slot,
                records[static_cast<std::size_t>(order[static_cast<std::size_t>(slot)])]);
  }
  testing::internal::CaptureStderr();
  // The four appends have used up the capacity, so even the shortest record, 3 symbols, is turned
  // away and the count stays at 4.
  model.append_string(records[0], 1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Warning: No space for appending a string!\n");
  EXPECT_EQ(model.string_num, 4);
}

TEST_F(StoreTest, OneStringStoreTakesUpTo399Symbols) {
  hmm model(5, 16, kSeed, 1);
  model.one_string_init();
  EXPECT_EQ(model.string_num, 1);
  EXPECT_EQ(model.string_capacity, 1);
  EXPECT_EQ(model.max_len, 400);
  EXPECT_EQ(model.strings.rows(), 1u);
  // One less than max_len, as in the other stores: 400 - 1 = 399. The next string fills the row to
  // its last symbol.
  EXPECT_EQ(model.strings.cols(), 399u);
  EXPECT_EQ(model.alpha.rows(), 400u);  // the work matrices come with it

  const sequence longest = ramp_record(1, 399, 16, 3);
  model.copy_string_in(longest);
  expect_slot(model, 0, longest);
  EXPECT_EQ(model.string_num, 1);
  // A second copy replaces the first.
  const sequence shorter = make_record(1, {15, 0, 15, 0, 15, 0, 7});
  // The recorded length has to drop from 399 to 7 with the copy. expect_slot compares only those 7
  // symbols, so what remains further along the row is left open.
  model.copy_string_in(shorter);
  expect_slot(model, 0, shorter);

  // The single slot is in use, so nothing can be appended.
  testing::internal::CaptureStderr();
  model.append_string(shorter, 1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Warning: No space for appending a string!\n");
  EXPECT_EQ(model.string_num, 1);
}

TEST_F(StoreTest, CopyStringInRefusesWhatDoesNotFit) {
  // Unlike append_string, which warns and returns, copy_string_in ends the program. Here the
  // string is one symbol too long, 400 against rows of 399.
  EXPECT_EXIT(
      {
        hmm model(5, 16, kSeed, 1);
        model.one_string_init();
        model.copy_string_in(ramp_record(1, 400, 16));
      },
      ExitedWithCode(1), "^A string is longer than the store's rows\n$");
  // The same limit on a loaded store: its only string has 8 symbols and is selected, so a slot
  // exists and the ninth symbol is the sole reason for the refusal.
  EXPECT_EXIT(
      {
        const std::vector<sequence> records = {ramp_record(1, 8, 16)};
        hmm model(5, 16, kSeed, 1);
        model.load_string_matrix(records.data(), 1);
        model.copy_string_in(ramp_record(1, 9, 16));
      },
      ExitedWithCode(1), "^A string is longer than the store's rows\n$");
  // The class 2 record makes the rows 8 wide but gives the class 1 model no slot. The string of 3
  // symbols would fit the width, so the missing slot is what stops it.
  EXPECT_EXIT(
      {
        const std::vector<sequence> records = {ramp_record(2, 8, 16)};
        hmm model(5, 16, kSeed, 1);
        model.load_string_matrix(records.data(), 1);
        model.copy_string_in(ramp_record(1, 3, 16));
      },
      ExitedWithCode(1), "^The store has no slot for a string\n$");
}

}  // namespace
