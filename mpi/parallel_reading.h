// The training file read by every rank together: rank r reads and scans
// only its byte range of a regular file (split after newlines), and the
// ranks agree from their ranges' counts on what one reader of the whole
// file would give: the number of records, the largest label, the first
// failure in file order and the warnings.
#pragma once

#include "load_str.h"

// On every rank at once: reads `file_name` as load_str does, with its
// messages on rank 0, and gives every rank the whole record array. False,
// with nothing read, when the file is not a regular file or its records do
// not follow its lines (a record over two lines, blank lines before text
// after the last newline, ...): then load_str must read it. With `digest`
// (on every rank or none), it receives the file's size and checksum.
bool read_in_parallel(const char* file_name, sequence** records, int* count, int* max_class,
                      text_digest* digest);
