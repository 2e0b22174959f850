// The command line of trelm-select.
#pragma once

#include <vector>

#include "option_table.h"
#include "report_format.h"
#include "selection_report.h"
#include "selection_setup.h"

struct select_options {
  // What the selection tries and how (-s, -r, -n, -S, -e, -k, -v's level,
  // the training options, --init, the pseudo-counts to try, --criterion,
  // --per-class), handed to the selection as it is.
  selection_setup setup;
  const char* states_text = nullptr;                    // -s as given, for the usage text
  const char* sizes_text = nullptr;                     // -r as given
  const char* inits_text = nullptr;                     // --init as given
  const char* model_file = nullptr;                     // -o: where the chosen candidate goes
  report_format format = report_format::text;           // --format: the table and the choice
  selection_table table = selection_table::candidates;  // --table: the one table of tsv
  bool table_given = false;
  const char* sequence_file = nullptr;  // the operand
};

// Parses the whole command line; returns only when it is valid, otherwise
// writes a message (for a value that cannot be used) and the usage text and
// exits with status 1. -n, -S and -e are read as trelm reads them. -h and
// --help print the usage text to the standard output and exit 0, --version
// the program's name and version.
select_options parse_select_options(int argc, char** argv);

// trelm-select's options, in the order of the usage text.
const std::vector<option_description>& select_option_table();
