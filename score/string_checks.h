// The checks of test strings before they are scored, shared by the
// programs that score or align them, so that both refuse alike.
#pragma once

#include "load_str.h"
#include "model_list.h"

// Ends the program with status 1 unless every string can be scored by
// every model: "string <s>: length <L> is negative\n" for the first
// negative length, else "string <s>: symbol <k> is outside model <id>'s
// 0..<M-1>\n" for the first symbol that some model cannot index.
void check_scored_strings(const model_list& list, const sequence* strings, int count);
