// The records of a text read in parts, scanned on several threads when
// every line holds one record: the record of line r is then record r, as
// the scan of the whole text from its start finds it.
#pragma once

#include "input_text.h"
#include "load_str.h"

class work_pool;

// Scans the first `count` lines of `text` (read by read_in_parts, `count`
// its newlines) into records[0 .. count - 1], the parts on the threads of
// `pool`, and sets `largest` to the largest label. False when some line
// does not hold exactly one record that reads without a fault or a
// changed symbol; the records are then to be scanned from the start.
bool scan_lines_in_parts(const input_text& text, sequence* records, int count, work_pool& pool,
                         int& largest);
