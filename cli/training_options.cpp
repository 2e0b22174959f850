#include "training_options.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "fatal.h"
#include "option_values.h"

const option kTrainingLongOptions[] = {
    {"trained-only", no_argument, nullptr, kOptionTrainedOnly},
    {"max-passes", required_argument, nullptr, kOptionMaxPasses},
    {"min-gain", required_argument, nullptr, kOptionMinGain},
    {"init", required_argument, nullptr, kOptionInit},
    {"help", no_argument, nullptr, kOptionHelp},
    {"version", no_argument, nullptr, kOptionVersion},
    {nullptr, 0, nullptr, 0},
};

const option kHelpLongOptions[] = {
    {"help", no_argument, nullptr, kOptionHelp},
    {"version", no_argument, nullptr, kOptionVersion},
    {nullptr, 0, nullptr, 0},
};

std::vector<option> training_long_options(std::initializer_list<option> extra) {
  return training_long_options(std::vector<option>(extra));
}

std::vector<option> training_long_options(const std::vector<option>& extra) {
  std::vector<option> all(extra);
  for (const option* o = kTrainingLongOptions; o->name != nullptr; ++o) all.push_back(*o);
  all.push_back({nullptr, 0, nullptr, 0});
  return all;
}

bool valid_max_passes(long long passes) {
  return passes >= 0;
}

bool valid_min_gain(double gain) {
  return std::isfinite(gain);
}

const char* apply_training_option(int code, const char* value, training_settings& settings) {
  switch (code) {
    case kOptionTrainedOnly:
      settings.trained_only = true;
      return nullptr;
    case kOptionMaxPasses:
      if (!parse_whole_int(value, settings.max_passes) || !valid_max_passes(settings.max_passes)) {
        return kBadPasses;
      }
      settings.report_stop = true;
      return nullptr;
    case kOptionMinGain:
      if (!parse_finite_number(value, settings.min_gain) || !valid_min_gain(settings.min_gain)) {
        return kBadGain;
      }
      settings.report_stop = true;
      return nullptr;
    default:
      return "bad option";
  }
}

const char* training_option_name(int code) {
  for (const option* o = kTrainingLongOptions; o->name != nullptr; ++o) {
    if (o->val == code) return o->name;
  }
  return "";
}

bool parse_initial_model(const char* name, initial_model& init) {
  if (std::strcmp(name, "random") == 0) {
    init = initial_model::random;
  } else if (std::strcmp(name, "segmental") == 0) {
    init = initial_model::segmental;
  } else {
    return false;
  }
  return true;
}

void print_version(const char* program) {
  std::printf("%s %s\n", program, TRELM_VERSION);
  std::fflush(stdout);
  fatal_exit(std::ferror(stdout) != 0 ? 1 : 0);
}

void write_training_usage(std::FILE* out, const training_settings& settings) {
  std::fputs("\t--trained-only : models only for the labels with a string longer than -s\n", out);
  std::fprintf(out, "\t--max-passes [%d] : stop training a model after that many passes\n",
               settings.max_passes);
  if (std::isnan(settings.min_gain)) {
    std::fputs("\t--min-gain [none] : stop training if log-likelihood per symbol gains less\n",
               out);
  } else {
    std::fprintf(out, "\t--min-gain [%g] : stop training if log-likelihood per symbol gains less\n",
                 settings.min_gain);
  }
}
