/*
 * Carries one class from an unbuilt model to the text of its record. build_class_model comes
 * first, then prepare_class loads the strings, and the count it returns goes to train_class;
 * model_record_text can then dump the result. The first three send the model's messages to the
 * context's streams until they return.
 */
#include "class_step.h"

#include <cstdio>
#include <cstdlib>
#include <new>

#include "fatal.h"
#include "initial_models.h"
#include "model_reports.h"
#include "pass_engine.h"
#include "segmental_init.h"

namespace {

// The model's own messages go to the context's streams while it lives.
struct reporting_to {
  model_reports_scope scope;
  explicit reporting_to(const pass_context& context)
      : scope(*context.out, *context.err, context.report_level) {}
};

}  // namespace

class_setup::class_setup(const training_settings& settings, const pass_context& context)
    : settings(settings), context(context) {
  // The parameter hides the member and is const, so the level is set through this, on the setup's
  // own copy of the context.
  this->context.report_level = settings.report_level;
}

std::unique_ptr<hmm> build_class_model(const class_setup& setup, int class_id,
                                       std::mutex* building) {
  const training_settings& settings = setup.settings;
  const reporting_to reports(setup.context);
  const int states = states_of(settings, class_id);
  const std::vector<double>* start = initial_parameters(settings, class_id);
  if (start == nullptr && settings.starts != nullptr) {
    *setup.context.err << "Warning: model " << class_id << " has no record in "
                       << settings.starts->file << "; starting from its "
                       << (settings.init == initial_model::segmental ? "segmental" : "random")
                       << " initial model\n";
  }
  std::unique_ptr<hmm> model;
  {
    // Holds nothing unless the caller passes a mutex; then constructions sharing it take turns,
    // and the lock is gone before start_from runs.
    std::unique_lock<std::mutex> drawing;
    if (building != nullptr) drawing = std::unique_lock<std::mutex>(*building);
    // These models get their starting point after construction, from start_from below or from
    // segmental_init in train_class.
    if (settings.init == initial_model::segmental || start != nullptr) {
      model.reset(new (std::nothrow)
                      hmm(states, settings.symbols, settings.seed, class_id, hmm::unannounced{}));
    } else {
      model.reset(new (std::nothrow) hmm(states, settings.symbols, settings.seed, class_id));
    }
  }
  if (!model) fatal_no_memory("hmm");
  if (start != nullptr) start_from(*model, *start);
  return model;
}

int prepare_class(const class_setup& setup, hmm& model, const sequence* records, int count) {
  const reporting_to reports(setup.context);
  int class_strings = 0;
  // Each comparison adds 0 or 1, so labels 2, 3, 2 give 2 for model 2.
  for (int r = 0; r < count; ++r) class_strings += records[r].class_id == model.model_id;
  model.load_string_matrix(records, count);
  if (model.string_num > 0) model.alloc_training_matrices();
  return class_strings;
}

void train_class(const class_setup& setup, hmm& model, int class_strings) {
  const reporting_to reports(setup.context);
  // A class that starts from its record is not made anew.
  if (setup.settings.init == initial_model::segmental &&
      initial_parameters(setup.settings, model.model_id) == nullptr) {
    segmental_init(model, setup.context);
  }
  pass_engine engine(model, setup.context);
  batch_train(engine, setup.settings, class_strings);
}

void model_record_text(hmm& model, std::string& record) {
  char* text = nullptr;
  std::size_t size = 0;
  std::FILE* memory = open_memstream(&text, &size);
  if (memory == nullptr) fatal_no_memory("model record");
  model.dump_model(memory);
  // The stream sets text and size reliably only once flushed or closed, and its buffer may move as
  // it grows, so the close comes before either is read. The buffer is then the caller's to free,
  // which owned does.
  const bool failed = std::fclose(memory) != 0;
  std::unique_ptr<char, decltype(&std::free)> owned(text, &std::free);
  if (failed || text == nullptr) fatal_no_memory("model record");
  record.assign(text, size);
}
