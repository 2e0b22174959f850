/*
 * Fills the settings from the option globals and picks a class's number of states.
 */
#include "training_settings.h"

#include "settings.h"

training_settings settings_from_options(training_settings settings) {
  settings.states = StateNum;
  settings.symbols = SymbolNum;
  settings.single = Single;
  settings.seed = Seed;
  settings.threshold = DeltaProb;
  settings.report_level = verbose;
  return settings;
}

int states_of(const training_settings& settings, int class_id) {
  // A null map and a class it lacks both fall through to the common number.
  if (settings.class_states != nullptr) {
    const auto found = settings.class_states->find(class_id);
    if (found != settings.class_states->end()) return found->second;
  }
  return settings.states;
}
