// The chosen candidate trained on every string and written as trelm writes
// it.
#pragma once

#include <cstdio>

#include "load_str.h"
#include "training_settings.h"

// Appends to `model_file`, for each seed settings.seed .. settings.seed +
// ensemble_size - 1 in turn, the records that trelm with these settings
// and that seed writes for these strings: with one seed the same file,
// with K the K files one after another. Its reports go where trelm's go.
// Returns 0 or the exit status of a failed class.
int train_final_model(const training_settings& settings, const sequence* records, int count,
                      int max_class, int ensemble_size, std::FILE* model_file, int threads);
