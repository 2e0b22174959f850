#include "record_text.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "state.h"

namespace {

// Whether the value at `at`, up to its blank, is one that the writer would
// write so; `at` is left after the blank.
bool take_value(std::string_view text, std::size_t& at) {
  const std::size_t blank = text.find(' ', at);
  if (blank == std::string_view::npos || blank == at) return false;
  // The blank ends the number that strtod reads.
  char* end = nullptr;
  const double value = std::strtod(text.data() + at, &end);
  if (end != text.data() + blank) return false;
  // A value below the floor is raised to it before it is written.
  if (!std::isnan(value) && !(value >= state::kFloor)) return false;
  char room[kRecordValueRoom];
  if (record_value_text(value, room) != text.substr(at, blank + 1 - at)) return false;
  at = blank + 1;
  return true;
}

// One line of `values` values and its line end.
bool take_line(std::string_view text, std::size_t& at, long long values) {
  for (long long k = 0; k < values; ++k) {
    if (!take_value(text, at)) return false;
  }
  if (at >= text.size() || text[at] != '\n') return false;
  ++at;
  return true;
}

}  // namespace

std::string_view record_value_text(double value, char (&room)[kRecordValueRoom]) {
  const int length = std::isnan(value) ? std::snprintf(room, sizeof room, "NaN ")
                                       : std::snprintf(room, sizeof room, "%.14f ", value);
  return std::string_view(room, static_cast<std::size_t>(length));
}

std::string_view record_header_text(int id, int states, int symbols,
                                    char (&room)[kRecordHeaderRoom]) {
  const int length = std::snprintf(room, sizeof room, "Model_ID: %d States: %d Symbols: %d\n", id,
                                   states, symbols);
  return std::string_view(room, static_cast<std::size_t>(length));
}

bool is_written_record(std::string_view text, int model_id, int states, int symbols) {
  if (states < 1 || symbols < 1) return false;
  char room[kRecordHeaderRoom];
  const std::string_view header = record_header_text(model_id, states, symbols, room);
  if (text.substr(0, header.size()) != header) return false;
  std::size_t at = header.size();
  const long long values = static_cast<long long>(symbols) + 1;
  for (int i = 0; i < states; ++i) {
    if (!take_line(text, at, values) || !take_line(text, at, values)) return false;
    if (at >= text.size() || text[at] != '\n') return false;
    ++at;
  }
  return at == text.size();
}
