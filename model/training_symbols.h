// The check of a training string's symbols, with the store's messages: the
// model's string store and trelm-select, whose held-out strings are
// training strings too, refuse alike.
#pragma once

#include <cstdint>

// Ends the program with status 1 unless `symbol` is in 0 .. symbol_num - 1:
// "A symbol is larger than the max_symbols\n" or "A symbol is negative\n".
void check_training_symbol(std::int16_t symbol, int symbol_num);
