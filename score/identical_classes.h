// Classes that cannot be told apart: their records hold the same
// probabilities, so every string scores the same under each of them and a
// tie always goes to the earliest.
#pragma once

#include <cstdio>

#include "model_list.h"

// Writes one warning to `err` naming every group of such classes, in the
// order of the classes' first records ("Warning: classes 2 = 3 = 4, 7 = 9
// hold the same probabilities and cannot be told apart\n"); nothing when
// there is none. Two classes are the same when they have as many records
// and their records, in file order, hold the same sizes and values.
void warn_identical_classes(std::FILE* err, const model_list& list, const model_classes& classes);
