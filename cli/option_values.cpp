/*
 * Converts option text to numbers. The lenient readers take whatever leading number there is,
 * while the parse_ functions want the whole text and leave `value` untouched when they return
 * false.
 */
#include "option_values.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>

// "12abc" gives 12, "abc" gives 0 and "3000000000" gives INT_MAX.
int option_int(const char* text) {
  errno = 0;
  const long value = std::strtol(text, nullptr, 10);
  if (value > INT_MAX) return INT_MAX;
  if (value < INT_MIN) return INT_MIN;
  return static_cast<int>(value);
}

bool option_int_out_of_range(const char* text) {
  // errno is cleared first because strtol sets it only on failure. ERANGE matters where long is no
  // wider than int, since a saturated result then passes both comparisons.
  errno = 0;
  const long value = std::strtol(text, nullptr, 10);
  return errno == ERANGE || value > INT_MAX || value < INT_MIN;
}

bool option_negative(const char* text) {
  return std::atof(text) < 0;
}

// A cast of a double beyond float's range is undefined, so such values become infinities first; a
// NaN fails both tests and goes through the cast.
float to_single(double value) {
  constexpr double kOverflow = 0x1.ffffffp127;  // halfway above FLT_MAX rounds up
  if (value >= kOverflow) return HUGE_VALF;
  if (value <= -kOverflow) return -HUGE_VALF;
  return static_cast<float>(value);
}

namespace {

// strtol and strtod skip leading white space; a whole value has none.
bool starts_a_value(const char* text) {
  return *text != '\0' && std::isspace(static_cast<unsigned char>(*text)) == 0;
}

}  // namespace

bool parse_whole_int(const char* text, int& value) {
  if (!starts_a_value(text)) return false;
  errno = 0;
  char* end = nullptr;
  const long parsed = std::strtol(text, &end, 10);
  // With no digits at all, `end` stays at the start, so "x" fails here just as "5x" does.
  if (*end != '\0' || errno == ERANGE || parsed > INT_MAX || parsed < INT_MIN) return false;
  value = static_cast<int>(parsed);
  return true;
}

bool parse_finite_number(const char* text, double& value) {
  if (!starts_a_value(text)) return false;
  char* end = nullptr;
  const double parsed = std::strtod(text, &end);
  // An overflow gives an infinity; an underflow's tiny result is still the
  // value written.
  if (*end != '\0' || !std::isfinite(parsed)) return false;
  value = parsed;
  return true;
}

void write_value_refusal(const char* what, const char* option, const char* value) {
  const char* dashes = option[0] != '\0' && option[1] == '\0' ? "-" : "--";
  std::fprintf(stderr, "%s for %s%s: \"%s\"\n", what, dashes, option, value);
}
