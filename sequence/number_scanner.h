// The number scans of the training-sequence format over text held in
// memory. A number is taken as a formatted "%d " scan takes it: optional
// white space, an optional sign, decimal digits, then all white space
// after it.
#pragma once

#include <cstddef>
#include <cstdint>

// Scans text that ends in a NUL sentinel, which is neither a digit nor
// white space, so the inner loops test no bounds.
class number_scanner {
 public:
  // `text` holds `size` bytes followed by the sentinel.
  number_scanner(const unsigned char* text, std::size_t size) : next_(text), end_(text + size) {}

  static bool is_space(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

  // The scan position: the first byte not yet consumed.
  const unsigned char* position() const { return next_; }
  const unsigned char* end() const { return end_; }

  // Skips white space; true when the text ends there.
  bool skip_space_to_end() {
    while (is_space(*next_)) ++next_;
    return next_ == end_;
  }

  // Scans a number whose value must fit a 32-bit signed integer.
  bool scan_int32(std::int32_t& value) {
    std::uint64_t magnitude = 0;
    bool negative = false, too_large = false;
    if (!scan_digits(magnitude, negative, too_large) || too_large) return false;
    const std::uint64_t limit = negative ? 2147483648u : 2147483647u;
    if (magnitude > limit) return false;
    value = negative ? static_cast<std::int32_t>(-static_cast<std::int64_t>(magnitude))
                     : static_cast<std::int32_t>(magnitude);
    return true;
  }

  // Where the symbols of a record that lie outside the 16-bit range are
  // counted, and the first of them noted.
  struct outside_symbols {
    std::uint64_t count = 0;
    const unsigned char* first = nullptr;  // its text in the input
    std::int16_t first_stored = 0;
  };

  // Scans `count` symbols; false at the first that is missing or invalid.
  // Symbols of one to four digits followed by white space, the common case,
  // take a short path that sees each byte once (no such value lies outside
  // the 16-bit range).
  bool scan_symbols(std::int16_t* symbols, int count, outside_symbols& outside) {
    for (int k = 0; k < count; ++k) {
      const unsigned char* p = next_;
      unsigned value = static_cast<unsigned>(*p) - '0';
      if (value < 10) {
        ++p;
        for (int more = 0; more < 3; ++more) {
          const unsigned digit = static_cast<unsigned>(*p) - '0';
          if (digit >= 10) break;
          value = value * 10 + digit;
          ++p;
        }
        if (is_space(*p)) {
          do ++p;
          while (is_space(*p));
          next_ = p;
          symbols[k] = static_cast<std::int16_t>(value);
          continue;
        }
      }
      skip_space_to_end();
      const unsigned char* token = next_;
      bool is_outside = false;
      if (!scan_symbol(symbols[k], is_outside)) return false;
      if (is_outside && outside.count++ == 0) {
        outside.first = token;
        outside.first_stored = symbols[k];
      }
    }
    return true;
  }

  // Scans a number of any size and keeps the low 16 bits of its two's
  // complement value; `outside` tells whether that changed the value.
  bool scan_symbol(std::int16_t& value, bool& outside) {
    std::uint64_t magnitude = 0;
    bool negative = false, too_large = false;
    if (!scan_digits(magnitude, negative, too_large)) return false;
    // Arithmetic modulo 2^64 keeps the low bits of the true value exact.
    const std::uint64_t bits = negative ? 0 - magnitude : magnitude;
    value = static_cast<std::int16_t>(static_cast<std::uint16_t>(bits & 0xffffu));
    outside = too_large || magnitude > (negative ? 32768u : 32767u);
    return true;
  }

 private:
  static bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }

  // The digits accumulate modulo 2^64; `too_large` records whether the
  // value passes 2^32 - 1 (more than ten digits after the leading zeros,
  // or a ten-digit value above it).
  bool scan_digits(std::uint64_t& magnitude, bool& negative, bool& too_large) {
    if (skip_space_to_end()) return false;
    unsigned char c = *next_;
    if (c == '+' || c == '-') {
      negative = c == '-';
      c = *++next_;
    }
    if (!is_digit(c)) return false;
    int significant = 0;
    unsigned digit;
    while ((digit = static_cast<unsigned>(*next_) - '0') < 10) {
      significant += (magnitude | digit) != 0;
      magnitude = magnitude * 10 + digit;
      ++next_;
    }
    too_large = significant > 10 || magnitude > 0xffffffffu;
    skip_space_to_end();
    return true;
  }

  const unsigned char* next_;
  const unsigned char* end_;
};
