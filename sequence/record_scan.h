// One record of the training-sequence text at a time, with the faults that
// end the reading and the warnings of a whole file, for the reader of a
// whole file and for ranks that each read a range of it.
#pragma once

#include <cstdint>
#include <string_view>

#include "load_str.h"
#include "number_scanner.h"

// Symbols changed by the 16-bit store, over the records read.
struct changed_symbols {
  number_scanner::outside_symbols outside;
  std::int64_t first_record = -1;  // index of the record of the first
};

// What ends the reading at a record.
struct record_fault {
  enum kind : int { none = 0, missing_number, too_many_symbols, label_above_limit };
  int what = none;
  std::int32_t label = 0;  // the label above the limit
  bool at_end = false;     // a missing number where the text ends
};

enum class record_scan { read, ended, fault };

// Reads record `r` (its index, for `changed`) into `record`: ended when the
// text ends before it, fault (with `fault` set) when it cannot be read.
record_scan scan_record(number_scanner& scanner, sequence& record, std::int64_t r,
                        changed_symbols& changed, record_fault& fault);

// The message of `fault` at record `r` (0-based) of `file_name`; ends the
// program with status 1.
[[noreturn]] void fail_record(const char* file_name, std::int64_t r, const record_fault& fault);

// The warning of the symbols changed in a file: the first at record `r`
// (0-based), its text and stored value, and how many there are.
void warn_changed_symbols(const char* file_name, std::int64_t r, std::string_view text,
                          std::int16_t stored, std::uint64_t count);

// The warning of text after the last newline.
void warn_last_line_unread(const char* file_name);

// The text of the number that starts at `token`: its sign and digits.
std::string_view number_text(const unsigned char* token);
