// The check of a record kept apart from the model file: the writer's text
// of a model is a record of exactly its id and sizes, NaN values as written
// included, and any other text, however close, is not.
#include "record_text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "hmm.h"

namespace {

// What dump_model writes for `model`.
std::string written(hmm& model) {
  char* text = nullptr;
  std::size_t size = 0;
  std::FILE* memory = open_memstream(&text, &size);
  model.dump_model(memory);
  std::fclose(memory);
  std::string record(text, size);
  std::free(text);
  return record;
}

// `record` with its `n`-th value (from 0, in file order) written as `text`.
std::string with_value(const std::string& record, int n, const std::string& text) {
  std::size_t at = record.find('\n') + 1;
  for (int k = 0; k < n; ++k) {
    at = record.find(' ', at) + 1;
    if (record[at] == '\n') at = record.find_first_not_of('\n', at);
  }
  return record.substr(0, at) + text + record.substr(record.find(' ', at));
}

TEST(RecordText, TheWritersTextIsARecordOfItsIdAndSizesAlone) {
  struct shape {
    int states, symbols;
  };
  for (const shape s : {shape{1, 1}, shape{3, 8}, shape{5, 64}}) {
    SCOPED_TRACE(std::to_string(s.states) + " states, " + std::to_string(s.symbols) + " symbols");
    hmm model(s.states, s.symbols, 9373, 7);
    // A NaN that training left is written as such and is still the record.
    model.states[s.states - 1]->set_next_out(s.symbols - 1, std::nan(""));
    const std::string record = written(model);
    ASSERT_NE(record.find("NaN "), std::string::npos);
    EXPECT_TRUE(is_written_record(record, 7, s.states, s.symbols));
    EXPECT_FALSE(is_written_record(record, 8, s.states, s.symbols));
    EXPECT_FALSE(is_written_record(record, 7, s.states + 1, s.symbols));
    EXPECT_FALSE(is_written_record(record, 7, s.states, s.symbols + 1));
    if (s.states > 1) {
      EXPECT_FALSE(is_written_record(record, 7, s.states - 1, s.symbols));
    }
    EXPECT_FALSE(is_written_record(record + "\n", 7, s.states, s.symbols));
    EXPECT_FALSE(is_written_record(record + record, 7, s.states, s.symbols));
    EXPECT_FALSE(is_written_record(record.substr(0, record.size() - 1), 7, s.states, s.symbols));
    EXPECT_FALSE(is_written_record("", 7, s.states, s.symbols));
  }
}

// Each value as the writer never writes it: another form of the same
// number, below the floor that every written value is raised to, or NaN
// spelt otherwise.
TEST(RecordText, AValueTheWriterWouldNotWriteSoIsNoRecord) {
  hmm model(3, 4, 9373, 2);
  const std::string record = written(model);
  ASSERT_TRUE(is_written_record(record, 2, 3, 4));
  const char* const forms[] = {"0.5",
                               "5.00000000000000e-01",
                               "0.500000000000000",
                               " 0.50000000000000",
                               "0.00000000000000",
                               "0.00000099999999",
                               "-0.50000000000000",
                               "nan",
                               "-nan",
                               "abc",
                               ""};
  for (const int n : {0, 6, 29}) {
    // The floor as the writer writes it stands for any value.
    ASSERT_TRUE(is_written_record(with_value(record, n, "0.00000100000000"), 2, 3, 4)) << n;
    for (const char* form : forms) {
      SCOPED_TRACE(std::to_string(n) + ": \"" + form + "\"");
      EXPECT_FALSE(is_written_record(with_value(record, n, form), 2, 3, 4));
    }
  }
  std::string header = record;
  header.replace(header.find("States: "), 8, "States:  ");
  EXPECT_FALSE(is_written_record(header, 2, 3, 4));
}

}  // namespace
