// The options that tune training beyond trelm's first ones, shared by
// trelm, trelm-mpi and trelm-select: the prior of re-estimation
// (--pseudo-count, --trans-pseudo-count, --floor), the models a run starts
// from (--init-from) and a number of states per class (--states-file).
// Each is read whole or refused; the checks that need the whole command
// line (-n) run after it is parsed.
#pragma once

#include <getopt.h>

#include <vector>

#include "training_settings.h"

enum tuning_option_code : int {
  kOptionPseudoCount = 0x300,
  kOptionTransPseudoCount,
  kOptionFloor,
  kOptionInitFrom,
  kOptionStatesFile,
};

// What a refusal of each value says, in the programs and the Python module.
inline constexpr const char* kBadPseudoCount = "bad pseudo-count";
inline constexpr const char* kBadFloor = "bad floor";

// The options of the prior alone (trelm-select's), and all of them
// (trelm's and trelm-mpi's).
std::vector<option> prior_long_options();
std::vector<option> tuning_long_options();

// Whether a value can be a pseudo-count (finite, 0 or more) and a floor
// (finite and above 0; its bound 1/M is floor_fits's).
bool valid_pseudo_count(double count);
bool valid_floor(double floor);
// Whether `floor` lies in (0, 1/symbols]: M outputs at the floor sum to 1
// at most.
bool floor_fits(double floor, int symbols);

// Applies one of the options above, its value read whole, to `settings`;
// --init-from and --states-file only keep the file's name (the files are
// read when the run starts). Returns null, or the refusal to write with
// the option's name and the value before the usage text.
const char* apply_tuning_option(int code, const char* value, training_settings& settings);

// The name (without its dashes) of the option whose code is `code`.
const char* tuning_option_name(int code);

// The check of --floor against -n once the command line is parsed: false
// after writing "floor <F> is above 1/M = <1/M> for -n <M>\n" to the error
// stream (the usage text follows).
bool check_floor(const training_settings& settings);
