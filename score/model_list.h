// Every model record of a model file, in file order.
#pragma once

#include "hmm.h"

struct model_list {
  hmm** models = nullptr;
  int count = 0;
};

// Reads every record of the file with the model file reader. A file that
// cannot be opened ends the program with status 255, one without a record
// with status 1; a malformed record ends it with the reader's message.
model_list load_model_list(const char* file_name);

void release_model_list(model_list& list);
