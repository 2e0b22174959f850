/*
 * Scores strings against all records of a model list, adds the record scores up by class and picks
 * the best two classes of each string. The two checks at the top come before recognise, which
 * trusts lengths and symbols; reject_below comes after it, since it reads the best scores left in
 * the results. Record scores live in a matrix local to recognise, while class scores go to the
 * caller, who can turn a row of them into posteriors.
 */
#include "recogniser.h"

#include <algorithm>
#include <cmath>

#include "forward_scorer.h"

namespace {

// Strings whose classes one task of the pool sums up.
constexpr std::size_t kRecogniseBlock = 1024;

int symbols_of(const model_list& list, int j) {
  return list.models[j].tables->symbol_num;
}

// The first model that cannot index `symbol`, or -1.
int refusing_model(const model_list& list, int symbol) {
  for (int j = 0; j < list.count; ++j) {
    if (symbol < 0 || symbol >= symbols_of(list, j)) return j;
  }
  return -1;
}

int smallest_alphabet(const model_list& list) {
  // Reads entry 0 unasked, so the list must hold a model; find_symbol_fault returns early on an
  // empty one.
  int smallest = symbols_of(list, 0);
  for (int j = 1; j < list.count; ++j) {
    if (symbols_of(list, j) < smallest) smallest = symbols_of(list, j);
  }
  return smallest;
}

// Each class's score: its first record's score, then the others' added in
// file order. Classes are numbered in the order of their first records.
void sum_classes(const double* record_scores, int record_count, const model_classes& classes,
                 double* class_scores) {
  int opened = 0;
  for (int j = 0; j < record_count; ++j) {
    const int c = classes.of_record[j];
    // Equality holds just at a class's first record, so that score is assigned and the row needs
    // no zeroing beforehand. With of_record 0, 0, 1, the scores -5, -7, -4 give -12 and -4.
    if (c == opened) {
      class_scores[c] = record_scores[j];
      ++opened;
    } else {
      class_scores[c] += record_scores[j];
    }
  }
}

}  // namespace

int first_negative_length(const sequence* strings, int string_count) {
  for (int s = 0; s < string_count; ++s) {
    if (strings[s].length < 0) return s;
  }
  return -1;
}

bool find_symbol_fault(const model_list& list, const sequence* strings, int string_count,
                       symbol_fault& fault) {
  if (list.count == 0) return false;
  // Symbols in 0..smallest-1 suit every model; only others need a search.
  const int smallest = smallest_alphabet(list);
  for (int s = 0; s < string_count; ++s) {
    // A negative length gives no turns here and passes unnoticed, hence the separate length check.
    for (int k = 0; k < strings[s].length; ++k) {
      const int symbol = strings[s].symbols[k];
      if (symbol >= 0 && symbol < smallest) continue;
      const int j = refusing_model(list, symbol);
      if (j < 0) continue;
      fault.string_index = s;
      fault.symbol = symbol;
      fault.model_index = j;
      return true;
    }
  }
  return false;
}

int best_model(const double* scores, int count) {
  int best = -1;
  for (int j = 0; j < count; ++j) {
    // A NaN taken as best would stay there, as every comparison with it is false.
    if (std::isnan(scores[j])) continue;
    if (best < 0 || scores[j] > scores[best]) best = j;
  }
  return best;
}

int runner_up_model(const double* scores, int count, int best) {
  int second = -1;
  for (int j = 0; j < count; ++j) {
    // Skipping by index, not by value, lets a tied class come second: scores -3, -3 give best 0
    // and runner-up 1.
    if (j == best || std::isnan(scores[j])) continue;
    if (second < 0 || scores[j] > scores[second]) second = j;
  }
  return second;
}

void class_posteriors(const double* scores, int count, int best, double* posteriors) {
  double sum = 0;
  for (int j = 0; j < count; ++j) {
    // Taking the best score off first keeps the terms in range: exp(-2000) is 0 in a double, but
    // two classes at -2000 each give exp(0) = 1 and end at 0.5.
    posteriors[j] =
        best < 0 || std::isnan(scores[j]) ? std::nan("") : std::exp(scores[j] - scores[best]);
    if (!std::isnan(posteriors[j])) sum += posteriors[j];
  }
  for (int j = 0; j < count; ++j) posteriors[j] /= sum;
}

// The comparison is strict and the flag is written either way, so another threshold can be applied
// to the same results. A best score of -30 over 10 symbols is -3 per symbol, rejected at -2.5. The
// length test guards the division.
void reject_below(const sequence* strings, int string_count, double threshold,
                  recognition* results) {
  for (int s = 0; s < string_count; ++s) {
    const int length = strings[s].length;
    results[s].rejected =
        results[s].best >= 0 && length > 0 && results[s].best_score / length < threshold;
  }
}

void recognise(const model_list& list, const model_classes& classes, const sequence* strings,
               int string_count, work_pool* pool, const row_matrix<double>& class_scores,
               recognition* results) {
  row_matrix<double> record_scores;
  record_scores.allocate(static_cast<std::size_t>(string_count),
                         static_cast<std::size_t>(list.count), "scores");
  // Has to finish before any block runs, as the blocks read whole rows of record scores.
  score_strings(list.models, list.count, strings, string_count, pool, record_scores);
  // Each string's classes on its own, in blocks over the threads (whose
  // first touch of the results' pages is then spread too).
  const auto block = [&](std::size_t b) {
    const int end = static_cast<int>(
        std::min<std::size_t>((b + 1) * kRecogniseBlock, static_cast<std::size_t>(string_count)));
    // A block writes only the rows and results of its own strings, so blocks need no lock and may
    // run in any order.
    for (int s = static_cast<int>(b * kRecogniseBlock); s < end; ++s) {
      double* row = class_scores[s];
      sum_classes(record_scores[s], list.count, classes, row);
      results[s].best = best_model(row, classes.count);
      results[s].best_score = results[s].best < 0 ? std::nan("") : row[results[s].best];
      results[s].runner_up = runner_up_model(row, classes.count, results[s].best);
      results[s].runner_up_score =
          results[s].runner_up < 0 ? std::nan("") : row[results[s].runner_up];
      results[s].rejected = false;
    }
  };
  // Rounded up: 2500 strings make 3 blocks, the last cut to strings 2048..2499.
  const std::size_t blocks =
      (static_cast<std::size_t>(string_count) + kRecogniseBlock - 1) / kRecogniseBlock;
  if (pool != nullptr && blocks > 1) {
    pool->parallel_for(blocks, block);
  } else {
    for (std::size_t b = 0; b < blocks; ++b) block(b);
  }
}
