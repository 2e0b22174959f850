#include "score_options.h"

#include <getopt.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "fatal.h"
#include "option_values.h"
#include "training_options.h"

namespace {

void write_score_usage(std::FILE* out) {
  std::fputs("Recognition with trained discrete HMMs\n", out);
  std::fputs("trelm-score, the recogniser of the discrete HMM trainer, revision " TRELM_REVISION
             "\n\n",
             out);
  std::fputs("Usage: trelm-score [options] model_file test_sequence\n\n", out);
  std::fputs("\tScores every string of test_sequence against every model of model_file;\n", out);
  std::fputs("\tthe records of one Model_ID form a class, scored by the sum of their\n", out);
  std::fputs("\tscores, and the class with the highest score is recognised. The\n", out);
  std::fputs("\tsummary gives the accuracy over the labelled strings, per class, and\n", out);
  std::fputs("\tthe confusion matrix (rows: true class, columns: recognised class).\n", out);
  std::fputs("\tWhere options can be any of the following:\n", out);
  std::fputs("\t-l list one line per string: number, true label, recognised label,\n", out);
  std::fputs("\t   best score (tab-separated)\n", out);
  std::fputs("\t-v as -l, followed by the score of every class, in the order of the\n", out);
  std::fputs("\t   classes' first records in the file\n", out);
  std::fputs("\t--runner-up as -l, followed by the runner-up class and the margin\n", out);
  std::fputs("\t   (best minus runner-up log-likelihood per symbol)\n", out);
  std::fputs("\t--posteriors as -l, followed by every class's posterior under\n", out);
  std::fputs("\t   equal priors\n", out);
  std::fputs("\t--reject T report a string whose best log-likelihood per symbol is\n", out);
  std::fputs("\t   below T as rejected, counted apart\n", out);
  std::fputs("\t--format F text (the default), tsv or json\n", out);
  std::fputs("\t--table T the one table of --format tsv: list, summary, classes or\n", out);
  std::fputs("\t   confusion (default: the list with -l, otherwise the summary)\n", out);
  std::fputs("\t-h, --help this text; --version the program's version\n", out);
}

}  // namespace

void score_usage() {
  write_score_usage(stderr);
  fatal_exit(1);
}

namespace {

enum long_option { kRunnerUp = 256, kPosteriors, kReject, kFormat, kTable };

// "list", "summary", "classes" or "confusion" into `table`; false for
// anything else.
bool parse_score_table(const char* text, score_table& table) {
  static constexpr struct {
    const char* name;
    score_table table;
  } kTables[] = {{"list", score_table::list},
                 {"summary", score_table::summary},
                 {"classes", score_table::classes},
                 {"confusion", score_table::confusion}};
  for (const auto& entry : kTables) {
    if (std::strcmp(text, entry.name) == 0) {
      table = entry.table;
      return true;
    }
  }
  return false;
}

// Refuses the value `text` of the option named `option`.
[[noreturn]] void refuse(const char* what, const char* option, const char* text) {
  write_value_refusal(what, option, text);
  score_usage();
}

}  // namespace

score_options parse_score_options(int argc, char** argv) {
  score_options options;
  // The leading '+' keeps the operands in place: everything from the first
  // operand on is an operand.
  static const option long_options[] = {{"runner-up", no_argument, nullptr, kRunnerUp},
                                        {"posteriors", no_argument, nullptr, kPosteriors},
                                        {"reject", required_argument, nullptr, kReject},
                                        {"format", required_argument, nullptr, kFormat},
                                        {"table", required_argument, nullptr, kTable},
                                        {"help", no_argument, nullptr, kOptionHelp},
                                        {"version", no_argument, nullptr, kOptionVersion},
                                        {}};
  int option = 0;
  while ((option = getopt_long(argc, argv, "+lvh", long_options, nullptr)) != -1) {
    switch (option) {
      case 'l':
        options.list = true;
        break;
      case 'v':
        options.list = true;
        options.all_scores = true;
        break;
      case kRunnerUp:
        options.list = true;
        options.runner_up = true;
        break;
      case kPosteriors:
        options.list = true;
        options.posteriors = true;
        break;
      case kReject:
        options.rejecting = true;
        if (!parse_finite_number(optarg, options.reject_below)) {
          refuse("bad threshold", "reject", optarg);
        }
        break;
      case kFormat:
        if (!parse_report_format(optarg, options.format)) {
          refuse("unknown format", "format", optarg);
        }
        break;
      case kTable:
        if (!parse_score_table(optarg, options.table)) refuse("unknown table", "table", optarg);
        options.table_given = true;
        break;
      case 'h':
      case kOptionHelp:
        write_score_usage(stdout);
        std::fflush(stdout);
        fatal_exit(std::ferror(stdout) != 0 ? 1 : 0);
      case kOptionVersion:
        print_version("trelm-score");
      default:
        score_usage();
    }
  }
  if (options.table_given && options.format != report_format::tsv) {
    std::fputs("--table is for the tsv format only\n", stderr);
    score_usage();
  }
  // The list is a table of its own; asking for it lists the strings.
  if (options.table == score_table::list) options.list = true;
  if (!options.table_given && options.list) options.table = score_table::list;
  if (argc - optind != 2) score_usage();
  options.model_file = argv[optind];
  options.test_file = argv[optind + 1];
  return options;
}
