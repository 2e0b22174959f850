// The models a run's classes start from (--init-from): the records of a
// model file by Model_ID, checked against the run's sizes before any
// class trains.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "hmm.h"
#include "training_settings.h"

struct initial_models {
  std::string file;  // its name, for messages
  // By Model_ID: every probability of the record, in the layout of
  // parameters_to (model_parameters.h).
  std::map<int, std::vector<double>> parameters;
  std::uint64_t checksum = 0;  // of the file's bytes, for the run's fingerprint
};

// Reads every record of `file_name` strictly (the model file reader's
// messages and statuses) and checks each against `settings`: its symbols
// must be the run's M and its states states_of(settings, its Model_ID).
// A file that cannot be opened: "open <f> failed!\n", status 255. Two
// records of one Model_ID, or a record of other sizes, ends the program
// with status 1 and a message naming the file, the class and both sizes.
std::shared_ptr<const initial_models> read_initial_models(const char* file_name,
                                                          const training_settings& settings);

// The record class `class_id` starts from, or null when the settings have
// none for it.
const std::vector<double>* initial_parameters(const training_settings& settings, int class_id);

// Replaces every probability of `model` by those of its record.
void start_from(hmm& model, const std::vector<double>& parameters);
