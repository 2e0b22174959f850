// What decides the bytes of a run, as named values that two runs can
// compare: the program's version, the settings of its models, the report
// level and the training file's size and checksum. The thread and rank
// counts do not count: they never change the bytes.
#pragma once

#include <string>
#include <vector>

#include "load_str.h"
#include "training_settings.h"

struct fingerprint_item {
  std::string name;   // no tab or newline
  std::string value;  // no tab or newline
};
using run_fingerprint = std::vector<fingerprint_item>;

// The fingerprint of a run with `settings` (its report level among them)
// on a training file of `file`'s size and checksum.
run_fingerprint fingerprint_run(const training_settings& settings, const text_digest& file);

// The items of `now` whose value differs in (or is missing from) `then`,
// as "<name>: <then> there, <now> here" joined by "; ". Empty when none.
std::string fingerprint_differences(const run_fingerprint& then, const run_fingerprint& now);
