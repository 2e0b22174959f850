// The whole run of trelm-align, for its main and for tests.
#pragma once

// Reads the model file and the strings, aligns every string and writes the
// lines to the standard output; returns the exit status. A failure ends the
// program with its message, as trelm-score's do.
int run_align(int argc, char** argv);
