/*
 * Checks that buffered standard output was really written, flushing first because a write error
 * may show only then, and prints totals.
 */
#include "program_output.h"

#include <cstdio>
#include <iostream>

#include "fatal.h"

void check_standard_output() {
  std::cout.flush();
  if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0 || !std::cout) {
    fatal(1, "write to standard output failed\n");
  }
}

void report_totals(int count, int max_class) {
  std::cerr << "\nTotal strings " << count << " Maximum class" << max_class << " loaded!\n";
}
