/*
 * Turns the command line into an align_options value. One option table serves both the parser and
 * the usage text, so an entry added there reaches both, though its effect still has to be coded in
 * the callback of parse_align_options. A wrong number of operands ends in refuse, which does not
 * return, so a caller gets a value only with both file names set.
 */
#include "align_options.h"

#include <unistd.h>

#include <cstdio>
#include <vector>

#include "fatal.h"
#include "option_table.h"
#include "training_options.h"

// trelm-align's options in the order of the usage text.
const std::vector<option_description>& align_option_table() {
  // Built on the first call and kept until the program ends, so the returned reference stays
  // valid.
  static const std::vector<option_description> table = [] {
    const option_description recognised =
        option_entry('r', 'r', nullptr, option_value::none, nullptr,
                     "\t-r align to the class that trelm-score recognises instead\n");
    option_description version = version_option();
    version.help = "\t--version the program's name and version\n";
    return std::vector<option_description>{
        recognised, help_option("\t-h, --help this text on the standard output\n"), version};
  }();
  return table;
}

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
  write_option_lines(out, align_option_table());
}

[[noreturn]] void refuse() {
  write_usage(stderr);
  fatal_exit(1);
}

}  // namespace

align_options parse_align_options(int argc, char** argv) {
  align_options options;
  parse_options(
      argc, argv, align_option_table(), "trelm-align", write_usage,
      [&options](const option_description& entry, const option_reading&) {
        // The flag doubles as the callback's result: true for r, false for an entry with another
        // code.
        options.recognised = entry.code == 'r';
        return options.recognised;
      },
      [] { refuse(); });
  // optind is the index of the first operand: with -r and two file names argc is 4 and optind 2,
  // which leaves the required 2.
  if (argc - optind != 2) refuse();
  // Both names point into argv and are not copied.
  options.model_file = argv[optind];
  options.test_file = argv[optind + 1];
  return options;
}
