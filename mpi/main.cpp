// trelm-mpi: trains one discrete HMM per class, as trelm does, with the
// classes spread over the ranks of an MPI job.
#include "mpi_driver.h"

int main(int argc, char** argv) {
  return run_trelm_mpi(argc, argv);
}
