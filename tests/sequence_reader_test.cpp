// Unit tests of the sequence reader: the records load_str fills in, which a
// run of the program shows only in part, its warnings, its refusals, and
// the newline count of VectorNum.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <iostream>
#include <optional>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "load_str.h"
#include "process_runner.h"
#include "vectornu.h"
#include "work_pool.h"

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
  std::string warnings;  // the file's name written as <s>
};

// `text` with every `from` replaced by `to`.
std::string replace_all(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at)) {
    text.replace(at, from.size(), to);
    at += to.size();
  }
  return text;
}

loaded load_text(const std::string& text) {
  temp_dir dir;
  const std::string name = dir.file("seq");
  write_file(name, text);
  sequence* buffer = nullptr;
  loaded result;
  // The reader's warnings go to std::cerr.
  std::ostringstream warnings;
  std::streambuf* const saved = std::cerr.rdbuf(warnings.rdbuf());
  result.count = load_str(name.c_str(), &buffer, &result.max_class);
  std::cerr.rdbuf(saved);
  result.warnings = replace_all(warnings.str(), name, "<s>");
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
  std::string warnings = "";  // the file's name written as <s>
};

const std::string kLastLineWarning =
    "Warning: sequence file <s>: its last line has no newline and is not read\n";

std::string changed_warning(int record, const std::string& value, int stored, int changed) {
  return cat({"Warning: sequence file <s>: record ", std::to_string(record), ": symbol ", value,
              " is outside -32768..32767 and is stored as ", std::to_string(stored),
              ", its low 16 bits; symbols so changed in the file: ", std::to_string(changed),
              "\n"});
}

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
    {"blanks_without_newline", " \t ", -1, {}},
    {"junk_after_last_newline", "1 1 5\nxyz", 1, {{1, 1, {5}}}, kLastLineWarning},
    {"nul_after_last_newline", std::string("1 1 5\n\0", 7), 1, {{1, 1, {5}}}, kLastLineWarning},
    {"white_space_after_last_newline", "1 1 5\n \t\r", 1, {{1, 1, {5}}}},
    {"file_order_kept", "2 3 7 8\n1 1 9\n0 2\n", 3, {{2, 3, {7, 8}}, {1, 1, {9}}, {0, 2, {}}}},
    {"negative_labels", "1 -2 0\n1 -5 0\n", -1, {{1, -2, {0}}, {1, -5, {0}}}},
    {"label_zero", "1 0 5\n", 0, {{1, 0, {5}}}},
    {"label_limits", "0 65535\n0 -2147483648\n", 65535, {{0, 65535, {}}, {0, INT_MIN, {}}}},
    // Numbers after the last string the newlines allow are not read, so
    // they are neither refused nor counted.
    {"large_label_not_read", "1 1 5 1 65536 6\n", 1, {{1, 1, {5}}}},
    {"wide_symbol_not_read", "1 1 5 1 2 70000\n", 1, {{1, 1, {5}}}},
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
    {"surplus_after_last_record", "1 1 5\n1 2 6", 1, {{1, 1, {5}}}, kLastLineWarning},
    {"last_line_partly_read", "2 1 5\n6 7 8", 1, {{2, 1, {5, 6}}}, kLastLineWarning},
    // The numbers are one stream: the line after the last newline can still
    // supply missing symbols.
    {"symbols_from_unterminated_line", "1 1 0\n3 2 0 1\n2", 2, {{1, 1, {0}}, {3, 2, {0, 1, 2}}}},
    // Input that ends at a record boundary leaves the remaining records
    // empty, with label 0.
    {"ends_at_record_boundary", "5 1 0 1 2 3 4\n\n", 1, {{5, 1, {0, 1, 2, 3, 4}}, {0, 0, {}}}},
    {"blank_lines_first", "\n\n1 3 9\n", 3, {{1, 3, {9}}, {0, 0, {}}, {0, 0, {}}}},
    {"blank_lines_only_negative_label", "1 -4 0\n\n", -1, {{1, -4, {0}}, {0, 0, {}}}},
    // Symbols of every number of digits, with leading zeros.
    {"symbols_of_one_to_six_digits",
     "7 1 7 42 100 255 9999 10000 32767\n",
     1,
     {{7, 1, {7, 42, 100, 255, 9999, 10000, 32767}}}},
    {"symbols_with_leading_zeros",
     "4 1 0007 0000 00255 000012345\t\n",
     1,
     {{4, 1, {7, 0, 255, 12345}}}},
    // Symbols keep the low 16 bits of their two's complement value.
    {"symbols_in_range", "4 1 -1 -32768 32767 0\n", 1, {{4, 1, {-1, -32768, 32767, 0}}}},
    {"symbols_wrap",
     "5 1 65536 65537 32768 65535 -32769\n",
     1,
     {{5, 1, {0, 1, -32768, -1, 32767}}},
     changed_warning(1, "65536", 0, 5)},
    {"symbols_far_outside",
     "5 1 4294967297 -65537 -4294967297 2147483648 -2147483649\n",
     1,
     {{5, 1, {1, -1, -1, 0, -1}}},
     changed_warning(1, "4294967297", 1, 5)},
    // 10^30 is a multiple of 2^16.
    {"symbols_beyond_64_bits",
     "3 1 1000000000000000000000000000007 -1000000000000000000000000000000 "
     "18446744073709551617\n",
     1,
     {{3, 1, {7, 0, 1}}},
     changed_warning(1, "1000000000000000000000000000007", 7, 3)},
    // The first changed symbol is named as written; every changed symbol of
    // the records read is counted, and only those.
    {"symbols_changed_in_later_records",
     "2 1 32767 -32768\n3 2 5 +0070000 -40000\n1 3 99999\n1 3 1 1 3 65536",
     3,
     {{2, 1, {32767, -32768}}, {3, 2, {5, 4464, 25536}}, {1, 3, {-31073}}},
     changed_warning(2, "+0070000", 4464, 3) + kLastLineWarning},
};

void expect_loaded(const load_case& c) {
  const loaded got = load_text(c.text);
  EXPECT_TRUE(got.array_set);
  ASSERT_EQ(got.count, static_cast<int>(c.records.size()));
  EXPECT_EQ(got.max_class, c.max_class);
  EXPECT_EQ(got.warnings, c.warnings);
  for (std::size_t r = 0; r < c.records.size(); ++r) {
    SCOPED_TRACE(cat({"record ", std::to_string(r + 1)}));
    EXPECT_EQ(got.records[r].length, c.records[r].length);
    EXPECT_EQ(got.records[r].class_id, c.records[r].class_id);
    EXPECT_EQ(got.records[r].symbols, c.records[r].symbols);
  }
}

// The reading shared with three workers while it lives, for files of any
// size: the small texts of the cases are cut into parts of a few bytes,
// so that the parts begin and end anywhere in a line or a number.
class shared_reading {
 public:
  shared_reading() : pool_(3, false) { share_reading(&pool_, 1); }
  shared_reading(const shared_reading&) = delete;
  shared_reading& operator=(const shared_reading&) = delete;
  ~shared_reading() { share_reading(nullptr); }

 private:
  work_pool pool_;
};

class LoadTest : public testing::TestWithParam<load_case> {};

TEST_P(LoadTest, Records) {
  expect_loaded(GetParam());
}

TEST_P(LoadTest, RecordsReadInParts) {
  const shared_reading shared;
  expect_loaded(GetParam());
}

INSTANTIATE_TEST_SUITE_P(SequenceReader, LoadTest, testing::ValuesIn(kLoadCases),
                         [](const testing::TestParamInfo<load_case>& info) {
                           return std::string(info.param.name);
                         });

// A text of many one-record lines with one line spoilt at `at` by `spoil`,
// read in parts of about a hundred lines on four threads and alone: the
// same records, largest label and warnings.
TEST(SharedReading, LinesReadInPartsAsReadAlone) {
  std::mt19937 rng(11);
  std::string clean;
  std::vector<std::size_t> line_starts;
  for (int r = 0; r < 3000; ++r) {
    line_starts.push_back(clean.size());
    const int length = static_cast<int>(rng() % 40);
    clean += std::to_string(length) + " " + std::to_string(1 + rng() % 9);
    for (int k = 0; k < length; ++k) clean += " " + std::to_string(rng() % 300);
    clean += r % 5 == 0 ? " \n" : "\n";
  }
  // A blank line or three, white space, a changed symbol, two records on
  // one line, one record over two lines (none ends the reading).
  // Only the first two keep one record to a line.
  const char* spoils[] = {"", "\t", "\n", "\n\n\n", "3 1 70000 1 2 ", "0 5 ", "2 6 1\n2 "};
  for (const char* spoil : spoils) {
    const bool in_parts = spoil == spoils[0] || spoil == spoils[1];
    for (const std::size_t at : {std::size_t{0}, line_starts[1234], line_starts[2999]}) {
      SCOPED_TRACE(testing::Message()
                   << testing::PrintToString(std::string(spoil)) << " at " << at);
      std::string text = clean;
      text.insert(at, spoil);
      const loaded alone = load_text(text);
      loaded parts;
      {
        work_pool pool(3, false);
        share_reading(&pool, text.size() / 30);
        parts = load_text(text);
        EXPECT_EQ(last_reading_in_parts(), in_parts);
        share_reading(nullptr);
      }
      ASSERT_EQ(parts.count, alone.count);
      EXPECT_EQ(parts.max_class, alone.max_class);
      EXPECT_EQ(parts.warnings, alone.warnings);
      for (int r = 0; r < alone.count; ++r) {
        ASSERT_EQ(parts.records[r].length, alone.records[r].length) << r;
        ASSERT_EQ(parts.records[r].class_id, alone.records[r].class_id) << r;
        ASSERT_EQ(parts.records[r].symbols, alone.records[r].symbols) << r;
      }
    }
  }
}

// ---------------------------------------------------------------------------
// Refusals: a message on the error stream and exit status 1.

std::string escaped(const std::string& text) {
  static const std::regex metachar(R"([.^$|()\[\]{}*+?\\])");
  return std::regex_replace(text, metachar, R"(\$&)");
}

struct refusal_case {
  const char* name;
  std::string text;
  std::string message;  // the file's name written as <s>
};

std::ostream& operator<<(std::ostream& out, const refusal_case& c) {
  return out << c.name;
}

std::string invalid(int record) {
  return cat(
      {"sequence file <s>: record ", std::to_string(record), ": missing or invalid number\n"});
}

std::string label_above(int record, const std::string& label) {
  return cat({"sequence file <s>: record ", std::to_string(record), ": class label ", label,
              " is above 65535\n"});
}

const std::string kTooMany = "too many symbols\n";
const std::string kNoNewline = "sequence file <s> holds no string: it has no newline at all\n";
const std::string kCarriageReturns =
    "sequence file <s> holds no string: its lines end in carriage returns only\n";

const refusal_case kRefusals[] = {
    {"too_many_symbols", "401 1 0\n", kTooMany},
    {"too_many_symbols_second_record", "1 1 0\n401 1\n", kTooMany},
    {"too_many_symbols_before_letters", "401abc\n", kTooMany},
    {"too_many_symbols_before_end", "401\n", kTooMany},
    {"letter", "3 1 0 x 2\n", invalid(1)},
    {"letters_after_number", "1 1 0\n12abc\n", invalid(2)},
    {"decimal_point", "2 1 1.5 0\n", invalid(1)},
    {"hexadecimal", "0x2 1 0 1\n", invalid(1)},
    {"lone_sign", "2 1 0 -\n", invalid(1)},
    {"sign_then_space", "2 1 0 - 1\n", invalid(1)},
    {"nul_in_line", std::string("2 1 0\0 1\n", 10), invalid(1)},
    {"length_above_32_bits", "2147483648 1\n", invalid(1)},
    {"length_below_32_bits", "-2147483649 1\n", invalid(1)},
    {"length_wraps_to_one", "4294967297 1 0\n", invalid(1)},
    {"label_above_32_bits", "1 2147483648 0\n", invalid(1)},
    {"label_wraps_to_one", "1 4294967297 0\n", invalid(1)},
    {"label_beyond_64_bits", "1 18446744073709551617 0\n", invalid(1)},
    {"ends_in_symbols", "3 1 0 1\n", invalid(1)},
    {"ends_after_length", "3\n", invalid(1)},
    {"ends_in_third_record", "1 1 0\n1 1 0\n5 1 0\n", invalid(3)},
    // Labels above 65535 are refused before their symbols are read, and
    // before a later record can fail.
    {"label_above_limit", "1 65536 0\n", label_above(1, "65536")},
    {"label_largest_int", "0 2147483647\n", label_above(1, "2147483647")},
    {"label_above_limit_third_record", "1 1 0\n1 65535 0\n2 100000 x\n", label_above(3, "100000")},
    {"label_above_limit_written_long", "1 +000100000 0\n", label_above(1, "100000")},
    {"label_above_limit_ends_in_symbols", "3 70000 0\n", label_above(1, "70000")},
    // Text that gives no string is not taken for an empty file.
    {"no_newline_at_all", "3 1 0 1 2", kNoNewline},
    {"carriage_returns_only", "3 1 0 1 2\r3 1 2 1 0\r", kCarriageReturns},
    {"lone_carriage_return", "\r", kCarriageReturns},
};

class RefusalTest : public testing::TestWithParam<refusal_case> {};

// The case's text refused with its message, read by one thread or, with
// `in_parts`, in parts on a shared pool.
void expect_refusal(const refusal_case& c, bool in_parts) {
  temp_dir dir;
  const std::string name = dir.file("seq");
  write_file(name, c.text);
  const std::string message = replace_all(c.message, "<s>", name);
  sequence* buffer = nullptr;
  int max_class = 0;
  EXPECT_EXIT(
      {
        std::optional<shared_reading> shared;
        if (in_parts) shared.emplace();
        load_str(name.c_str(), &buffer, &max_class);
      },
      testing::ExitedWithCode(1), cat({"^", escaped(message), "$"}));
}

TEST_P(RefusalTest, ExitsWithMessage) {
  expect_refusal(GetParam(), false);
}

TEST_P(RefusalTest, ExitsWithMessageReadInParts) {
  expect_refusal(GetParam(), true);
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
// VectorNum: the newlines of a block of bytes.

TEST(VectorNumTest, CountsNewlinesOnly) {
  struct {
    std::string text;
    std::int64_t newlines;
  } const cases[] = {
      {"", 0},
      {"no newline", 0},
      {"a\nb\n\nc", 3},
      {"\r\n\r\r\n", 2},
      // Carriage returns and other white space are not counted.
      {"\v\f\t \r", 0},
      {std::string("\n\0\n", 3), 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.text));
    EXPECT_EQ(VectorNum(c.text.data(), c.text.size()), c.newlines);
  }
}

TEST(VectorNumTest, CountsEveryOffsetAndLength) {
  // Blocks of every length and start around the sixteen-byte steps and
  // past the 255 steps after which the byte lanes are summed, against a
  // plain count.
  std::string text(16 * 300 + 40, 'x');
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (i % 7 == 3 || i % 16 == 15 || i % 16 == 0) text[i] = '\n';
  }
  for (std::size_t start = 0; start < 20; ++start) {
    for (const std::size_t size :
         {std::size_t{0}, std::size_t{1}, std::size_t{15}, std::size_t{16}, std::size_t{17},
          std::size_t{16 * 255}, std::size_t{16 * 255 + 1}, std::size_t{16 * 256 + 9},
          text.size() - start}) {
      const std::int64_t plain = std::count(text.begin() + static_cast<long>(start),
                                            text.begin() + static_cast<long>(start + size), '\n');
      ASSERT_EQ(VectorNum(text.data() + start, size), plain) << start << " " << size;
    }
  }
  // A block of nothing but newlines fills every lane to its limit.
  const std::string all(16 * 255 * 3 + 5, '\n');
  EXPECT_EQ(VectorNum(all.data(), all.size()), static_cast<std::int64_t>(all.size()));
}

// Lines of eight bytes, 100 to a part of the 16 that four threads read:
// every part begins at the start of a line, its record numbered after the
// newline that ends the part before.
TEST(SharedReading, PartsThatBeginAtALineStart) {
  std::string text;
  for (int r = 0; r < 1600; ++r) {
    char line[16];
    std::snprintf(line, sizeof line, "1 %d %03d\n", 1 + r % 9, r % 1000);
    text += line;
  }
  ASSERT_EQ(text.size(), 1600u * 8);
  const loaded alone = load_text(text);
  loaded parts;
  {
    work_pool pool(3, false);
    share_reading(&pool, 1);
    parts = load_text(text);
    EXPECT_TRUE(last_reading_in_parts());
    share_reading(nullptr);
  }
  ASSERT_EQ(parts.count, 1600);
  EXPECT_EQ(parts.max_class, alone.max_class);
  for (int r = 0; r < alone.count; ++r) {
    ASSERT_EQ(parts.records[r].class_id, alone.records[r].class_id) << r;
    ASSERT_EQ(parts.records[r].symbols, alone.records[r].symbols) << r;
  }
}

}  // namespace
