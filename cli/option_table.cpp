#include "option_table.h"

#include <getopt.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fatal.h"
#include "option_values.h"
#include "training_options.h"

option_spec option_entry(int code, char letter, const char* name, option_value value,
                         const char* refusal, const char* help) {
  option_spec spec;
  spec.code = code;
  spec.letter = letter;
  spec.name = name;
  spec.value = value;
  spec.refusal = refusal;
  spec.help = help;
  return spec;
}

std::string option_label(const option_spec& spec) {
  return spec.name != nullptr ? std::string(spec.name) : std::string(1, spec.letter);
}

bool option_accepts(const option_spec& spec, double value) {
  switch (spec.value) {
    case option_value::whole_int:
      if (value != std::floor(value)) return false;
      break;
    case option_value::finite_number:
      if (!std::isfinite(value)) return false;
      break;
    default:
      break;
  }
  return value >= spec.least && value <= spec.most;
}

value_read read_option_value(const option_spec& spec, const char* text, option_reading& reading) {
  reading.text = text;
  switch (spec.value) {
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
      if (!parse_whole_int(text, value)) return value_read::unreadable;
      reading.whole = value;
      return option_accepts(spec, value) ? value_read::taken : value_read::out_of_range;
    }
    case option_value::finite_number:
      if (!parse_finite_number(text, reading.number)) return value_read::unreadable;
      return option_accepts(spec, reading.number) ? value_read::taken : value_read::out_of_range;
  }
  return value_read::unreadable;
}

const option_spec* find_option(std::span<const option_spec> table, const char* name) {
  for (const option_spec& spec : table) {
    if (spec.name != nullptr && std::strcmp(spec.name, name) == 0) return &spec;
    if (spec.letter != 0 && name[0] == spec.letter && name[1] == '\0') return &spec;
  }
  return nullptr;
}

void write_option_lines(std::FILE* out, std::span<const option_spec> table) {
  for (const option_spec& spec : table) {
    if (spec.help == nullptr) continue;
    const std::string shown = spec.shown ? spec.shown() : std::string();
    std::fprintf(out, spec.help, shown.c_str());
  }
}

namespace {

// getopt_long's short option string ("+" first: the operands stay where
// they are, and everything from the first one on is an operand) and long
// options, from the table.
std::string short_options(std::span<const option_spec> table) {
  std::string letters = "+";
  for (const option_spec& spec : table) {
    if (spec.letter == 0) continue;
    letters += spec.letter;
    if (spec.value != option_value::none) letters += ':';
  }
  return letters;
}

std::vector<option> long_options(std::span<const option_spec> table) {
  std::vector<option> options;
  for (const option_spec& spec : table) {
    if (spec.name == nullptr) continue;
    options.push_back({spec.name,
                       spec.value == option_value::none ? no_argument : required_argument, nullptr,
                       spec.code});
  }
  options.push_back({nullptr, 0, nullptr, 0});
  return options;
}

// The entry of what getopt_long returned: a short option's letter, or a
// long option's code.
const option_spec* entry_of(std::span<const option_spec> table, int code) {
  for (const option_spec& spec : table) {
    if (spec.code == code || (spec.letter != 0 && spec.letter == code)) return &spec;
  }
  return nullptr;
}

}  // namespace

void parse_options(int argc, char** argv, std::span<const option_spec> table, const char* program,
                   const std::function<void(std::FILE*)>& write_usage,
                   const std::function<bool(const option_spec&, const option_reading&)>& apply,
                   const std::function<void()>& usage) {
  const std::string letters = short_options(table);
  const std::vector<option> longs = long_options(table);
  int code = 0;
  while ((code = getopt_long(argc, argv, letters.c_str(), longs.data(), nullptr)) != -1) {
    const option_spec* spec = entry_of(table, code);
    if (spec == nullptr) usage();
    if (spec->code == kOptionHelp) {
      write_usage(stdout);
      std::fflush(stdout);
      fatal_exit(std::ferror(stdout) != 0 ? 1 : 0);
    }
    if (spec->code == kOptionVersion) print_version(program);
    option_reading reading;
    const value_read read = read_option_value(*spec, optarg, reading);
    const bool applied = read != value_read::unreadable && apply(*spec, reading);
    if (read != value_read::taken || !applied) {
      write_value_refusal(spec->refusal, option_label(*spec).c_str(), optarg);
      usage();
    }
  }
}

int parse_separate_options(int argc, char** argv, std::span<const option_spec> table,
                           const char* program, const std::function<void(std::FILE*)>& write_usage,
                           const std::function<bool(const option_spec&, const char*)>& apply,
                           const std::function<void(const std::string&)>& refuse) {
  int arg = 1;
  for (; arg < argc; ++arg) {
    const std::string word = argv[arg];
    if (word == "--") return arg + 1;
    if (word.size() < 2 || word[0] != '-') break;
    const option_spec* spec =
        word[1] == '-' ? find_option(table, word.c_str() + 2)
                       : (word.size() == 2 ? find_option(table, word.c_str() + 1) : nullptr);
    // A long name is for the long options alone, a letter for the short.
    if (spec != nullptr && word[1] == '-' && (spec->name == nullptr || word.size() == 3)) {
      spec = nullptr;
    }
    if (spec == nullptr) refuse("unknown option " + word);
    if (spec->code == kOptionHelp) {
      write_usage(stdout);
      std::fflush(stdout);
      fatal_exit(std::ferror(stdout) != 0 ? 1 : 0);
    }
    if (spec->code == kOptionVersion) print_version(program);
    if (spec->value == option_value::none) {
      if (!apply(*spec, nullptr)) refuse("unknown option " + word);
      continue;
    }
    if (arg + 1 >= argc) refuse("option " + word + " needs a value");
    const char* value = argv[++arg];
    if (!apply(*spec, value)) refuse("bad value '" + std::string(value) + "' for option " + word);
  }
  return arg;
}
