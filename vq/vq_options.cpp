/*
 * Turns the argument vector into a vq_options in two stages: the first argument picks the command,
 * then that command's option table drives parse_options over the rest. Each option found is handed
 * to apply, which stores it by its code, and what getopt leaves over becomes the file operands.
 * The tables also feed the usage text, so limits, refusals and help sit together in one entry. The
 * parse relies on getopt's global optind and briefly changes argv[1], so it must not run beside
 * another getopt parse.
 */
#include "vq_options.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "fatal.h"
#include "kmeans.h"
#include "option_table.h"
#include "thread_setting.h"
#include "training_options.h"

namespace {

// The letter serves as both the code that apply switches on and the option typed by the user;
// there is no long name.
option_description valued(char letter, option_value value, const char* refusal, double least,
                          double most, const char* help) {
  option_description entry = option_entry(letter, letter, nullptr, value, refusal, help);
  entry.least = least;
  entry.most = most;
  return entry;
}

// Shared by both tables so that -t reads the same for each command. The help text spells out 1024,
// so a change of kMostThreads needs a change there too.
option_description threads_option() {
  return valued('t', option_value::whole_int, "bad number of threads", 1, kMostThreads,
                "\t-t threads   threads, 1 to 1024 (default TRELM_THREADS or every processor);\n"
                "\t             the codebook and the strings do not depend on it\n");
}

}  // namespace

const std::vector<option_description>& vq_train_option_table() {
  static const std::vector<option_description> table = [] {
    // No short letter, hence the 0; 'l' is just the code by which apply knows it, and -l is not an
    // option.
    const option_description lbg =
        option_entry('l', 0, "lbg", option_value::none, nullptr,
                     "\t--lbg        start from one centre and split (LBG) instead of k-means++\n");
    option_description version = version_option();
    version.help = "\t--version    the program's name and version\n";
    // The defaults shown are the codebook settings' own.
    static const kmeans_settings defaults;
    option_description size =
        valued('k', option_value::whole_int, "bad codebook size", 1, 32768,
               "\t-k size      centres of the codebook, 1 to 32768 (default %s)\n");
    // The lambda needs no capture because defaults is static, and the number shown follows
    // kmeans_settings when its default changes.
    size.shown = [] { return std::to_string(defaults.size); };
    // Read as a floating-point number, which holds each 32-bit whole number exactly; 4294967295 is
    // the largest std::uint32_t. Fractions pass these limits and are caught in apply.
    option_description seed = valued('S', option_value::finite_number, "bad seed", 0, 4294967295.0,
                                     "\t-S seed      seed of the k-means++ start (default %s)\n");
    seed.shown = [] { return std::to_string(defaults.seed); };
    option_description iterations =
        valued('i', option_value::whole_int, "bad number of iterations", 1, 1000000,
               "\t-i number    Lloyd iterations at most, per size with --lbg (default %s)\n");
    iterations.shown = [] { return std::to_string(defaults.max_iterations); };
    option_description share =
        valued('e', option_value::finite_number, "bad share", 0, 1e308,
               "\t-e share     stop when an iteration lowers the distortion by no more than\n"
               "\t             this share of it (default %s)\n");
    share.shown = [] { return shown_number(defaults.tolerance); };
    return std::vector<option_description>{
        size,
        seed,
        iterations,
        share,
        lbg,
        threads_option(),
        help_option("\t-h, --help   this text on the standard output\n"),
        version};
  }();
  return table;
}

// A table of its own keeps the training options out of quantise. Its help entry carries no text,
// since write_usage prints the training table.
const std::vector<option_description>& vq_quantise_option_table() {
  static const std::vector<option_description> table = {threads_option(), help_option(nullptr),
                                                        version_option()};
  return table;
}

namespace {

void write_usage(std::FILE* out) {
  std::fputs("Vector quantiser of the discrete HMM trainer, revision " TRELM_REVISION "\n\n", out);
  std::fputs("Usage: trelm-vq train [options] frames_file codebook_file\n", out);
  std::fputs("       trelm-vq quantise [options] codebook_file frames_file [labels_file]\n\n", out);
  std::fputs("\ttrain: a codebook of k centres by k-means (a k-means++ start, then\n", out);
  std::fputs("\tLloyd iterations) from the frames of frames_file, into codebook_file.\n", out);
  std::fputs("\tquantise: every utterance of frames_file as a string of the numbers of\n", out);
  std::fputs("\tits frames' nearest centres, a training-sequence file on the standard\n", out);
  std::fputs("\toutput; labels_file (one label per line, one per utterance) gives the\n", out);
  std::fputs("\tlabels in place of the frames file's. quantise takes -t alone.\n", out);
  std::fputs("\tWhere options can be any of the following:\n", out);
  write_option_lines(out, vq_train_option_table());
}

[[noreturn]] void refuse() {
  write_usage(stderr);
  fatal_exit(1);
}

bool apply(const option_description& entry, const option_reading& value, vq_options& options) {
  kmeans_settings& k = options.kmeans;
  switch (entry.code) {
    case 'k':
      k.size = static_cast<int>(value.whole);
      return true;
    case 'S':
      // A seed is a whole number.
      k.seed = static_cast<std::uint32_t>(value.number);
      // The cast drops a fraction, so 2.5 is stored as 2, differs from 2.5 and gives false. The
      // table's limits matter here: converting a double outside the range of std::uint32_t is
      // undefined.
      return static_cast<double>(k.seed) == value.number;
    case 'i':
      k.max_iterations = static_cast<int>(value.whole);
      return true;
    case 'e':
      k.tolerance = value.number;
      return true;
    case 'l':
      k.split = true;
      return true;
    case 't':
      k.threads = static_cast<int>(value.whole);
      // Records that k.threads came from the command line, which its value alone cannot tell.
      options.threads_given = true;
      return true;
    default:
      return false;
  }
}

}  // namespace

vq_options parse_vq_options(int argc, char** argv) {
  vq_options options;
  // Help and version stand in the command's place too.
  if (argc >= 2 && argv[1][0] == '-') {
    // No command is known yet, so the callback turns down whatever option reaches it.
    parse_options(
        argc, argv, vq_train_option_table(), "trelm-vq", write_usage,
        [](const option_description&, const option_reading&) { return false; }, [] { refuse(); });
  }
  if (argc < 2) refuse();
  if (std::strcmp(argv[1], "train") == 0) {
    options.command = vq_command::train;
  } else if (std::strcmp(argv[1], "quantise") == 0) {
    options.command = vq_command::quantise;
  } else {
    std::fprintf(stderr, "trelm-vq: unknown command \"%s\"\n", argv[1]);
    refuse();
  }
  // The command's options follow it: parsed as if "trelm-vq <command>" were
  // the program's name, which getopt's diagnostics then name.
  const bool train = options.command == vq_command::train;
  // Writable arrays, because argv holds char* and a string literal does not convert to that.
  static char train_name[] = "trelm-vq train";
  static char quantise_name[] = "trelm-vq quantise";
  char* const command = argv[1];
  argv[1] = train ? train_name : quantise_name;
  // The parse above or an earlier call may have moved optind; getopt must start again at the first
  // argument after the command.
  optind = 1;
  parse_options(
      argc - 1, argv + 1, train ? vq_train_option_table() : vq_quantise_option_table(), "trelm-vq",
      write_usage,
      [&options](const option_description& entry, const option_reading& value) {
        return apply(entry, value, options);
      },
      [] { refuse(); });
  argv[1] = command;
  // optind counts from the shifted vector, hence the extra 1. For "trelm-vq train -k 256 frames
  // book", argc is 6 and optind ends at 3, so operands starts at argv[4] and count is 2.
  char** operands = argv + 1 + optind;
  const int count = argc - 1 - optind;
  if (train) {
    if (count != 2) refuse();
    // The options keep pointers into argv, not copies, so argv's strings must outlive them.
    options.frames_file = operands[0];
    options.codebook_file = operands[1];
  } else {
    if (count != 2 && count != 3) refuse();
    // The order is the reverse of train's: the codebook is an input here and comes first. Without
    // a third operand labels_file stays null.
    options.codebook_file = operands[0];
    options.frames_file = operands[1];
    if (count == 3) options.labels_file = operands[2];
  }
  return options;
}
