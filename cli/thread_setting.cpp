/*
 * Settles how many threads training uses: TRELM_THREADS wins when it is set, and an unset variable
 * falls back to the processors in the process's affinity mask. A variable set to the empty string
 * counts as set and is refused.
 */
#include "thread_setting.h"

#include <sched.h>

#include <cstdlib>

#include "fatal.h"
#include "report_streams.h"

namespace {

int processors_available() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  const int count = CPU_COUNT(&set);
  return count > 0 ? count : 1;
}

// A decimal number of digits only, in 1 .. kMostThreads; -1 otherwise.
int parse_thread_count(const char* text) {
  int value = 0;
  if (*text == '\0') return -1;
  for (const char* p = text; *p != '\0'; ++p) {
    if (*p < '0' || *p > '9') return -1;
    // The limit is tested after each digit, so value is at most 1024 before the next
    // multiplication and cannot overflow, however long the text.
    value = value * 10 + (*p - '0');
    if (value > kMostThreads) return -1;
  }
  return value >= 1 ? value : -1;
}

}  // namespace

void write_thread_count_refusal(std::ostream& out, const char* what) {
  out << what << " must be a whole number from 1 to " << kMostThreads << ", not ";
}

int training_thread_count() {
  const char* text = std::getenv("TRELM_THREADS");
  if (text == nullptr) return processors_available();
  const int count = parse_thread_count(text);
  if (count < 0) {
    std::ostream& err = report_err();
    write_thread_count_refusal(err, "TRELM_THREADS");
    err << "\"" << text << "\"\n";
    fatal_exit(1);
  }
  return count;
}
