// Running one step of a class's training with its fatal errors caught, so
// that one class's failure is reported where that class's output goes.
#pragma once

#include <new>
#include <ostream>

#include "fatal.h"

// Runs one step of a class's training with fatal errors thrown rather than
// ending the program: a fatal error's message goes to `err`, a failed
// allocation as "No enough memory for training". Returns the failure's exit
// status (0 for a cancelled class), or -1 when the step ran through.
template <class Step>
int run_reporting_failure(std::ostream& err, Step step) {
  scoped_fatal_stop stop;
  try {
    step();
  } catch (const fatal_stop& failure) {
    failure.report(err);
    return failure.status;
  } catch (const std::bad_alloc&) {
    err << "No enough memory for training\n";
    return 1;
  }
  return -1;
}
