/*
 * Turns the command line into global settings, such as StateNum and DeltaProb, and into the
 * training_settings value that cmdline returns. cmdline hands the option table to parse_options,
 * which calls apply for an option as it is read; apply stores the value in a global or in
 * `parsed`. The two file names and the checks that need the final values come after that loop. The
 * usage text reads the same globals and `parsed` at the moment it is written, so it shows the
 * settings as far as they had been parsed.
 */
#include "cmdline.h"

#include <unistd.h>

#include <cstdio>
#include <vector>

#include "fatal.h"
#include "option_table.h"
#include "option_values.h"
#include "settings.h"
#include "training_options.h"
#include "tuning_options.h"

namespace {

// usage takes no argument, so cmdline stores the name here before it parses anything.
const char* program_name = "trelm";
// The long options as parsed so far, for the usage text.
training_settings parsed;

enum trelm_option_code : int { kOptionResume = kFirstProgramOption };

// `setting` is captured as a pointer and read when the usage text is written, so it must outlive
// the static table, as a global does. With null, `shown` stays empty and a %s in the help prints
// nothing.
option_description short_option(char letter, option_value value, const char* help, int* setting) {
  option_description entry;
  entry.code = letter;
  entry.letter = letter;
  entry.value = value;
  entry.help = help;
  if (setting != nullptr) entry.shown = [setting] { return shown_int(*setting); };
  return entry;
}

}  // namespace

// trelm's and trelm-mpi's options in the order of the usage text; the
// first six are the original short options, read leniently.
const std::vector<option_description>& trelm_option_table() {
  // Built once, on the first call; later calls return the same vector. The values shown stay
  // current all the same, because `shown` holds callbacks.
  static const std::vector<option_description> table = [] {
    option_description threshold =
        short_option('e', option_value::lenient_float,
                     "\t-e [%s] : stop training if prob. improving less than that\n", nullptr);
    threshold.shown = [] { return shown_number(static_cast<double>(DeltaProb)); };
    option_description resume;
    resume.code = kOptionResume;
    resume.name = "resume";
    resume.help = "\t--resume : keep a journal beside the model file; continue the run it holds\n";
    option_description init;
    init.code = kOptionInit;
    init.name = "init";
    init.value = option_value::text;
    init.refusal = training_option("init").refusal;
    init.help = "\t--init [%s] : initial models: random or segmental\n";
    init.shown = [] { return parsed.init == initial_model::segmental ? "segmental" : "random"; };
    return std::vector<option_description>{
        short_option('s', option_value::lenient_int, "\t-s [%s] : number of states\n", &StateNum),
        short_option('n', option_value::lenient_int,
                     "\t-n [%s] : number of symbols (codebook size)\n", &SymbolNum),
        short_option('i', option_value::lenient_int,
                     "\t-i [%s] : train single model, 0 all models\n", &Single),
        short_option('S', option_value::lenient_int, "\t-S [%s] : random seed\n", &Seed),
        threshold,
        short_option('v', option_value::none, "\t-v verbose\n", nullptr),
        resume,
        trained_only_option(),
        max_passes_option(parsed),
        min_gain_option(parsed),
        init,
        pseudo_count_option(),
        trans_pseudo_count_option(),
        floor_option(),
        init_from_option(),
        states_file_option(),
        help_option("\t-h, --help : this text; --version : the program's version\n"),
        version_option(),
    };
  }();
  return table;
}

namespace {

void write_usage(std::FILE* out) {
  std::fputs("Discrete HMM training program\n", out);
  std::fprintf(out, "%s, the discrete HMM trainer, revision " TRELM_REVISION "\n\n", program_name);
  std::fprintf(out, "Usage: %s [options] training_sequence model_file\n\n", program_name);
  std::fputs("\tWhere options can be any of the following:\n", out);
  write_option_lines(out, trelm_option_table());
}

// Each option as it is read, in command-line order; false refuses the value.
bool apply(const option_description& entry, const option_reading& value, bool& negative_threshold) {
  // The cases store into globals or `parsed`; a code without a case goes to the training options
  // first, and to the tuning options only when those return false.
  switch (entry.code) {
    case 's':
      StateNum = static_cast<int>(value.whole);
      return true;
    case 'n':
      SymbolNum = static_cast<int>(value.whole);
      return true;
    case 'i':
      // A saturated label would name a class the user did not give.
      if (option_int_out_of_range(value.text)) {
        std::fprintf(stderr, "class %s is out of range\n", value.text);
        usage();
      }
      Single = static_cast<int>(value.whole);
      return true;
    case 'S':
      Seed = static_cast<int>(value.whole);
      return true;
    case 'e':
      DeltaProb = static_cast<float>(value.number);
      // The sign comes from the text because narrowing can lose it: "-1e-60" becomes -0.0f, which
      // is not below zero, yet the text still counts as negative.
      negative_threshold = option_negative(value.text);
      return true;
    case 'v':
      ++verbose;
      return true;
    case kOptionResume:
      Resume = true;
      return true;
    case kOptionInit:
      return parse_initial_model(value.text, parsed.init);
    default:
      return apply_training_option(entry, value, parsed) ||
             apply_tuning_option(entry, value, parsed);
  }
}

}  // namespace

void usage() {
  write_usage(stderr);
  fatal_exit(1);
}

// `parsed` starts from its defaults on each call, but the globals do not: what they held before is
// the value of an option not given.
training_settings cmdline(int argc, char** argv, const char* program) {
  program_name = program;
  parsed = training_settings{};
  bool negative_threshold = false;
  parse_options(
      argc, argv, trelm_option_table(), program, write_usage,
      [&](const option_description& entry, const option_reading& value) {
        return apply(entry, value, negative_threshold);
      },
      [] { usage(); });
  // A negative or not-a-number threshold can never be met.
  if (const char* refusal = threshold_refusal(DeltaProb, negative_threshold)) {
    std::fprintf(stderr, "%s\n", refusal);
    usage();
  }
  // optind is the index of the first operand: for `trelm -s 4 seq model`, argc is 5 and optind 3,
  // which leaves the two names.
  if (argc - optind != 2) usage();
  SequenceFileName = argv[optind];
  ModelFileName = argv[optind + 1];
  const training_settings settings = settings_from_options(parsed);
  if (!check_floor(settings)) usage();
  return settings;
}
