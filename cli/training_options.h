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
std::vector<option> training_long_options(const std::vector<option>& extra);

// What a refusal of each training option's value says, in the programs
// and the Python module alike.
inline constexpr const char* kBadPasses = "bad number of passes";
inline constexpr const char* kBadGain = "bad gain";
inline constexpr const char* kBadInit = "bad initialisation";

// Whether a value can be --max-passes (0 or more) and --min-gain (a finite
// number).
bool valid_max_passes(long long passes);
bool valid_min_gain(double gain);

// Applies --trained-only, --max-passes P or --min-gain G, its value read
// whole, to `settings`. Returns null, or the refusal of a value that cannot
// be used (kBadPasses, kBadGain), to be written with the option's name and
// the value before the usage text. --init is the caller's: trelm takes one
// name, trelm-select a list.
const char* apply_training_option(int code, const char* value, training_settings& settings);

// The name (without its dashes) of the long option of training whose code
// is `code`.
const char* training_option_name(int code);

// Reads the name of one initialisation ("random" or "segmental"); false
// for anything else.
bool parse_initial_model(const char* name, initial_model& init);

// Writes "<program> <version>\n" to the standard output and exits 0; the
// version is the build's project version.
[[noreturn]] void print_version(const char* program);

// The lines of the shared options in a usage text, with the values of
// `settings` as they stand.
void write_training_usage(std::FILE* out, const training_settings& settings);
