// The whole run of trelm-vq, for its main and for tests.
#pragma once

// Trains a codebook or quantises frames as the command line asks; returns
// the exit status. A failure ends the program with its message.
int run_vq(int argc, char** argv);
