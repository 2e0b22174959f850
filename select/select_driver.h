// trelm-select's driver: one whole run of the program.
#pragma once

#include "folds.h"
#include "load_str.h"

// Parses the command line, loads the training strings, cross-validates
// every candidate, writes the table and the choice, and with -o trains and
// writes the chosen candidate. Returns the exit status of a complete run.
int run_select(int argc, char** argv);

// The strings that cross-validation scores must suit every model, as
// trelm-score demands; a bad symbol gets trelm's message. Ends the program
// when no string has a class to select for.
void check_labelled_strings(const sequence* records, int count, int symbols);

// Ends the program when a class has fewer strings than folds.
void check_class_sizes(const fold_plan& plan);
