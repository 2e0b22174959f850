#include "class_step.h"

#include <cstdio>
#include <cstdlib>
#include <new>

#include "fatal.h"

std::unique_ptr<hmm> build_class_model(const training_settings& settings, int class_id,
                                       const pass_context& context, std::mutex* building) {
  std::unique_ptr<hmm> model;
  {
    std::unique_lock<std::mutex> drawing;
    if (building != nullptr) drawing = std::unique_lock<std::mutex>(*building);
    model.reset(new (std::nothrow)
                    hmm(settings.states, settings.symbols, settings.seed, class_id, context));
  }
  if (!model) fatal_no_memory("hmm");
  return model;
}

void prepare_class(hmm& model, const sequence* records, int count) {
  model.load_string_matrix(records, count);
  if (model.string_num > 0) model.alloc_training_matrices();
}

void train_class(hmm& model, const training_settings& settings) {
  model.batch_train(static_cast<double>(settings.threshold));
  model.release_pass_work();
}

void model_record_text(hmm& model, std::string& record) {
  char* text = nullptr;
  std::size_t size = 0;
  std::FILE* memory = open_memstream(&text, &size);
  if (memory == nullptr) fatal_no_memory("model record");
  model.dump_model(memory);
  const bool failed = std::fclose(memory) != 0;
  std::unique_ptr<char, decltype(&std::free)> owned(text, &std::free);
  if (failed || text == nullptr) fatal_no_memory("model record");
  record.assign(text, size);
}
