/*
 * Turns a run's settings and its training file's digest into a list of named strings, and compares
 * two such lists for resuming. Numbers are formatted so that different values give different text,
 * since the comparison sees strings only. Items are matched by name and not by position, which
 * lets optional ones be present in one list and missing from the other.
 */
#include "run_fingerprint.h"

#include <cstdio>

#include "initial_models.h"

namespace {

std::string hex(std::uint64_t value) {
  char text[24];
  // Padded to 16 digits, so 255 becomes 00000000000000ff.
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(value));
  return text;
}

// Nine significant digits tell every single-precision value apart.
std::string single(float value) {
  // The default threshold 0.01f reads 0.00999999978 here, the value the float really holds.
  char text[32];
  std::snprintf(text, sizeof text, "%.9g", static_cast<double>(value));
  return text;
}

// Seventeen significant digits tell every double apart.
std::string exact(double value) {
  char text[40];
  std::snprintf(text, sizeof text, "%.17g", value);
  return text;
}

// The items of the options that tune training, only where one is given,
// so that a run without them keeps the fingerprint it always had.
void add_tuning_items(const training_settings& settings, run_fingerprint& print) {
  // Zero counts as not given, here and for the two items after it.
  if (settings.prior.emission != 0) {
    print.push_back({"pseudo-count (--pseudo-count)", exact(settings.prior.emission)});
  }
  if (settings.prior.transition != 0) {
    print.push_back(
        {"transition pseudo-count (--trans-pseudo-count)", exact(settings.prior.transition)});
  }
  if (settings.prior.floor != 0) {
    print.push_back({"output floor (--floor)", exact(settings.prior.floor)});
  }
  if (settings.starts != nullptr) {
    print.push_back({"initial models checksum (--init-from)", hex(settings.starts->checksum)});
  }
  if (settings.class_states != nullptr) {
    std::string states;
    // The map runs in label order, so the same pairs listed in another order give the same text: 8
    // states for label 3 and 10 for label 7 become "3:8,7:10".
    for (const auto& [label, count] : *settings.class_states) {
      states += (states.empty() ? "" : ",") + std::to_string(label) + ":" + std::to_string(count);
    }
    print.push_back({"states by label (--states-file)", states});
  }
}

}  // namespace

run_fingerprint fingerprint_run(const training_settings& settings, const text_digest& file) {
  run_fingerprint print = {
      {"program version", TRELM_REVISION},
      {"states (-s)", std::to_string(settings.states)},
      {"symbols (-n)", std::to_string(settings.symbols)},
      {"single class (-i)", std::to_string(settings.single)},
      {"seed (-S)", std::to_string(settings.seed)},
      {"threshold (-e)", single(settings.threshold)},
      {"trained labels only (--trained-only)", settings.trained_only ? "yes" : "no"},
      {"most passes (--max-passes)", std::to_string(settings.max_passes)},
      {"least gain (--min-gain)", exact(settings.min_gain)},
      {"stopping rule reported (-v)", settings.report_stop ? "yes" : "no"},
      {"initial models (--init)",
       settings.init == initial_model::segmental ? "segmental" : "random"},
      {"report level (-v)", std::to_string(settings.report_level)},
      {"training file size", std::to_string(file.size)},
      {"training file checksum", hex(file.checksum)},
  };
  add_tuning_items(settings, print);
  return print;
}

// Items found only in `then` come first, followed by the changed or new ones in the order of
// `now`. A seed changed from 9373 to 1 gives "seed (-S): 9373 there, 1 here".
std::string fingerprint_differences(const run_fingerprint& then, const run_fingerprint& now) {
  std::string differences;
  // An item only one of the runs has (an option given to it alone) differs.
  for (const fingerprint_item& item : then) {
    bool here = false;
    for (const fingerprint_item& candidate : now) here = here || candidate.name == item.name;
    if (here) continue;
    if (!differences.empty()) differences += "; ";
    differences += item.name + ": " + item.value + " there, none here";
  }
  for (const fingerprint_item& item : now) {
    // Stays null when the earlier run lacks the item, which is then reported as "none there".
    const fingerprint_item* old = nullptr;
    for (const fingerprint_item& candidate : then) {
      if (candidate.name == item.name) old = &candidate;
    }
    if (old != nullptr && old->value == item.value) continue;
    if (!differences.empty()) differences += "; ";
    differences += item.name + ": " + (old != nullptr ? old->value : "none") + " there, " +
                   item.value + " here";
  }
  return differences;
}
