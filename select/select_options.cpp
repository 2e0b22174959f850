/*
 * Turns trelm-select's command line into one select_options and rejects what cannot be run.
 * parse_select_options resets the file-wide `parsed`, has parse_options hand the options of the
 * table to apply, then makes the checks that need several values together, since options may come
 * in any order. The table's shown functions read the same `parsed`, so the usage text gives the
 * values taken so far, not just the defaults. A failed check ends in usage, which does not return.
 */
#include "select_options.h"

#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "fatal.h"
#include "option_table.h"
#include "option_values.h"
#include "training_options.h"
#include "tuning_options.h"
#include "value_list.h"

namespace {

// These codes share one switch in apply with the option letters and the kOption codes, so all the
// values must differ.
enum select_option_code : int { kFormat = kFirstProgramOption, kTable, kCriterion, kPerClass };

// The options as parsed so far, for the usage text.
select_options parsed;

// A list as given, or the default list joined by commas.
std::string list_text(const char* given, const std::vector<int>& values) {
  if (given != nullptr) return given;
  std::string text;
  // The comma goes before each value but the first: 4, 6 and 8 give "4,6,8".
  for (const int value : values) text += (text.empty() ? "" : ",") + std::to_string(value);
  return text;
}

}  // namespace

// trelm-select's options in the order of the usage text.
const std::vector<option_description>& select_option_table() {
  // Built once, at the first call. The shown functions set here look into `parsed` when they are
  // called, so a table built before parsing still shows values set later.
  static const std::vector<option_description> table = [] {
    const training_settings& training = parsed.setup.training;
    option_description states =
        option_entry('s', 's', nullptr, option_value::text, "bad list of states",
                     "\t-s [%s] : numbers of states to try (4,6,8 or 4-12)\n");
    states.shown = [] { return list_text(parsed.states_text, parsed.setup.states); };
    option_description sizes =
        option_entry('r', 'r', nullptr, option_value::text, "bad list of ensemble sizes",
                     "\t-r [%s] : ensemble sizes to try; size K uses seeds S..S+K-1\n");
    sizes.shown = [] { return list_text(parsed.sizes_text, parsed.setup.ensemble_sizes); };
    option_description symbols = option_entry('n', 'n', nullptr, option_value::lenient_int, nullptr,
                                              "\t-n [%s] : number of symbols (codebook size)\n");
    // The capture refers to parsed.setup.training itself, which outlives this building function;
    // `parsed` is reset by assignment, so the reference stays good.
    symbols.shown = [&training] { return shown_int(training.symbols); };
    option_description seed = option_entry('S', 'S', nullptr, option_value::lenient_int, nullptr,
                                           "\t-S [%s] : random seed S\n");
    seed.shown = [&training] { return shown_int(training.seed); };
    option_description threshold =
        option_entry('e', 'e', nullptr, option_value::lenient_float, nullptr,
                     "\t-e [%s] : stop training if prob. improving less than that\n");
    threshold.shown = [&training] { return shown_number(training.threshold); };
    // Static because the entry is given a bare pointer into it, which must outlast this lambda.
    static const std::string folds_help =
        "\t-k [%s] : number of folds (2.." + std::to_string(kMaxFolds) + ")\n";
    option_description folds = option_entry('k', 'k', nullptr, option_value::whole_int,
                                            "bad number of folds", folds_help.c_str());
    // One fold would hold out every string and leave none to train on.
    folds.least = 2;
    folds.most = kMaxFolds;
    folds.shown = [] { return shown_int(parsed.setup.folds); };
    option_description init =
        option_entry(kOptionInit, 0, "init", option_value::text, "bad list of initialisations",
                     "\t--init [%s] : initial models to try: random, segmental or both\n");
    init.shown = [] {
      return std::string(parsed.inits_text != nullptr ? parsed.inits_text : "random");
    };
    // The order here is the order of the usage text. An option without a help text here still
    // needs its case in apply.
    return std::vector<option_description>{
        states,
        sizes,
        symbols,
        seed,
        threshold,
        folds,
        option_entry('o', 'o', nullptr, option_value::text, nullptr,
                     "\t-o model_file : train the chosen candidate on the whole file, write it\n"),
        option_entry('v', 'v', nullptr, option_value::none, nullptr,
                     "\t-v verbose (the folds' sizes; twice: their strings)\n"),
        option_entry(
            kFormat, 0, "format", option_value::text, "unknown format",
            "\t--format F : the table and the choice as text (the default), tsv or json\n"),
        option_entry(kTable, 0, "table", option_value::text, "unknown table",
                     "\t--table T : the one table of --format tsv: candidates (the default) or "
                     "chosen\n"),
        trained_only_option(),
        max_passes_option(training),
        min_gain_option(training),
        init,
        option_entry(kOptionPseudoCount, 0, "pseudo-count", option_value::text,
                     "bad list of pseudo-counts", nullptr),
        trans_pseudo_count_option(),
        floor_option(),
        option_entry(kCriterion, 0, "criterion", option_value::text, "unknown criterion", nullptr),
        option_entry(kPerClass, 0, "per-class", option_value::none, nullptr, nullptr),
        help_option("\t-h, --help : this text; --version : the program's version\n"),
        version_option(),
    };
  }();
  return table;
}

namespace {

void write_usage(std::FILE* out) {
  std::fputs("Model selection for discrete HMMs by cross-validation\n", out);
  std::fputs("trelm-select, the model chooser of the discrete HMM trainer, revision " TRELM_REVISION
             "\n\n",
             out);
  std::fputs("Usage: trelm-select [options] training_sequence\n\n", out);
  std::fputs("\tWhere options can be any of the following:\n", out);
  write_option_lines(out, select_option_table());
}

[[noreturn]] void usage() {
  write_usage(stderr);
  fatal_exit(1);
}

// A list of initialisations, each once: "random", "segmental" or both,
// joined by commas; random is tried first.
bool parse_init_list(const char* text, std::vector<initial_model>& inits) {
  std::vector<std::string> names;
  const std::string whole(text);
  for (std::size_t start = 0;;) {
    const std::size_t comma = whole.find(',', start);
    // For "random,segmental" the comma is at 6, so the pieces start at 0 and 7, and the last takes
    // the rest. Empty pieces are kept: "random," gives "random" and an empty name, and judging
    // them is left to read_init_list.
    names.push_back(whole.substr(start, comma == std::string::npos ? comma : comma - start));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  std::size_t at = 0;
  return read_init_list(names, inits, at) == init_list_fault::none;
}

// A list of -s or -r into `values`, and its text into `text`; a refused
// list changes neither.
bool parse_list(const char* given, std::vector<int>& values, const char*& text) {
  std::vector<int> read;
  if (!parse_value_list(given, read)) return false;
  values = std::move(read);
  // Only the pointer is kept, so the argument's text must outlive `parsed`.
  text = given;
  return true;
}

// Stores one option's value in `o`; returning false refuses it. A repeated -n, -S, -e or -k
// overwrites the earlier value, while -v counts up. Numbers arrive already converted, in `whole`
// or `number`; named choices are compared here.
bool apply(const option_description& entry, const option_reading& value, select_options& o,
           bool& negative_threshold) {
  selection_setup& setup = o.setup;
  training_settings& training = setup.training;
  switch (entry.code) {
    case 's':
      return parse_list(value.text, setup.states, o.states_text);
    case 'r':
      return parse_list(value.text, setup.ensemble_sizes, o.sizes_text);
    case 'n':
      training.symbols = static_cast<int>(value.whole);
      return true;
    case 'S':
      training.seed = static_cast<int>(value.whole);
      return true;
    case 'e':
      training.threshold = static_cast<float>(value.number);
      // The sign is taken from the text and kept beside the number until threshold_refusal judges
      // both, after the whole line is read. Each -e sets it anew, so the last one decides.
      negative_threshold = option_negative(value.text);
      return true;
    case 'k':
      setup.folds = static_cast<int>(value.whole);
      return true;
    case 'o':
      o.model_file = value.text;
      return true;
    case 'v':
      ++training.report_level;
      return true;
    case kFormat:
      return parse_report_format(value.text, o.format);
    case kTable:
      // Noted even for the default name, so that --table candidates is refused outside tsv just as
      // --table chosen is.
      o.table_given = true;
      if (std::strcmp(value.text, "candidates") == 0) {
        o.table = selection_table::candidates;
      } else if (std::strcmp(value.text, "chosen") == 0) {
        o.table = selection_table::chosen;
      } else {
        return false;
      }
      return true;
    case kOptionInit:
      if (!parse_init_list(value.text, setup.inits)) return false;
      // Set after the parse, so that the usage text does not show a refused list as the current
      // one.
      o.inits_text = value.text;
      return true;
    case kOptionPseudoCount:
      return parse_count_list(value.text, setup.pseudo_counts);
    case kCriterion:
      if (std::strcmp(value.text, "accuracy") == 0) {
        setup.criterion = selection_criterion::accuracy;
      } else if (std::strcmp(value.text, "likelihood") == 0) {
        setup.criterion = selection_criterion::likelihood;
      } else {
        return false;
      }
      return true;
    case kPerClass:
      setup.per_class = true;
      return true;
    default:
      // Tried in turn: apply_tuning_option runs only when apply_training_option returned false,
      // and the option is refused when both do.
      return apply_training_option(entry, value, training) ||
             apply_tuning_option(entry, value, training);
  }
}

// The last seed of the largest ensemble must still be an int.
bool seeds_fit(const selection_setup& setup) {
  // Size K uses the seeds S to S+K-1: with S = 2147483640, 8 members end at 2147483647 and fit, 9
  // do not. The sum is made in long long, as an int would overflow before the comparison. back()
  // is the largest size because the list is ascending, and it needs a list that is not empty.
  return static_cast<long long>(setup.training.seed) + setup.ensemble_sizes.back() - 1 <= INT_MAX;
}

}  // namespace

select_options parse_select_options(int argc, char** argv) {
  // Every call starts from the defaults again; the object itself stays in place, since the option
  // table refers to it.
  parsed = select_options{};
  bool negative_threshold = false;
  parse_options(
      argc, argv, select_option_table(), "trelm-select", write_usage,
      [&](const option_description& entry, const option_reading& value) {
        return apply(entry, value, parsed, negative_threshold);
      },
      [] { usage(); });
  if (!check_floor(parsed.setup.training)) usage();
  // A negative or not-a-number threshold can never be met.
  if (const char* refusal =
          threshold_refusal(parsed.setup.training.threshold, negative_threshold)) {
    std::fprintf(stderr, "%s\n", refusal);
    usage();
  }
  // Possible only now, since -S and -r may come in either order.
  if (!seeds_fit(parsed.setup)) {
    std::fputs("the seeds of the largest ensemble go beyond the largest int\n", stderr);
    usage();
  }
  // The reports of -v are text; they would break a table or an object.
  if (parsed.setup.training.report_level > 0 && parsed.format != report_format::text) {
    std::fputs("-v is for the text format only\n", stderr);
    usage();
  }
  if (parsed.table_given && parsed.format != report_format::tsv) {
    std::fputs("--table is for the tsv format only\n", stderr);
    usage();
  }
  // The per-class choice is a table of its own, in text.
  if (parsed.setup.per_class && parsed.format != report_format::text) {
    std::fputs("--per-class is for the text format only\n", stderr);
    usage();
  }
  // optind is left at the first operand: for "trelm-select -k 5 file" argc is 4 and optind 3, so
  // exactly one remains. A missing operand or a second one is refused.
  if (argc - optind != 1) usage();
  parsed.sequence_file = argv[optind];
  return parsed;
}
