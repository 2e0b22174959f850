// The training driver: one whole run of the program.
#pragma once

// Parses the command line, creates the model file, loads the training
// strings, and trains and writes one model per selected class. Returns the
// exit status of a complete run.
int run_trelm(int argc, char** argv);

// Refuses a single class (Single) that no label up to `max_class` can
// reach; warns when no class will be trained at all.
void check_classes(int max_class);

// After the model file is complete: the table and the reports must not be
// lost in silence either ("write to standard output failed\n", exit 1).
void check_standard_output();
