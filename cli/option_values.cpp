/*
 * Converts option text with strtol and atof, then narrows the result by explicit range checks, so
 * that out-of-range input gets a defined value.
 */
#include "option_values.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>

int option_int(const char* text) {
  errno = 0;
  const long value = std::strtol(text, nullptr, 10);
  // strtol clamps to the range of long, so its overflow ends here too: "99999999999" gives
  // INT_MAX.
  if (value > INT_MAX) return INT_MAX;
  if (value < INT_MIN) return INT_MIN;
  return static_cast<int>(value);
}

bool option_int_out_of_range(const char* text) {
  errno = 0;
  const long value = std::strtol(text, nullptr, 10);
  // Where long is no wider than int the comparisons cannot hold, and ERANGE alone shows the
  // overflow.
  return errno == ERANGE || value > INT_MAX || value < INT_MIN;
}

bool option_negative(const char* text) {
  return std::atof(text) < 0;
}

float to_single(double value) {
  constexpr double kOverflow = 0x1.ffffffp127;  // halfway above FLT_MAX rounds up
  if (value >= kOverflow) return HUGE_VALF;
  if (value <= -kOverflow) return -HUGE_VALF;
  return static_cast<float>(value);
}
