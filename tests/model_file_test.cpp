// Tests of the model file writer and reader, the two listings, the
// release of a model at every stage of its life, and the model file that a
// whole run writes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "hmm.h"
#include "load_str.h"
#include "model_fixtures.h"
#include "model_reader.h"
#include "process_runner.h"
#include "settings.h"
#include "state.h"

namespace {

using fixtures::kExampleRecord;
using fixtures::verbose_level;

// The example's values in file order; the last forward transition is set
// to 0 and floored.
const std::vector<double> kExampleValues = {
    0.3907, 0.37789190511127, 0.29254096356077, 0.32956713132795,
    0.6093, 0.31743530192435, 0.37184804246848, 0.31071665560717,
    0.3103, 0.41380028316815, 0.36745231948030, 0.21874739735154,
    0.0,    0.55429891046897, 0.17355518711511, 0.27214590241592};

// The value lines without the header: the text after the first line end. The blank line after each
// state stays in it, so it can follow a header of the test's own as it is.
const std::string kExampleValueText = kExampleRecord.substr(kExampleRecord.find('\n') + 1);

// File order is, for each state, the recurrent transition, its M outputs, the forward transition
// and its M outputs, so `values` must hold 2 * N * (M + 1) numbers: 16 for 2 states and 3 symbols.
// A shorter vector makes at() throw. The values pass through the setters and so through the floor.
void set_all(hmm& model, const std::vector<double>& values) {
  std::size_t v = 0;
  for (int i = 0; i < model.state_num; ++i) {
    state& s = *model.states[i];
    s.set_recur_trans(values.at(v++));
    for (int k = 0; k < model.symbol_num; ++k) s.set_recur_out(k, values.at(v++));
    s.set_next_trans(values.at(v++));
    for (int k = 0; k < model.symbol_num; ++k) s.set_next_out(k, values.at(v++));
  }
}

// The 16 values replace the parameters that the constructor set, so of its arguments just the two
// sizes and the last one, the model id, still show in a dump.
std::unique_ptr<hmm> example_model() {
  auto model = std::make_unique<hmm>(2, 3, 1, 1);
  set_all(*model, kExampleValues);
  return model;
}

// Equal as doubles, a NaN equal to a NaN.
bool same_values(const std::vector<double>& a, const std::vector<double>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // A NaN compares unequal even to itself, so the pair must first agree on being NaN; the plain
    // comparison is then made for numbers alone.
    if (std::isnan(a[i]) != std::isnan(b[i])) return false;
    if (!std::isnan(a[i]) && a[i] != b[i]) return false;
  }
  return true;
}

// Empty lines are kept as empty strings, since the record's blank lines are part of what is
// checked. A final line end adds no extra element: "a\n\nb\n" gives "a", "" and "b", and a 2-state
// record gives 7 lines.
std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    // Text after the last line end still counts as a line.
    if (end == std::string::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// Any run of blanks, tabs and line ends separates tokens, so the line structure is lost here;
// tests of the layout use split_lines as well.
std::vector<std::string> split_tokens(const std::string& text) {
  std::istringstream in(text);
  std::vector<std::string> tokens;
  for (std::string token; in >> token;) tokens.push_back(token);
  return tokens;
}

// The search goes on behind the inserted text. When "\n" becomes "\r\n" the new text contains the
// old, and a search from `at` would find the same line end again without end. `from` must not be
// empty, because an empty string is found at each position and the loop would not finish.
std::string replace_all(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// The example's value lines with one token replaced.
std::string example_with_token(int index, const std::string& token) {
  // `index` counts in file order from 0 to 15: 0 and 8 are the recurrent transitions, 4 and 12 the
  // forward ones, the rest outputs. An index out of range throws at at().
  std::vector<std::string> tokens = split_tokens(kExampleValueText);
  tokens.at(static_cast<std::size_t>(index)) = token;
  std::string text = "Model_ID: 1 States: 2 Symbols: 3\n";
  // All values go on one line, which the reader accepts because white space between values is
  // free.
  for (const std::string& t : tokens) text += t + " ";
  return text + "\n";
}

// Gives each test or helper call a temporary directory of its own, so equal file names such as
// model.txt in different tests do not meet.
class file_dir {
 public:
  std::string path(const std::string& name) const { return dir_.file(name); }

  // Returns the full path, so that a call can stand directly inside fopen or read_from.
  std::string with_text(const std::string& name, const std::string& text) const {
    const std::string file = path(name);
    write_file(file, text);
    return file;
  }

 private:
  temp_dir dir_;
};

// Writes `model` to a new file and returns the file's bytes.
std::string dump_text(hmm& model) {
  file_dir dir;
  const std::string path = dir.path("model.txt");
  std::FILE* file = std::fopen(path.c_str(), "wt");
  // No record looks like this text, so a comparison with the expected bytes fails with a readable
  // cause.
  if (file == nullptr) return "<cannot open>";
  model.dump_model(file);
  // The stream must be closed before the file is read back, or bytes still in its buffer would be
  // absent from the result.
  std::fclose(file);
  return read_file(path);
}

// Reads the record numbered `number` from the file at `path`.
std::unique_ptr<hmm> read_from(const std::string& path, int number) {
  // Null means that the file could not be opened. A record that is absent or broken does not come
  // back as null: the constructor ends the process, which is why the tests of bad input wrap this
  // call in EXPECT_EXIT.
  std::FILE* file = std::fopen(path.c_str(), "rt");
  if (file == nullptr) return nullptr;
  auto model = std::make_unique<hmm>(file, number);
  // The model keeps its values after the stream is closed; callers dump and compare it later.
  std::fclose(file);
  return model;
}

std::unique_ptr<hmm> read_text(const std::string& text, int number) {
  file_dir dir;
  return read_from(dir.with_text("model.txt", text), number);
}

// The record starts out zeroed, so symbols behind `length` are 0 and not leftovers. The symbols
// are copied into the record's own array without a check of its size; the tests here pass eight at
// most.
sequence make_record(int class_id, const std::vector<std::int16_t>& symbols) {
  sequence record{};
  record.class_id = class_id;
  record.length = static_cast<std::int32_t>(symbols.size());
  for (std::size_t k = 0; k < symbols.size(); ++k) record.symbols[k] = symbols[k];
  return record;
}

// Covers the floor too: the last forward transition goes in as 0.0 and must come out as
// 0.00000100000000.
TEST(ModelFileTest, WritesTheExampleRecordByteForByte) {
  auto model = example_model();
  EXPECT_EQ(dump_text(*model), kExampleRecord);
}

// A record is one header line and three lines a state (recurrent values, forward values, a blank
// line), so 3 states give 10 lines. Negative ids and two-digit sizes are written plainly, without
// padding.
TEST(ModelFileTest, RecordLayoutFollowsTheSizes) {
  struct size_case {
    int N;
    int M;
    int id;
  };
  const size_case cases[] = {{1, 1, 7}, {3, 2, -4}, {6, 32, 12}};
  for (const size_case& c : cases) {
    SCOPED_TRACE(testing::Message() << "N=" << c.N << " M=" << c.M);
    hmm model(c.N, c.M, 9373, c.id);
    const std::string text = dump_text(model);
    const std::vector<std::string> lines = split_lines(text);
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(1 + 3 * c.N));
    EXPECT_EQ(text.back(), '\n');
    EXPECT_EQ(lines[0], "Model_ID: " + std::to_string(c.id) + " States: " + std::to_string(c.N) +
                            " Symbols: " + std::to_string(c.M));
    const std::vector<double> values = fixtures::parameters(model);
    std::size_t v = 0;
    for (std::size_t line = 1; line < lines.size(); ++line) {
      if (line % 3 == 0) {
        EXPECT_EQ(lines[line], "") << "line " << line;
        continue;
      }
      ASSERT_FALSE(lines[line].empty());
      EXPECT_EQ(lines[line].back(), ' ') << "line " << line;
      const std::vector<std::string> tokens = split_tokens(lines[line]);
      ASSERT_EQ(tokens.size(), static_cast<std::size_t>(c.M + 1)) << "line " << line;
      // A value below 10 takes 1 digit, the point and 14 decimals, 16 characters, and the blank
      // makes 17. With 2 symbols a line is 3 * 17 = 51 characters long.
      EXPECT_EQ(lines[line].size(), tokens.size() * 17) << "one blank after each value";
      for (const std::string& token : tokens) {
        char expected[64];
        // `v` runs on across the lines, so the tokens are matched with the parameters in file
        // order; the check after the loop shows that none was left unwritten.
        std::snprintf(expected, sizeof expected, "%.14f", values.at(v++));
        EXPECT_EQ(token, expected);
        EXPECT_GE(std::strtod(token.c_str(), nullptr), 1e-6);
      }
    }
    EXPECT_EQ(v, values.size());
    // The last state's forward transition was set to 0.
    EXPECT_EQ(lines[3 * c.N - 1].substr(0, 17), "0.00000100000000 ");
  }
}

// The first dump may round a parameter to 14 decimals, so the values read are compared with the
// decimals in the text, not with the model that was dumped. From then on reading and writing must
// change nothing.
TEST(ModelFileTest, RoundTripGivesTheSameBytes) {
  hmm random_model(6, 32, 9373, 1);
  const std::string random_text = dump_text(random_model);
  struct round_trip_case {
    const char* what;
    std::string text;
  };
  const round_trip_case cases[] = {{"example", kExampleRecord},
                                   {"6 states, 32 symbols", random_text}};
  for (const round_trip_case& c : cases) {
    // 1 asks for the record by its number, -1 for the next one whatever its number; both must end
    // with the id from the header.
    for (const int number : {1, -1}) {
      SCOPED_TRACE(testing::Message() << c.what << ", requested " << number);
      auto model = read_text(c.text, number);
      ASSERT_NE(model, nullptr);
      EXPECT_EQ(model->model_id, 1);
      // Every value read is the written decimal.
      const std::vector<std::string> tokens = split_tokens(c.text.substr(c.text.find('\n') + 1));
      const std::vector<double> values = fixtures::parameters(*model);
      ASSERT_EQ(values.size(), tokens.size());
      for (std::size_t i = 0; i < values.size(); ++i) {
        EXPECT_EQ(values[i], std::strtod(tokens[i].c_str(), nullptr)) << "value " << i;
      }
      EXPECT_EQ(dump_text(*model), c.text);
    }
  }
}

// The three models are built from one open stream, so each constructor must leave the position
// just behind its own record for the next to find. The ids 1, 5, 2 are out of order to show that
// -1 does not sort or search by number.
TEST(ModelFileTest, MinusOneReadsTheRecordsInFileOrder) {
  hmm five(1, 2, 5, 5);
  hmm two(3, 1, 6, 2);
  const std::string records[] = {kExampleRecord, dump_text(five), dump_text(two)};
  file_dir dir;
  const std::string path = dir.with_text("models.txt", records[0] + records[1] + records[2]);
  std::FILE* file = std::fopen(path.c_str(), "rt");
  ASSERT_NE(file, nullptr);
  const int ids[] = {1, 5, 2};
  const int sizes[][2] = {{2, 3}, {1, 2}, {3, 1}};
  for (int r = 0; r < 3; ++r) {
    SCOPED_TRACE(r);
    hmm model(file, -1);
    EXPECT_EQ(model.model_id, ids[r]);
    EXPECT_EQ(model.state_num, sizes[r][0]);
    EXPECT_EQ(model.symbol_num, sizes[r][1]);
    EXPECT_EQ(dump_text(model), records[r]);
  }
  // The statement runs in a child process, so the exit does not end the test. The anchors make the
  // pattern cover the whole of stderr; without them extra output would pass unseen.
  EXPECT_EXIT(hmm(file, -1), testing::ExitedWithCode(1), "^model <-1> not found\n$");
  std::fclose(file);
}

// The strict reader takes the same records in file order from a stream it
// cannot reposition, each with the values the constructor reads, and then
// reports the end of the file, as often as it is asked.
TEST(ModelFileReaderTest, ReadsTheRecordsInOrderThenReportsTheEnd) {
  hmm five(1, 2, 5, 5);
  hmm two(3, 1, 6, 2);
  // The additional empty and blank lines between the second and third record must be skipped by
  // both readers.
  const std::string text = kExampleRecord + dump_text(five) + "\n \n" + dump_text(two);
  file_dir dir;
  const std::string path = dir.with_text("models.txt", text);
  std::FILE* lenient = std::fopen(path.c_str(), "rt");
  // A pipe cannot seek, so a reader that steps back in its input would fail here. The constructor
  // gets a second stream on the same file and serves as the reference.
  std::FILE* pipe = popen(("cat " + path).c_str(), "r");
  ASSERT_NE(lenient, nullptr);
  ASSERT_NE(pipe, nullptr);
  model_file_reader reader(pipe, "models.txt");
  model_record record;
  for (int r = 0; r < 3; ++r) {
    SCOPED_TRACE(r);
    ASSERT_TRUE(reader.next(record));
    hmm expected(lenient, -1);
    EXPECT_EQ(record.model_id, expected.model_id);
    ASSERT_EQ(record.state_num, expected.state_num);
    ASSERT_EQ(record.symbol_num, expected.symbol_num);
    std::vector<double> values;
    for (int i = 0; i < record.state_num; ++i) {
      state& st = *record.states[i];
      // The setters also return the stored value; given kRead they are used here just to fetch it.
      // The order of the four steps is the file order, which fixtures::parameters has to share for
      // the comparison to hold.
      values.push_back(st.set_recur_trans(fixtures::kRead));
      for (int k = 0; k < record.symbol_num; ++k)
        values.push_back(st.set_recur_out(k, fixtures::kRead));
      values.push_back(st.set_next_trans(fixtures::kRead));
      for (int k = 0; k < record.symbol_num; ++k)
        values.push_back(st.set_next_out(k, fixtures::kRead));
    }
    // Compares the bits, which is stricter than ==: it would tell 0 from -0.
    EXPECT_TRUE(fixtures::same_bits(values, fixtures::parameters(expected)));
  }
  EXPECT_FALSE(reader.next(record));
  // At the end the record holds no states, and releasing it below must still work in that
  // condition.
  EXPECT_EQ(record.states, nullptr);
  EXPECT_FALSE(reader.next(record));
  release_model_record(record);
  // A stream from popen has to be closed with pclose, which also waits for the child. The reader
  // does not close the stream it was given.
  pclose(pipe);
  std::fclose(lenient);
}

// The exact decimal expansion of x, in fixed notation.
std::string exact_decimal(long double x) {
  // A double, subnormal or not, ends within 1074 decimals and a midpoint of two within 1075, so
  // 1100 places cut nothing off. The buffer leaves room for the leading digit, the point and the
  // end mark.
  char text[1200];
  std::snprintf(text, sizeof text, "%.1100Lf", x);
  std::string word = text;
  // The point is always printed, so stripping zeros cannot reach the integer part: "10.000"
  // becomes "10." and then "10".
  word.erase(word.find_last_not_of('0') + 1);
  if (word.back() == '.') word.pop_back();
  return word;
}

// Spellings of probabilities that round in every way: exact doubles,
// midpoints between neighbours (ties to even), a hair above and below
// them, long and subnormal expansions, and the forms that are not plain
// decimals (signs, exponents, hexadecimal), which take another path.
std::vector<std::string> hard_probability_words() {
  std::vector<std::string> words = {"0.39070000000000",
                                    "1",
                                    "1.",
                                    ".5",
                                    "0",
                                    "0.0",
                                    "-0",
                                    "+0.25",
                                    "5e-1",
                                    "0x1p-3",
                                    "1.0000000000000000000000000001",
                                    "0.99999999999999999999",
                                    std::string(400, '0') + ".125",
                                    "0." + std::string(320, '0') + "247032822920623272088"};
  // A fixed start value gives the same words in each run, so a failure can be repeated. The
  // multiplication wraps modulo 2^64, which is well defined for unsigned numbers.
  std::uint64_t state = 7;
  for (int k = 0; k < 200; ++k) {
    state = state * 6364136223846793005u + 1442695040888963407u;
    // Even k take 4 bits, 0 to 15, and give x from 2^-16 up to 1, all above the floor of 1e-6, so
    // their rounding is really seen. Odd k take 10 bits, 0 to 1023, and reach down to subnormal
    // numbers; most of those end at the floor and test that long expansions are read to their end.
    const int binade = k % 2 == 0 ? static_cast<int>(state >> 60) : static_cast<int>(state >> 54);
    // The upper 52 bits of the state fill the fraction, so the first factor lies in [1, 2). With
    // binade 0 the scaling gives [0.5, 1), with 15 it gives [2^-16, 2^-15).
    const double x = std::ldexp(1.0 + static_cast<double>(state >> 12) * 0x1p-52, -1 - binade);
    const long double up = std::nextafter(x, 2.0);
    // The midpoint needs a bit more than a double has, so it is computed in long double; in double
    // it would round to one of the two neighbours and the tie would be lost.
    const long double middle = (static_cast<long double>(x) + up) / 2;
    words.push_back(exact_decimal(x));
    words.push_back(exact_decimal(middle));
    // The midpoint lies strictly between two doubles and below 1, so its text has a decimal point
    // and the added digit only makes it slightly larger. A reader that stops looking after some
    // number of digits would take this for a tie.
    words.push_back(exact_decimal(middle) + "1");
    // The next long double below the midpoint: it must round down, where the tie may go either
    // way.
    words.push_back(exact_decimal(std::nextafter(middle, 0.0L)));
    char shortest[40];
    // 17 decimals, not 17 significant digits, so a small x loses digits here and a very small one
    // is printed as zero.
    std::snprintf(shortest, sizeof shortest, "%.17f", x);
    words.push_back(shortest);
  }
  return words;
}

// Every value of a record is the double that strtod reads from its text,
// whichever way the reader takes it, stored through the floor as any
// value is.
TEST(ModelFileReaderTest, ValuesAreTheDoublesStrtodReads) {
  const std::vector<std::string> words = hard_probability_words();
  std::string line;
  for (const std::string& word : words) line += word + " ";
  // The first word on a line is the transition, so the header announces one symbol fewer: 14 fixed
  // words and 200 * 5 generated ones make 1014 words and 1013 symbols.
  const std::size_t symbols = words.size() - 1;
  // The same line is used for both halves of the single state, so each word is read once as a
  // recurrent and once as a forward value.
  const std::string text = "Model_ID: 1 States: 1 Symbols: " + std::to_string(symbols) + "\n" +
                           line + "\n" + line + "\n\n";
  file_dir dir;
  std::FILE* file = std::fopen(dir.with_text("models.txt", text).c_str(), "rt");
  ASSERT_NE(file, nullptr);
  model_file_reader reader(file, "models.txt");
  model_record record;
  ASSERT_TRUE(reader.next(record));
  ASSERT_EQ(record.state_num, 1);
  state& st = *record.states[0];
  for (std::size_t k = 0; k < words.size(); ++k) {
    SCOPED_TRACE(words[k]);
    const double read = std::strtod(words[k].c_str(), nullptr);
    // The words 0, -0 and the subnormal ones all turn into the floor here, as does whatever else
    // lies below 1e-6.
    const double expected = read < state::kFloor ? state::kFloor : read;
    // Word 0 is the transition and word k is output k - 1.
    const double recur = k == 0 ? st.set_recur_trans(fixtures::kRead)
                                : st.set_recur_out(static_cast<int>(k - 1), fixtures::kRead);
    const double next = k == 0 ? st.set_next_trans(fixtures::kRead)
                               : st.set_next_out(static_cast<int>(k - 1), fixtures::kRead);
    EXPECT_TRUE(fixtures::same_bits(recur, expected));
    EXPECT_TRUE(fixtures::same_bits(next, expected));
  }
  release_model_record(record);
  std::fclose(file);
}

// Two records share the number 3, with number 1 between them. A fresh stream asked for 3 gives the
// first of them; a stream that has already passed it gives the last.
TEST(ModelFileTest, NumberSelectsTheFirstMatchingRecordFromThePosition) {
  auto first = example_model();
  first->model_id = 3;
  hmm middle(2, 2, 11, 1);
  hmm last(1, 3, 12, 3);
  const std::string records[] = {dump_text(*first), dump_text(middle), dump_text(last)};
  file_dir dir;
  const std::string path = dir.with_text("models.txt", records[0] + records[1] + records[2]);

  EXPECT_EQ(dump_text(*read_from(path, 3)), records[0]);
  EXPECT_EQ(dump_text(*read_from(path, 1)), records[1]);
  // Each search starts where the previous read stopped.
  std::FILE* file = std::fopen(path.c_str(), "rt");
  ASSERT_NE(file, nullptr);
  hmm found_one(file, 1);
  EXPECT_EQ(dump_text(found_one), records[1]);
  hmm next_three(file, 3);
  EXPECT_EQ(dump_text(next_three), records[2]);
  // The record with number 1 is in the file but behind the position, and the search does not go
  // back to the start.
  EXPECT_EXIT(hmm(file, 1), testing::ExitedWithCode(1), "^model <1> not found\n$");
  std::fclose(file);
}

// Whatever the layout of the input, the dump must be the standard record again, so comparing with
// kExampleRecord checks the values and the independence from layout at once.
TEST(ModelFileTest, WhiteSpaceBetweenValuesIsFree) {
  const std::vector<std::string> tokens = split_tokens(kExampleValueText);
  std::string one_per_line;
  std::string one_per_crlf_line;
  std::string one_line;
  std::string tabs_and_blank_lines;
  for (const std::string& token : tokens) {
    one_per_line += token + "\n";
    one_per_crlf_line += token + "\r\n";
    // This form has no line end after the last value, so the reader must accept the end of the
    // file right behind it.
    one_line += token + " ";
    tabs_and_blank_lines += "\t  " + token + "\n\n \t";
  }
  const std::string header = "Model_ID: 1 States: 2 Symbols: 3\n";
  struct layout_case {
    const char* what;
    std::string text;
  };
  const layout_case cases[] = {
      {"one value per line", header + one_per_line},
      {"one value per line with CRLF", "Model_ID: 1 States: 2 Symbols: 3\r\n" + one_per_crlf_line},
      {"the whole record with CRLF", replace_all(kExampleRecord, "\n", "\r\n")},
      {"all values on one line without a final line end", header + one_line},
      {"tabs, blanks and empty lines", header + tabs_and_blank_lines},
      {"header without blanks", "Model_ID:1 States:2 Symbols:3\n" + kExampleValueText},
      {"header with tabs and runs of blanks",
       "Model_ID:\t1   States:\t 2\tSymbols:    3\n" + kExampleValueText},
  };
  for (const layout_case& c : cases) {
    for (const int number : {1, -1}) {
      SCOPED_TRACE(testing::Message() << c.what << ", requested " << number);
      auto model = read_text(c.text, number);
      ASSERT_NE(model, nullptr);
      EXPECT_EQ(dump_text(*model), kExampleRecord);
    }
  }
}

// The search looks at a line in pieces of 1999 characters and knows a header by the start of a
// piece. A header straight after 1999 or 3998 other characters is therefore found, though it is
// not at the start of a line.
TEST(ModelFileTest, LongLinesAreSearchedInPieces) {
  struct long_line_case {
    const char* what;
    std::string before_header;
  };
  const long_line_case cases[] = {
      {"a 5000-character line before the record", std::string(5000, 'x') + "\n"},
      {"the header starting a new 1999-character piece", std::string(1999, 'x')},
      {"the header starting the third piece", std::string(2 * 1999, 'y')},
  };
  for (const long_line_case& c : cases) {
    SCOPED_TRACE(c.what);
    auto model = read_text(c.before_header + kExampleRecord, 1);
    ASSERT_NE(model, nullptr);
    EXPECT_EQ(dump_text(*model), kExampleRecord);
  }
}

// Any searched piece that contains "Model_ID" must be a proper header; a leading blank or # does
// not turn it into an ordinary line. The large numbers are there because a 32-bit wrap would make
// them look valid: 4294967298 is 2^32 + 2 and would become 2. In the 2500-character case the
// second piece starts at 1999, so 501 characters stand before the header.
TEST(ModelFileTest, MalformedHeaderIsFatal) {
  const std::string headers[] = {
      "Model_ID: x States: 2 Symbols: 3\n",
      "Model_ID: 1 States: 2\n",
      "Model_ID: 1 States: 2 Symbols:\n",
      "Model_ID: 1 States: 2 Symbols: three\n",
      "Model_ID: 1 Symbols: 3 States: 2\n",
      "Model_ID 1 States: 2 Symbols: 3\n",
      "Model_ID:\n",
      " Model_ID: 1 States: 2 Symbols: 3\n",
      "# Model_ID: 1 States: 2 Symbols: 3\n",
      "Model_ID: 99999999999 States: 2 Symbols: 3\n",
      "Model_ID: 1 States: 4294967298 Symbols: 3\n",
      "Model_ID: 1 States: 2 Symbols: -2147483649\n",
      // The second 1999-character piece begins in the middle of the line.
      std::string(2500, 'x') + "Model_ID: 1 States: 2 Symbols: 3\n",
  };
  for (const std::string& header : headers) {
    // For the long header the trace shows just its last 40 characters.
    SCOPED_TRACE(header.size() > 80 ? header.substr(header.size() - 40) : header);
    file_dir dir;
    // Good values follow each header, so nothing but the header can be the cause of the exit.
    const std::string path = dir.with_text("model.txt", header + kExampleValueText);
    for (const int number : {1, -1}) {
      EXPECT_EXIT(read_from(path, number), testing::ExitedWithCode(1),
                  "^malformed model header\n$");
    }
  }
}

// The search ends at the first match, so record 1 is read without the damaged header behind it
// being seen. Asking for 2 passes over record 1 and meets it, and the message is about the header,
// not about a record that was not found.
TEST(ModelFileTest, MalformedHeaderMattersOnlyWhileSearching) {
  file_dir dir;
  const std::string path =
      dir.with_text("model.txt", kExampleRecord + "Model_ID: x\n" + kExampleRecord);
  auto model = read_from(path, 1);
  ASSERT_NE(model, nullptr);
  EXPECT_EQ(dump_text(*model), kExampleRecord);
  EXPECT_EXIT(read_from(path, 2), testing::ExitedWithCode(1), "^malformed model header\n$");
}

// -1 is the one request that matches any record; 0 is an ordinary number that matches none here.
// Lines without "Model_ID", spelled in just that case, are passed over until the file ends.
TEST(ModelFileTest, MissingRecordIsFatal) {
  struct missing_case {
    const char* what;
    std::string text;
    int number;
  };
  const missing_case cases[] = {
      {"other number", kExampleRecord, 2},
      {"number 0", kExampleRecord, 0},
      {"empty file", "", 1},
      {"empty file, first record", "", -1},
      {"values without a header", kExampleValueText, 1},
      {"values without a header, first record", kExampleValueText, -1},
      {"header in lower case", replace_all(kExampleRecord, "Model_ID", "model_id"), -1},
  };
  for (const missing_case& c : cases) {
    SCOPED_TRACE(c.what);
    file_dir dir;
    const std::string path = dir.with_text("model.txt", c.text);
    EXPECT_EXIT(read_from(path, c.number), testing::ExitedWithCode(1),
                "^model <" + std::to_string(c.number) + "> not found\n$");
  }
}

TEST(ModelFileTest, IncompleteOrUnreadableRecordIsFatal) {
  const std::vector<std::string> tokens = split_tokens(kExampleValueText);
  std::string thirteen_values;
  // The loop stops before the last token, so this text holds 15 of the 16 values.
  for (std::size_t i = 0; i + 1 < tokens.size(); ++i) thirteen_values += tokens[i] + " ";
  struct broken_case {
    const char* what;
    std::string text;
  };
  // The counts decide: 3 states with 3 symbols need 24 values and find 16, and in the last case
  // the 16th value is met by the word "Model_ID:" of the next record, which must not be skipped or
  // taken as a value.
  const broken_case cases[] = {
      {"one value short", "Model_ID: 1 States: 2 Symbols: 3\n" + thirteen_values + "\n"},
      {"no values", "Model_ID: 1 States: 2 Symbols: 3\n"},
      {"more states announced", "Model_ID: 1 States: 3 Symbols: 3\n" + kExampleValueText},
      {"a word among the values", example_with_token(5, "abc")},
      {"a number followed by letters", example_with_token(9, "0.25x")},
      {"a lone sign", example_with_token(0, "-")},
      {"the next header inside the record",
       "Model_ID: 1 States: 2 Symbols: 3\n" + thirteen_values + "\n" + kExampleRecord},
  };
  for (const broken_case& c : cases) {
    SCOPED_TRACE(c.what);
    file_dir dir;
    const std::string path = dir.with_text("model.txt", c.text);
    for (const int number : {1, -1}) {
      // The message names the number asked for, so it says -1 for the first record although the
      // header says 1.
      EXPECT_EXIT(read_from(path, number), testing::ExitedWithCode(1),
                  "^model " + std::to_string(number) + ": incomplete or unreadable record\n$");
    }
  }
}

// The setters take a negative argument as a request to read, yet a negative value in a file must
// be stored as the floor and not leave the old parameter in place. There is no upper limit, so 1e3
// stays 1000, and a NaN passes because it does not compare as less than the floor.
TEST(ModelFileTest, ValueTokensAreStoredThroughTheFloor) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct token_case {
    int index;  // position in file order
    const char* token;
    double stored;
  };
  const token_case cases[] = {
      {0, "-1", 1e-6},    {5, "-1", 1e-6},      {8, "-1.00000000000000", 1e-6},
      {15, "-1e0", 1e-6}, {1, "-0.5", 1e-6},    {2, "0", 1e-6},
      {3, "5e-7", 1e-6},  {4, "1e-6", 1e-6},    {6, "0.25", 0.25},
      {7, ".25", 0.25},   {9, "+2.5E-1", 0.25}, {10, "1e3", 1000.0},
      {11, "NaN", nan},   {12, "nan", nan},
  };
  for (const token_case& c : cases) {
    SCOPED_TRACE(testing::Message() << "value " << c.index << " written as " << c.token);
    auto model = read_text(example_with_token(c.index, c.token), 1);
    ASSERT_NE(model, nullptr);
    // All other values must stay as in the example, so a token that shifts its neighbours by one
    // place fails as well.
    std::vector<double> expected = fixtures::parameters(*example_model());
    expected[static_cast<std::size_t>(c.index)] = c.stored;
    EXPECT_TRUE(same_values(fixtures::parameters(*model), expected));
  }
}

TEST(ModelFileTest, NaNIsWrittenAndReadBack) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  auto model = example_model();
  model->states[0]->set_recur_out(1, nan);
  model->states[1]->set_next_trans(nan);
  const std::string text = dump_text(*model);
  const std::vector<std::string> lines = split_lines(text);
  ASSERT_EQ(lines.size(), 7u);
  EXPECT_EQ(lines[1], "0.39070000000000 0.37789190511127 NaN 0.32956713132795 ");
  EXPECT_EQ(lines[5], "NaN 0.55429891046897 0.17355518711511 0.27214590241592 ");
  auto back = read_text(text, 1);
  ASSERT_NE(back, nullptr);
  // The argument -1.0 only reads. Were it stored, the comparison of all parameters that follows
  // would fail.
  EXPECT_TRUE(std::isnan(back->states[0]->set_recur_out(1, -1.0)));
  EXPECT_TRUE(std::isnan(back->states[1]->set_next_trans(-1.0)));
  EXPECT_TRUE(same_values(fixtures::parameters(*back), fixtures::parameters(*model)));
  EXPECT_EQ(dump_text(*back), text);
}

// These headers are well formed, so the reader accepts them and the failure comes later, from the
// allocation, with another message and exit status 255. The parentheses are escaped because the
// expected text is a regular expression.
TEST(ModelFileTest, HeaderSizesNotPositiveAreFatal) {
  const char* const headers[] = {
      "Model_ID: 1 States: 0 Symbols: 3\n",
      "Model_ID: 1 States: 2 Symbols: 0\n",
      "Model_ID: 1 States: -3 Symbols: 3\n",
      "Model_ID: 1 States: 2 Symbols: -1\n",
  };
  for (const char* header : headers) {
    SCOPED_TRACE(header);
    file_dir dir;
    const std::string path = dir.with_text("model.txt", header + kExampleValueText);
    EXPECT_EXIT(read_from(path, 1), testing::ExitedWithCode(255),
                "^ERROR: alloc_model_matrices\\(\\), must define global sizes\n$");
  }
}

// The report gives the id from the header, 7, even when -1 was asked for. Level 2 adds nothing to
// level 1, and nothing may go to stdout.
TEST(ModelFileTest, VerboseReaderReportsTheHeader) {
  const std::string record = replace_all(kExampleRecord, "Model_ID: 1", "Model_ID: 7");
  struct verbose_case {
    int level;
    int number;
    const char* err;
  };
  const verbose_case cases[] = {
      {0, 7, ""},
      {0, -1, ""},
      {1, 7, " Model_ID=7 States=2 Symbols=3\nUsing predefined model...\n"},
      {1, -1, " Model_ID=7 States=2 Symbols=3\nUsing predefined model...\n"},
      {2, 7, " Model_ID=7 States=2 Symbols=3\nUsing predefined model...\n"},
  };
  file_dir dir;
  const std::string path = dir.with_text("model.txt", record);
  for (const verbose_case& c : cases) {
    SCOPED_TRACE(testing::Message() << "verbose " << c.level << ", requested " << c.number);
    verbose_level level(c.level);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    auto model = read_from(path, c.number);
    // Both captures are ended before the first ASSERT, since a return from the test in between
    // would leave the streams captured for the tests that follow.
    const std::string err = testing::internal::GetCapturedStderr();
    const std::string out = testing::internal::GetCapturedStdout();
    ASSERT_NE(model, nullptr);
    EXPECT_EQ(model->model_id, 7);
    EXPECT_EQ(err, c.err);
    EXPECT_EQ(out, "");
  }
}

// The prefix has 26 bytes, so the first record begins at 26 and the second at 26 plus the length
// of the first. The positions are those of the stream at the time of writing, not a count of
// records.
TEST(ModelFileTest, FilePosIsWhereTheRecordBegins) {
  hmm first(2, 3, 9373, 1);
  hmm second(1, 2, 9373, 2);
  hmm third(1, 1, 9373, 3);
  // Taken first: writing a record elsewhere moves file_pos too.
  const std::string first_text = dump_text(first);
  const std::string second_text = dump_text(second);
  file_dir dir;
  const std::string path = dir.path("models.txt");
  std::FILE* file = std::fopen(path.c_str(), "wt");
  ASSERT_NE(file, nullptr);
  const std::string prefix = "written before the models\n";
  std::fputs(prefix.c_str(), file);
  first.dump_model(file);
  second.dump_model(file);
  const long end = std::ftell(file);
  // Written again at the very start.
  std::fseek(file, 0, SEEK_SET);
  third.dump_model(file);
  std::fclose(file);

  EXPECT_EQ(first.file_pos, static_cast<int>(prefix.size()));
  EXPECT_EQ(second.file_pos, static_cast<int>(prefix.size() + first_text.size()));
  EXPECT_EQ(end, static_cast<long>(prefix.size() + first_text.size() + second_text.size()));
  EXPECT_EQ(third.file_pos, 0);
  EXPECT_EQ(read_file(path).substr(prefix.size() + first_text.size()), second_text);
}

// Restores the flags and precision of std::cout, which show_probs leaves
// in fixed notation.
class cout_format {
 public:
  // Must be made before show_probs runs, as the flags and precision saved here are the ones put
  // back at the end of the test.
  cout_format() : flags_(std::cout.flags()), precision_(std::cout.precision()) {}
  cout_format(const cout_format&) = delete;
  cout_format& operator=(const cout_format&) = delete;
  ~cout_format() {
    std::cout.flags(flags_);
    std::cout.precision(precision_);
  }

 private:
  std::ios_base::fmtflags flags_;
  std::streamsize precision_;
};

TEST(ModelFileTest, ShowProbsListsTheExampleModel) {
  cout_format restore;
  auto model = example_model();
  testing::internal::CaptureStdout();
  model->show_probs();
  // Printed after the listing to fix the state that show_probs leaves behind: fixed notation with
  // 6 decimals, so 1e-6 appears as 0.000001 and not in exponent form.
  std::cout << 0.5 << ' ' << 1e-6 << ' ' << 1234.5678901;
  // Text still in the buffer of std::cout would come out after the capture has ended and be absent
  // from `out`.
  std::cout.flush();
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out,
            "\n\nstates: 2\nsymbols: 3\n"
            "0.390700 0.377892 0.292541 0.329567 \n"
            "0.609300 0.317435 0.371848 0.310717 \n"
            "0.310300 0.413800 0.367452 0.218747 \n"
            "0.000001 0.554299 0.173555 0.272146 \n"
            "\n"
            "0.500000 0.000001 1234.567890");
}

// A listed line is the length, the class and the symbols. The model has 2 states and id 1, so
// load_string_matrix keeps strings of class 1 with at least 3 symbols.
TEST(ModelFileTest, DumpStringListsTheStore) {
  struct store_case {
    const char* what;
    std::function<void(hmm&)> fill;
    const char* listing;
  };
  const store_case cases[] = {
      {"one stored string",
       [](hmm& m) {
         const sequence records[] = {make_record(1, {5, 0, 31, 7})};
         m.load_string_matrix(records, 1);
       },
       "4 1 5 0 31 7 \n"},
      {"strings of the class longer than N, in file order",
       [](hmm& m) {
         // The class-2 string and the one of length 2, which is not longer than N, drop out; the
         // other three keep their order.
         const sequence records[] = {make_record(1, {1, 2, 3}), make_record(2, {4, 5, 6, 7}),
                                     make_record(1, {0, 1}), make_record(1, {31, 30, 29, 28, 27}),
                                     make_record(1, {9, 9, 9})};
         m.load_string_matrix(records, 5);
       },
       "3 1 1 2 3 \n5 1 31 30 29 28 27 \n3 1 9 9 9 \n"},
      {"no string selected",
       [](hmm& m) {
         const sequence records[] = {make_record(2, {1, 2, 3}), make_record(1, {1, 2})};
         m.load_string_matrix(records, 2);
       },
       ""},
      {"the one-string store",
       [](hmm& m) {
         m.one_string_init();
         m.copy_string_in(make_record(1, {0, 31, 5}));
       },
       "3 1 0 31 5 \n"},
      {"appended copies",
       [](hmm& m) {
         // These two records only give the store its size and do not appear in the listing.
         // append_string then adds as many copies as its last argument says, here two.
         const sequence records[] = {make_record(1, {1, 2, 3}), make_record(1, {4, 5, 6})};
         m.allo_one_class_string_matrix(records, 2);
         m.append_string(make_record(1, {7, 8, 9}), 2);
       },
       "3 1 7 8 9 \n3 1 7 8 9 \n"},
  };
  for (const store_case& c : cases) {
    SCOPED_TRACE(c.what);
    hmm model(2, 32, 9373, 1);
    c.fill(model);
    file_dir dir;
    const std::string path = dir.path("strings.txt");
    std::FILE* file = std::fopen(path.c_str(), "wt");
    ASSERT_NE(file, nullptr);
    model.dump_string(file);
    std::fclose(file);
    EXPECT_EQ(read_file(path), c.listing);
  }
}

// A model taken to one stage of its life and destroyed there; the
// sanitizer build catches a leak or a second release.
TEST(ModelFileTest, ModelIsReleasedAtEveryStage) {
  file_dir dir;
  const std::string path = dir.with_text("model.txt", kExampleRecord);
  // Class 1 has lengths 5, 4 and 2, and class 2 has one string of 8. With 2 states the string of
  // length 2 is too short to be stored, so a model of class 1 holds two strings.
  const sequence records[] = {make_record(1, {0, 1, 2, 1, 0}), make_record(1, {2, 2, 1, 0}),
                              make_record(2, {0, 0, 0, 0, 0, 0, 0, 0}), make_record(1, {1, 2})};
  struct stage_case {
    const char* what;
    // Each stage keeps its model local to the function, so the model is destroyed when run
    // returns, before the next stage begins.
    std::function<void()> run;
  };
  const stage_case cases[] = {
      {"constructed only",
       [] {
         hmm model(3, 4, 9373, 1);
         // Nothing of the store or the work matrices exists yet.
         EXPECT_EQ(model.strings.data(), nullptr);
         EXPECT_EQ(model.string_len, nullptr);
         EXPECT_EQ(model.alpha.data(), nullptr);
         EXPECT_EQ(model.a_numer_sum_recur, nullptr);
         EXPECT_EQ(model.b_number_save_next.data(), nullptr);
       }},
      {"read from a file",
       [&] {
         auto model = read_from(path, 1);
         ASSERT_NE(model, nullptr);
         EXPECT_TRUE(
             same_values(fixtures::parameters(*model), fixtures::parameters(*example_model())));
       }},
      {"read from a file, then trained",
       [&] {
         auto model = read_from(path, -1);
         ASSERT_NE(model, nullptr);
         // The order is fixed: the store first, then the work matrices, then training. The stages
         // below keep to it as well.
         model->load_string_matrix(records, 4);
         model->alloc_training_matrices();
         model->batch_train(1e-3);
         // Training changes the values, so only the shape of the record is checked: 1 + 3 * 2
         // lines.
         EXPECT_EQ(split_lines(dump_text(*model)).size(), 7u);
       }},
      {"with a store",
       [&] {
         hmm model(2, 3, 9373, 1);
         model.load_string_matrix(records, 4);
         EXPECT_EQ(model.string_num, 2);
         // The numbers agree with room for twice the three class-1 records, the one too short to
         // be stored included, and with a max_len one above the longest record of any class, 8 +
         // 1.
         EXPECT_EQ(model.string_capacity, 6);
         EXPECT_EQ(model.max_len, 9);
       }},
      {"with an empty store and work matrices",
       [&] {
         // No record has class 3, so the work matrices are made for a store of no strings, and the
         // release must cope with that too.
         hmm model(2, 3, 9373, 3);
         model.load_string_matrix(records, 4);
         model.alloc_training_matrices();
         EXPECT_EQ(model.string_num, 0);
         EXPECT_EQ(model.string_capacity, 0);
       }},
      {"with a store and work matrices",
       [&] {
         hmm model(2, 3, 9373, 1);
         model.load_string_matrix(records, 4);
         model.alloc_training_matrices();
         EXPECT_EQ(model.max_len, 9);
       }},
      {"trained",
       [&] {
         hmm model(2, 3, 9373, 1);
         const std::vector<double> initial = fixtures::parameters(model);
         model.load_string_matrix(records, 4);
         model.alloc_training_matrices();
         model.batch_train(1e-3);
         EXPECT_NE(fixtures::parameters(model), initial);
       }},
      {"one-string store",
       [] {
         hmm model(2, 3, 9373, 1);
         model.one_string_init();
         model.copy_string_in(make_record(1, {0, 1, 2}));
         // This store is made before any string is known, so max_len is a fixed size and does not
         // follow the string of length 3.
         EXPECT_EQ(model.max_len, 400);
       }},
      {"store sized for a class, with appended strings",
       [&] {
         hmm model(2, 3, 9373, 1);
         model.allo_one_class_string_matrix(records, 4);
         model.append_string(records[0], 1);
         model.alloc_training_matrices();
         EXPECT_EQ(model.string_num, 1);
         // Here the capacity is the number of class-1 records, three, while string_num counts just
         // the one appended copy.
         EXPECT_EQ(model.string_capacity, 3);
       }},
  };
  for (const stage_case& c : cases) {
    SCOPED_TRACE(c.what);
    c.run();
  }
}

TEST(ModelFileTest, RunWritesOneRecordPerClass) {
  temp_dir dir;
  const std::string sequences = dir.file("train.seq");
  const std::string models = dir.file("models.txt");
  // A line is the length, the class and the symbols. The five sequences belong to classes 1, 2 and
  // 3, so three records are expected, not five.
  write_file(sequences, "4 1 0 1 2 1\n5 2 2 2 1 0 0\n3 3 0 1 2\n4 2 1 1 1 1\n6 3 2 1 0 0 1 2\n");
  // The threshold of 1e30 is so large that training stops before its first pass, which makes the
  // output predictable to the byte.
  const run_result run = run_trelm_process({"-s", "2", "-n", "3", "-e", "1e30", sequences, models});
  ASSERT_EQ(run.status, 0) << run.err;
  const std::string text = read_file(models);
  const std::vector<std::string> lines = split_lines(text);
  ASSERT_EQ(lines.size(), 3u * 7u);
  for (int r = 0; r < 3; ++r) {
    SCOPED_TRACE(r);
    EXPECT_EQ(lines[static_cast<std::size_t>(7 * r)],
              "Model_ID: " + std::to_string(r + 1) + " States: 2 Symbols: 3");
    for (int l = 1; l < 7; ++l)
      EXPECT_EQ(lines[static_cast<std::size_t>(7 * r + l)], lines[static_cast<std::size_t>(l)]);
  }
  // No training pass runs below the threshold, so each record is the
  // initial model of the default seed.
  EXPECT_EQ(text, kExampleRecord + replace_all(kExampleRecord, "Model_ID: 1", "Model_ID: 2") +
                      replace_all(kExampleRecord, "Model_ID: 1", "Model_ID: 3"));
}

}  // namespace
