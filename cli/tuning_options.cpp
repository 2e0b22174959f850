/*
 * Describes the tuning options as table entries and stores their parsed values in
 * training_settings. The bounds on a single value sit in its entry, but the upper bound of the
 * floor depends on the number of symbols, so check_floor tests it separately, once both settings
 * are final. floor_fits takes the lower bound from the same entry that parsing uses, which keeps
 * the two checks in agreement.
 */
#include "tuning_options.h"

#include <cstdio>
#include <cstring>
#include <limits>

#include "fatal.h"

option_description pseudo_count_option() {
  option_description entry = option_entry(kOptionPseudoCount, 0, "pseudo-count",
                                          option_value::finite_number, "bad pseudo-count");
  entry.least = 0;
  return entry;
}

option_description trans_pseudo_count_option() {
  // Copies the other pseudo-count's entry, so its bound of 0 and its refusal text apply here too;
  // a change there changes both options.
  option_description entry = pseudo_count_option();
  entry.code = kOptionTransPseudoCount;
  entry.name = "trans-pseudo-count";
  return entry;
}

option_description floor_option() {
  option_description entry =
      option_entry(kOptionFloor, 0, "floor", option_value::finite_number, "bad floor");
  // The smallest positive double as the least value shuts out 0 but no positive floor.
  entry.least = std::numeric_limits<double>::denorm_min();  // above 0
  return entry;
}

option_description init_from_option() {
  return option_entry(kOptionInitFrom, 0, "init-from", option_value::text, nullptr);
}

option_description states_file_option() {
  return option_entry(kOptionStatesFile, 0, "states-file", option_value::text, nullptr);
}

const option_description& tuning_option(const char* name) {
  static const option_description all[] = {pseudo_count_option(), trans_pseudo_count_option(),
                                           floor_option(), init_from_option(),
                                           states_file_option()};
  for (const option_description& entry : all) {
    if (std::strcmp(entry.name, name) == 0) return entry;
  }
  fatal(1, "no such tuning option\n");
}

bool apply_tuning_option(const option_description& entry, const option_reading& value,
                         training_settings& settings) {
  switch (entry.code) {
    case kOptionPseudoCount:
      settings.prior.emission = value.number;
      return true;
    case kOptionTransPseudoCount:
      settings.prior.transition = value.number;
      return true;
    case kOptionFloor:
      settings.prior.floor = value.number;
      return true;
    case kOptionInitFrom:
      settings.init_from = value.text;
      return true;
    case kOptionStatesFile:
      settings.states_file = value.text;
      return true;
    default:
      return false;
  }
}

bool floor_fits(double floor, int symbols) {
  // symbols > 0 is tested before the division. With 4 symbols the limit is 0.25: a floor of 0.25
  // fits, 0.3 does not.
  return option_accepts(tuning_option("floor"), floor) && symbols > 0 &&
         floor <= 1.0 / static_cast<double>(symbols);
}

void floor_refusal(char* text, std::size_t size, double floor, int symbols,
                   const char* symbols_name) {
  std::snprintf(text, size, "floor %g is above 1/M = %g for %s %d", floor, 1.0 / symbols,
                symbols_name, symbols);
}

bool check_floor(const training_settings& settings) {
  // A floor of 0 passes without the test, since floor_fits would reject it; the option itself
  // cannot give 0.
  if (settings.prior.floor == 0 || floor_fits(settings.prior.floor, settings.symbols)) return true;
  char text[128];
  floor_refusal(text, sizeof text, settings.prior.floor, settings.symbols, "-n");
  std::fprintf(stderr, "%s\n", text);
  return false;
}
