#include "line_parts.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "number_scanner.h"
#include "record_scan.h"
#include "work_pool.h"

namespace {

// Where the lines of part k begin: the first line that starts in it, and
// its index among the lines of the text; (size, count) when none does.
struct line_start {
  std::size_t offset;
  std::int64_t line;
};

line_start first_line(const input_text& text, int k, int count) {
  if (k == 0) return {0, 0};
  const std::size_t begin = text.part_begin(k);
  if (k == text.parts() || begin >= text.size()) return {text.size(), count};
  // The newline before the part's first line: the first at begin - 1 or later.
  const unsigned char* from = text.bytes() + begin - 1;
  const void* newline = std::memchr(from, '\n', text.size() - (begin - 1));
  if (newline == nullptr) return {text.size(), count};
  const auto at =
      static_cast<std::size_t>(static_cast<const unsigned char*>(newline) - text.bytes());
  return {at + 1, text.newlines_before(k) + (at >= begin ? 1 : 0)};
}

// Lines from..to - 1 from `offset`; false at the first that is not one
// clean record.
bool scan_lines(const input_text& text, std::size_t offset, std::int64_t from, std::int64_t to,
                sequence* records, int& largest) {
  const unsigned char* end = text.bytes() + text.size();
  number_scanner scanner(text.bytes() + offset, text.size() - offset);
  changed_symbols changed;
  record_fault fault;
  for (std::int64_t r = from; r < to; ++r) {
    const unsigned char* line = scanner.position();
    const auto* newline = static_cast<const unsigned char*>(std::memchr(line, '\n', end - line));
    if (newline == nullptr) return false;
    if (scan_record(scanner, records[r], r, changed, fault) != record_scan::read) return false;
    if (changed.outside.count > 0) return false;
    // The record ends on its line: its newline lies in the white space
    // that the scan passed after the last symbol, and no other.
    const unsigned char* after = scanner.position();
    if (after <= newline) return false;
    for (const unsigned char* p = newline + 1; p != after; ++p) {
      if (*p == '\n' || !number_scanner::is_space(*p)) return false;
    }
    largest = std::max(largest, records[r].class_id);
  }
  return true;
}

}  // namespace

bool scan_lines_in_parts(const input_text& text, sequence* records, int count, work_pool& pool,
                         int& largest) {
  const int parts = text.parts();
  if (parts == 0 || text.newlines() != count) return false;
  std::atomic<bool> clean{true};
  std::atomic<int> most{-1};
  pool.parallel_for(static_cast<std::size_t>(parts), [&](std::size_t k) {
    const int part = static_cast<int>(k);
    const line_start begin = first_line(text, part, count);
    const line_start end = first_line(text, part + 1, count);
    if (begin.line >= end.line) return;
    int part_largest = -1;
    if (!scan_lines(text, begin.offset, begin.line, end.line, records, part_largest)) {
      clean.store(false, std::memory_order_relaxed);
      return;
    }
    int seen = most.load(std::memory_order_relaxed);
    while (part_largest > seen && !most.compare_exchange_weak(seen, part_largest)) {
    }
  });
  if (!clean.load()) return false;
  largest = most.load();
  return true;
}
