// trelm: trains one left-to-right discrete HMM per class of labelled
// symbol strings and writes them to one model file.
#include "driver.h"
#include "standard_descriptors.h"

int main(int argc, char** argv) {
  open_closed_standard_descriptors();
  return run_trelm(argc, argv);
}
