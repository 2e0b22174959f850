#include "value_list.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <string>
#include <utility>

namespace {

// Reads digits only into a positive int; advances `p` past them.
bool read_number(const char*& p, int& value) {
  if (*p < '0' || *p > '9') return false;
  long long number = 0;
  while (*p >= '0' && *p <= '9') {
    number = number * 10 + (*p - '0');
    // Testing after each digit keeps the product within long long, however long the digit run.
    if (number > INT_MAX) return false;
    ++p;
  }
  if (number < 1) return false;
  value = static_cast<int>(number);
  return true;
}

}  // namespace

bool parse_value_list(const char* text, std::vector<int>& values) {
  std::vector<int> found;
  const char* p = text;
  while (true) {
    int low = 0;
    if (!read_number(p, low)) return false;
    int high = low;
    if (*p == '-') {
      ++p;
      if (!read_number(p, high) || high < low) return false;
    }
    // Checked before filling, so that a huge range costs nothing.
    if (static_cast<long long>(high) - low + 1 + static_cast<long long>(found.size()) >
        kMaxListValues) {
      return false;
    }
    for (long long v = low; v <= high; ++v) found.push_back(static_cast<int>(v));
    if (*p == '\0') break;
    if (*p != ',') return false;
    ++p;
  }
  std::sort(found.begin(), found.end());
  // A value given twice is as much a slip as an initialisation named twice.
  if (std::adjacent_find(found.begin(), found.end()) != found.end()) return false;
  values = std::move(found);
  return true;
}

bool parse_count_list(const char* text, std::vector<double>& values) {
  std::vector<double> found;
  const std::string all(text);
  std::size_t start = 0;
  while (true) {
    const std::size_t comma = all.find(',', start);
    const std::string item = all.substr(start, comma == std::string::npos ? comma : comma - start);
    // strtod alone would take white space, "inf" or hexadecimal forms.
    if (item.empty() || item.find_first_not_of("0123456789.eE+-") != std::string::npos) {
      return false;
    }
    char* end = nullptr;
    const double value = std::strtod(item.c_str(), &end);
    if (*end != '\0' || !std::isfinite(value) || value < 0) return false;
    found.push_back(value);
    if (found.size() > static_cast<std::size_t>(kMaxListValues)) return false;
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  std::sort(found.begin(), found.end());
  if (std::adjacent_find(found.begin(), found.end()) != found.end()) return false;
  values = std::move(found);
  return true;
}
