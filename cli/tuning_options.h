// The options that tune training beyond trelm's first ones, shared by
// trelm, trelm-mpi and trelm-select, each described once: the prior of
// re-estimation (--pseudo-count, --trans-pseudo-count, --floor), the models
// a run starts from (--init-from) and a number of states per class
// (--states-file). Each is read whole or refused; the check that needs the
// whole command line (--floor against -n) runs after it is parsed.
#pragma once

#include <cstddef>

#include "option_table.h"
#include "training_options.h"
#include "training_settings.h"

enum tuning_option_code : int {
  kOptionPseudoCount = kFirstLongOption + 0x20,
  kOptionTransPseudoCount,
  kOptionFloor,
  kOptionInitFrom,
  kOptionStatesFile,
};

// The entries of the options above; they have no usage lines (the manual
// pages describe them). The Python module checks its keywords by them too.
option_description pseudo_count_option();
option_description trans_pseudo_count_option();
option_description floor_option();
option_description init_from_option();
option_description states_file_option();

// The entry of the option named `name` ("pseudo-count", "floor", ...).
const option_description& tuning_option(const char* name);

// Applies one of the options above, read as its entry says, to `settings`;
// --init-from and --states-file only keep the file's name (the files are
// read when the run starts). False for any other option.
bool apply_tuning_option(const option_description& entry, const option_reading& value,
                         training_settings& settings);

// Whether `floor` lies in (0, 1/symbols]: M outputs at the floor sum to 1
// at most.
bool floor_fits(double floor, int symbols);

// "floor <F> is above 1/M = <1/M> for <symbols_name> <M>" into `text`
// (`size` bytes), cut if it does not fit.
void floor_refusal(char* text, std::size_t size, double floor, int symbols,
                   const char* symbols_name);

// The check of --floor against -n once the command line is parsed: false
// after writing the floor's refusal and a line end to the error stream (the
// usage text follows).
bool check_floor(const training_settings& settings);
