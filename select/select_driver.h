// trelm-select's driver: one whole run of the program.
#pragma once

// Parses the command line, loads the training strings, cross-validates
// every candidate, writes the table and the choice, and with -o trains and
// writes the chosen candidate. Returns the exit status of a complete run.
int run_select(int argc, char** argv);
