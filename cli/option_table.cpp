/*
 * Reads a command line against a table of option_description entries and writes that table's usage
 * lines. parse_options builds getopt_long's two inputs from the table, maps a returned code back
 * to its entry, has read_option_value convert the text, and passes the result to the caller's
 * `apply`. parse_separate_options walks argv itself and hands `apply` the raw text instead. Both
 * answer help and version on their own, and both count on the error callback (`usage` or `refuse`)
 * not returning.
 */
#include "option_table.h"

#include <getopt.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fatal.h"
#include "option_values.h"
#include "training_options.h"

// name, refusal and help are kept as pointers, so the strings must outlive the entry; literals do.
option_description option_entry(int code, char letter, const char* name, option_value value,
                                const char* refusal, const char* help) {
  option_description entry;
  entry.code = code;
  entry.letter = letter;
  entry.name = name;
  entry.value = value;
  entry.refusal = refusal;
  entry.help = help;
  return entry;
}

std::string option_label(const option_description& entry) {
  return entry.name != nullptr ? std::string(entry.name) : std::string(1, entry.letter);
}

// Both ends of the range are included. A NaN is refused for whole_int too, since it is unequal to
// its own floor; 2.5 fails there because its floor is 2.
bool option_accepts(const option_description& entry, double value) {
  switch (entry.value) {
    case option_value::whole_int:
      if (value != std::floor(value)) return false;
      break;
    case option_value::finite_number:
      if (!std::isfinite(value)) return false;
      break;
    default:
      break;
  }
  return value >= entry.least && value <= entry.most;
}

value_read read_option_value(const option_description& entry, const char* text,
                             option_reading& reading) {
  reading.text = text;
  switch (entry.value) {
    case option_value::none:
    case option_value::text:
      return value_read::taken;
    case option_value::lenient_int:
      reading.whole = option_int(text);
      return value_read::taken;
    case option_value::lenient_float:
      reading.number = to_single(std::atof(text));
      return value_read::taken;
    case option_value::whole_int: {
      int value = 0;
      // A number too big for an int, such as 3000000000, is unreadable rather than out of range,
      // so parse_options refuses it without applying it.
      if (!parse_whole_int(text, value)) return value_read::unreadable;
      reading.whole = value;
      return option_accepts(entry, value) ? value_read::taken : value_read::out_of_range;
    }
    case option_value::finite_number:
      if (!parse_finite_number(text, reading.number)) return value_read::unreadable;
      return option_accepts(entry, reading.number) ? value_read::taken : value_read::out_of_range;
  }
  return value_read::unreadable;
}

const option_description* find_option(std::span<const option_description> table, const char* name) {
  for (const option_description& entry : table) {
    if (entry.name != nullptr && std::strcmp(entry.name, name) == 0) return &entry;
    // The test for a zero letter keeps an empty name from matching a long-only entry, and name[1]
    // is read only once name[0] is known to be a letter.
    if (entry.letter != 0 && name[0] == entry.letter && name[1] == '\0') return &entry;
  }
  return nullptr;
}

void write_option_lines(std::FILE* out, std::span<const option_description> table) {
  for (const option_description& entry : table) {
    if (entry.help == nullptr) continue;
    const std::string shown = entry.shown ? entry.shown() : std::string();
    // The help text is the format itself: one without a %s ignores the extra argument, and a
    // literal percent sign must be doubled.
    std::fprintf(out, entry.help, shown.c_str());
  }
}

namespace {

// getopt_long's short option string ("+" first: the operands stay where
// they are, and everything from the first one on is an operand) and long
// options, from the table.
std::string short_options(std::span<const option_description> table) {
  std::string letters = "+";
  for (const option_description& entry : table) {
    if (entry.letter == 0) continue;
    letters += entry.letter;
    // The colon tells getopt_long that a value must follow; an -s with a value and a flag -v give
    // "+s:v".
    if (entry.value != option_value::none) letters += ':';
  }
  return letters;
}

std::vector<option> long_options(std::span<const option_description> table) {
  std::vector<option> options;
  for (const option_description& entry : table) {
    if (entry.name == nullptr) continue;
    options.push_back({entry.name,
                       entry.value == option_value::none ? no_argument : required_argument, nullptr,
                       entry.code});
  }
  // getopt_long stops at an all-zero entry; without one it would read past the vector's end.
  options.push_back({nullptr, 0, nullptr, 0});
  return options;
}

// The entry of what getopt_long returned: a short option's letter, or a
// long option's code.
const option_description* entry_of(std::span<const option_description> table, int code) {
  // getopt_long returns '?' for an unknown option or a missing value; that matches no entry unless
  // the table uses it, and the null result leads to usage.
  for (const option_description& entry : table) {
    if (entry.code == code || (entry.letter != 0 && entry.letter == code)) return &entry;
  }
  return nullptr;
}

}  // namespace

void parse_options(
    int argc, char** argv, std::span<const option_description> table, const char* program,
    const std::function<void(std::FILE*)>& write_usage,
    const std::function<bool(const option_description&, const option_reading&)>& apply,
    const std::function<void()>& usage) {
  const std::string letters = short_options(table);
  const std::vector<option> longs = long_options(table);
  int code = 0;
  while ((code = getopt_long(argc, argv, letters.c_str(), longs.data(), nullptr)) != -1) {
    const option_description* entry = entry_of(table, code);
    if (entry == nullptr) usage();
    if (entry->code == kOptionHelp) {
      write_usage(stdout);
      std::fflush(stdout);
      // The flush comes first so that a failed write of buffered text is seen by ferror and turns
      // the status into 1.
      fatal_exit(std::ferror(stdout) != 0 ? 1 : 0);
    }
    if (entry->code == kOptionVersion) print_version(program);
    option_reading reading;
    const value_read read = read_option_value(*entry, optarg, reading);
    const bool applied = read != value_read::unreadable && apply(*entry, reading);
    if (read != value_read::taken || !applied) {
      write_value_refusal(entry->refusal, option_label(*entry).c_str(), optarg);
      usage();
    }
  }
}

int parse_separate_options(int argc, char** argv, std::span<const option_description> table,
                           const char* program, const std::function<void(std::FILE*)>& write_usage,
                           const std::function<bool(const option_description&, const char*)>& apply,
                           const std::function<void(const std::string&)>& refuse) {
  int arg = 1;
  for (; arg < argc; ++arg) {
    const std::string word = argv[arg];
    // `--` itself is skipped, while a lone `-` or a word without a dash ends the loop as the first
    // operand.
    if (word == "--") return arg + 1;
    if (word.size() < 2 || word[0] != '-') break;
    const option_description* entry =
        word[1] == '-' ? find_option(table, word.c_str() + 2)
                       : (word.size() == 2 ? find_option(table, word.c_str() + 1) : nullptr);
    // A long name is for the long options alone, a letter for the short.
    if (entry != nullptr && word[1] == '-' && (entry->name == nullptr || word.size() == 3)) {
      entry = nullptr;
    }
    if (entry == nullptr) refuse("unknown option " + word);
    if (entry->code == kOptionHelp) {
      write_usage(stdout);
      std::fflush(stdout);
      fatal_exit(std::ferror(stdout) != 0 ? 1 : 0);
    }
    if (entry->code == kOptionVersion) print_version(program);
    if (entry->value == option_value::none) {
      if (!apply(*entry, nullptr)) refuse("unknown option " + word);
      continue;
    }
    if (arg + 1 >= argc) refuse("option " + word + " needs a value");
    // The next word is the value whatever it looks like, so `-c -5` reads -5 and `-c --` takes the
    // dashes.
    const char* value = argv[++arg];
    if (!apply(*entry, value)) refuse("bad value '" + std::string(value) + "' for option " + word);
  }
  // Equals argc when no operand is left.
  return arg;
}
