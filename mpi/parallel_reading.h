// The training file read by every rank together: rank r reads and scans
// only its byte range of a regular file (split after newlines), and the
// ranks agree from their ranges' counts on what one reader of the whole
// file would give: the number of records, the largest label, the first
// failure in file order and the warnings. Each rank keeps the records of
// its own range only.
#pragma once

#include <cstddef>

#include "load_str.h"
#include "packed_records.h"

// One rank's part of the training file, and what the whole file holds.
struct rank_reading {
  packed_bytes packed;   // this rank's records, packed in file order
  std::size_t size = 0;  // their bytes
  int count = 0;         // the whole file's records
  int max_class = -1;    // its largest label
  int longest = 0;       // its longest string's length, at least 0
};

// On every rank at once: reads `file_name` as load_str does, with its
// messages on rank 0, each rank keeping its range's records. False, with
// nothing read, when the file is not a regular file or its records do not
// follow its lines (a record over two lines, blank lines before text after
// the last newline, ...): then load_str must read it. With `digest` (on
// every rank or none), it receives the file's size and checksum.
bool read_in_parallel(const char* file_name, rank_reading& reading, text_digest* digest);

// On every rank at once, after rank 0 alone has read the file with load_str
// into `records` (`count` of them, largest label `max_class`; rank 0
// releases them): deals the records out to the ranks in nearly equal runs,
// in file order, into `reading`. A failed allocation is fatal ("TotalBuf").
void deal_out(sequence* records, int count, int max_class, rank_reading& reading);
