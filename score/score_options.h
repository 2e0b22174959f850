// The command line of trelm-score.
#pragma once

struct score_options {
  bool list = false;        // -l: one result line per string
  bool all_scores = false;  // -v: every model's score on that line too (implies -l)
  const char* model_file = nullptr;
  const char* test_file = nullptr;
};

// Parses the whole command line; returns only when it is valid, otherwise
// writes the usage text and exits with status 1.
score_options parse_score_options(int argc, char** argv);

// Writes the usage text to the error stream and exits with status 1.
[[noreturn]] void score_usage();
