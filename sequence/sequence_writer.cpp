#include "sequence_writer.h"

#include <charconv>

namespace {

// Room for the longest line: 400 symbols and two numbers of up to 11
// characters each, with a blank or the newline after each.
constexpr std::size_t kLineRoom = (kMaxSymbols + 2) * 12;

// Appends `value` and then `after`; the room above always suffices.
char* put_number(char* at, char* end, int value, char after) {
  const auto done = std::to_chars(at, end - 1, value);
  *done.ptr = after;
  return done.ptr + 1;
}

}  // namespace

bool write_sequence_records(std::FILE* out, const sequence* records, int count) {
  char line[kLineRoom];
  char* const end = line + kLineRoom;
  for (int r = 0; r < count; ++r) {
    const sequence& s = records[r];
    const int length = s.length < 0 ? 0 : s.length;
    char* at = put_number(line, end, s.length, ' ');
    at = put_number(at, end, s.class_id, length == 0 ? '\n' : ' ');
    for (int k = 0; k < length; ++k) {
      at = put_number(at, end, s.symbols[k], k + 1 == length ? '\n' : ' ');
    }
    const auto size = static_cast<std::size_t>(at - line);
    if (std::fwrite(line, 1, size, out) != size) return false;
  }
  return true;
}
