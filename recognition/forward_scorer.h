// Strings scored against models by the scaled forward pass alone, over the
// models' flat tables, with the strings of a group interleaved in the lane
// kernels and the groups spread over threads.
#pragma once

#include "load_str.h"
#include "model_list.h"
#include "row_matrix.h"
#include "work_pool.h"

// scores[s][j] receives the natural-log score of string s under model j,
// the same double as hmm::test on that model. Every symbol must lie in
// 0..M-1 of every model and every length in 0..kMaxSymbols. The pool's workers
// and the calling thread share the work (pool may be null); the scores do
// not depend on how many take part.
void score_strings(const scoring_model* models, int model_count, const sequence* strings,
                   int string_count, work_pool* pool, const row_matrix<double>& scores);
