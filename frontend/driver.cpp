/*
 * Runs the program's stages in order: options, model file, strings, class check, training,
 * completion. Later stages rely on globals set by the option parsing, so that comes first.
 * Failures leave through fatal exits; only a complete run returns 0.
 */
#include "driver.h"

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <new>

#include "class_scheduler.h"
#include "cmdline.h"
#include "fatal.h"
#include "load_str.h"
#include "model_output.h"
#include "settings.h"
#include "thread_setting.h"

// With a largest label of 3, Single 5 is refused, and 0 passes because it selects all classes.
// Without labels above 0, a nonzero Single is refused and 0 only warns.
void check_classes(int max_class) {
  if (Single != 0 && (Single < 1 || Single > max_class)) {
    std::cerr << "no string has class " << Single << "; the largest label is " << max_class << "\n";
    fatal_exit(1);
  }
  if (max_class < 1) {
    std::cerr << "Warning: no string has a class label above 0; no model written\n";
  }
}

void check_standard_output() {
  std::cout.flush();
  if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0 || !std::cout) {
    fatal(1, "write to standard output failed\n");
  }
}

int run_trelm(int argc, char** argv) {
  cmdline(argc, argv);
  const int threads = training_thread_count();
  std::FILE* model_file = open_model_output(ModelFileName, SequenceFileName);
  sequence* records = nullptr;
  int max_class = -1;
  allow_reader_thread(threads > 1);
  const int count = load_str(SequenceFileName, &records, &max_class);
  std::cerr << "\nTotal strings " << count << " Maximum class" << max_class << " loaded!\n";
  check_classes(max_class);
  int failure = 0;
  try {
    failure = train_classes(records, count, max_class, model_file, threads, nullptr, true);
  } catch (const std::bad_alloc&) {
    // The scheduler's own bookkeeping (queues, held output).
    fatal_no_memory("threads");
  }
  // Leaves before finish_model_output, so a failed training never reaches the completion step.
  if (failure != 0) fatal_exit(failure);
  std::free(records);
  finish_model_output();
  check_standard_output();
  return 0;
}
