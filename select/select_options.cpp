#include "select_options.h"

#include <getopt.h>

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "fatal.h"
#include "option_values.h"
#include "value_list.h"

namespace {

[[noreturn]] void usage(const select_options& o) {
  std::fputs("Model selection for discrete HMMs by cross-validation\n", stderr);
  std::fputs("trelm-select, the model chooser of the discrete HMM trainer, revision " TRELM_REVISION
             "\n\n",
             stderr);
  std::fputs("Usage: trelm-select [options] training_sequence\n\n", stderr);
  std::fputs("\tWhere options can be any of the following:\n", stderr);
  std::fprintf(stderr, "\t-s [%s] : numbers of states to try (4,6,8 or 4-12)\n", o.states_text);
  std::fprintf(stderr, "\t-r [%s] : ensemble sizes to try; size K uses seeds S..S+K-1\n",
               o.sizes_text);
  std::fprintf(stderr, "\t-n [%d] : number of symbols (codebook size)\n", o.symbols);
  std::fprintf(stderr, "\t-S [%d] : random seed S\n", o.seed);
  std::fprintf(stderr, "\t-e [%g] : stop training if prob. improving less than that\n",
               static_cast<double>(o.threshold));
  std::fprintf(stderr, "\t-k [%d] : number of folds (2..%d)\n", o.folds, kMaxFolds);
  std::fputs("\t-o model_file : train the chosen candidate on the whole file, write it\n", stderr);
  std::fputs("\t-v verbose (the folds' sizes; twice: their strings)\n", stderr);
  std::fputs("\t--format F : the table and the choice as text (the default), tsv or json\n",
             stderr);
  fatal_exit(1);
}

[[noreturn]] void refuse(const select_options& o, const char* what, const char* text) {
  std::fprintf(stderr, "%s: \"%s\"\n", what, text);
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
  static const struct option long_options[] = {{"format", required_argument, nullptr, kFormat}, {}};
  while ((option = getopt_long(argc, argv, "+s:r:n:S:e:k:o:v", long_options, nullptr)) != -1) {
    switch (option) {
      case 's':
        if (!parse_value_list(optarg, o.states)) refuse(o, "bad list of states", optarg);
        o.states_text = optarg;
        break;
      case 'r':
        if (!parse_value_list(optarg, o.ensemble_sizes)) {
          refuse(o, "bad list of ensemble sizes", optarg);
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
        o.folds = option_int(optarg);
        if (o.folds < 2 || o.folds > kMaxFolds) refuse(o, "bad number of folds", optarg);
        break;
      case 'o':
        o.model_file = optarg;
        break;
      case 'v':
        ++o.verbose;
        break;
      case kFormat:
        if (!parse_report_format(optarg, o.format)) refuse(o, "unknown format", optarg);
        break;
      default:
        usage(o);
    }
  }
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
  if (argc - optind != 1) usage(o);
  o.sequence_file = argv[optind];
  return o;
}
