// trelm-mpi: trains one discrete HMM per class, as trelm does, with the
// classes spread over the ranks of an MPI job.
#include <cstdlib>

#include "mpi_driver.h"
#include "standard_descriptors.h"

int main(int argc, char** argv) {
  open_closed_standard_descriptors();
  // Open MPI's memory patcher hooks the release of memory to the system for
  // registration caches that the transports used here do not need; it slows
  // training by a fifth. A setting given by the user stays.
  setenv("OMPI_MCA_memory", "^patcher", 0);
  return run_trelm_mpi(argc, argv);
}
