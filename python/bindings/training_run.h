// Training from the Python module: trelm's own class scheduler, with the
// model file written to memory and every class's passes recorded.
#pragma once

#include <string>
#include <vector>

#include "library_call.h"
#include "load_str.h"
#include "training_settings.h"

struct training_request {
  // What decides the models, as trelm's command line fills it (the
  // threshold held in single precision, as -e holds it); its interrupt is
  // the call's own.
  training_settings settings;
  int threads = 1;
  bool log_likelihood = true;  // record each pass's log-likelihood (one more forward pass)
  // --init-from's model file, which settings.init_from names; empty: none.
  std::string init_from;
};

// The passes of one class's training, as the -v -v table lists them.
struct class_passes {
  int class_id = 0;
  std::vector<double> log_likelihood;  // NaN when not recorded
  std::vector<double> change;
  int passes = 0;
  bool converged = false;
};

struct training_result {
  std::string model_file;               // the bytes trelm writes
  std::vector<class_passes> histories;  // in class order
  library_warnings warnings;
};

// Trains every selected class of `records` as trelm does with these
// settings. Call it without the interpreter's lock. A failure throws
// library_failure; a signal handler that raises (Ctrl-C) abandons the
// training and its exception is thrown.
training_result train_records(const sequence* records, int count, int max_class,
                              const training_request& request);
