// The six totals of a pass and their saved twins, cleared and copied as
// one full accumulation begins and ends.
#pragma once

class hmm;

// Sets every entry of the six totals to 0.
void clear_totals(hmm& model);
// Copies the six totals into their saved twins.
void save_totals(hmm& model);
