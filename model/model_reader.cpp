#include "model_reader.h"

#include <sys/types.h>

#include <cctype>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

#include "allocation.h"
#include "fatal.h"
#include "report_streams.h"

namespace {

// The white space of the "C" locale, which the programs never leave, as
// isspace gives it there; inline, as it runs for every character of a file.
bool is_blank(char c) {
  return c == ' ' || (c >= '\t' && c <= '\r');
}

const char* skip_blanks(const char* p) {
  while (is_blank(*p)) ++p;
  return p;
}

// Matches `word` after optional white space.
bool scan_word(const char*& p, const char* word) {
  p = skip_blanks(p);
  const std::size_t n = std::strlen(word);
  if (std::strncmp(p, word, n) != 0) return false;
  p += n;
  return true;
}

// A decimal integer after optional white space, as a "%d" scan reads it;
// a value outside the 32-bit range is refused.
bool scan_int(const char*& p, int& value) {
  p = skip_blanks(p);
  const char* digits = p;
  if (*digits == '+' || *digits == '-') ++digits;
  if (!std::isdigit(static_cast<unsigned char>(*digits))) return false;
  errno = 0;
  char* end = nullptr;
  const long long parsed = std::strtoll(p, &end, 10);
  if (errno == ERANGE || parsed < INT_MIN || parsed > INT_MAX) return false;
  value = static_cast<int>(parsed);
  p = end;
  return true;
}

bool blank_line(const char* line) {
  return *skip_blanks(line) == '\0';
}

// The number of white-space separated words of the line.
std::size_t count_words(const char* p) {
  std::size_t words = 0;
  for (p = skip_blanks(p); *p != '\0'; p = skip_blanks(p)) {
    ++words;
    while (*p != '\0' && !is_blank(*p)) ++p;
  }
  return words;
}

// The value of the word [word, end) as strtod reads it, and where strtod
// stops. A word of decimal digits with at most one point, the form the
// writer gives, goes to std::from_chars, which rounds to nearest exactly as
// strtod does and is several times faster; every other word (signs,
// exponents, hexadecimal, infinities and NaNs, stray characters) and any
// word it refuses go to strtod itself.
double word_value(const char* word, const char* end, const char*& stop) {
  bool digits = false;
  bool point = false;
  const char* c = word;
  for (; c != end; ++c) {
    if (*c >= '0' && *c <= '9') {
      digits = true;
    } else if (*c == '.' && !point) {
      point = true;
    } else {
      break;
    }
  }
  if (c == end && digits) {
    double value = 0;
    const std::from_chars_result read = std::from_chars(word, end, value);
    if (read.ec == std::errc() && read.ptr == end) {
      stop = end;
      return value;
    }
  }
  char* parsed = nullptr;
  const double value = std::strtod(word, &parsed);
  stop = parsed;
  return value;
}

// Room for `count` states in a record whose states arrive one by one, so
// that a header announcing huge sizes costs no more than the lines that
// follow it.
void grow_states(model_record& record, int& capacity, int count) {
  if (count <= capacity) return;
  const int grown = capacity > INT_MAX / 2 ? INT_MAX : (capacity == 0 ? 8 : 2 * capacity);
  std::size_t bytes = 0;
  if (!checked_product(static_cast<std::size_t>(grown), sizeof(state*), bytes)) {
    fatal_no_memory("states");
  }
  void* storage = std::realloc(record.states, bytes);
  if (storage == nullptr) fatal_no_memory("states");
  record.states = static_cast<state**>(storage);
  capacity = grown;
}

constexpr int kShownCharacters = 40;  // of a word quoted in a message

// The header at `p`, which is left after its last number.
bool scan_header_from(const char*& p, int& id, int& states, int& symbols) {
  if (std::strncmp(p, "Model_ID:", 9) != 0) return false;
  p += 9;
  return scan_int(p, id) && scan_word(p, "States:") && scan_int(p, states) &&
         scan_word(p, "Symbols:") && scan_int(p, symbols);
}

}  // namespace

bool scan_model_header(const char* line, int& id, int& states, int& symbols) {
  return scan_header_from(line, id, states, symbols);
}

void release_model_record(model_record& record) {
  for (int i = 0; record.states != nullptr && i < record.state_num; ++i) {
    if (record.states[i] == nullptr) continue;
    release_array(record.states[i]->recur_out);
    release_array(record.states[i]->next_out);
    delete record.states[i];
  }
  std::free(record.states);
  record = model_record{};
}

model_file_reader::model_file_reader(std::FILE* file, const char* file_name)
    : file_(file), file_name_(file_name) {}

model_file_reader::~model_file_reader() {
  std::free(line_);
  release_array(values_);
}

void model_file_reader::fail(const char* what) const {
  report_err() << "model file " << file_name_ << ": record " << record_number_ << ": line "
               << line_number_ << ": " << what << "\n";
  fatal_exit(1);
}

// The file ended where the record needs another line, the line after the
// last one read.
void model_file_reader::fail_at_end() {
  ++line_number_;
  fail("the file ends inside the record");
}

// The next line into line_, without its line end; false at the end of the
// file.
bool model_file_reader::read_line() {
  errno = 0;
  const ssize_t length = getline(&line_, &capacity_, file_);
  if (length < 0) {
    if (std::ferror(file_)) {
      report_err() << "open " << file_name_ << " failed!\n";
      fatal_exit(255);
    }
    if (errno == ENOMEM) fatal_no_memory("model file line");
    return false;
  }
  ++line_number_;
  std::size_t size = static_cast<std::size_t>(length);
  line_ended_ = size > 0 && line_[size - 1] == '\n';
  if (line_ended_) line_[--size] = '\0';
  if (std::strlen(line_) != size) fail("the line holds a NUL character");
  return true;
}

// Skips lines of white space; false at the end of the file.
bool model_file_reader::skip_blank_lines() {
  while (read_line()) {
    if (!blank_line(line_)) return true;
  }
  return false;
}

// The header line; returns the number of states it announces.
int model_file_reader::read_header(model_record& record) {
  if (std::strncmp(line_, "Model_ID:", 9) != 0) fail("not a record header");
  const char* p = line_;
  int id = 0, states = 0, symbols = 0;
  if (!scan_header_from(p, id, states, symbols) || !blank_line(p)) fail("malformed header");
  if (states < 1 || symbols < 1) fail("the numbers of states and symbols must be at least 1");
  record.model_id = id;
  record.symbol_num = symbols;
  return states;
}

// The M + 1 probabilities of one value line into values_, which is sized
// once the line is known to hold them.
void model_file_reader::read_values(int symbols) {
  if (!read_line()) fail_at_end();
  if (std::strncmp(line_, "Model_ID", 8) == 0)
    fail("a header where the record's values should go on");
  const std::size_t expected = static_cast<std::size_t>(symbols) + 1;
  const std::size_t words = count_words(line_);
  if (words != expected) {
    char what[96];
    std::snprintf(what, sizeof what, "%zu value%s where the header gives %zu", words,
                  words == 1 ? "" : "s", expected);
    fail(what);
  }
  if (!line_ended_) fail("the file ends inside the record");
  if (value_capacity_ < expected) {
    release_array(values_);
    values_ = alloc_array<double>(expected, "model values");
    value_capacity_ = expected;
  }
  const char* p = skip_blanks(line_);
  for (std::size_t k = 0; k < expected; ++k, p = skip_blanks(p)) {
    const char* word = p;
    while (*p != '\0' && !is_blank(*p)) ++p;
    const int length = static_cast<int>(p - word);
    const char* end = nullptr;
    const double value = word_value(word, p, end);
    char what[128];
    if (end != p) {
      std::snprintf(what, sizeof what, "\"%.*s\" is not a number",
                    length < kShownCharacters ? length : kShownCharacters, word);
      fail(what);
    }
    // A NaN fails both comparisons.
    if (!(value >= 0 && value <= 1)) {
      std::snprintf(what, sizeof what, "value %.*s is not a probability from 0 to 1",
                    length < kShownCharacters ? length : kShownCharacters, word);
      fail(what);
    }
    values_[k] = value;
  }
}

// State i: its self-loop line, its forward line and the empty line.
void model_file_reader::read_state(model_record& record, int i) {
  const int M = record.symbol_num;
  read_values(M);
  state* s = new (std::nothrow) state(M);
  if (s == nullptr) fatal_no_memory("states");
  record.states[i] = s;
  record.state_num = i + 1;
  s->set_recur_trans(values_[0]);
  for (int k = 0; k < M; ++k) s->set_recur_out(k, values_[k + 1]);
  read_values(M);
  s->set_next_trans(values_[0]);
  for (int k = 0; k < M; ++k) s->set_next_out(k, values_[k + 1]);
}

bool model_file_reader::next(model_record& record) {
  release_model_record(record);
  const int place = record_number_ + 1;
  record_number_ = place;  // a stray line is reported where the next record would be
  if (!skip_blank_lines()) {
    record_number_ = place - 1;
    return false;
  }
  const int states = read_header(record);
  int capacity = 0;
  for (int i = 0; i < states; ++i) {
    grow_states(record, capacity, i + 1);
    record.states[i] = nullptr;
    read_state(record, i);
    // The empty line that ends the state; the file may end instead of the
    // record's last one.
    if (!read_line()) {
      if (i + 1 == states) break;
      fail_at_end();
    }
    if (!blank_line(line_)) fail("an empty line must follow the state's forward line");
  }
  return true;
}
