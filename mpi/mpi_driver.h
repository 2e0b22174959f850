// The training driver of a run spread over the ranks of an MPI job.
#pragma once

// One whole run on this rank: the options, the model file, the strings and
// the classes as a single process would do them, the classes trained on
// every rank. Rank 0 alone writes the model file and the two streams, so a
// run gives a single process's bytes. Rank 0 returns the run's exit status
// (the launcher's), every other rank 0.
int run_trelm_mpi(int argc, char** argv);
