#include "fatal.h"

#include <cstdio>

void (*fatal_exit_hook)(int status) = nullptr;

void fatal_exit(int status) {
  std::fflush(nullptr);
  if (fatal_exit_hook != nullptr) fatal_exit_hook(status);
  std::exit(status);
}

void fatal(int status, const char* message) {
  std::fputs(message, stderr);
  fatal_exit(status);
}

void fatal_no_memory(const char* name) {
  std::fprintf(stderr, "No enough memory for %s\n", name);
  fatal_exit(1);
}
