#include "driver.h"

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <new>

#include "class_scheduler.h"
#include "cmdline.h"
#include "fatal.h"
#include "load_str.h"
#include "settings.h"
#include "thread_setting.h"

int run_trelm(int argc, char** argv) {
  cmdline(argc, argv);
  const int threads = training_thread_count();
  std::FILE* model_file = std::fopen(ModelFileName, "wt");
  if (model_file == nullptr) {
    std::fprintf(stderr, "open %s failed!\n", ModelFileName);
    fatal_exit(255);
  }
  sequence* records = nullptr;
  int max_class = -1;
  allow_reader_thread(threads > 1);
  const int count = load_str(SequenceFileName, &records, &max_class);
  std::cerr << "\nTotal strings " << count << " Maximum class" << max_class << " loaded!\n";
  int failure = 0;
  try {
    failure = train_classes(records, count, max_class, model_file, threads);
  } catch (const std::bad_alloc&) {
    // The scheduler's own bookkeeping (queues, held output).
    fatal_no_memory("threads");
  }
  if (failure != 0) fatal_exit(failure);
  // A failed write (a full disk) must not pass for a complete run.
  const bool write_failed = std::fflush(model_file) != 0 || std::ferror(model_file) != 0;
  const bool close_failed = std::fclose(model_file) != 0;
  std::free(records);
  if (write_failed || close_failed) {
    std::fprintf(stderr, "write to model file %s failed\n", ModelFileName);
    fatal_exit(255);
  }
  return 0;
}
