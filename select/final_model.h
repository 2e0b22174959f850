// The chosen candidate trained on every string and written as trelm writes
// it.
#pragma once

#include <cstdio>

#include "load_str.h"

// Appends to `model_file`, for each seed first_seed .. first_seed +
// ensemble_size - 1 in turn, the records that trelm -s states -n symbols
// -S seed -e threshold writes for these strings: with one seed the same
// file, with K the K files one after another. Its reports go where
// trelm's go. Returns 0 or the exit status of a failed class.
int train_final_model(const sequence* records, int count, int max_class, int states, int symbols,
                      int first_seed, int ensemble_size, float threshold, std::FILE* model_file,
                      int threads);
