// The reader's buffered scan against a plain token-by-token reading of the
// same text, on files of several megabytes whose numbers and white space
// fall across the reader's buffer boundaries in every way.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "load_str.h"
#include "process_runner.h"

namespace {

struct expected_record {
  int length;
  int class_id;
  std::vector<std::int16_t> symbols;
};

// One symbol in one of the spellings the format allows.
std::string spell_symbol(std::mt19937_64& rng, long long& value) {
  value = static_cast<long long>(rng() % 70000) - 2000;
  switch (rng() % 8) {
    case 0:
      return "+" + std::to_string(value < 0 ? -value : value);
    case 1:
      return "00" + std::to_string(value < 0 ? -value : value);
    default:
      return std::to_string(value);
  }
}

std::string separator(std::mt19937_64& rng) {
  static const char* const kSpaces[] = {" ", " ", " ", "\t", "  ", " \r", "\f", "\v"};
  return kSpaces[rng() % 8];
}

// A file of `records` lines and the records a token-by-token reading gives.
std::string make_file(int records, std::uint64_t seed, std::vector<expected_record>& expected) {
  std::mt19937_64 rng(seed);
  std::ostringstream text;
  for (int r = 0; r < records; ++r) {
    expected_record record;
    record.length = static_cast<int>(rng() % 401);
    record.class_id = static_cast<int>(rng() % 21) - 3;
    text << record.length << separator(rng) << record.class_id;
    for (int k = 0; k < record.length; ++k) {
      long long value = 0;
      // Mostly short symbols, the reader's fast case.
      const std::string spelled = rng() % 4 != 0
                                      ? std::to_string(value = static_cast<long long>(rng() % 100))
                                      : spell_symbol(rng, value);
      text << separator(rng) << spelled;
      if (spelled[0] == '+' || spelled.rfind("00", 0) == 0) value = value < 0 ? -value : value;
      record.symbols.push_back(
          static_cast<std::int16_t>(static_cast<std::uint16_t>(value & 0xffff)));
    }
    text << (rng() % 5 == 0 ? " \r\n" : "\n");
    expected.push_back(record);
  }
  return text.str();
}

TEST(SequenceScan, BufferedScanMatchesTokenReading) {
  for (const std::uint64_t seed : {1u, 2u, 3u}) {
    SCOPED_TRACE(seed);
    temp_dir dir;
    std::vector<expected_record> expected;
    const std::string text = make_file(5000, seed, expected);
    ASSERT_GT(text.size(), std::size_t{3} << 20);  // spans several reader buffers
    const std::string path = dir.file("many.seq");
    write_file(path, text);

    sequence* records = nullptr;
    int max_class = 0;
    const int count = load_str(path.c_str(), &records, &max_class);
    ASSERT_EQ(count, static_cast<int>(expected.size()));
    int largest = -1;
    for (int r = 0; r < count; ++r) {
      const expected_record& want = expected[static_cast<std::size_t>(r)];
      ASSERT_EQ(records[r].length, want.length) << "record " << r;
      ASSERT_EQ(records[r].class_id, want.class_id) << "record " << r;
      for (int k = 0; k < want.length; ++k) {
        ASSERT_EQ(records[r].symbols[k], want.symbols[static_cast<std::size_t>(k)])
            << "record " << r << " symbol " << k;
      }
      if (want.class_id > largest) largest = want.class_id;
    }
    EXPECT_EQ(max_class, largest);
    std::free(records);
  }
}

}  // namespace
