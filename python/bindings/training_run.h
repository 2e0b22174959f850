// Training from the Python module: trelm's own class scheduler, with the
// model file written to memory.
#pragma once

#include <string>

#include "library_call.h"
#include "load_str.h"

struct training_settings {
  int states = 6;
  int symbols = 32;
  int seed = 9373;
  double threshold = 0.01;  // rounded to single precision, as -e is
  int only_class = 0;       // 0 trains every class
  int threads = 1;
};

struct training_result {
  std::string model_file;  // the bytes trelm writes
  library_warnings warnings;
};

// Trains every selected class of `records` as trelm does with these
// settings. Takes the library lock; call it without the interpreter's lock.
// A failure throws library_failure.
training_result train_records(const sequence* records, int count, int max_class,
                              const training_settings& settings);
