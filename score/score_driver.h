// The whole run of trelm-score, for its main and for tests.
#pragma once

// Reads the model file and the test strings, recognises every string and
// writes the report to the standard output; returns the exit status. A
// failure ends the program with its message.
int run_score(int argc, char** argv);
