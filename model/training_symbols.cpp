/*
 * Refuses out-of-range symbols through fatal; with symbol_num 4, 3 passes and 4 does not.
 */
#include "training_symbols.h"

#include "fatal.h"

void check_training_symbol(std::int16_t symbol, int symbol_num) {
  if (symbol >= symbol_num) fatal(1, "A symbol is larger than the max_symbols\n");
  if (symbol < 0) fatal(1, "A symbol is negative\n");
}
