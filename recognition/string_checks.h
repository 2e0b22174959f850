// The checks of test strings before they are scored, with their messages:
// one source for the programs that score or align strings and the Python
// module, so that all refuse alike (trelm-select's strings are training
// strings: their symbols get the training store's check, with its
// messages, and their lengths the message here).
#pragma once

#include <string>

#include "load_str.h"
#include "model_list.h"
#include "work_pool.h"

// "string <number>: length <length> is negative", without a newline.
std::string negative_length_message(int number, long long length);

// The message, newline included, of the first fault that keeps some model
// of `list` from scoring the strings: "string <s>: length <L> is
// negative\n" for the first negative length, else "string <s>: symbol <k>
// is outside model <id>'s 0..<M-1>\n" for the first symbol that some model
// cannot index (find_symbol_fault's order). "" when there is none.
std::string unscorable_strings(const model_list& list, const sequence* strings, int count);

// Ends the program with status 1 and the message of unscorable_strings
// unless every string can be scored by every model. The pool's workers
// share the search with the calling thread (pool may be null).
void check_scored_strings(const model_list& list, const sequence* strings, int count,
                          work_pool* pool = nullptr);
