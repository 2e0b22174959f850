// The command line of trelm-align.
#pragma once

#include <vector>

#include "option_table.h"

struct align_options {
  bool recognised = false;  // -r: align to the recognised class, not the true one
  const char* model_file = nullptr;
  const char* test_file = nullptr;
};

// Parses the whole command line; returns only when it is valid. -h and
// --help write the usage text to the standard output and exit with status
// 0, --version the program's name and version; a bad command line writes
// the usage text to the error stream and exits with status 1.
align_options parse_align_options(int argc, char** argv);

// trelm-align's options, in the order of the usage text.
const std::vector<option_description>& align_option_table();
