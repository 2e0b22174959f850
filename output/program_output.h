// Output that every program writes the same way.
#pragma once

// After the program's files are complete: what went to the standard output
// must not be lost in silence either ("write to standard output failed\n",
// exit 1).
void check_standard_output();

// The totals of the strings read, on the error stream:
// "\nTotal strings <count> Maximum class<max_class> loaded!\n".
void report_totals(int count, int max_class);
