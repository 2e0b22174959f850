// Open MPI settings that trelm-mpi chooses before MPI starts, each only
// where the user has not set it.
#pragma once

// Puts them in the environment, where Open MPI reads them as it starts:
// no memory patcher, and on a job whose ranks share one host, the
// shared-memory transports without probing for network libraries.
void set_transport_defaults();
