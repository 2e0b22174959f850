/*
 * Stops the run when the one selected class exceeds the largest label; `single` 0 skips that test
 * and means no selection.
 */
#include "class_checks.h"

#include <iostream>

#include "fatal.h"

void check_classes(int single, int max_class) {
  if (single != 0 && (single < 1 || single > max_class)) {
    std::cerr << "no string has class " << single << "; the largest label is " << max_class << "\n";
    fatal_exit(1);
  }
  if (max_class < 1) {
    std::cerr << "Warning: no string has a class label above 0; no model written\n";
  }
}
