/*
 * Takes one run from its options to a finished model file, passing a single settings value through
 * reading, training and output. The worker pool is made once and serves both the reading of the
 * strings and the training. When resuming, a journal accompanies the training and lasts until the
 * model file is complete.
 */
#include "driver.h"

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <new>

#include "class_checks.h"
#include "class_journal.h"
#include "class_scheduler.h"
#include "class_selection.h"
#include "cmdline.h"
#include "fatal.h"
#include "kernel_set.h"
#include "load_str.h"
#include "model_output.h"
#include "program_output.h"
#include "run_fingerprint.h"
#include "settings.h"
#include "thread_setting.h"
#include "tuning_files.h"
#include "work_pool.h"

int run_trelm(int argc, char** argv) {
  training_settings settings = cmdline(argc, argv);
  read_tuning_files(settings);
  const int threads = training_thread_count();
  read_kernel_setting();
  std::FILE* model_file = open_model_output(ModelFileName, SequenceFileName);
  class_journal journal(ModelFileName);
  if (!Resume) journal.mention_if_present();
  sequence* records = nullptr;
  int max_class = -1;
  allow_reader_thread(threads > 1);
  // The workers start before the strings are read, and share the reading.
  work_pool pool(training_workers(threads));
  share_reading(pool.thread_count() > 0 ? &pool : nullptr, kTrainingReadingLeast);
  text_digest digest;
  const int count = load_str(SequenceFileName, &records, &max_class, Resume ? &digest : nullptr);
  // Reading is over, so the reader lets go of the pool before training uses it.
  share_reading(nullptr);
  report_totals(count, max_class);
  check_classes(settings.single, max_class);
  // The journal can only be opened now: its fingerprint needs the digest made while loading, and
  // the class selection needs the records.
  if (Resume) {
    try {
      journal.open(fingerprint_run(settings, digest),
                   {settings.states, settings.symbols,
                    selected_classes(settings, records, count, max_class), settings.class_states});
    } catch (const std::bad_alloc&) {
      fatal_no_memory("journal");
    }
  }
  int failure = 0;
  try {
    failure = train_classes(settings, records, count, max_class, model_file, pool, nullptr, true,
                            Resume ? &journal : nullptr);
  } catch (const std::bad_alloc&) {
    // The scheduler's own bookkeeping (queues, held output).
    fatal_no_memory("threads");
  }
  if (failure != 0) fatal_exit(failure);
  std::free(records);
  finish_model_output();
  // Removed only after the model file is finished, so a run that stops earlier keeps its journal.
  if (Resume) journal.remove();
  check_standard_output();
  return 0;
}
