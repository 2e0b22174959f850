#include "final_model.h"

#include "class_scheduler.h"
#include "settings.h"

int train_final_model(const sequence* records, int count, int max_class, int states, int symbols,
                      int first_seed, int ensemble_size, float threshold, std::FILE* model_file,
                      int threads) {
  // trelm's pipeline reads its sizes, seed and threshold from the settings.
  StateNum = states;
  SymbolNum = symbols;
  DeltaProb = threshold;
  Single = 0;
  for (int k = 0; k < ensemble_size; ++k) {
    Seed = first_seed + k;
    const int failure = train_classes(records, count, max_class, model_file, threads);
    if (failure != 0) return failure;
  }
  return 0;
}
