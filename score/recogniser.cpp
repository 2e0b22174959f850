/*
 * Checks strings against the models' alphabets, sizes the models' work arrays, and scores each
 * string under each model to pick a winner. The checks matter because recognise passes lengths and
 * symbols straight to hmm::test without looking at them. longest_length gives the value that
 * size_work_arrays expects, and best_model turns one row of scores into the result of one string.
 */
#include "recogniser.h"

#include <cmath>

namespace {

bool outside(int symbol, const hmm& model) {
  return symbol < 0 || symbol >= model.symbol_num;
}

// The first model that cannot index `symbol`, or -1.
int refusing_model(hmm* const* models, int model_count, int symbol) {
  for (int j = 0; j < model_count; ++j) {
    if (outside(symbol, *models[j])) return j;
  }
  return -1;
}

// Reads models[0] unconditionally, so it needs at least one model; find_symbol_fault returns early
// on an empty list for this reason.
int smallest_alphabet(hmm* const* models, int model_count) {
  int smallest = models[0]->symbol_num;
  for (int j = 1; j < model_count; ++j) {
    if (models[j]->symbol_num < smallest) smallest = models[j]->symbol_num;
  }
  return smallest;
}

}  // namespace

int first_negative_length(const sequence* strings, int string_count) {
  for (int s = 0; s < string_count; ++s) {
    if (strings[s].length < 0) return s;
  }
  return -1;
}

bool find_symbol_fault(hmm* const* models, int model_count, const sequence* strings,
                       int string_count, symbol_fault& fault) {
  if (model_count == 0) return false;
  // Symbols in 0..smallest-1 suit every model; only others need a search.
  const int smallest = smallest_alphabet(models, model_count);
  for (int s = 0; s < string_count; ++s) {
    for (int k = 0; k < strings[s].length; ++k) {
      const int symbol = strings[s].symbols[k];
      if (symbol >= 0 && symbol < smallest) continue;
      // With alphabets of 8, 5 and 4 symbols, symbol 5 fails the quick test against 4, and the
      // search returns model 1, the first that refuses it, not model 2 with the smallest alphabet.
      const int j = refusing_model(models, model_count, symbol);
      if (j < 0) continue;
      fault.string_index = s;
      fault.symbol = symbol;
      fault.model_index = j;
      return true;
    }
  }
  return false;
}

int longest_length(const sequence* strings, int string_count) {
  int longest = 0;
  for (int s = 0; s < string_count; ++s) {
    if (strings[s].length > longest) longest = strings[s].length;
  }
  return longest;
}

void size_work_arrays(hmm* const* models, int model_count, int longest) {
  for (int j = 0; j < model_count; ++j) {
    // Rows 0..T for a string of T <= longest symbols.
    models[j]->max_len = longest + 1;
    models[j]->alloc_training_matrices();
  }
}

int best_model(const double* scores, int count) {
  int best = -1;
  for (int j = 0; j < count; ++j) {
    // Comparisons with a NaN are false, so a NaN taken as the first best could never be displaced.
    // Scores NaN, -5, -3, -3 give index 2.
    if (std::isnan(scores[j])) continue;
    if (best < 0 || scores[j] > scores[best]) best = j;
  }
  return best;
}

void recognise(hmm* const* models, int model_count, const sequence* strings, int string_count,
               const row_matrix<double>& scores, recognition* results) {
  for (int s = 0; s < string_count; ++s) {
    double* row = scores[s];
    for (int j = 0; j < model_count; ++j) {
      row[j] = models[j]->test(strings[s].symbols, strings[s].length);
    }
    results[s].best = best_model(row, model_count);
    // With best at -1 the row must not be indexed, so the score becomes NaN.
    results[s].best_score = results[s].best < 0 ? std::nan("") : row[results[s].best];
  }
}
