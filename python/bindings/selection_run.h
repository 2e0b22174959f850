// Model selection from the Python module: trelm-select's cross-validation
// and its choice, and the chosen candidate trained as trelm-select -o
// trains it.
#pragma once

#include <string>
#include <vector>

#include "candidate_table.h"
#include "library_call.h"
#include "load_str.h"
#include "selection_setup.h"

struct selection_settings {
  // What the selection tries and how, as trelm-select's parser fills it;
  // its interrupt is the call's own.
  selection_setup setup;
  bool train_chosen = true;
};

// trelm-select's table, one row per candidate by states, then by size.
struct selection_result {
  int fold_count = 0;
  std::vector<int> states, ensemble_sizes;
  std::vector<bool> segmental;        // per candidate: initialised segmentally
  std::vector<double> pseudo_counts;  // per candidate: its pseudo-count
  std::vector<double> accuracy;       // candidates x folds, in percent
  std::vector<double> mean, deviation, seconds;
  int chosen = 0;            // the chosen row
  std::vector<int> fold_of;  // per string, -1 for a string of no class
  std::string model_file;    // the chosen candidate's, when trained
  library_warnings warnings;
};

// Call it without the interpreter's lock. A failure throws library_failure
// with trelm-select's message; a signal handler that raises (Ctrl-C)
// abandons the selection and its exception is thrown.
selection_result select_records(const sequence* records, int count, int max_class,
                                const selection_settings& settings);
