// Recognition: every string scored against every model, each class scored
// by the sum of its records' scores, the best class taken as the
// recognised one. No file I/O here.
#pragma once

#include "load_str.h"
#include "model_list.h"
#include "row_matrix.h"
#include "work_pool.h"

// The outcome for one string.
struct recognition {
  int best = -1;  // index of the winning class; -1 when every score is NaN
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
bool find_symbol_fault(const model_list& list, const sequence* strings, int string_count,
                       symbol_fault& fault);

// Index of the highest score; an earlier class wins a tie and a NaN never
// wins. -1 when there is no score other than NaN.
int best_model(const double* scores, int count);

// Scores every string against every model of `list` and recognises it.
// class_scores[s][c] (string_count rows of classes.count columns) receives
// the sum, in file order, of string s's log-likelihoods under the records
// of class c, each bit for bit hmm::test's; a class of one record has that
// record's score. results[s] receives the best class and its score. The
// strings must have passed the two checks above. The pool's workers share
// the work with the calling thread (pool may be null); nothing depends on
// how many threads take part.
void recognise(const model_list& list, const model_classes& classes, const sequence* strings,
               int string_count, work_pool* pool, const row_matrix<double>& class_scores,
               recognition* results);
