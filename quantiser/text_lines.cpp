/*
 * Reads a text file line by line into one reused buffer and parses it through a cursor that the
 * caller holds. The read functions only return false on bad input; the caller decides whether to
 * call fail(), which adds the file name and line number and exits.
 */
#include "text_lines.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "fatal.h"
#include "report_streams.h"

namespace {

bool space(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
}

void skip_space(const char*& at) {
  while (space(*at)) ++at;
}

}  // namespace

// Both strings are kept as pointers, not copied, so they must outlive the object.
text_lines::text_lines(const char* kind, const char* file_name)
    : kind_(kind), file_name_(file_name), file_(std::fopen(file_name, "r")) {
  if (file_ == nullptr) {
    report_err() << "open " << kind_ << " file " << file_name_ << " failed!\n";
    fatal_exit(1);
  }
}

text_lines::~text_lines() {
  std::free(line_);
  std::fclose(file_);
}

bool text_lines::next() {
  errno = 0;
  // getline may move the buffer as it grows it, so a pointer from line() holds only until the next
  // call.
  const ssize_t length = getline(&line_, &capacity_, file_);
  if (length < 0) {
    if (std::ferror(file_) != 0) {
      report_err() << "open " << kind_ << " file " << file_name_ << " failed!\n";
      fatal_exit(1);
    }
    return false;
  }
  ++number_;
  std::size_t end = static_cast<std::size_t>(length);
  if (end > 0 && line_[end - 1] == '\n') --end;
  if (end > 0 && line_[end - 1] == '\r') --end;
  // For the bytes a, b, NUL, c, newline, end is 4 but strlen gives 2, so the line is refused
  // rather than silently cut short.
  if (std::strlen(line_) < end) fail("a NUL byte");
  line_[end] = '\0';
  return true;
}

// Needs a successful next() first, as line_ starts out null.
bool text_lines::blank() const {
  const char* at = line_;
  skip_space(at);
  return *at == '\0';
}

void text_lines::fail(const char* what) const {
  report_err() << kind_ << " file " << file_name_ << ": line " << number_ << ": " << what << "\n";
  fatal_exit(1);
}

bool text_lines::read_number(const char*& at, double& value) {
  skip_space(at);
  if (*at == '\0') return false;
  char* end = nullptr;
  errno = 0;
  value = std::strtod(at, &end);
  // Overflow gives an infinity and is refused; 12x is refused because parsing stops at the x.
  if (end == at || (*end != '\0' && !space(*end)) || !std::isfinite(value) || errno == ERANGE) {
    // An underflow to a subnormal or zero is a number all the same.
    if (!(end != at && (*end == '\0' || space(*end)) && std::isfinite(value))) return false;
  }
  at = end;
  skip_space(at);
  return true;
}

bool text_lines::read_int(const char*& at, long& value) {
  skip_space(at);
  char* end = nullptr;
  errno = 0;
  value = std::strtol(at, &end, 10);
  // 3.5 fails here, since strtol stops at the point.
  if (end == at || (*end != '\0' && !space(*end)) || errno == ERANGE) return false;
  at = end;
  skip_space(at);
  return true;
}

bool text_lines::read_word(const char*& at, const char* word) {
  skip_space(at);
  const std::size_t length = std::strlen(word);
  // strncmp stops at the terminating NUL, so a line shorter than the word is not read past its
  // end.
  if (std::strncmp(at, word, length) != 0) return false;
  at += length;
  skip_space(at);
  return true;
}
