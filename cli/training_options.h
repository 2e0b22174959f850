// The long options of training that trelm, trelm-mpi and trelm-select
// share, and the help and version options of every program.
#pragma once

#include <getopt.h>

#include <cstdio>
#include <initializer_list>
#include <vector>

#include "training_settings.h"

// The codes getopt_long returns for the long options (-h is 'h').
enum training_option_code : int {
  kOptionTrainedOnly = 0x200,
  kOptionMaxPasses,
  kOptionMinGain,
  kOptionInit,
  kOptionHelp,
  kOptionVersion,
};

// --trained-only, --max-passes, --min-gain, --init, --help and --version,
// ended by the zero entry getopt_long wants.
extern const option kTrainingLongOptions[];
// Only --help and --version, for the programs that do not train.
extern const option kHelpLongOptions[];
// kTrainingLongOptions followed by a program's own `extra` ones, ended by
// the zero entry.
std::vector<option> training_long_options(std::initializer_list<option> extra);

// Applies --trained-only, --max-passes P (0 or more) or --min-gain G (a
// number) to `settings`. Returns null, or the refusal for a value that
// cannot be used ("bad number of passes", ...), to be written with the
// value before the usage text. --init is the caller's: trelm takes one
// name, trelm-select a list.
const char* apply_training_option(int code, const char* value, training_settings& settings);

// Reads the name of one initialisation ("random" or "segmental"); false
// for anything else.
bool parse_initial_model(const char* name, initial_model& init);

// Writes "<program> <version>\n" to the standard output and exits 0; the
// version is the build's project version.
[[noreturn]] void print_version(const char* program);

// The lines of the shared options in a usage text, with the values of
// `settings` as they stand.
void write_training_usage(std::FILE* out, const training_settings& settings);
