// Unit tests of the sequence reader: the records load_str fills in, which a
// run of the program shows only in part, its refusals, and the newline
// count of VectorNum.
#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include "load_str.h"
#include "process_runner.h"
#include "vectornu.h"

namespace {

namespace fs = std::filesystem;

struct record {
  int length;
  int class_id;
  std::vector<int> symbols;
};

struct loaded {
  int count = -1;
  int max_class = -2;
  bool array_set = false;
  std::vector<record> records;
};

loaded load_text(const std::string& text) {
  temp_dir dir;
  const std::string name = dir.file("seq");
  write_file(name, text);
  sequence* buffer = nullptr;
  loaded result;
  result.count = load_str(name.c_str(), &buffer, &result.max_class);
  result.array_set = buffer != nullptr;
  for (int r = 0; r < result.count; ++r) {
    record rec{buffer[r].length, buffer[r].class_id, {}};
    for (int k = 0; k < rec.length; ++k) rec.symbols.push_back(buffer[r].symbols[k]);
    result.records.push_back(rec);
  }
  std::free(buffer);
  return result;
}

struct load_case {
  const char* name;
  std::string text;
  int max_class;
  std::vector<record> records;
};

std::ostream& operator<<(std::ostream& out, const load_case& c) {
  return out << c.name;
}

std::string line_of(int length) {
  std::string line = std::to_string(length) + " 4";
  for (int k = 0; k < length; ++k) line += cat({" ", std::to_string(k - 200)});
  return line + "\n";
}

std::vector<int> symbols_of(int length) {
  std::vector<int> symbols;
  for (int k = 0; k < length; ++k) symbols.push_back(k - 200);
  return symbols;
}

const load_case kLoadCases[] = {
    {"empty_file", "", -1, {}},
    {"no_final_newline", "3 1 0 1 2", -1, {}},
    {"file_order_kept", "2 3 7 8\n1 1 9\n0 2\n", 3, {{2, 3, {7, 8}}, {1, 1, {9}}, {0, 2, {}}}},
    {"negative_labels", "1 -2 0\n1 -5 0\n", -1, {{1, -2, {0}}, {1, -5, {0}}}},
    {"label_zero", "1 0 5\n", 0, {{1, 0, {5}}}},
    {"label_limits",
     "0 2147483647\n0 -2147483648\n",
     INT_MAX,
     {{0, INT_MAX, {}}, {0, INT_MIN, {}}}},
    // A negative length is kept and reads no symbols.
    {"negative_length", "-3 2\n2 1 5 6\n", 2, {{-3, 2, {}}, {2, 1, {5, 6}}}},
    {"length_limit_negative", "-2147483648 1\n", 1, {{INT_MIN, 1, {}}}},
    {"longest_string", line_of(400), 4, {{400, 4, symbols_of(400)}}},
    {"crlf", "2 1 3 4\r\n1 2 5\r\n", 2, {{2, 1, {3, 4}}, {1, 2, {5}}}},
    {"white_space_kinds", " \t2\v1\f3\r4 \n", 1, {{2, 1, {3, 4}}}},
    {"signs", "+2 +1 -3 +4\n", 1, {{2, 1, {-3, 4}}}},
    {"sign_ends_number", "1-2 0\n", -1, {{1, -2, {0}}}},
    {"two_strings_one_line", "1 1 5 1 2 6\n", 1, {{1, 1, {5}}}},
    {"surplus_number_shifts_next", "2 1 5 6 3\n2 2 7 8\n", 2, {{2, 1, {5, 6}}, {3, 2, {2, 7, 8}}}},
    {"missing_symbols_from_next", "3 1 5\n6 7\n", 1, {{3, 1, {5, 6, 7}}, {0, 0, {}}}},
    {"surplus_after_last_record", "1 1 5\n1 2 6", 1, {{1, 1, {5}}}},
    // The numbers are one stream: the line after the last newline can still
    // supply missing symbols.
    {"symbols_from_unterminated_line", "1 1 0\n3 2 0 1\n2", 2, {{1, 1, {0}}, {3, 2, {0, 1, 2}}}},
    // Input that ends at a record boundary leaves the remaining records
    // empty, with label 0.
    {"ends_at_record_boundary", "5 1 0 1 2 3 4\n\n", 1, {{5, 1, {0, 1, 2, 3, 4}}, {0, 0, {}}}},
    {"blank_lines_first", "\n\n1 3 9\n", 3, {{1, 3, {9}}, {0, 0, {}}, {0, 0, {}}}},
    {"blank_lines_only_negative_label", "1 -4 0\n\n", -1, {{1, -4, {0}}, {0, 0, {}}}},
    // Symbols keep the low 16 bits of their two's complement value.
    {"symbols_in_range", "4 1 -1 -32768 32767 0\n", 1, {{4, 1, {-1, -32768, 32767, 0}}}},
    {"symbols_wrap",
     "5 1 65536 65537 32768 65535 -32769\n",
     1,
     {{5, 1, {0, 1, -32768, -1, 32767}}}},
    {"symbols_far_outside",
     "5 1 4294967297 -65537 -4294967297 2147483648 -2147483649\n",
     1,
     {{5, 1, {1, -1, -1, 0, -1}}}},
    // 10^30 is a multiple of 2^16.
    {"symbols_beyond_64_bits",
     "3 1 1000000000000000000000000000007 -1000000000000000000000000000000 "
     "18446744073709551617\n",
     1,
     {{3, 1, {7, 0, 1}}}},
};

class LoadTest : public testing::TestWithParam<load_case> {};

TEST_P(LoadTest, Records) {
  const load_case& c = GetParam();
  const loaded got = load_text(c.text);
  EXPECT_TRUE(got.array_set);
  ASSERT_EQ(got.count, static_cast<int>(c.records.size()));
  EXPECT_EQ(got.max_class, c.max_class);
  for (std::size_t r = 0; r < c.records.size(); ++r) {
    SCOPED_TRACE(cat({"record ", std::to_string(r + 1)}));
    EXPECT_EQ(got.records[r].length, c.records[r].length);
    EXPECT_EQ(got.records[r].class_id, c.records[r].class_id);
    EXPECT_EQ(got.records[r].symbols, c.records[r].symbols);
  }
}

INSTANTIATE_TEST_SUITE_P(SequenceReader, LoadTest, testing::ValuesIn(kLoadCases),
                         [](const testing::TestParamInfo<load_case>& info) {
                           return std::string(info.param.name);
                         });

// ---------------------------------------------------------------------------
// Refusals: a message on the error stream and exit status 1.

std::string escaped(const std::string& text) {
  static const std::regex metachar(R"([.^$|()\[\]{}*+?\\])");
  return std::regex_replace(text, metachar, R"(\$&)");
}

struct refusal_case {
  const char* name;
  std::string text;
  int record;  // the record named in the message; 0: too many symbols
};

std::ostream& operator<<(std::ostream& out, const refusal_case& c) {
  return out << c.name;
}

const refusal_case kRefusals[] = {
    {"too_many_symbols", "401 1 0\n", 0},
    {"too_many_symbols_second_record", "1 1 0\n401 1\n", 0},
    {"too_many_symbols_before_letters", "401abc\n", 0},
    {"too_many_symbols_before_end", "401\n", 0},
    {"letter", "3 1 0 x 2\n", 1},
    {"letters_after_number", "1 1 0\n12abc\n", 2},
    {"decimal_point", "2 1 1.5 0\n", 1},
    {"hexadecimal", "0x2 1 0 1\n", 1},
    {"lone_sign", "2 1 0 -\n", 1},
    {"sign_then_space", "2 1 0 - 1\n", 1},
    {"length_above_32_bits", "2147483648 1\n", 1},
    {"length_below_32_bits", "-2147483649 1\n", 1},
    {"length_wraps_to_one", "4294967297 1 0\n", 1},
    {"label_above_32_bits", "1 2147483648 0\n", 1},
    {"label_wraps_to_one", "1 4294967297 0\n", 1},
    {"label_beyond_64_bits", "1 18446744073709551617 0\n", 1},
    {"ends_in_symbols", "3 1 0 1\n", 1},
    {"ends_after_length", "3\n", 1},
    {"ends_in_third_record", "1 1 0\n1 1 0\n5 1 0\n", 3},
};

class RefusalTest : public testing::TestWithParam<refusal_case> {};

TEST_P(RefusalTest, ExitsWithMessage) {
  const refusal_case& c = GetParam();
  temp_dir dir;
  const std::string name = dir.file("seq");
  write_file(name, c.text);
  const std::string message =
      c.record == 0 ? "too many symbols\n"
                    : cat({"sequence file ", name, ": record ", std::to_string(c.record),
                           ": missing or invalid number\n"});
  sequence* buffer = nullptr;
  int max_class = 0;
  EXPECT_EXIT(load_str(name.c_str(), &buffer, &max_class), testing::ExitedWithCode(1),
              cat({"^", escaped(message), "$"}));
}

INSTANTIATE_TEST_SUITE_P(SequenceReader, RefusalTest, testing::ValuesIn(kRefusals),
                         [](const testing::TestParamInfo<refusal_case>& info) {
                           return std::string(info.param.name);
                         });

TEST(SequenceFileOpenTest, MissingFile) {
  temp_dir dir;
  const std::string name = dir.file("absent");
  sequence* buffer = nullptr;
  int max_class = 0;
  EXPECT_EXIT(load_str(name.c_str(), &buffer, &max_class), testing::ExitedWithCode(1),
              cat({"^", escaped(cat({"open sequence file ", name, " failed!\n"})), "$"}));
}

TEST(SequenceFileOpenTest, Directory) {
  temp_dir dir;
  const std::string name = dir.file("sub");
  fs::create_directory(name);
  sequence* buffer = nullptr;
  int max_class = 0;
  EXPECT_EXIT(load_str(name.c_str(), &buffer, &max_class), testing::ExitedWithCode(1),
              cat({"^", escaped(cat({"open sequence file ", name, " failed!\n"})), "$"}));
}

// ---------------------------------------------------------------------------
// VectorNum: newlines from the current position to the end; the position
// is kept.

std::int64_t count_from(const std::string& text, long position, long& position_after,
                        bool& read_failed) {
  temp_dir dir;
  const std::string name = dir.file("lines");
  write_file(name, text);
  std::FILE* file = std::fopen(name.c_str(), "rb");
  if (file == nullptr) return -1;
  std::fseek(file, position, SEEK_SET);
  read_failed = true;
  const std::int64_t count = VectorNum(file, read_failed);
  position_after = std::ftell(file);
  std::fclose(file);
  return count;
}

TEST(VectorNumTest, CountsFromPositionAndKeepsIt) {
  struct {
    std::string text;
    long position;
    std::int64_t newlines;
  } const cases[] = {
      {"", 0, 0},
      {"no newline", 0, 0},
      {"a\nb\n\nc", 0, 3},
      {"a\nb\n\nc", 2, 2},
      {"a\nb\n\nc", 4, 1},
      {"a\nb\n\nc", 7, 0},
      {"\r\n\r\r\n", 0, 2},
      // Carriage returns and other white space are not counted.
      {"\v\f\t \r", 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(cat({testing::PrintToString(c.text), " from ", std::to_string(c.position)}));
    long after = -1;
    bool failed = true;
    EXPECT_EQ(count_from(c.text, c.position, after, failed), c.newlines);
    EXPECT_EQ(after, c.position);
    EXPECT_FALSE(failed);
  }
}

TEST(VectorNumTest, CountsAcrossBlocks) {
  // More than three 8192-byte blocks, with a newline on each side of every
  // block boundary.
  std::string text(3 * 8192 + 100, 'x');
  std::int64_t expected = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (i % 8192 == 8191 || i % 8192 == 0 || i % 97 == 5) {
      text[i] = '\n';
      ++expected;
    }
  }
  long after = -1;
  bool failed = true;
  EXPECT_EQ(count_from(text, 0, after, failed), expected);
  EXPECT_EQ(after, 0);
  EXPECT_FALSE(failed);
  EXPECT_EQ(count_from(text, 8192, after, failed), expected - 2 - (8192 - 5 + 96) / 97);
  EXPECT_EQ(after, 8192);
}

TEST(VectorNumTest, DirectoryIsReadFailure) {
  temp_dir dir;
  std::FILE* file = std::fopen(dir.path().c_str(), "r");
  if (file == nullptr) GTEST_SKIP() << "directories cannot be opened as streams here";
  bool failed = false;
  VectorNum(file, failed);
  std::fclose(file);
  EXPECT_TRUE(failed);
}

}  // namespace
