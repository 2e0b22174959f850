// The one recipe for training one class, used by every program: build its
// initial model, load its strings, allocate, train, release.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "hmm.h"
#include "load_str.h"
#include "pass_context.h"
#include "training_loop.h"
#include "training_settings.h"

// What the steps of one class work with: the settings of the run and the
// context of the class's passes, at the settings' report level. The
// model's own messages go to the context's streams.
struct class_setup {
  class_setup(const training_settings& settings, const pass_context& context);

  const training_settings& settings;
  pass_context context;
};

// Draws the initial model of `class_id` from the settings, with the
// class's number of states, while `building` is held when given (the
// generator is one instance per process); or, with --init-from, takes its
// record (a class without one is drawn, with a warning on the context's
// error stream). A failed allocation is fatal ("hmm").
std::unique_ptr<hmm> build_class_model(const class_setup& setup, int class_id,
                                       std::mutex* building = nullptr);

// Copies the strings of the model's class out of `records` and allocates
// the work space; a class without a string to train needs none. Returns
// the strings of the class in `records`, stored or too short to be.
int prepare_class(const class_setup& setup, hmm& model, const sequence* records, int count);

// Trains the prepared model to the settings' stopping rule with a pass
// engine whose work space goes with it, which a trained model waiting for
// its turn in the output does not need. With segmental initialisation the
// initial model is made from the strings first. `class_strings` is what
// prepare_class returned.
void train_class(const class_setup& setup, hmm& model, int class_strings);

// The model's record as dump_model writes it into a file, in `record`.
// A failed allocation is fatal ("model record").
void model_record_text(hmm& model, std::string& record);
