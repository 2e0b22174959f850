// A program's options, each described once: its names, how its value is
// read and in what range, what a refused value is called and its lines in
// the usage text. The parser, the usage's option lines, the checks of the
// values and their refusals, and the Python module's keyword checks are
// all driven from a program's table.
#pragma once

#include <cstdio>
#include <functional>
#include <limits>
#include <span>
#include <string>

// How an option's value is read.
enum class option_value {
  none,           // a flag
  lenient_int,    // atoi's reading, saturated to the int range
  lenient_float,  // atof's reading, then single precision
  whole_int,      // the whole text one decimal int within [least, most]
  finite_number,  // the whole text one finite number within [least, most]
  text,           // any text (a name, a list, a file): the program reads it
};

// The codes of the long options that have no letter start here.
inline constexpr int kFirstLongOption = 0x200;
// The codes of the help and version options, which every program's parser
// answers itself.
inline constexpr int kOptionHelp = 0x1fe;
inline constexpr int kOptionVersion = 0x1ff;

struct option_description {
  int code = 0;                // handed to the program: the letter, or a long option's code
  char letter = 0;             // the short form, 0 for none
  const char* name = nullptr;  // the long form without its dashes, null for none
  option_value value = option_value::none;
  const char* refusal = nullptr;  // what a refused value is ("bad number of passes")
  double least = -std::numeric_limits<double>::infinity();
  double most = std::numeric_limits<double>::infinity();
  // The option's lines in the usage text: a printf format with one %s for
  // shown()'s text (the value as it stands). Null: written by another
  // option's lines.
  const char* help = nullptr;
  std::function<std::string()> shown = nullptr;
};

// An entry with these fields; the range is unbounded and no value shown.
option_description option_entry(int code, char letter, const char* name,
                                option_value value = option_value::none,
                                const char* refusal = nullptr, const char* help = nullptr);

// A value as the parser read it: the text, and for the numeric kinds the
// number.
struct option_reading {
  const char* text = nullptr;
  long long whole = 0;
  double number = 0;
};

// The option's name for a refusal: its long name, or its letter.
std::string option_label(const option_description& entry);

// How a value was read: taken; a number outside the option's range (read
// into the reading all the same); or not a value of its kind.
enum class value_read { taken, out_of_range, unreadable };

// Reads `text` as `entry` says into `reading`.
value_read read_option_value(const option_description& entry, const char* text,
                             option_reading& reading);

// Whether a number given some other way (a Python keyword) is a value the
// option takes: whole for whole_int, finite for finite_number, within the
// range.
bool option_accepts(const option_description& entry, double value);

// The entry whose long name is `name` (or, for one letter, whose letter it
// is); null when there is none.
const option_description* find_option(std::span<const option_description> table, const char* name);

// Writes the usage lines of every option of `table`, in table order.
void write_option_lines(std::FILE* out, std::span<const option_description> table);

// Parses the options of `argv` with getopt_long against `table`, the
// program's operands left from optind on: the leading options only, never
// reordered, letters groupable. A value is read as its entry says, and
// `apply` takes each option in command-line order; when a value is refused
// (by its reading or by `apply` returning false) the refusal
// "<refusal> for -<o>: "<value>"" is written and `usage` called. A number
// outside its range is applied before it is refused, so that the usage
// text shows it as the option's value. An
// unknown option or a missing value gets getopt's diagnostic, then `usage`.
// Help writes `write_usage` to the standard output and exits 0; version
// writes "<program> <version>" and exits 0.
void parse_options(
    int argc, char** argv, std::span<const option_description> table, const char* program,
    const std::function<void(std::FILE*)>& write_usage,
    const std::function<bool(const option_description&, const option_reading&)>& apply,
    const std::function<void()>& usage);

// The other reading of a command line, trelm-gen's: every option a word of
// its own ("-c", never grouped) and its value the next word, the options
// ending at "--" or the first word that is not one. Help and version as
// above. An unknown option, a missing value or a value that `apply`
// refuses calls `refuse` with "unknown option <o>", "option <o> needs a
// value" or "bad value '<v>' for option <o>". Returns the index of the
// first operand.
int parse_separate_options(int argc, char** argv, std::span<const option_description> table,
                           const char* program, const std::function<void(std::FILE*)>& write_usage,
                           const std::function<bool(const option_description&, const char*)>& apply,
                           const std::function<void(const std::string&)>& refuse);
