/*
 * Turns the command line into a run's configuration along two routes. Short options and --resume
 * store their values in globals at once, while the other long settings gather in `parsed` and are
 * laid over the result of settings_from_options at the end. The threshold, the operand count and
 * the floor are checked only after all options are read. A refusal ends in usage, which does not
 * return and prints the values held at that moment.
 */
#include "cmdline.h"

#include <getopt.h>
#include <unistd.h>

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "fatal.h"
#include "option_values.h"
#include "settings.h"
#include "training_options.h"
#include "tuning_options.h"

namespace {

const char* program_name = "trelm";
// The long options as parsed so far, for the usage text.
training_settings parsed;

// The bracketed values are the current ones, not fixed defaults: `-s 7 -h` shows [7] for the
// states, while `-h -s 7` stops before the 7 is read.
void write_usage(std::FILE* out) {
  std::fputs("Discrete HMM training program\n", out);
  std::fprintf(out, "%s, the discrete HMM trainer, revision " TRELM_REVISION "\n\n", program_name);
  std::fprintf(out, "Usage: %s [options] training_sequence model_file\n\n", program_name);
  std::fputs("\tWhere options can be any of the following:\n", out);
  std::fprintf(out, "\t-s [%d] : number of states\n", StateNum);
  std::fprintf(out, "\t-n [%d] : number of symbols (codebook size)\n", SymbolNum);
  std::fprintf(out, "\t-i [%d] : train single model, 0 all models\n", Single);
  std::fprintf(out, "\t-S [%d] : random seed\n", Seed);
  std::fprintf(out, "\t-e [%g] : stop training if prob. improving less than that\n",
               static_cast<double>(DeltaProb));
  std::fputs("\t-v verbose\n", out);
  std::fputs("\t--resume : keep a journal beside the model file; continue the run it holds\n", out);
  write_training_usage(out, parsed);
  std::fprintf(out, "\t--init [%s] : initial models: random or segmental\n",
               parsed.init == initial_model::segmental ? "segmental" : "random");
  std::fputs("\t-h, --help : this text; --version : the program's version\n", out);
}

// Refuses the value `text` of the option named `option`.
[[noreturn]] void refuse(const char* what, const char* option, const char* text) {
  write_value_refusal(what, option, text);
  usage();
}

}  // namespace

void usage() {
  write_usage(stderr);
  fatal_exit(1);
}

training_settings cmdline(int argc, char** argv, const char* program) {
  program_name = program;
  parsed = training_settings{};
  // The leading '+' stops the parser from moving operands in front of later
  // options: everything from the first operand on is an operand.
  constexpr int kResume = 256;
  // Built on the first call only. The code 256 for --resume lies above every character value, so
  // it cannot clash with a short option's letter in the switch.
  static const std::vector<option> long_options = [] {
    std::vector<option> own = tuning_long_options();
    own.push_back({"resume", no_argument, nullptr, kResume});
    return training_long_options(own);
  }();
  int option = 0;
  // Kept beside DeltaProb because a tiny negative value can become negative zero in a float, and
  // -0 < 0 is false. Each -e sets both, so the last one decides.
  bool negative_threshold = false;
  while ((option = getopt_long(argc, argv, "+s:n:e:i:S:vh", long_options.data(), nullptr)) != -1) {
    switch (option) {
      case 's':
        StateNum = option_int(optarg);
        break;
      case 'n':
        SymbolNum = option_int(optarg);
        break;
      case 'i':
        // A saturated label would name a class the user did not give.
        if (option_int_out_of_range(optarg)) {
          std::fprintf(stderr, "class %s is out of range\n", optarg);
          usage();
        }
        Single = option_int(optarg);
        break;
      case 'S':
        Seed = option_int(optarg);
        break;
      case 'e':
        DeltaProb = to_single(std::atof(optarg));
        negative_threshold = option_negative(optarg);
        break;
      case 'v':
        ++verbose;
        break;
      case kResume:
        Resume = true;
        break;
      case 'h':
      case kOptionHelp:
        write_usage(stdout);
        std::fflush(stdout);
        // The flush comes first so that a write error still held in the buffer shows in ferror and
        // turns the status into 1.
        fatal_exit(std::ferror(stdout) != 0 ? 1 : 0);
      case kOptionVersion:
        // There is no break here: print_version must not return, or control would run on into the
        // --init case.
        print_version(program);
      case kOptionInit:
        if (!parse_initial_model(optarg, parsed.init)) {
          refuse(kBadInit, training_option_name(option), optarg);
        }
        break;
      case kOptionTrainedOnly:
      case kOptionMaxPasses:
      case kOptionMinGain:
        // A null result means the value was accepted and stored; otherwise it is the reason to
        // print.
        if (const char* refusal = apply_training_option(option, optarg, parsed)) {
          refuse(refusal, training_option_name(option), optarg);
        }
        break;
      case kOptionPseudoCount:
      case kOptionTransPseudoCount:
      case kOptionFloor:
      case kOptionInitFrom:
      case kOptionStatesFile:
        if (const char* refusal = apply_tuning_option(option, optarg, parsed)) {
          refuse(refusal, tuning_option_name(option), optarg);
        }
        break;
      default:
        usage();
    }
  }
  // A negative or not-a-number threshold can never be met.
  if (std::isnan(DeltaProb)) {
    std::fputs("threshold must be a number\n", stderr);
    usage();
  }
  if (DeltaProb < 0 || negative_threshold) {
    std::fputs("threshold must not be negative\n", stderr);
    usage();
  }
  // Exactly two operands must remain: `trelm -s 5 a b` has argc 5 and optind 3, leaving 2. In
  // `trelm a b -v` the -v counts as a third operand.
  if (argc - optind != 2) usage();
  SequenceFileName = argv[optind];
  ModelFileName = argv[optind + 1];
  // Called once the globals are final. Fields of `parsed` reach the caller only through the copies
  // below, so a new long setting needs its own line here.
  training_settings settings = settings_from_options();
  settings.trained_only = parsed.trained_only;
  settings.max_passes = parsed.max_passes;
  settings.min_gain = parsed.min_gain;
  settings.init = parsed.init;
  settings.report_stop = parsed.report_stop;
  settings.prior = parsed.prior;
  settings.init_from = parsed.init_from;
  settings.states_file = parsed.states_file;
  if (!check_floor(settings)) usage();
  return settings;
}
