// trelm-select: chooses the number of states and the ensemble size of the
// models by cross-validation on the training strings alone.
#include <new>

#include "fatal.h"
#include "select_driver.h"
#include "standard_descriptors.h"

int main(int argc, char** argv) {
  open_closed_standard_descriptors();
  try {
    return run_select(argc, argv);
  } catch (const std::bad_alloc&) {
    // The bookkeeping of options, tasks and threads.
    fatal_no_memory("selection");
  }
}
