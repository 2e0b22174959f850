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
#include <new>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "fatal.h"
#include "memory_ceiling.h"
#include "model_output.h"
#include "option_table.h"
#include "sequence_sampler.h"
#include "training_options.h"

namespace {

// The longest line of the file: 400 symbols of up to 5 digits, the length
// and a label of up to 5 digits, the blanks and the newline.
constexpr std::size_t kLongestLine = 400 * 6 + 16;

// trelm-gen's options in the order of the usage text; their defaults are
// corpus_options'.
const std::vector<option_spec>& gen_options() {
  static const corpus_options d;
  const auto number = [](char letter, const char* help, std::function<std::string()> shown) {
    option_spec spec;
    spec.code = letter;
    spec.letter = letter;
    spec.value = option_value::text;
    spec.help = help;
    spec.shown = std::move(shown);
    return spec;
  };
  const auto of = [](auto value) { return [value] { return std::to_string(value); }; };
  static const std::vector<option_spec> table = {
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
      "options always give the same file.\n",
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

// Sets the option of `spec` to `value`; false when the value is not a
// number of the option's type.
bool apply(const option_spec& spec, const char* value, corpus_options& options) {
  switch (spec.code) {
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

// The strings are written to the scratch file as they are drawn, only
// their places are kept; the output then takes them in the shuffled order.
void write_corpus(const corpus_options& options, const char* output) {
  // Each string keeps 8 bytes of its place while the corpus is drawn.
  std::uint64_t least = 0;
  if (__builtin_mul_overflow(static_cast<std::uint64_t>(options.classes) *
                                 static_cast<std::uint64_t>(options.min_strings),
                             std::uint64_t{8}, &least) ||
      !fits_in_memory(least)) {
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
    rng = draw_corpus(options, [&](const sampled_string& string) {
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

}  // namespace

int main(int argc, char** argv) {
  // Without arguments: the usage, not strings poured onto the terminal.
  if (argc < 2) {
    usage(stderr);
    return 1;
  }
  corpus_options options;
  int arg = parse_separate_options(
      argc, argv, gen_options(), "trelm-gen", usage,
      [&options](const option_spec& spec, const char* value) {
        return apply(spec, value, options);
      },
      [](const std::string& message) { bad_usage(message); });
  if (arg >= argc) bad_usage("no output file (- for the standard output)");
  const char* output = std::strcmp(argv[arg], "-") == 0 ? nullptr : argv[arg];
  if (++arg < argc) bad_usage("more than one output file");
  const std::string error = corpus_options_error(options);
  if (!error.empty()) bad_usage(error);

  write_corpus(options, output);
  return 0;
}
