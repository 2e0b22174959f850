/*
 * Reads the states file first, because the initial models are checked against the state counts it
 * gives.
 */
#include "tuning_files.h"

#include "initial_models.h"
#include "states_file.h"

void read_tuning_files(training_settings& settings) {
  if (settings.states_file != nullptr)
    settings.class_states = read_states_file(settings.states_file);
  if (settings.init_from != nullptr) {
    settings.starts = read_initial_models(settings.init_from, settings);
  }
}
