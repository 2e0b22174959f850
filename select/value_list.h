// Lists of whole numbers on the command line: "4,6,8", "4-12", or both
// mixed ("4-8,10").
#pragma once

#include <vector>

// The most values one list may give.
constexpr int kMaxListValues = 1000;

// Parses `text` into its values in ascending order. Every item is a
// decimal number from 1 to INT_MAX, or a range low-high of two such numbers
// with low <= high; items are separated by single commas. False (and
// `values` unchanged) for any other text, for a value given twice (also by
// overlapping ranges) or for more than kMaxListValues values.
bool parse_value_list(const char* text, std::vector<int>& values);

// Parses `text`, numbers joined by single commas (each read whole, finite
// and 0 or more: pseudo-counts), into its values in ascending order. False
// (and `values` unchanged) for any other text, a value given twice or more
// than kMaxListValues values.
bool parse_count_list(const char* text, std::vector<double>& values);
