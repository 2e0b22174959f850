// The model file read strictly, record after record, in one pass over the
// stream (a pipe will do). Every record must be exactly what the writer
// writes: a header line, then per state a self-loop line and a forward line
// of M + 1 probabilities each and an empty line. Lines of white space only
// may stand between records; nothing else may.
#pragma once

#include <cstdio>

#include "state.h"

// One record as read: its sizes and its states, the probabilities stored
// through the state accessors.
struct model_record {
  int model_id = 0;
  int state_num = 0;
  int symbol_num = 0;
  state** states = nullptr;  // state_num states
};

void release_model_record(model_record& record);

// "Model_ID: %d States: %d Symbols: %d" at the start of `line`, each blank
// of the format matching any run of white space.
bool scan_model_header(const char* line, int& id, int& states, int& symbols);

class model_file_reader {
 public:
  // Reads `file`, which the caller opened and closes; `file_name` names it
  // in messages.
  model_file_reader(std::FILE* file, const char* file_name);
  model_file_reader(const model_file_reader&) = delete;
  model_file_reader& operator=(const model_file_reader&) = delete;
  ~model_file_reader();

  // Reads the next record into `record` (released by the caller) and
  // returns true, or returns false at the end of the file. A record that is
  // not right ends the program with status 1 and the message
  // "model file <f>: record <k>: line <l>: <what is wrong>\n", k counting
  // the records from 1 and l the lines; a read error ends it as a file
  // that cannot be opened, "open <f> failed!\n" with status 255.
  bool next(model_record& record);

 private:
  bool read_line();
  bool skip_blank_lines();
  [[noreturn]] void fail(const char* what) const;
  [[noreturn]] void fail_at_end();
  int read_header(model_record& record);
  void read_values(int symbols);
  void read_state(model_record& record, int i);

  std::FILE* file_;
  const char* file_name_;
  char* line_ = nullptr;  // the current line, without its line end
  std::size_t capacity_ = 0;
  bool line_ended_ = false;  // whether the current line had its line end
  long line_number_ = 0;
  int record_number_ = 0;
  double* values_ = nullptr;  // the values of the current line
  std::size_t value_capacity_ = 0;
};
