#include "cmdline.h"

#include <unistd.h>

#include <cerrno>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "fatal.h"
#include "settings.h"

namespace {

// atoi's reading (leading white space, optional sign, digits, no digits
// giving 0), saturated to the int range instead of overflowing.
int to_int(const char* text) {
  errno = 0;
  const long value = std::strtol(text, nullptr, 10);
  if (value > INT_MAX) return INT_MAX;
  if (value < INT_MIN) return INT_MIN;
  return static_cast<int>(value);
}

// Rounds to single precision as a conversion does, with values beyond the
// float range going to infinity instead of being undefined.
float to_single(double value) {
  constexpr double kOverflow = 0x1.ffffffp127;  // halfway above FLT_MAX rounds up
  if (value >= kOverflow) return HUGE_VALF;
  if (value <= -kOverflow) return -HUGE_VALF;
  return static_cast<float>(value);
}

}  // namespace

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
  fatal_exit(1);
}

void cmdline(int argc, char** argv) {
  // The leading '+' stops the parser from moving operands in front of later
  // options: everything from the first operand on is an operand.
  int option = 0;
  while ((option = getopt(argc, argv, "+s:n:e:i:S:v")) != -1) {
    switch (option) {
      case 's':
        StateNum = to_int(optarg);
        break;
      case 'n':
        SymbolNum = to_int(optarg);
        break;
      case 'i':
        Single = to_int(optarg);
        break;
      case 'S':
        Seed = to_int(optarg);
        break;
      case 'e':
        DeltaProb = to_single(std::atof(optarg));
        break;
      case 'v':
        ++verbose;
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
  if (DeltaProb < 0) {
    std::fputs("threshold must not be negative\n", stderr);
    usage();
  }
  if (argc - optind != 2) usage();
  SequenceFileName = argv[optind];
  ModelFileName = argv[optind + 1];
}
