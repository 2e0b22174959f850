// Every program's option table, and the parser and checks driven by it:
// the tables name each option once, a value is read as its entry says, a
// refusal names the option, and the Python keywords are checked by the
// same entries.
#include "option_table.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <set>
#include <string>
#include <vector>

#include "align_options.h"
#include "cmdline.h"
#include "score_options.h"
#include "select_options.h"
#include "training_options.h"

namespace {

// The table is held by reference, so copying a named_table copies no options, and it is usable
// only while the table it was bound to lives.
struct named_table {
  const char* program;
  const std::vector<option_description>& table;
};

// A program listed here has its table put through the checks of EveryProgramNamesEachOptionOnce.
std::vector<named_table> every_table() {
  return {{"trelm", trelm_option_table()},
          {"trelm-score", score_option_table()},
          {"trelm-select", select_option_table()},
          {"trelm-align", align_option_table()}};
}

// A code, a letter or a long name given twice would route one option to
// another's case; an option that can be refused needs its refusal's text.
TEST(OptionTable, EveryProgramNamesEachOptionOnce) {
  for (const named_table& t : every_table()) {
    SCOPED_TRACE(t.program);
    // The sets start afresh for each program: two programs may share a letter or a name, one
    // program may not use it twice.
    std::set<int> codes;
    std::set<char> letters;
    std::set<std::string> names;
    bool help = false, version = false;
    for (const option_description& entry : t.table) {
      SCOPED_TRACE(option_label(entry));
      EXPECT_TRUE(codes.insert(entry.code).second);
      // A letter of 0 means the option has none, so it is kept out of the set; otherwise a second
      // option with only a long name would count as a duplicate.
      EXPECT_TRUE(entry.letter == 0 || letters.insert(entry.letter).second);
      EXPECT_TRUE(entry.name == nullptr || names.insert(entry.name).second);
      EXPECT_TRUE(entry.letter != 0 || entry.name != nullptr);
      // An option with a letter carries that letter as its code; help alone may have a letter and
      // a code of its own.
      EXPECT_TRUE(entry.letter == 0 || entry.code == kOptionHelp || entry.code == entry.letter);
      // These two kinds can fail on the text alone. The lenient kinds take even "abc" as 0, so
      // they need no refusal text.
      const bool refusable =
          entry.value == option_value::whole_int || entry.value == option_value::finite_number;
      EXPECT_TRUE(!refusable || entry.refusal != nullptr);
      EXPECT_TRUE(entry.help == nullptr || std::string(entry.help).back() == '\n');
      help = help || entry.code == kOptionHelp;
      version = version || entry.code == kOptionVersion;
    }
    EXPECT_TRUE(help);
    EXPECT_TRUE(version);
  }
}

// The readings of every kind, at and beyond their edges.
TEST(OptionTable, ValuesAreReadAsTheirEntriesSay) {
  option_description passes = training_option("max-passes");
  option_description gain = training_option("min-gain");
  // Only the kind is set here, so the reading of the lenient entries rests on the defaults of the
  // other fields.
  option_description lenient;
  lenient.value = option_value::lenient_int;
  option_description single;
  single.value = option_value::lenient_float;
  // An out-of-range number still delivers its value, while the 0 beside an unreadable text is
  // never compared. 2147483648 is one past the largest int and so unreadable for max-passes,
  // whereas the lenient kind clamps 99999999999 to 2147483647. The single-precision kind rounds
  // 0.01 to the nearest float, and 1e39, beyond the float range, becomes infinity.
  const struct {
    const option_description* entry;
    const char* text;
    value_read read;
    double value;
  } cases[] = {
      {&passes, "0", value_read::taken, 0},
      {&passes, "2147483647", value_read::taken, 2147483647.0},
      {&passes, "-1", value_read::out_of_range, -1},
      {&passes, "3x", value_read::unreadable, 0},
      {&passes, " 3", value_read::unreadable, 0},
      {&passes, "2147483648", value_read::unreadable, 0},
      {&gain, "-0.5", value_read::taken, -0.5},
      {&gain, "inf", value_read::unreadable, 0},
      {&gain, "1e999", value_read::unreadable, 0},
      {&lenient, "8x", value_read::taken, 8},
      {&lenient, "abc", value_read::taken, 0},
      {&lenient, "99999999999", value_read::taken, 2147483647.0},
      {&single, "0.01", value_read::taken, static_cast<double>(0.01f)},
      {&single, "1e39", value_read::taken, HUGE_VAL},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    option_reading reading;
    EXPECT_EQ(read_option_value(*c.entry, c.text, reading), c.read);
    if (c.read == value_read::unreadable) continue;
    // The kind of the entry decides which field of the reading holds the result: number for the
    // floating kinds, whole for the integer ones.
    const double value = c.entry->value == option_value::lenient_float ||
                                 c.entry->value == option_value::finite_number
                             ? reading.number
                             : static_cast<double>(reading.whole);
    EXPECT_EQ(value, c.value);
  }
}

// The Python keywords go through the same entries as the options.
TEST(OptionTable, KeywordValuesAreCheckedByTheEntries) {
  const option_description& passes = training_option("max-passes");
  EXPECT_TRUE(option_accepts(passes, 0));
  EXPECT_FALSE(option_accepts(passes, -1));
  // 2.5 lies within the range but is no whole number, which a keyword can pass as easily as an
  // integer.
  EXPECT_FALSE(option_accepts(passes, 2.5));
  const option_description& gain = training_option("min-gain");
  EXPECT_TRUE(option_accepts(gain, -1e300));
  EXPECT_FALSE(option_accepts(gain, INFINITY));
  // NaN compares false with every bound, so a test for being below the least value would not catch
  // it.
  EXPECT_FALSE(option_accepts(gain, NAN));
  EXPECT_STREQ(training_option("init").refusal, "bad initialisation");
  EXPECT_EQ(threshold_refusal(0.0), nullptr);
  EXPECT_STREQ(threshold_refusal(NAN), "threshold must be a number");
  EXPECT_STREQ(threshold_refusal(-1e-30), "threshold must not be negative");
  // With the second argument true, zero is refused as well, under the same text as a negative
  // value.
  EXPECT_STREQ(threshold_refusal(0.0, true), "threshold must not be negative");
}

// The parser on a small table: grouped letters, values in the same word or
// the next, long options, and the refusal of a value with the option's
// name before the usage.
TEST(OptionTable, ParserAppliesInOrderAndRefusesByName) {
  option_description flag;
  flag.code = 'v';
  flag.letter = 'v';
  option_description count;
  count.code = 'k';
  count.letter = 'k';
  count.value = option_value::whole_int;
  // With 2 as the least value, "1" reads well as an integer and is refused for its range alone.
  count.least = 2;
  count.refusal = "bad count";
  option_description word;
  word.code = kFirstLongOption;
  word.name = "word";
  word.value = option_value::text;
  word.refusal = "bad word";
  const std::vector<option_description> table = {flag, count, word};
  std::vector<std::string> seen;
  // The words are taken by value because argv needs writable characters. The program name goes in
  // before any pointer is taken, since inserting later would move the strings.
  const auto parse = [&](std::vector<std::string> words) {
    std::vector<char*> argv;
    words.insert(words.begin(), "program");
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    // Zero makes glibc's getopt start over, dropping any position it kept inside a word when an
    // earlier parse ended in a throw.
    optind = 0;
    seen.clear();
    parse_options(
        static_cast<int>(words.size()), argv.data(), table, "program", [](std::FILE*) {},
        [&](const option_description& entry, const option_reading& value) {
          seen.push_back(option_label(entry) + "=" + (value.text != nullptr ? value.text : ""));
          // Only the word "no" is refused. The code is tested first, so the null text of a flag
          // never reaches std::string.
          return entry.code != kFirstLongOption || std::string(value.text) != "no";
        },
        [] { throw 1; });
    return optind;
  };
  // Counting the program name as 0, "a" is word 6. Parsing stops at this first operand, so the
  // "-v" after it is not seen.
  EXPECT_EQ(parse({"-vvk3", "--word", "w", "-k", "4", "a", "-v"}), 6);
  EXPECT_EQ(seen, (std::vector<std::string>{"v=", "v=", "k=3", "word=w", "k=4"}));
  testing::internal::CaptureStderr();
  EXPECT_THROW(parse({"-k", "1"}), int);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "bad count for -k: \"1\"\n");
  // A number out of range is applied before its refusal, so the usage shows it.
  EXPECT_EQ(seen, std::vector<std::string>{"k=1"});
  testing::internal::CaptureStderr();
  // The value is readable text here; the refusal comes from the callback returning false.
  EXPECT_THROW(parse({"--word=no"}), int);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "bad word for --word: \"no\"\n");
  testing::internal::CaptureStderr();
  EXPECT_THROW(parse({"-x"}), int);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("invalid option"), std::string::npos);
}

TEST(OptionTable, UsageLinesShowTheValuesAsTheyStand) {
  training_settings shown;
  // The table is built once and written twice, so its entries must follow later changes to
  // `shown`, which has to outlive them. The version option adds no line to the expected text.
  const std::vector<option_description> table = {max_passes_option(shown), min_gain_option(shown),
                                                 version_option()};
  const auto lines = [&] {
    char* text = nullptr;
    std::size_t size = 0;
    std::FILE* out = open_memstream(&text, &size);
    write_option_lines(out, table);
    // Closing the stream brings `text` and `size` up to date, so it must come before they are
    // read; the buffer is then the caller's to free.
    std::fclose(out);
    std::string result(text, size);
    std::free(text);
    return result;
  };
  EXPECT_EQ(lines(),
            "\t--max-passes [10000] : stop training a model after that many passes\n"
            "\t--min-gain [none] : stop training if log-likelihood per symbol gains less\n");
  shown.max_passes = 3;
  shown.min_gain = 0.25;
  EXPECT_EQ(lines(),
            "\t--max-passes [3] : stop training a model after that many passes\n"
            "\t--min-gain [0.25] : stop training if log-likelihood per symbol gains less\n");
}

}  // namespace
