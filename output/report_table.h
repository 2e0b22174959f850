// The tab-separated and JSON forms of a report's tables, written from one
// description of each table's columns, so that the two forms always hold
// the same fields. A table is a list of columns; each gives its TSV header
// name, its JSON member name and the cell of every row.
#pragma once

#include <cstdio>
#include <functional>
#include <vector>

#include "report_format.h"

// One cell of a row: a whole number, a number in a printf format, a word,
// a truth value, or missing (a NaN, an absent class).
struct report_cell {
  enum class kind { whole, number, word, truth, missing };
  kind type = kind::missing;
  long long whole = 0;
  double number = 0;
  const char* text = nullptr;  // the number's printf format, or the word
  bool truth = false;
};

report_cell whole_cell(long long value);
// A NaN is a missing cell.
report_cell number_cell(double value, const char* format);
report_cell word_cell(const char* word);
report_cell truth_cell(bool value);
report_cell missing_cell();

// A column, or a group of `count` columns that JSON writes as one array.
// TSV writes a missing cell as `tsv_missing`, JSON as null; a truth value
// as 1 or 0, JSON as true or false; a word as it is, JSON quoted.
struct report_column {
  const char* tsv_name;  // a group's: a printf format of the group's labels[i]
  const char* json_name;
  const char* tsv_missing;
  std::function<report_cell(int row, int item)> cell;  // item: 0 for a single column
  int count = -1;                                      // -1: a single column
  const int* labels = nullptr;                         // a group's numbers in its TSV names
};

// Writes rows of `columns` to `out` in `format` (tsv or json).
class report_table {
 public:
  report_table(std::FILE* out, report_format format, std::vector<report_column> columns);

  // TSV: the header line. JSON: nothing.
  void write_header() const;
  // Rows begin .. end - 1 for which `shown` holds (all when it is empty).
  // TSV: a line each. JSON: "\n{...}" each, joined by commas; `continues`
  // puts a comma before the first as well (the rows follow earlier ones).
  void write_rows(int begin, int end, bool continues = false,
                  const std::function<bool(int)>& shown = {}) const;
  // One row alone. TSV: its line. JSON: "{...}".
  void write_object(int row) const;

 private:
  void write_cell(const report_column& column, const report_cell& cell) const;
  void write_row(int row) const;

  std::FILE* out_;
  report_format format_;
  std::vector<report_column> columns_;
};
