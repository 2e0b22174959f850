#include "fatal.h"

#include <cstdio>

void fatal(int status, const char* message) {
  std::fputs(message, stderr);
  std::exit(status);
}

void fatal_no_memory(const char* name) {
  std::fprintf(stderr, "No enough memory for %s\n", name);
  std::exit(1);
}
