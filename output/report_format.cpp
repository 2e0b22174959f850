/*
 * Turns a format word into its enumerator by exact, case-sensitive match; an unknown word leaves
 * the caller's value untouched.
 */
#include "report_format.h"

#include <cstring>

bool parse_report_format(const char* text, report_format& format) {
  if (std::strcmp(text, "text") == 0) {
    format = report_format::text;
  } else if (std::strcmp(text, "tsv") == 0) {
    format = report_format::tsv;
  } else if (std::strcmp(text, "json") == 0) {
    format = report_format::json;
  } else {
    return false;
  }
  return true;
}
