// Recognition: every string scored against every model, the best model
// taken as the recognised class. No file I/O here.
#pragma once

#include "hmm.h"
#include "load_str.h"
#include "row_matrix.h"

// The outcome for one string.
struct recognition {
  int best = -1;  // file index of the winning model; -1 when every score is NaN
  double best_score = 0;
};

// The first symbol that some model cannot index: string `string_index`
// (from 0) holds `symbol`, which lies outside 0..M-1 of model `model_index`.
struct symbol_fault {
  int string_index = -1;
  int symbol = 0;
  int model_index = -1;
};

// Index of the first string with a negative length, or -1.
int first_negative_length(const sequence* strings, int string_count);

// The first faulty symbol in string order, then symbol order, then model
// order; false when every symbol is valid for every model.
bool find_symbol_fault(hmm* const* models, int model_count, const sequence* strings,
                       int string_count, symbol_fault& fault);

// Gives every model work arrays with a row for each time step of a string
// of `longest` symbols.
void size_work_arrays(hmm* const* models, int model_count, int longest);

// The longest length among the strings, at least 0.
int longest_length(const sequence* strings, int string_count);

// Index of the highest score; an earlier model wins a tie and a NaN never
// wins. -1 when there is no score other than NaN.
int best_model(const double* scores, int count);

// Scores string s against model j into scores[s][j] (the natural-log score
// of the scaled forward pass) and sets results[s]. The strings must have
// passed the checks above and the work arrays must be sized for them.
void recognise(hmm* const* models, int model_count, const sequence* strings, int string_count,
               const row_matrix<double>& scores, recognition* results);
