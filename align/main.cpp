// trelm-align: the most probable state path of every string of a sequence
// file under the models of its class.
#include "align_driver.h"
#include "standard_descriptors.h"

int main(int argc, char** argv) {
  open_closed_standard_descriptors();
  return run_align(argc, argv);
}
