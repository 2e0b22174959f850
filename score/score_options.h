// The command line of trelm-score.
#pragma once

#include <vector>

#include "option_table.h"
#include "report_format.h"

// The table that the TSV form writes (--table).
enum class score_table { list, summary, classes, confusion };

struct score_options {
  bool list = false;        // -l: one result line per string
  bool all_scores = false;  // -v: every model's score on that line too (implies -l)
  bool runner_up = false;   // --runner-up: the runner-up class and the margin (implies -l)
  bool posteriors = false;  // --posteriors: every class's posterior (implies -l)
  bool rejecting = false;   // --reject T given
  double reject_below = 0;  // T: the least best log-likelihood per symbol accepted
  report_format format = report_format::text;  // --format
  // --table: the one table of the TSV form; by default the one the text
  // form begins with (the list with -l, otherwise the summary).
  score_table table = score_table::summary;
  bool table_given = false;
  const char* model_file = nullptr;
  const char* test_file = nullptr;
};

// Parses the whole command line; returns only when it is valid, otherwise
// writes the usage text and exits with status 1.
score_options parse_score_options(int argc, char** argv);

// Writes the usage text to the error stream and exits with status 1.
[[noreturn]] void score_usage();

// trelm-score's options, in the order of the usage text.
const std::vector<option_description>& score_option_table();
