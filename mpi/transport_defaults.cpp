#include "transport_defaults.h"

#include <cstdlib>
#include <cstring>

void set_transport_defaults() {
  // The memory patcher hooks the release of memory to the system for
  // registration caches that the transports used here do not need; it
  // slows training by a fifth.
  setenv("OMPI_MCA_memory", "^patcher", 0);
  // The launcher tells each rank how many of the job's ranks share its
  // host. When all do, the messages go through shared memory whatever is
  // chosen; choosing that layer at once spares every start the probing of
  // the network libraries (0.2 s of half a second on 4 ranks here).
  const char* ranks = std::getenv("OMPI_COMM_WORLD_SIZE");
  const char* here = std::getenv("OMPI_COMM_WORLD_LOCAL_SIZE");
  if (ranks != nullptr && here != nullptr && std::strcmp(ranks, here) == 0) {
    setenv("OMPI_MCA_pml", "ob1", 0);
    setenv("OMPI_MCA_osc", "^ucx", 0);
  }
}
