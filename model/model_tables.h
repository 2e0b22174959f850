// The flat tables of the kernels filled from a model's state records.
#pragma once

#include "pass_tables.h"

class state;

// Reads every probability of the N states through their accessors into
// `tables` (allocated for the same N and M), with the products of each
// output and its transition.
void load_pass_tables(pass_tables& tables, state* const* states);
