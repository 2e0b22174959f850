// Option parsing and the usage text.
#pragma once

// Parses the whole command line into the settings; returns only when it is
// valid, otherwise prints the usage text and exits with status 1.
void cmdline(int argc, char** argv);

// Writes the usage text, with the settings as they stand, to the error
// stream and exits with status 1.
[[noreturn]] void usage();
