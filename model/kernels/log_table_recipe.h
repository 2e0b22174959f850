// The table of trelm_log's fast path and how it is computed. The argument's
// significand y, within [sqrt(1/2), sqrt(2)), falls in one of kLogTableSize
// intervals by its leading bits; entry i holds a number r of 9 significant
// bits near 1 / y on the interval, for which y r - 1 is exact in a double,
// and -ln r as hi + lo, hi a multiple of 2^kLogGridExponent so that
// e ln2_hi + hi is exact for every exponent e of a double; an entry with
// r != 1 has |hi| above every |y r - 1| of its interval.
#pragma once

// The leading bits of the significand that index the table.
inline constexpr int kLogTableBits = 8;
inline constexpr int kLogTableSize = 1 << kLogTableBits;
// Entries from here on are for significands 1 + i / 256 >= sqrt(2), which
// are halved (and the exponent raised by one).
inline constexpr int kLogUpperFirst = 106;
inline constexpr int kLogGridExponent = -42;

struct log_table_entry {
  double r;       // 9 significant bits; 1 for the intervals next to 1
  double log_hi;  // -ln r to the nearest multiple of 2^kLogGridExponent
  double log_lo;  // -ln r - log_hi to the nearest double
  double unused;  // pads an entry to 32 bytes
};

// Entry i (0 <= i < kLogTableSize), computed by exact arithmetic. Ends the
// program with a message when a condition of the fast path fails for it.
log_table_entry log_table_recipe(int i);
// ln 2 as hi + lo, hi a multiple of 2^kLogGridExponent.
void log_ln2_recipe(double& hi, double& lo);
