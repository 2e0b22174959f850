// trelm-gen: writes a seeded example training-sequence file, sampled from
// one known left-to-right model per class.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <new>
#include <random>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "fatal.h"
#include "memory_ceiling.h"
#include "model_output.h"
#include "model_reader.h"
#include "model_sampler.h"
#include "option_table.h"
#include "sequence_sampler.h"
#include "training_options.h"

namespace {

// The longest line of the file: 400 symbols of up to 5 digits, the length
// and a label of up to 5 digits, the blanks and the newline.
constexpr std::size_t kLongestLine = 400 * 6 + 16;

// trelm-gen's options in the order of the usage text; their defaults are
// corpus_options'.
enum gen_option_code : int { kFrom = kFirstLongOption, kToEnd };

const std::vector<option_description>& gen_options() {
  static const corpus_options d;
  const auto number = [](char letter, const char* help, std::function<std::string()> shown) {
    option_description entry;
    entry.code = letter;
    entry.letter = letter;
    entry.value = option_value::text;
    entry.help = help;
    entry.shown = std::move(shown);
    return entry;
  };
  const auto of = [](auto value) { return [value] { return std::to_string(value); }; };
  option_description from;
  from.code = kFrom;
  from.name = "from";
  from.value = option_value::text;
  option_description to_end;
  to_end.code = kToEnd;
  to_end.name = "to-end";
  static const std::vector<option_description> table = {
      number('c', "  -c classes  number of classes, labelled 1..classes (default %s)\n",
             of(d.classes)),
      number('k', "  -k number   fewest strings per class (default %s)\n", of(d.min_strings)),
      number('K', "  -K number   most strings per class (default %s)\n", of(d.max_strings)),
      number('l', "  -l length   shortest string (default %s)\n", of(d.min_length)),
      number('L', "  -L length   longest string, at most 400 (default %s)\n", of(d.max_length)),
      number('s', "  -s states   states of each generating model (default %s)\n", of(d.state_num)),
      number('n', "  -n symbols  symbols 0..n-1, n at most 32768 (default %s)\n", of(d.symbol_num)),
      number('S',
             "  -S seed     seed of the generating models, an unsigned 64-bit integer\n"
             "              (default %s)\n",
             of(d.seed)),
      number('d',
             "  -d draw     which set of strings to draw from those models, an unsigned\n"
             "              64-bit integer (default %s); another draw with the same\n"
             "              other options is a fresh set from the same models\n",
             of(d.draw)),
      help_option("  -h, --help  this text; --version: the program's version\n"),
      version_option(),
      from,
      to_end,
  };
  return table;
}

void usage(std::FILE* stream) {
  std::fputs(
      "Usage: trelm-gen [options] output_file\n"
      "Writes labelled strings sampled from one random left-to-right model per\n"
      "class, in the training-sequence file format, to output_file, or to the\n"
      "standard output when output_file is -.\n",
      stream);
  write_option_lines(stream, gen_options());
  std::fputs(
      "The counts and lengths are drawn uniformly in their ranges; the same\n"
      "options always give the same file.\n"
      "\n"
      "       trelm-gen --from model_file [-k] [-K] [-l -L | --to-end] [-d] output_file\n"
      "Draws -k..-K strings from each record of a trained model file instead,\n"
      "labelled by its Model_ID; with --to-end each string ends when its path\n"
      "takes the last state's forward arc (at most 400 symbols).\n",
      stream);
}

[[noreturn]] void bad_usage(const std::string& message) {
  std::fprintf(stderr, "trelm-gen: %s\n", message.c_str());
  usage(stderr);
  std::exit(1);
}

// The whole text must be one decimal number in range.
template <class Number>
bool parse_number(const char* text, Number& value) {
  const char* end = text + std::strlen(text);
  const auto [ptr, error] = std::from_chars(text, end, value);
  return error == std::errc() && ptr == end && ptr != text;
}

// What trelm-gen's command line asks for.
struct gen_command {
  corpus_options options;
  const char* from = nullptr;  // --from: draw from this model file's records
  bool to_end = false;
  std::string model_options;  // the last option that --from replaces, as given
  bool lengths = false;       // -l or -L given
};

// Sets the option of `entry` to `value`; false when the value is not a
// number of the option's type.
bool apply(const option_description& entry, const char* value, gen_command& command) {
  corpus_options& options = command.options;
  if (std::strchr("csnS", entry.letter) != nullptr && entry.letter != 0) {
    command.model_options = std::string("-") + entry.letter;
  }
  if (entry.letter == 'l' || entry.letter == 'L') command.lengths = true;
  switch (entry.code) {
    case kFrom:
      command.from = value;
      return true;
    case kToEnd:
      command.to_end = true;
      return true;
    case 'c':
      return parse_number(value, options.classes);
    case 'k':
      return parse_number(value, options.min_strings);
    case 'K':
      return parse_number(value, options.max_strings);
    case 'l':
      return parse_number(value, options.min_length);
    case 'L':
      return parse_number(value, options.max_length);
    case 's':
      return parse_number(value, options.state_num);
    case 'n':
      return parse_number(value, options.symbol_num);
    case 'S':
      return parse_number(value, options.seed);
    case 'd':
      return parse_number(value, options.draw);
    default:
      return false;
  }
}

[[noreturn]] void cannot_write(const char* output) {
  std::fprintf(stderr, "trelm-gen: cannot write %s\n",
               output == nullptr ? "the standard output" : output);
  fatal_exit(1);
}

// An unlinked scratch file in the directory of `output` (the temporary
// directory for the standard output), which nothing can leave behind.
int open_scratch(const char* output) {
  std::string pattern;
  if (output == nullptr) {
    const char* tmp = std::getenv("TMPDIR");
    pattern = tmp != nullptr && *tmp != '\0' ? tmp : "/tmp";
    pattern += "/";
  } else if (const char* slash = std::strrchr(output, '/'); slash != nullptr) {
    pattern.assign(output, static_cast<std::size_t>(slash - output) + 1);
  }
  pattern += ".trelm-gen.XXXXXX";
  const int fd = mkostemp(pattern.data(), O_CLOEXEC);
  if (fd >= 0) unlink(pattern.c_str());
  return fd;
}

using string_taker = std::function<void(const sampled_string&)>;
// Draws every string, handing each to its argument, and returns the
// generator for the shuffle.
using string_draw = std::function<std::mt19937_64(const string_taker&)>;

// The strings are written to the scratch file as they are drawn, only
// their places are kept; the output then takes them in the shuffled order.
// `fewest` is the fewest strings the draw can give.
void write_strings(std::uint64_t fewest, const string_draw& draw_all, const char* output) {
  // Each string keeps 8 bytes of its place while the corpus is drawn.
  std::uint64_t least = 0;
  if (__builtin_mul_overflow(fewest, std::uint64_t{8}, &least) || !fits_in_memory(least)) {
    fatal_no_memory("strings");
  }
  std::FILE* out = output == nullptr ? stdout : open_replacing_output(output);
  if (out == nullptr) cannot_write(output);
  const int scratch = open_scratch(output);
  std::FILE* drawn = scratch < 0 ? nullptr : fdopen(scratch, "w+");
  if (drawn == nullptr) cannot_write(output);
  std::vector<std::uint64_t> places;
  std::uint64_t end = 0;
  std::string line;
  std::mt19937_64 rng;
  try {
    rng = draw_all([&](const sampled_string& string) {
      line.clear();
      append_sequence_line(string, line);
      if (places.size() == places.capacity() && !fits_in_memory(16 * (places.size() + 1))) {
        fatal_no_memory("strings");
      }
      places.push_back(end);
      end += line.size();
      if (std::fwrite(line.data(), 1, line.size(), drawn) != line.size()) cannot_write(output);
    });
  } catch (const std::bad_alloc&) {
    fatal_no_memory("strings");
  }
  if (std::fflush(drawn) != 0) cannot_write(output);
  shuffle_drawn(places, rng);
  // A line holds at most 400 symbols of 5 digits and two numbers before them.
  char buffer[kLongestLine];
  for (const std::uint64_t place : places) {
    const ssize_t got = pread(scratch, buffer, sizeof buffer, static_cast<off_t>(place));
    const char* newline =
        got > 0 ? static_cast<const char*>(std::memchr(buffer, '\n', static_cast<std::size_t>(got)))
                : nullptr;
    if (newline == nullptr) cannot_write(output);
    const std::size_t length = static_cast<std::size_t>(newline - buffer) + 1;
    if (std::fwrite(buffer, 1, length, out) != length) cannot_write(output);
  }
  std::fclose(drawn);
  const bool written = output == nullptr ? std::fflush(out) == 0 && std::ferror(out) == 0
                                         : finish_replacing_output();
  if (!written) cannot_write(output);
}

void write_corpus(const corpus_options& options, const char* output) {
  write_strings(
      static_cast<std::uint64_t>(options.classes) * static_cast<std::uint64_t>(options.min_strings),
      [&](const string_taker& take) { return draw_corpus(options, take); }, output);
}

// Every record of `model_file`, read strictly as trelm-score reads it.
std::vector<drawn_record> read_records(const char* model_file) {
  std::FILE* file = std::fopen(model_file, "rt");
  if (file == nullptr) {
    std::fprintf(stderr, "open %s failed!\n", model_file);
    fatal_exit(255);
  }
  std::vector<drawn_record> records;
  {
    model_file_reader reader(file, model_file);
    model_record record;
    try {
      while (reader.next(record)) {
        records.push_back(
            drawn_record_of(record.model_id, record.states, record.state_num, record.symbol_num));
      }
    } catch (const std::bad_alloc&) {
      fatal_no_memory("records");
    }
    release_model_record(record);
  }
  std::fclose(file);
  if (records.empty()) {
    std::fprintf(stderr, "model file %s holds no model\n", model_file);
    fatal_exit(1);
  }
  for (const drawn_record& r : records) {
    if (r.label < 1 || r.label > 65535) {
      std::fprintf(stderr,
                   "trelm-gen: model file %s: Model_ID %d cannot label a string (1..65535)\n",
                   model_file, r.label);
      fatal_exit(1);
    }
  }
  return records;
}

void write_from_records(const char* model_file, const record_draw& draw, const char* output) {
  const std::vector<drawn_record> records = read_records(model_file);
  write_strings(
      static_cast<std::uint64_t>(records.size()) * static_cast<std::uint64_t>(draw.min_strings),
      [&](const string_taker& take) { return draw_from_records(records, draw, take); }, output);
}

}  // namespace

int main(int argc, char** argv) {
  // Without arguments: the usage, not strings poured onto the terminal.
  if (argc < 2) {
    usage(stderr);
    return 1;
  }
  gen_command command;
  int arg = parse_separate_options(
      argc, argv, gen_options(), "trelm-gen", usage,
      [&command](const option_description& entry, const char* value) {
        return apply(entry, value, command);
      },
      [](const std::string& message) { bad_usage(message); });
  const corpus_options& options = command.options;
  const char* from = command.from;
  const bool to_end = command.to_end;
  const std::string& model_options = command.model_options;
  const bool lengths = command.lengths;
  if (arg >= argc) bad_usage("no output file (- for the standard output)");
  const char* output = std::strcmp(argv[arg], "-") == 0 ? nullptr : argv[arg];
  if (++arg < argc) bad_usage("more than one output file");
  if (from == nullptr) {
    if (to_end) bad_usage("--to-end draws from the records of --from");
    const std::string error = corpus_options_error(options);
    if (!error.empty()) bad_usage(error);
    write_corpus(options, output);
    return 0;
  }
  // The model file gives the classes, states and symbols.
  if (!model_options.empty()) bad_usage(model_options + " does not go with --from");
  if (to_end && lengths) bad_usage("--to-end does not go with -l or -L");
  record_draw draw;
  draw.min_strings = options.min_strings;
  draw.max_strings = options.max_strings;
  draw.min_length = options.min_length;
  draw.max_length = options.max_length;
  draw.to_end = to_end;
  draw.draw = options.draw;
  const std::string error = record_draw_error(draw);
  if (!error.empty()) bad_usage(error);
  write_from_records(from, draw, output);
  return 0;
}
