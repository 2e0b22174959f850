// Option parsing and the usage text of trelm and trelm-mpi.
#pragma once

#include <cstdio>
#include <vector>

#include "option_table.h"
#include "training_settings.h"

// Parses the whole command line of `program` ("trelm" or "trelm-mpi") into
// the settings and returns what decides the run's models; returns only
// when it is valid, otherwise prints the usage text and exits with status
// 1. -h and --help print the usage text to the standard output and exit 0,
// --version the program's name and version.
training_settings cmdline(int argc, char** argv, const char* program = "trelm");

// Writes the usage text, with the settings as they stand, to the error
// stream and exits with status 1.
[[noreturn]] void usage();

// trelm's and trelm-mpi's options, in the order of the usage text.
const std::vector<option_description>& trelm_option_table();
