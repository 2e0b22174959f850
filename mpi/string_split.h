// Classes too large for one rank, trained by every rank together: the
// blocks of strings of a pass are dealt to the ranks in turn (block b to
// rank b mod P), and the running totals pass from rank to rank in block
// order, so every total adds each string's counts in string order and the
// bits are those of one process. Every rank re-estimates from the totals
// of the whole class. Every rank holds the class's strings; the blocks are
// counted on one thread per rank.
#pragma once

#include <vector>

#include "class_outcome.h"
#include "load_str.h"

// Trains the classes of `split` one after another on every rank (all ranks
// must call it with the same classes). Returns their outcomes, in the order
// of `split`; only rank 0's are those to write.
std::vector<class_outcome> train_split_classes(const training_settings& settings,
                                               const std::vector<int>& split,
                                               const sequence* records, int count);
