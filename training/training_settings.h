// The settings that decide a run's models, as one value that a program
// fills once from its options and hands to the training core.
// Every field decides the bytes of a run, so each is also an item of the
// run's fingerprint (run_fingerprint.cpp) that a resumed run must match.
#pragma once

struct training_settings {
  int states = 6;           // N of every model
  int symbols = 32;         // M, the codebook size
  int single = 0;           // the only class to train; 0 trains every class
  int seed = 9373;          // seed of the generator for every initial model
  float threshold = 0.01f;  // a pass that changes no more than this ends training
};

// The global settings as option parsing left them.
training_settings settings_from_options();
