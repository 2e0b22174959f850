#include "select_options.h"

#include <getopt.h>

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fatal.h"
#include "option_values.h"
#include "training_options.h"
#include "tuning_options.h"
#include "value_list.h"

namespace {

void write_usage(std::FILE* out, const select_options& o) {
  std::fputs("Model selection for discrete HMMs by cross-validation\n", out);
  std::fputs("trelm-select, the model chooser of the discrete HMM trainer, revision " TRELM_REVISION
             "\n\n",
             out);
  std::fputs("Usage: trelm-select [options] training_sequence\n\n", out);
  std::fputs("\tWhere options can be any of the following:\n", out);
  std::fprintf(out, "\t-s [%s] : numbers of states to try (4,6,8 or 4-12)\n", o.states_text);
  std::fprintf(out, "\t-r [%s] : ensemble sizes to try; size K uses seeds S..S+K-1\n",
               o.sizes_text);
  std::fprintf(out, "\t-n [%d] : number of symbols (codebook size)\n", o.symbols);
  std::fprintf(out, "\t-S [%d] : random seed S\n", o.seed);
  std::fprintf(out, "\t-e [%g] : stop training if prob. improving less than that\n",
               static_cast<double>(o.threshold));
  std::fprintf(out, "\t-k [%d] : number of folds (2..%d)\n", o.folds, kMaxFolds);
  std::fputs("\t-o model_file : train the chosen candidate on the whole file, write it\n", out);
  std::fputs("\t-v verbose (the folds' sizes; twice: their strings)\n", out);
  std::fputs("\t--format F : the table and the choice as text (the default), tsv or json\n", out);
  write_training_usage(out, o.rules);
  std::fprintf(out, "\t--init [%s] : initial models to try: random, segmental or both\n",
               o.inits_text);
  std::fputs("\t-h, --help : this text; --version : the program's version\n", out);
}

[[noreturn]] void usage(const select_options& o) {
  write_usage(stderr, o);
  fatal_exit(1);
}

// A list of initialisations, each once: "random", "segmental" or both,
// joined by commas; random is tried first.
bool parse_init_list(const char* text, std::vector<initial_model>& inits) {
  bool random = false, segmental = false;
  std::string rest(text);
  std::size_t start = 0;
  while (true) {
    const std::size_t comma = rest.find(',', start);
    const std::string name = rest.substr(start, comma == std::string::npos ? comma : comma - start);
    initial_model init = initial_model::random;
    if (!parse_initial_model(name.c_str(), init)) return false;
    bool& seen = init == initial_model::random ? random : segmental;
    if (seen) return false;
    seen = true;
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  inits.clear();
  if (random) inits.push_back(initial_model::random);
  if (segmental) inits.push_back(initial_model::segmental);
  return true;
}

// Refuses the value `text` of the option named `option`.
[[noreturn]] void refuse(const select_options& o, const char* what, const char* option,
                         const char* text) {
  write_value_refusal(what, option, text);
  usage(o);
}

// The last seed of the largest ensemble must still be an int.
bool seeds_fit(const select_options& o) {
  return static_cast<long long>(o.seed) + o.ensemble_sizes.back() - 1 <= INT_MAX;
}

}  // namespace

select_options parse_select_options(int argc, char** argv) {
  select_options o;
  // The leading '+' keeps the operand in place: everything from the first
  // operand on is an operand.
  int option = 0;
  bool negative_threshold = false;
  constexpr int kFormat = 256;
  constexpr int kCriterion = 257;
  constexpr int kPerClass = 258;
  static const std::vector<struct option> long_options = [] {
    std::vector<struct option> own = prior_long_options();
    own.push_back({"format", required_argument, nullptr, kFormat});
    own.push_back({"criterion", required_argument, nullptr, kCriterion});
    own.push_back({"per-class", no_argument, nullptr, kPerClass});
    return training_long_options(own);
  }();
  while ((option = getopt_long(argc, argv, "+s:r:n:S:e:k:o:vh", long_options.data(), nullptr)) !=
         -1) {
    switch (option) {
      case 's':
        if (!parse_value_list(optarg, o.states)) refuse(o, "bad list of states", "s", optarg);
        o.states_text = optarg;
        break;
      case 'r':
        if (!parse_value_list(optarg, o.ensemble_sizes)) {
          refuse(o, "bad list of ensemble sizes", "r", optarg);
        }
        o.sizes_text = optarg;
        break;
      case 'n':
        o.symbols = option_int(optarg);
        break;
      case 'S':
        o.seed = option_int(optarg);
        break;
      case 'e':
        o.threshold = to_single(std::atof(optarg));
        negative_threshold = option_negative(optarg);
        break;
      case 'k':
        if (!parse_whole_int(optarg, o.folds) || o.folds < 2 || o.folds > kMaxFolds) {
          refuse(o, "bad number of folds", "k", optarg);
        }
        break;
      case 'o':
        o.model_file = optarg;
        break;
      case 'v':
        ++o.verbose;
        break;
      case kFormat:
        if (!parse_report_format(optarg, o.format)) refuse(o, "unknown format", "format", optarg);
        break;
      case 'h':
      case kOptionHelp:
        write_usage(stdout, o);
        std::fflush(stdout);
        fatal_exit(std::ferror(stdout) != 0 ? 1 : 0);
      case kOptionVersion:
        print_version("trelm-select");
      case kOptionInit:
        if (!parse_init_list(optarg, o.inits)) {
          refuse(o, "bad list of initialisations", training_option_name(option), optarg);
        }
        o.inits_text = optarg;
        break;
      case kOptionTrainedOnly:
      case kOptionMaxPasses:
      case kOptionMinGain:
        if (const char* refusal = apply_training_option(option, optarg, o.rules)) {
          refuse(o, refusal, training_option_name(option), optarg);
        }
        break;
      case kOptionPseudoCount:
        if (!parse_count_list(optarg, o.pseudo_counts)) {
          refuse(o, "bad list of pseudo-counts", tuning_option_name(option), optarg);
        }
        o.pseudo_text = optarg;
        break;
      case kCriterion:
        if (std::strcmp(optarg, "accuracy") == 0) {
          o.criterion = selection_criterion::accuracy;
        } else if (std::strcmp(optarg, "likelihood") == 0) {
          o.criterion = selection_criterion::likelihood;
        } else {
          refuse(o, "unknown criterion", "criterion", optarg);
        }
        break;
      case kPerClass:
        o.per_class = true;
        break;
      case kOptionTransPseudoCount:
      case kOptionFloor:
        if (const char* refusal = apply_tuning_option(option, optarg, o.rules)) {
          refuse(o, refusal, tuning_option_name(option), optarg);
        }
        break;
      default:
        usage(o);
    }
  }
  o.rules.symbols = o.symbols;
  if (!check_floor(o.rules)) usage(o);
  // A negative or not-a-number threshold can never be met.
  if (std::isnan(o.threshold)) {
    std::fputs("threshold must be a number\n", stderr);
    usage(o);
  }
  if (o.threshold < 0 || negative_threshold) {
    std::fputs("threshold must not be negative\n", stderr);
    usage(o);
  }
  if (!seeds_fit(o)) {
    std::fputs("the seeds of the largest ensemble go beyond the largest int\n", stderr);
    usage(o);
  }
  // The reports of -v are text; they would break a table or an object.
  if (o.verbose > 0 && o.format != report_format::text) {
    std::fputs("-v is for the text format only\n", stderr);
    usage(o);
  }
  // The per-class choice is a table of its own, in text.
  if (o.per_class && o.format != report_format::text) {
    std::fputs("--per-class is for the text format only\n", stderr);
    usage(o);
  }
  if (argc - optind != 1) usage(o);
  o.sequence_file = argv[optind];
  return o;
}
