// Whole classes spread over the ranks: rank 0 hands them out in the order
// of expected work, one at a time to each rank that has room for one more
// (itself included), and writes the outcomes in class order as a single
// process would.
#pragma once

#include <cstdio>
#include <vector>

#include "class_journal.h"
#include "class_trainer.h"

// On rank 0: trains `order` (selected classes, most work first) over all
// ranks and writes each class's output and record, and those of the classes
// `trained` already, in class order.
// Returns 0, or the exit status of the first class in class order that
// failed, after writing the classes before it and that class's output.
// Rank r trains up to capacities[r] classes at once. Every other rank is
// idle when it returns. With `journal`, each class that arrives trained is
// added to it.
int coordinate_classes(const std::vector<int>& order, std::vector<class_outcome>& trained,
                       class_trainer& local, const std::vector<int>& capacities,
                       std::FILE* model_file, class_journal* journal);

// Adds `outcome` to `journal` if its class ran through (a cancelled or
// failed class has no record).
void journal_completed(class_journal& journal, const class_outcome& outcome);

// On every other rank: trains what rank 0 hands out until it says stop;
// returns the run's exit status that rank 0 sent.
int serve_classes(class_trainer& local);
