/*
 * Carries one class from settings to a trained model whose record can be taken as text. The caller
 * builds the model, prepares it with the records and then trains it, in that order, since
 * segmental initialisation and the passes work on the loaded strings. The hmm object holds the
 * state between these steps.
 */
#include "class_step.h"

#include <cstdio>
#include <cstdlib>
#include <new>

#include "fatal.h"

std::unique_ptr<hmm> build_class_model(const training_settings& settings, int class_id,
                                       const pass_context& context, std::mutex* building) {
  pass_context reporting = context;
  reporting.report_level = settings.report_level;
  std::unique_ptr<hmm> model;
  {
    // Owns nothing when no mutex is given; otherwise the lock lasts to the end of this block, so
    // it covers the constructor call alone.
    std::unique_lock<std::mutex> drawing;
    if (building != nullptr) drawing = std::unique_lock<std::mutex>(*building);
    if (settings.init == initial_model::segmental) {
      model.reset(new (std::nothrow) hmm(settings.states, settings.symbols, settings.seed, class_id,
                                         reporting, hmm::unannounced{}));
    } else {
      model.reset(new (std::nothrow)
                      hmm(settings.states, settings.symbols, settings.seed, class_id, reporting));
    }
  }
  if (!model) fatal_no_memory("hmm");
  return model;
}

void prepare_class(hmm& model, const sequence* records, int count) {
  model.load_string_matrix(records, count);
  if (model.string_num > 0) model.alloc_training_matrices();
}

stopping_rule stopping_rule_of(const training_settings& settings) {
  stopping_rule rule;
  rule.threshold = static_cast<double>(settings.threshold);
  rule.max_passes = settings.max_passes;
  rule.min_gain = settings.min_gain;
  rule.report = settings.report_stop;
  return rule;
}

void train_class(hmm& model, const training_settings& settings) {
  if (settings.init == initial_model::segmental) model.segmental_init();
  model.batch_train(stopping_rule_of(settings));
  model.release_pass_work();
}

void model_record_text(hmm& model, std::string& record) {
  char* text = nullptr;
  std::size_t size = 0;
  std::FILE* memory = open_memstream(&text, &size);
  if (memory == nullptr) fatal_no_memory("model record");
  model.dump_model(memory);
  const bool failed = std::fclose(memory) != 0;
  // The stream's buffer belongs to the caller and is valid once the close has flushed it. Owning
  // it before the check frees it even if the copy into `record` throws.
  std::unique_ptr<char, decltype(&std::free)> owned(text, &std::free);
  if (failed || text == nullptr) fatal_no_memory("model record");
  record.assign(text, size);
}
