// Training the selected classes concurrently with the output of a
// single-threaded run.
#pragma once

#include <cstdio>

#include "load_str.h"

// Trains every selected class on a pool of `threads` workers. Models are
// built in class order on the calling thread (the random generator is one
// instance); each class's reports are captured and, with its model record,
// released in class order. Returns 0, or the exit status of the first
// class in order that failed, after releasing the classes before it and
// that class's own output.
int train_classes_concurrently(const sequence* records, int count, int max_class,
                               std::FILE* model_file, int threads);
