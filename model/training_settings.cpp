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
