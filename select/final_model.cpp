/*
 * Trains the ensemble's members one after another into the same file; the first non-zero status
 * stops it, leaving earlier members' records written.
 */
#include "final_model.h"

#include "class_scheduler.h"

int train_final_model(const training_settings& settings, const sequence* records, int count,
                      int max_class, int ensemble_size, std::FILE* model_file, int threads) {
  training_settings member = settings;
  for (int k = 0; k < ensemble_size; ++k) {
    // Base seed 5 and size 3 give seeds 5, 6, 7.
    member.seed = settings.seed + k;
    const int failure = train_classes(member, records, count, max_class, model_file, threads);
    if (failure != 0) return failure;
  }
  return 0;
}
