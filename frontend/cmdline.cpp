#include "cmdline.h"

#include <getopt.h>
#include <unistd.h>

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "fatal.h"
#include "option_values.h"
#include "settings.h"

void usage() {
  std::fputs("Discrete HMM training program\n", stderr);
  std::fputs("trelm, the discrete HMM trainer, revision " TRELM_REVISION "\n\n", stderr);
  std::fputs("Usage: trelm [options] training_sequence model_file\n\n", stderr);
  std::fputs("\tWhere options can be any of the following:\n", stderr);
  std::fprintf(stderr, "\t-s [%d] : number of states\n", StateNum);
  std::fprintf(stderr, "\t-n [%d] : number of symbols (codebook size)\n", SymbolNum);
  std::fprintf(stderr, "\t-i [%d] : train single model, 0 all models\n", Single);
  std::fprintf(stderr, "\t-S [%d] : random seed\n", Seed);
  std::fprintf(stderr, "\t-e [%g] : stop training if prob. improving less than that\n",
               static_cast<double>(DeltaProb));
  std::fputs("\t-v verbose\n", stderr);
  std::fputs("\t--resume : keep a journal beside the model file; continue the run it holds\n",
             stderr);
  fatal_exit(1);
}

void cmdline(int argc, char** argv) {
  // The leading '+' stops the parser from moving operands in front of later
  // options: everything from the first operand on is an operand.
  constexpr int kResume = 256;
  static const option long_options[] = {{"resume", no_argument, nullptr, kResume},
                                        {nullptr, 0, nullptr, 0}};
  int option = 0;
  bool negative_threshold = false;
  while ((option = getopt_long(argc, argv, "+s:n:e:i:S:v", long_options, nullptr)) != -1) {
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
  if (argc - optind != 2) usage();
  SequenceFileName = argv[optind];
  ModelFileName = argv[optind + 1];
}
