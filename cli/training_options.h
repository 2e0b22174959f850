// The options of training that trelm, trelm-mpi, trelm-select and the
// Python module share, each described once, and the help and version
// options of every program.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "option_table.h"
#include "training_settings.h"

// The codes of the shared long options; a program's own start at
// kFirstProgramOption.
enum training_option_code : int {
  kOptionTrainedOnly = kFirstLongOption,
  kOptionMaxPasses,
  kOptionMinGain,
  kOptionInit,
  kFirstProgramOption = kFirstLongOption + 0x40,
};

// --trained-only, --max-passes P and --min-gain G with their usage lines,
// whose values are those of `shown` when the usage is written.
option_description trained_only_option();
option_description max_passes_option(const training_settings& shown);
option_description min_gain_option(const training_settings& shown);

// -h and --help, with the usage line `help`, and --version (no line of its
// own).
option_description help_option(const char* help);
option_description version_option();

// The shared options as the Python module checks its keywords: the entry
// of the long option `name` ("max-passes", "min-gain", "init").
const option_description& training_option(const char* name);

// Applies --trained-only, --max-passes or --min-gain, read as its entry
// says, to `settings` (a stopping option also asks the -v report to say
// which rule ended training); false for any other option.
bool apply_training_option(const option_description& entry, const option_reading& value,
                           training_settings& settings);

// Reads the name of one initialisation ("random" or "segmental"); false
// for anything else.
bool parse_initial_model(const char* name, initial_model& init);

// Why a list of initialisations cannot be used.
enum class init_list_fault { none, unknown, twice, empty };

// The initialisations that `names` names into `inits`, each once, random
// first. Otherwise the fault, `at` the index of the name at fault, and
// `inits` unchanged. trelm-select's --init and the Python keyword read
// their lists with it.
init_list_fault read_init_list(const std::vector<std::string>& names,
                               std::vector<initial_model>& inits, std::size_t& at);

// The refusal of a threshold of -e (or the keyword threshold) that can
// never be met: "threshold must be a number" for a NaN, "threshold must not
// be negative" when it, or the text it was read from (`negative_text`), is
// below zero; null for a threshold that can be used.
const char* threshold_refusal(double threshold, bool negative_text = false);

// Writes "<program> <version>\n" to the standard output and exits 0; the
// version is the build's project version.
[[noreturn]] void print_version(const char* program);

// The text of a number in a usage line: "%d", and "%g" of a double.
std::string shown_int(int value);
std::string shown_number(double value);
