#include "vq_options.h"

#include <getopt.h>

#include <cstdio>
#include <cstring>

#include "fatal.h"
#include "option_values.h"

namespace {

constexpr int kMostThreads = 1024;

void write_usage(std::FILE* out) {
  std::fputs("Vector quantiser of the discrete HMM trainer, revision " TRELM_REVISION "\n\n", out);
  std::fputs("Usage: trelm-vq train [options] frames_file codebook_file\n", out);
  std::fputs("       trelm-vq quantise [options] codebook_file frames_file [labels_file]\n\n", out);
  std::fputs("\ttrain: a codebook of k centres by k-means (a k-means++ start, then\n", out);
  std::fputs("\tLloyd iterations) from the frames of frames_file, into codebook_file.\n", out);
  std::fputs("\tquantise: every utterance of frames_file as a string of the numbers of\n", out);
  std::fputs("\tits frames' nearest centres, a training-sequence file on the standard\n", out);
  std::fputs("\toutput; labels_file (one label per line, one per utterance) gives the\n", out);
  std::fputs("\tlabels in place of the frames file's.\n", out);
  std::fputs("\tWhere options can be any of the following:\n", out);
  std::fputs("\t-k size      centres of the codebook, 1 to 32768 (default 64)\n", out);
  std::fputs("\t-S seed      seed of the k-means++ start (default 9373)\n", out);
  std::fputs("\t-i number    Lloyd iterations at most, per size with --lbg (default 100)\n", out);
  std::fputs("\t-e share     stop when an iteration lowers the distortion by no more than\n", out);
  std::fputs("\t             this share of it (default 0.0001)\n", out);
  std::fputs("\t--lbg        start from one centre and split (LBG) instead of k-means++\n", out);
  std::fputs("\t-t threads   threads, 1 to 1024 (default TRELM_THREADS or every processor);\n",
             out);
  std::fputs("\t             the codebook and the strings do not depend on it\n", out);
  std::fputs("\t-h, --help   this text on the standard output\n", out);
  std::fputs("\t--version    the program's name and version\n", out);
}

[[noreturn]] void refuse() {
  write_usage(stderr);
  fatal_exit(1);
}

[[noreturn]] void refuse_value(const char* what, const char* option, const char* value) {
  write_value_refusal(what, option, value);
  refuse();
}

int whole_number(const char* option, const char* text, int low, int high) {
  int value = 0;
  if (!parse_whole_int(text, value) || value < low || value > high) {
    refuse_value("bad value", option, text);
  }
  return value;
}

void read_option(int option, vq_options& options) {
  kmeans_settings& k = options.kmeans;
  switch (option) {
    case 'k':
      k.size = whole_number("k", optarg, 1, 32768);
      break;
    case 'S': {
      double seed = 0;
      if (!parse_finite_number(optarg, seed) || seed < 0 || seed > 4294967295.0 ||
          seed != static_cast<double>(static_cast<std::uint32_t>(seed))) {
        refuse_value("bad value", "S", optarg);
      }
      k.seed = static_cast<std::uint32_t>(seed);
      break;
    }
    case 'i':
      k.max_iterations = whole_number("i", optarg, 1, 1000000);
      break;
    case 'e':
      if (!parse_finite_number(optarg, k.tolerance) || k.tolerance < 0) {
        refuse_value("bad value", "e", optarg);
      }
      break;
    case 'l':
      k.split = true;
      break;
    case 't':
      k.threads = whole_number("t", optarg, 1, kMostThreads);
      options.threads_given = true;
      break;
    case 'h':
      write_usage(stdout);
      std::exit(0);
    case 'V':
      std::fputs("trelm-vq " TRELM_REVISION "\n", stdout);
      std::exit(0);
    default:
      refuse();
  }
}

}  // namespace

vq_options parse_vq_options(int argc, char** argv) {
  vq_options options;
  static const option long_options[] = {{"help", no_argument, nullptr, 'h'},
                                        {"version", no_argument, nullptr, 'V'},
                                        {"lbg", no_argument, nullptr, 'l'},
                                        {}};
  if (argc >= 2 && (std::strcmp(argv[1], "-h") == 0 || std::strcmp(argv[1], "--help") == 0 ||
                    std::strcmp(argv[1], "--version") == 0)) {
    read_option(argv[1][1] == 'h' || argv[1][2] == 'h' ? 'h' : 'V', options);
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
  // The options follow the command; the leading '+' keeps the operands in
  // place.
  const char* letters = options.command == vq_command::train ? "+k:S:i:e:t:h" : "+t:h";
  optind = 2;
  int option = 0;
  while ((option = getopt_long(argc, argv, letters, long_options, nullptr)) != -1) {
    if (option == 'l' && options.command != vq_command::train) refuse();
    read_option(option, options);
  }
  const int operands = argc - optind;
  if (options.command == vq_command::train) {
    if (operands != 2) refuse();
    options.frames_file = argv[optind];
    options.codebook_file = argv[optind + 1];
  } else {
    if (operands != 2 && operands != 3) refuse();
    options.codebook_file = argv[optind];
    options.frames_file = argv[optind + 1];
    if (operands == 3) options.labels_file = argv[optind + 2];
  }
  return options;
}
