// The command line of trelm-select.
#pragma once

#include <vector>

#include "candidate_table.h"
#include "report_format.h"
#include "training_settings.h"

struct select_options {
  const char* states_text = "4,6,8,10,12";     // -s as given, for the usage text
  std::vector<int> states{4, 6, 8, 10, 12};    // ascending, each once
  const char* sizes_text = "1";                // -r as given
  std::vector<int> ensemble_sizes{1};          // ascending, each once
  int symbols = 32;                            // -n: M
  int seed = 9373;                             // -S: the first seed of every ensemble
  float threshold = 0.01f;                     // -e: convergence threshold, as trelm holds it
  int folds = 5;                               // -k
  const char* model_file = nullptr;            // -o: where the chosen candidate goes
  int verbose = 0;                             // each -v adds 1
  report_format format = report_format::text;  // --format: the table and the choice
  const char* sequence_file = nullptr;         // the operand
  // --trained-only, --max-passes and --min-gain, as trelm takes them.
  training_settings rules;
  const char* inits_text = "random";                        // --init as given
  std::vector<initial_model> inits{initial_model::random};  // each once, random first
  // --pseudo-count: the pseudo-counts to try, ascending, each once; empty:
  // the option is not given, and training adds none. --trans-pseudo-count
  // and --floor, single values, are in `rules`.
  const char* pseudo_text = nullptr;
  std::vector<double> pseudo_counts;
  // --criterion: what the candidates are judged by.
  selection_criterion criterion = selection_criterion::accuracy;
  // --per-class: each class its own candidate; -o writes its records and
  // "<model_file>.states".
  bool per_class = false;
};

// The most folds; more would leave too little to train on.
constexpr int kMaxFolds = 1000;

// Parses the whole command line; returns only when it is valid, otherwise
// writes a message (for a value that cannot be used) and the usage text and
// exits with status 1. -n, -S and -e are read as trelm reads them. -h and
// --help print the usage text to the standard output and exit 0, --version
// the program's name and version.
select_options parse_select_options(int argc, char** argv);
