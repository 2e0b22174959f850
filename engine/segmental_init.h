// Segmental initialisation: an initial model counted from the stored
// strings instead of drawn.
#pragma once

#include "hmm.h"
#include "pass_context.h"

inline constexpr int kMaxSegmentRounds = 100;

// Replaces the model's initial probabilities by ones counted from its
// stored strings: each cut into N equal segments, then re-segmented by its
// Viterbi path under the model of the segments before, until no
// segmentation changes or after `max_rounds` re-segmentations. Needs the
// work matrices; reports to `context`'s streams and is cancelled with it.
// Returns the re-segmentations made.
int segmental_init(hmm& model, const pass_context& context, int max_rounds = kMaxSegmentRounds);
