// trelm-score: recognises labelled symbol strings with the models of a
// model file and reports how often the model of the right class wins.
#include "score_driver.h"
#include "standard_descriptors.h"

int main(int argc, char** argv) {
  open_closed_standard_descriptors();
  return run_score(argc, argv);
}
