// The one recipe for training one class, used by every program: build its
// initial model, load its strings, allocate, train, release.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "hmm.h"
#include "load_str.h"
#include "pass_context.h"
#include "training_settings.h"

// Draws the initial model of `class_id` from the settings, with `context`
// for its passes at the settings' report level; while `building` is held when given (the generator
// is one instance per process). A failed allocation is fatal ("hmm").
std::unique_ptr<hmm> build_class_model(const training_settings& settings, int class_id,
                                       const pass_context& context, std::mutex* building = nullptr);

// Copies the strings of the model's class out of `records` and allocates
// the work space; a class without a string to train needs none.
void prepare_class(hmm& model, const sequence* records, int count);

// The stopping rule of training that the settings give.
stopping_rule stopping_rule_of(const training_settings& settings);

// Trains the prepared model to the settings' stopping rule and releases
// its pass work space, which a trained model waiting for its turn in the
// output does not need. With segmental initialisation the initial model is
// made from the strings first.
void train_class(hmm& model, const training_settings& settings);

// The model's record as dump_model writes it into a file, in `record`.
// A failed allocation is fatal ("model record").
void model_record_text(hmm& model, std::string& record);
