/*
 * Builds the table entries of the shared training options and carries their parsed values into
 * training_settings. An entry's code joins the two halves: the builders set it and
 * apply_training_option switches on it. Lookups by name use a separate static set of entries bound
 * to default settings. Unusable lists and thresholds are reported to the caller, while an unknown
 * option name ends the program.
 */
#include "training_options.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "fatal.h"

option_description trained_only_option() {
  option_description entry;
  entry.code = kOptionTrainedOnly;
  entry.name = "trained-only";
  entry.help = "\t--trained-only : models only for the labels with a string longer than -s\n";
  return entry;
}

option_description max_passes_option(const training_settings& shown) {
  option_description entry;
  entry.code = kOptionMaxPasses;
  entry.name = "max-passes";
  entry.value = option_value::whole_int;
  entry.least = 0;
  entry.refusal = "bad number of passes";
  entry.help = "\t--max-passes [%s] : stop training a model after that many passes\n";
  // The lambda holds a reference, so the settings passed in must outlive the entry; the value
  // shown is the one they hold when it is called.
  entry.shown = [&shown] { return shown_int(shown.max_passes); };
  return entry;
}

option_description min_gain_option(const training_settings& shown) {
  option_description entry;
  entry.code = kOptionMinGain;
  entry.name = "min-gain";
  entry.value = option_value::finite_number;
  entry.refusal = "bad gain";
  entry.help = "\t--min-gain [%s] : stop training if log-likelihood per symbol gains less\n";
  entry.shown = [&shown] {
    // NaN stands for no minimum gain and is shown as "none".
    return std::isnan(shown.min_gain) ? std::string("none") : shown_number(shown.min_gain);
  };
  return entry;
}

option_description help_option(const char* help) {
  option_description entry;
  entry.code = kOptionHelp;
  entry.letter = 'h';
  entry.name = "help";
  entry.help = help;
  return entry;
}

option_description version_option() {
  option_description entry;
  entry.code = kOptionVersion;
  entry.name = "version";
  return entry;
}

const option_description& training_option(const char* name) {
  // Static because the entries in shared keep references to it through their shown lambdas.
  static const training_settings defaults;
  static const option_description init = [] {
    option_description entry;
    entry.code = kOptionInit;
    entry.name = "init";
    entry.value = option_value::text;
    entry.refusal = "bad initialisation";
    return entry;
  }();
  static const option_description shared[] = {trained_only_option(), max_passes_option(defaults),
                                              min_gain_option(defaults), init};
  for (const option_description& entry : shared) {
    if (std::strcmp(entry.name, name) == 0) return entry;
  }
  fatal(1, "no such training option\n");
}

bool apply_training_option(const option_description& entry, const option_reading& value,
                           training_settings& settings) {
  switch (entry.code) {
    case kOptionTrainedOnly:
      settings.trained_only = true;
      return true;
    case kOptionMaxPasses:
      settings.max_passes = static_cast<int>(value.whole);
      settings.report_stop = true;
      return true;
    case kOptionMinGain:
      settings.min_gain = value.number;
      settings.report_stop = true;
      return true;
    // The init entry ends here too: its text is not applied to the settings by this function.
    default:
      return false;
  }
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

// One flag per initialisation records what was named, which finds repeats and fixes the output
// order. {"segmental", "random"} gives random, then segmental; {"random", "random"} returns twice
// with at = 1. An empty list returns empty with at = 0.
init_list_fault read_init_list(const std::vector<std::string>& names,
                               std::vector<initial_model>& inits, std::size_t& at) {
  bool random = false, segmental = false;
  for (at = 0; at < names.size(); ++at) {
    initial_model init = initial_model::random;
    if (!parse_initial_model(names[at].c_str(), init)) return init_list_fault::unknown;
    bool& seen = init == initial_model::random ? random : segmental;
    if (seen) return init_list_fault::twice;
    seen = true;
  }
  if (!random && !segmental) return init_list_fault::empty;
  // Cleared only once the whole list has passed, so a fault leaves the caller's list as it was.
  inits.clear();
  if (random) inits.push_back(initial_model::random);
  if (segmental) inits.push_back(initial_model::segmental);
  return init_list_fault::none;
}

const char* threshold_refusal(double threshold, bool negative_text) {
  if (std::isnan(threshold)) return "threshold must be a number";
  // The text's sign is needed as well: "-1e-60" rounded to single precision is -0, which does not
  // compare below 0.
  if (threshold < 0 || negative_text) return "threshold must not be negative";
  return nullptr;
}

void print_version(const char* program) {
  std::printf("%s %s\n", program, TRELM_VERSION);
  // Flushing first makes a failed write of buffered output, as on a full disk, show in ferror and
  // so in the exit status.
  std::fflush(stdout);
  fatal_exit(std::ferror(stdout) != 0 ? 1 : 0);
}

std::string shown_int(int value) {
  return std::to_string(value);
}

std::string shown_number(double value) {
  // Ample for %g, whose longest results are of the form "-1.23457e-308", 13 characters.
  char text[32];
  std::snprintf(text, sizeof text, "%g", value);
  return text;
}
