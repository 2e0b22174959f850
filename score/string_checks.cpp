#include "string_checks.h"

#include <cstdio>

#include "fatal.h"
#include "recogniser.h"

void check_scored_strings(const model_list& list, const sequence* strings, int count) {
  const int negative = first_negative_length(strings, count);
  if (negative >= 0) {
    std::fprintf(stderr, "string %d: length %d is negative\n", negative + 1,
                 strings[negative].length);
    fatal_exit(1);
  }
  symbol_fault fault;
  if (find_symbol_fault(list, strings, count, fault)) {
    const scoring_model& model = list.models[fault.model_index];
    std::fprintf(stderr, "string %d: symbol %d is outside model %d's 0..%d\n",
                 fault.string_index + 1, fault.symbol, model.label, model.tables->symbol_num - 1);
    fatal_exit(1);
  }
}
