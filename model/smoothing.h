// The prior of re-estimation: pseudo-counts added to the expected counts
// where each ratio is taken, and a floor of the output probabilities above
// the accessors' own 1e-6. The default adds nothing and raises nothing:
// re-estimation then divides the bare totals, as it always has.
#pragma once

struct smoothing {
  // C: added to every symbol's expected count on every transition (a
  // symmetric Dirichlet prior over each output distribution).
  double emission = 0;
  // D: added to each of a state's two transition counts.
  double transition = 0;
  // F: the least output probability written by re-estimation; 0 leaves
  // the accessors' floor alone.
  double floor = 0;
};
