// trelm: trains one left-to-right discrete HMM per class of labelled
// symbol strings and writes them to one model file.
#include "driver.h"

int main(int argc, char** argv) {
  return run_trelm(argc, argv);
}
