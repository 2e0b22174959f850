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
  int runner_up = -1;  // the best class after it; -1 when no other class has a score
  double runner_up_score = 0;
  bool rejected = false;  // set by reject_below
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

// The best class other than `best`, by best_model's rule; -1 when none.
int runner_up_model(const double* scores, int count, int best);

// Each class's posterior under equal priors, from its log-likelihood:
// exp(scores[c] - best) over the sum of those terms, added in class order;
// NaN for a class whose score is NaN and for every class when best < 0.
void class_posteriors(const double* scores, int count, int best, double* posteriors);

// Marks as rejected every string of 1 or more symbols that has a best class
// whose score per symbol (best_score / length) is below `threshold`.
void reject_below(const sequence* strings, int string_count, double threshold,
                  recognition* results);

// Scores every string against every model of `list` and recognises it.
// class_scores[s][c] (string_count rows of classes.count columns) receives
// the sum, in file order, of string s's log-likelihoods under the records
// of class c, each bit for bit hmm::test's; a class of one record has that
// record's score. results[s] receives the best class and the runner-up
// with their scores. The
// strings must have passed the two checks above. The pool's workers share
// the work with the calling thread (pool may be null); nothing depends on
// how many threads take part.
void recognise(const model_list& list, const model_classes& classes, const sequence* strings,
               int string_count, work_pool* pool, const row_matrix<double>& class_scores,
               recognition* results);
