// The files that tune a run, read once its options are parsed and before
// any output is made: the states file, then the models to start from
// (checked against the states it gives).
#pragma once

#include "training_settings.h"

// Fills settings.class_states from settings.states_file and
// settings.starts from settings.init_from, where given. Their faults end
// the program with their readers' messages.
void read_tuning_files(training_settings& settings);
