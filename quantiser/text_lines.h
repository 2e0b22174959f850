// Lines of a text file and the numbers on them, for the quantiser's file
// readers: every failure is reported with the file's name and line.
#pragma once

#include <sys/types.h>

#include <cstdio>

class text_lines {
 public:
  // Opens `file_name`; "open <kind> file <f> failed!\n" and exit 1 when it
  // cannot be opened.
  text_lines(const char* kind, const char* file_name);
  text_lines(const text_lines&) = delete;
  text_lines& operator=(const text_lines&) = delete;
  ~text_lines();

  // The next line without its line end (and a carriage return before it),
  // false at the end of the file; a read error ends the program as a file
  // that cannot be opened.
  bool next();
  const char* line() const { return line_; }
  long number() const { return number_; }
  // Whether the line holds only white space.
  bool blank() const;
  // "<kind> file <f>: line <l>: <what>\n", exit status 1.
  [[noreturn]] void fail(const char* what) const;
  // Reads a finite number at `at`, moving past it and the white space
  // after it; false when there is none.
  static bool read_number(const char*& at, double& value);
  // Reads a whole decimal int at `at` likewise.
  static bool read_int(const char*& at, long& value);
  // Moves past the literal `word` and the white space after it.
  static bool read_word(const char*& at, const char* word);

 private:
  const char* kind_;
  const char* file_name_;
  std::FILE* file_;
  char* line_ = nullptr;
  std::size_t capacity_ = 0;
  long number_ = 0;
};
