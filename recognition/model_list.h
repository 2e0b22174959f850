// The models that strings are scored against, in file order, each reduced
// to what scoring needs: its label and its flat probability tables; and
// the classes they form, one per distinct label.
#pragma once

#include "hmm.h"
#include "model_reader.h"
#include "pass_tables.h"

struct scoring_model {
  int label = 0;
  pass_tables* tables = nullptr;
};

struct model_list {
  scoring_model* models = nullptr;
  int count = 0;
  int capacity = 0;
};

// Reads every record of the file in one pass (a pipe will do). A file that
// cannot be opened or read ends the program with status 255, one without a
// record with status 1, and a record that is not right with the reader's
// message and status 1.
model_list load_model_list(const char* file_name);

// Appends a model read from a file, or one held in memory (its
// probabilities read through the state accessors).
void add_model(model_list& list, const model_record& record);
void add_model(model_list& list, hmm& model);

void release_model_list(model_list& list);

// The classes of a model list: every distinct label once, in the order of
// its first record. A class scores a string by the sum of its records'
// scores in file order.
struct model_classes {
  int count = 0;
  int* labels = nullptr;     // count labels
  int* of_record = nullptr;  // the class of each record, in file order
};

model_classes classes_of(const model_list& list);
void release_model_classes(model_classes& classes);
