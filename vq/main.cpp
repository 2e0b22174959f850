// trelm-vq: trains a vector quantiser's codebook on frames of real
// features, and turns frames into strings of symbols for the trainer.
#include "standard_descriptors.h"
#include "vq_driver.h"

int main(int argc, char** argv) {
  open_closed_standard_descriptors();
  return run_vq(argc, argv);
}
