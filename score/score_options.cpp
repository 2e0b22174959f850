#include "score_options.h"

#include <unistd.h>

#include <cstdio>

#include "fatal.h"

void score_usage() {
  std::fputs("Recognition with trained discrete HMMs\n", stderr);
  std::fputs("trelm-score, the recogniser of the discrete HMM trainer, revision " TRELM_REVISION
             "\n\n",
             stderr);
  std::fputs("Usage: trelm-score [options] model_file test_sequence\n\n", stderr);
  std::fputs("\tScores every string of test_sequence against every model of model_file;\n", stderr);
  std::fputs("\tthe records of one Model_ID form a class, scored by the sum of their\n", stderr);
  std::fputs("\tscores, and the class with the highest score is recognised. The\n", stderr);
  std::fputs("\tsummary gives the accuracy over the labelled strings, per class, and\n", stderr);
  std::fputs("\tthe confusion matrix (rows: true class, columns: recognised class).\n", stderr);
  std::fputs("\tWhere options can be any of the following:\n", stderr);
  std::fputs("\t-l list one line per string: number, true label, recognised label,\n", stderr);
  std::fputs("\t   best score (tab-separated)\n", stderr);
  std::fputs("\t-v as -l, followed by the score of every class, in the order of the\n", stderr);
  std::fputs("\t   classes' first records in the file\n", stderr);
  fatal_exit(1);
}

score_options parse_score_options(int argc, char** argv) {
  score_options options;
  // The leading '+' keeps the operands in place: everything from the first
  // operand on is an operand.
  int option = 0;
  while ((option = getopt(argc, argv, "+lv")) != -1) {
    switch (option) {
      case 'l':
        options.list = true;
        break;
      case 'v':
        options.list = true;
        options.all_scores = true;
        break;
      default:
        score_usage();
    }
  }
  if (argc - optind != 2) score_usage();
  options.model_file = argv[optind];
  options.test_file = argv[optind + 1];
  return options;
}
