/*
 * Turns the command line into an align_options through getopt_long, keeping pointers into argv
 * rather than copies. A help or version request ends the program as soon as it is reached, even
 * when the operands are missing, while an unknown option or a wrong operand count goes through
 * refuse, so a caller receives only complete options.
 */
#include "align_options.h"

#include <getopt.h>

#include <cstdio>

#include "fatal.h"

namespace {

void write_usage(std::FILE* out) {
  std::fputs("Alignment of symbol strings with trained discrete HMMs\n", out);
  std::fputs(
      "trelm-align, the aligner of the discrete HMM trainer, revision " TRELM_REVISION "\n\n", out);
  std::fputs("Usage: trelm-align [options] model_file test_sequence\n\n", out);
  std::fputs("\tFinds the most probable state path of every string of test_sequence\n", out);
  std::fputs("\tunder the records of its own label's class and writes one line per\n", out);
  std::fputs("\tstring and record: number, true label, class, record, Viterbi\n", out);
  std::fputs("\tlog-probability, the path's runs (state:first-last symbol) and each\n", out);
  std::fputs("\tsymbol's arc (s: self-loop, f: forward), tab-separated.\n", out);
  std::fputs("\tWhere options can be any of the following:\n", out);
  std::fputs("\t-r align to the class that trelm-score recognises instead\n", out);
  std::fputs("\t-h, --help this text on the standard output\n", out);
  std::fputs("\t--version the program's name and version\n", out);
}

[[noreturn]] void refuse() {
  write_usage(stderr);
  fatal_exit(1);
}

}  // namespace

align_options parse_align_options(int argc, char** argv) {
  align_options options;
  // Must stand before the int named option, which hides the struct's name from there on; the empty
  // last entry ends the table for getopt_long.
  static const option long_options[] = {
      {"help", no_argument, nullptr, 'h'}, {"version", no_argument, nullptr, 'V'}, {}};
  // The leading '+' keeps the operands in place: everything from the first
  // operand on is an operand.
  int option = 0;
  while ((option = getopt_long(argc, argv, "+rh", long_options, nullptr)) != -1) {
    switch (option) {
      case 'r':
        options.recognised = true;
        break;
      case 'h':
        write_usage(stdout);
        std::exit(0);
      // Reached by the long option alone: V is not among the short options, so -V falls to default
      // and is refused.
      case 'V':
        std::fputs("trelm-align " TRELM_REVISION "\n", stdout);
        std::exit(0);
      default:
        refuse();
    }
  }
  // optind is the index of the first operand: for "-r a b", argc is 4 and optind 2, which leaves
  // the required two.
  if (argc - optind != 2) refuse();
  options.model_file = argv[optind];
  options.test_file = argv[optind + 1];
  return options;
}
