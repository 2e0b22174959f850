// trelm-mpi: trains one discrete HMM per class, as trelm does, with the
// classes spread over the ranks of an MPI job.
#include "mpi_driver.h"
#include "standard_descriptors.h"
#include "transport_defaults.h"

int main(int argc, char** argv) {
  open_closed_standard_descriptors();
  set_transport_defaults();
  return run_trelm_mpi(argc, argv);
}
