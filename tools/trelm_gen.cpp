// trelm-gen: writes a seeded example training-sequence file, sampled from
// one known left-to-right model per class.
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string>
#include <string_view>

#include "sequence_sampler.h"
#include "training_options.h"

namespace {

// The defaults shown come from a default-constructed options object, so they follow the values a
// run really starts with. The arguments after the text must keep the order of its placeholders.
// The casts are needed because the 64-bit type need not be `unsigned long long`, which `%llu`
// expects.
void usage(std::FILE* stream) {
  const corpus_options d;
  std::fprintf(stream,
               "Usage: trelm-gen [options] output_file\n"
               "Writes labelled strings sampled from one random left-to-right model per\n"
               "class, in the training-sequence file format, to output_file, or to the\n"
               "standard output when output_file is -.\n"
               "  -c classes  number of classes, labelled 1..classes (default %d)\n"
               "  -k number   fewest strings per class (default %d)\n"
               "  -K number   most strings per class (default %d)\n"
               "  -l length   shortest string (default %d)\n"
               "  -L length   longest string, at most 400 (default %d)\n"
               "  -s states   states of each generating model (default %d)\n"
               "  -n symbols  symbols 0..n-1, n at most 32768 (default %d)\n"
               "  -S seed     seed of the generating models, an unsigned 64-bit integer\n"
               "              (default %llu)\n"
               "  -d draw     which set of strings to draw from those models, an unsigned\n"
               "              64-bit integer (default %llu); another draw with the same\n"
               "              other options is a fresh set from the same models\n"
               "  -h, --help  this text; --version: the program's version\n"
               "The counts and lengths are drawn uniformly in their ranges; the same\n"
               "options always give the same file.\n",
               d.classes, d.min_strings, d.max_strings, d.min_length, d.max_length, d.state_num,
               d.symbol_num, static_cast<unsigned long long>(d.seed),
               static_cast<unsigned long long>(d.draw));
}

// Does not return, so callers can go straight on after it as if their check had passed.
[[noreturn]] void bad_usage(const std::string& message) {
  std::fprintf(stderr, "trelm-gen: %s\n", message.c_str());
  usage(stderr);
  std::exit(1);
}

// The whole text must be one decimal number in range.
template <class Number>
Number parse_number(std::string_view option, const char* text) {
  // `from_chars` skips no blanks, takes no plus sign, and takes a minus only for signed types, so
  // -1 is refused as a seed and not wrapped to a huge number. "12x" stops before the end and is
  // refused, as are an empty text and a value too large for the type.
  Number value{};
  const char* end = text + std::strlen(text);
  const auto [ptr, error] = std::from_chars(text, end, value);
  if (error != std::errc() || ptr != end || ptr == text) {
    bad_usage("bad value '" + std::string(text) + "' for option " + std::string(option));
  }
  return value;
}

// A null name stands for the standard output. Returns true only when all bytes were handed over
// and the stream flushed or closed without error.
bool write_all(const std::string& text, const char* file_name) {
  const bool to_stdout = file_name == nullptr;
  std::FILE* file = to_stdout ? stdout : std::fopen(file_name, "wb");
  if (file == nullptr) return false;
  const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
  // Buffered bytes may reach the disk only here, so a full disk can show up first at this step. It
  // runs even after a short write, so the file is closed either way.
  const bool closed = to_stdout ? std::fflush(file) == 0 : std::fclose(file) == 0;
  return written && closed;
}

}  // namespace

int main(int argc, char** argv) {
  // Without arguments: the usage, not strings poured onto the terminal.
  if (argc < 2) {
    usage(stderr);
    return 1;
  }
  corpus_options options;
  int arg = 1;
  for (; arg < argc; ++arg) {
    const std::string_view word = argv[arg];
    // Ends the options, so that an output name may begin with a dash.
    if (word == "--") {
      ++arg;
      break;
    }
    // A lone dash is too short to be an option and ends the loop as the output name.
    if (word.size() < 2 || word[0] != '-') break;
    if (word == "-h" || word == "--help") {
      usage(stdout);
      return 0;
    }
    if (word == "--version") print_version("trelm-gen");
    // The letters must match the cases of the switch below: one without a case would have its
    // value read and ignored. Joined forms such as "-c5" have three characters and are refused.
    if (word.size() != 2 || std::strchr("ckKlLsnSd", word[1]) == nullptr) {
      bad_usage("unknown option " + std::string(word));
    }
    if (arg + 1 >= argc) bad_usage("option " + std::string(word) + " needs a value");
    // The next argument is the value whatever it looks like, so "-c -5" reaches the number parser
    // as -5. A repeated option overrides the earlier one.
    const char* value = argv[++arg];
    switch (word[1]) {
      case 'c':
        options.classes = parse_number<int>(word, value);
        break;
      case 'k':
        options.min_strings = parse_number<int>(word, value);
        break;
      case 'K':
        options.max_strings = parse_number<int>(word, value);
        break;
      case 'l':
        options.min_length = parse_number<int>(word, value);
        break;
      case 'L':
        options.max_length = parse_number<int>(word, value);
        break;
      case 's':
        options.state_num = parse_number<int>(word, value);
        break;
      case 'n':
        options.symbol_num = parse_number<int>(word, value);
        break;
      case 'S':
        options.seed = parse_number<std::uint64_t>(word, value);
        break;
      case 'd':
        options.draw = parse_number<std::uint64_t>(word, value);
        break;
    }
  }
  if (arg >= argc) bad_usage("no output file (- for the standard output)");
  const char* output = std::strcmp(argv[arg], "-") == 0 ? nullptr : argv[arg];
  // Options after the output name count as further operands, so "out -c 3" is refused.
  if (++arg < argc) bad_usage("more than one output file");
  // The settings are checked together once all are read, so related limits such as `-k` and `-K`
  // can come in either order.
  const std::string error = corpus_options_error(options);
  if (!error.empty()) bad_usage(error);

  std::string text;
  try {
    // The whole text is built in memory before the output is opened, so a refused option or a
    // failed allocation leaves an existing file as it was.
    text = format_sequence_file(sample_corpus(options));
  } catch (const std::bad_alloc&) {
    std::fputs("No enough memory for strings\n", stderr);
    return 1;
  }
  if (!write_all(text, output)) {
    std::fprintf(stderr, "trelm-gen: cannot write %s\n",
                 output == nullptr ? "the standard output" : output);
    return 1;
  }
  return 0;
}
