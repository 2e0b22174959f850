/*
 * Parses a text file of label and state-count pairs into a map, ending the program at the first
 * bad line. Characters are gathered into a line, and each finished line is parsed by a pointer
 * that moves over blanks and digits. A second map remembers where each label first appeared, so
 * that a duplicate can be reported with both line numbers.
 */
#include "states_file.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>

#include "fatal.h"
#include "report_streams.h"

namespace {

[[noreturn]] void refuse(const char* file_name, long line, const std::string& what) {
  report_err() << "states file " << file_name << ": line " << line << ": " << what << "\n";
  fatal_exit(1);
}

// The carriage return counts as blank, so lines ending in CR LF are read too. The terminating NUL
// does not, which stops the skipping loops at the end of the text.
bool blank(char c) {
  return c == ' ' || c == '\t' || c == '\r';
}

// A decimal number of digits only at `p` within 1..`most`, `p` left after
// it; false for anything else.
bool read_count(const char*& p, long most, long& value) {
  if (*p < '0' || *p > '9') return false;
  long number = 0;
  while (*p >= '0' && *p <= '9') {
    number = number * 10 + (*p - '0');
    // Testing after each digit keeps the number from overflowing however many digits follow: with
    // a limit of 65535, "65536" fails at its last digit. Leading zeros are accepted, but zero
    // itself is refused below.
    if (number > most) return false;
    ++p;
  }
  value = number;
  return number >= 1;
}

// The word at `p` up to the next blank, for a message.
std::string word_at(const char* p) {
  std::string word;
  while (*p != '\0' && !blank(*p) && word.size() < 40) word += *p++;
  return word;
}

void read_line(const char* file_name, long number, const std::string& text,
               std::map<int, int>& states, std::map<int, long>& first_line) {
  const char* p = text.c_str();
  while (blank(*p)) ++p;
  if (*p == '\0') return;
  long label = 0, count = 0;
  // Kept because read_count moves `p` even when it fails, and the message must quote the word from
  // its start.
  const char* label_at = p;
  // The number must end at a blank or the end of the line, so "12x" is refused.
  if (!read_count(p, kLargestLabel, label) || !(blank(*p) || *p == '\0')) {
    refuse(file_name, number,
           "the label must be a number from 1 to " + std::to_string(kLargestLabel) + ", not \"" +
               word_at(label_at) + "\"");
  }
  while (blank(*p)) ++p;
  if (*p == '\0') refuse(file_name, number, "no number of states after the label");
  const char* count_at = p;
  if (!read_count(p, kMostStates, count) || !(blank(*p) || *p == '\0')) {
    refuse(file_name, number,
           "the number of states must be a number from 1 to " + std::to_string(kMostStates) +
               ", not \"" + word_at(count_at) + "\"");
  }
  while (blank(*p)) ++p;
  if (*p != '\0') refuse(file_name, number, "more than a label and its number of states");
  // emplace leaves an existing entry alone, so on a duplicate `at` still holds the first line's
  // number.
  const auto [at, added] = first_line.emplace(static_cast<int>(label), number);
  if (!added) {
    refuse(file_name, number,
           "label " + std::to_string(label) + " is given twice (first on line " +
               std::to_string(at->second) + ")");
  }
  states[static_cast<int>(label)] = static_cast<int>(count);
}

std::shared_ptr<const std::map<int, int>> read_file(const char* file_name) {
  std::FILE* file = std::fopen(file_name, "rt");
  if (file == nullptr) {
    report_err() << "open " << file_name << " failed!\n";
    fatal_exit(255);
  }
  auto states = std::make_shared<std::map<int, int>>();
  std::map<int, long> first_line;
  std::string line;
  long number = 0;
  for (int c; (c = std::fgetc(file)) != EOF;) {
    if (c == '\n') {
      read_line(file_name, ++number, line, *states, first_line);
      // Refused here because read_line works on a C string and would silently ignore everything
      // after a NUL.
      line.clear();
    } else if (c == '\0') {
      std::fclose(file);
      refuse(file_name, number + 1, "a NUL character");
    } else {
      line += static_cast<char>(c);
    }
  }
  const bool failed = std::ferror(file) != 0;
  std::fclose(file);
  if (failed) {
    report_err() << "open " << file_name << " failed!\n";
    fatal_exit(255);
  }
  // The last line may lack its newline.
  if (!line.empty()) read_line(file_name, ++number, line, *states, first_line);
  return states;
}

}  // namespace

std::shared_ptr<const std::map<int, int>> read_states_file(const char* file_name) {
  try {
    return read_file(file_name);
  } catch (const std::bad_alloc&) {
    fatal_no_memory("states file");
  }
}
