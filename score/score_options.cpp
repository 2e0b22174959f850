/*
 * Turns the command line into a score_options value. One table describes the options for both the
 * parser and the usage text; parse_options walks the arguments and hands each recognised option to
 * apply, which sets the matching fields. Rules that involve several options are checked only after
 * the walk, so the order of options on the command line does not matter to them. Misuse found
 * there ends the program through score_usage.
 */
#include "score_options.h"

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fatal.h"
#include "option_table.h"
#include "training_options.h"

namespace {

// Codes for options that have no letter. apply switches on them beside 'l' and 'v', so they must
// stay distinct from those characters.
enum score_option_code : int {
  kRunnerUp = kFirstProgramOption,
  kPosteriors,
  kReject,
  kFormat,
  kTable
};

}  // namespace

// trelm-score's options in the order of the usage text.
const std::vector<option_description>& score_option_table() {
  // Built on the first call and kept until the program ends, so the returned reference stays
  // valid. The value kind of an entry must fit what apply reads: `number` for --reject, `text` for
  // --format and --table. A new option needs an entry here and a case in apply.
  static const std::vector<option_description> table = {
      option_entry('l', 'l', nullptr, option_value::none, nullptr,
                   "\t-l list one line per string: number, true label, recognised label,\n"
                   "\t   best score (tab-separated)\n"),
      option_entry('v', 'v', nullptr, option_value::none, nullptr,
                   "\t-v as -l, followed by the score of every class, in the order of the\n"
                   "\t   classes' first records in the file\n"),
      option_entry(kRunnerUp, 0, "runner-up", option_value::none, nullptr,
                   "\t--runner-up as -l, followed by the runner-up class and the margin\n"
                   "\t   (best minus runner-up log-likelihood per symbol)\n"),
      option_entry(kPosteriors, 0, "posteriors", option_value::none, nullptr,
                   "\t--posteriors as -l, followed by every class's posterior under\n"
                   "\t   equal priors\n"),
      option_entry(kReject, 0, "reject", option_value::finite_number, "bad threshold",
                   "\t--reject T report a string whose best log-likelihood per symbol is\n"
                   "\t   below T as rejected, counted apart\n"),
      option_entry(kFormat, 0, "format", option_value::text, "unknown format",
                   "\t--format F text (the default), tsv or json\n"),
      option_entry(kTable, 0, "table", option_value::text, "unknown table",
                   "\t--table T the one table of --format tsv: list, summary, classes or\n"
                   "\t   confusion (default: the list with -l, otherwise the summary)\n"),
      help_option("\t-h, --help this text; --version the program's version\n"),
      version_option(),
  };
  return table;
}

namespace {

// Takes the stream as a parameter because it serves two callers: score_usage sends it to stderr,
// and parse_options receives it as a callback.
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
  write_option_lines(out, score_option_table());
}

// "list", "summary", "classes" or "confusion" into `table`; false for
// anything else.
bool parse_score_table(const char* text, score_table& table) {
  // Names must match exactly, including case: "List" is refused, and `table` then keeps its former
  // value.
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

// Returns false when the value is not one of the known names or the code has no case here. The
// options that add columns to the string lines also set `list`, because without the list those
// columns would have no place to appear.
bool apply(const option_description& entry, const option_reading& value, score_options& options) {
  switch (entry.code) {
    case 'l':
      options.list = true;
      return true;
    case 'v':
      options.list = true;
      options.all_scores = true;
      return true;
    case kRunnerUp:
      options.list = true;
      options.runner_up = true;
      return true;
    case kPosteriors:
      options.list = true;
      options.posteriors = true;
      return true;
    case kReject:
      options.rejecting = true;
      options.reject_below = value.number;
      return true;
    case kFormat:
      return parse_report_format(value.text, options.format);
    case kTable:
      // Records that the option was present, whatever its value. The later checks need this to
      // tell an explicit "--table summary" from no --table at all.
      options.table_given = true;
      return parse_score_table(value.text, options.table);
    default:
      return false;
  }
}

}  // namespace

// Does not return: fatal_exit ends the program with status 1. The checks in parse_score_options
// rely on this and carry on without a return after calling it.
void score_usage() {
  write_score_usage(stderr);
  fatal_exit(1);
}

score_options parse_score_options(int argc, char** argv) {
  score_options options;
  parse_options(
      argc, argv, score_option_table(), "trelm-score", write_score_usage,
      [&options](const option_description& entry, const option_reading& value) {
        return apply(entry, value, options);
      },
      [] { score_usage(); });
  // Tested after all options are read, so --table may stand before --format tsv.
  if (options.table_given && options.format != report_format::tsv) {
    std::fputs("--table is for the tsv format only\n", stderr);
    score_usage();
  }
  // The list is a table of its own; asking for it lists the strings.
  if (options.table == score_table::list) options.list = true;
  // Only an absent --table lets the list take over: "-l --format tsv" writes the list, while "-l
  // --format tsv --table classes" still writes the classes.
  if (!options.table_given && options.list) options.table = score_table::list;
  // optind is the index of the first argument that is not an option. Exactly two must remain, the
  // model file and then the test file; one too many is refused like one too few.
  if (argc - optind != 2) score_usage();
  options.model_file = argv[optind];
  options.test_file = argv[optind + 1];
  return options;
}
