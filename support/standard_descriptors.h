// The standard descriptors of a program that was started with some of them
// closed.
#pragma once

// Opens /dev/null on whichever of descriptors 0, 1 and 2 is closed, so
// that no file the program opens later takes its place and receives what
// is meant for the standard output or the error stream.
void open_closed_standard_descriptors();
