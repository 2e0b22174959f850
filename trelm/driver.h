// The training driver: one whole run of the program.
#pragma once

// Parses the command line, creates the model file, loads the training
// strings, and trains and writes one model per selected class. Returns the
// exit status of a complete run.
int run_trelm(int argc, char** argv);
