// The global settings of trelm's pipeline, set for one library call.
#pragma once

#include "settings.h"

// Sets the sizes, the seed, the threshold and the selected class for one
// call and puts the previous settings back, so that a later call finds what
// it found before. The report level is 0 meanwhile.
class scoped_settings {
 public:
  scoped_settings(int states, int symbols, int seed, double threshold, int only_class)
      : states_(StateNum),
        symbols_(SymbolNum),
        single_(Single),
        seed_(Seed),
        delta_(DeltaProb),
        verbose_(verbose) {
    StateNum = states;
    SymbolNum = symbols;
    Single = only_class;
    Seed = seed;
    DeltaProb = static_cast<float>(threshold);
    verbose = 0;
  }
  scoped_settings(const scoped_settings&) = delete;
  scoped_settings& operator=(const scoped_settings&) = delete;
  ~scoped_settings() {
    StateNum = states_;
    SymbolNum = symbols_;
    Single = single_;
    Seed = seed_;
    DeltaProb = delta_;
    verbose = verbose_;
  }

 private:
  int states_, symbols_, single_, seed_;
  float delta_;
  int verbose_;
};
