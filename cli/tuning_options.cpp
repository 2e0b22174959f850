#include "tuning_options.h"

#include <cmath>
#include <cstdio>

#include "option_values.h"

namespace {

const option kPriorOptions[] = {
    {"pseudo-count", required_argument, nullptr, kOptionPseudoCount},
    {"trans-pseudo-count", required_argument, nullptr, kOptionTransPseudoCount},
    {"floor", required_argument, nullptr, kOptionFloor},
};
const option kModelOptions[] = {
    {"init-from", required_argument, nullptr, kOptionInitFrom},
    {"states-file", required_argument, nullptr, kOptionStatesFile},
};

}  // namespace

std::vector<option> prior_long_options() {
  return std::vector<option>(std::begin(kPriorOptions), std::end(kPriorOptions));
}

std::vector<option> tuning_long_options() {
  std::vector<option> all = prior_long_options();
  all.insert(all.end(), std::begin(kModelOptions), std::end(kModelOptions));
  return all;
}

bool valid_pseudo_count(double count) {
  return std::isfinite(count) && count >= 0;
}

bool valid_floor(double floor) {
  return std::isfinite(floor) && floor > 0;
}

bool floor_fits(double floor, int symbols) {
  return valid_floor(floor) && symbols > 0 && floor <= 1.0 / static_cast<double>(symbols);
}

const char* apply_tuning_option(int code, const char* value, training_settings& settings) {
  switch (code) {
    case kOptionPseudoCount:
    case kOptionTransPseudoCount: {
      double count = 0;
      if (!parse_finite_number(value, count) || !valid_pseudo_count(count)) return kBadPseudoCount;
      (code == kOptionPseudoCount ? settings.prior.emission : settings.prior.transition) = count;
      return nullptr;
    }
    case kOptionFloor:
      if (!parse_finite_number(value, settings.prior.floor) || !valid_floor(settings.prior.floor)) {
        return kBadFloor;
      }
      return nullptr;
    case kOptionInitFrom:
      settings.init_from = value;
      return nullptr;
    case kOptionStatesFile:
      settings.states_file = value;
      return nullptr;
    default:
      return "bad option";
  }
}

const char* tuning_option_name(int code) {
  for (const option& o : tuning_long_options()) {
    if (o.val == code) return o.name;
  }
  return "";
}

bool check_floor(const training_settings& settings) {
  if (settings.prior.floor == 0 || floor_fits(settings.prior.floor, settings.symbols)) return true;
  std::fprintf(stderr, "floor %g is above 1/M = %g for -n %d\n", settings.prior.floor,
               1.0 / settings.symbols, settings.symbols);
  return false;
}
