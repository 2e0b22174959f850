/*
 * Writes table rows as TSV lines or JSON objects by asking each column's function for its cell and
 * printing that cell by its kind. The small constructors fill in a cell's kind and the one value
 * that goes with it. Both row writers go through the same loop over the columns, which places the
 * separators, so the caller adds only what surrounds the rows.
 */
#include "report_table.h"

#include <cmath>
#include <utility>

report_cell whole_cell(long long value) {
  report_cell cell;
  cell.type = report_cell::kind::whole;
  cell.whole = value;
  return cell;
}

// The cell keeps the format pointer, not a copy, so the string must outlive the cell.
report_cell number_cell(double value, const char* format) {
  if (std::isnan(value)) return missing_cell();
  report_cell cell;
  cell.type = report_cell::kind::number;
  cell.number = value;
  cell.text = format;
  return cell;
}

report_cell word_cell(const char* word) {
  report_cell cell;
  cell.type = report_cell::kind::word;
  cell.text = word;
  return cell;
}

report_cell truth_cell(bool value) {
  report_cell cell;
  cell.type = report_cell::kind::truth;
  cell.truth = value;
  return cell;
}

report_cell missing_cell() {
  return report_cell{};
}

report_table::report_table(std::FILE* out, report_format format, std::vector<report_column> columns)
    : out_(out), format_(format), columns_(std::move(columns)) {}

void report_table::write_header() const {
  if (format_ != report_format::tsv) return;
  bool first = true;
  for (const report_column& column : columns_) {
    if (column.count < 0) {
      std::fprintf(out_, "%s%s", first ? "" : "\t", column.tsv_name);
      first = false;
      continue;
    }
    // The column's name is the printf format here: "p%d" with labels 3 and 7 gives the headers p3
    // and p7.
    for (int i = 0; i < column.count; ++i) {
      std::fputs(first ? "" : "\t", out_);
      std::fprintf(out_, column.tsv_name, column.labels[i]);
      first = false;
    }
  }
  std::fputs("\n", out_);
}

void report_table::write_cell(const report_column& column, const report_cell& cell) const {
  const bool json = format_ == report_format::json;
  switch (cell.type) {
    case report_cell::kind::whole:
      std::fprintf(out_, "%lld", cell.whole);
      break;
    case report_cell::kind::number:
      std::fprintf(out_, cell.text, cell.number);
      break;
    case report_cell::kind::word:
      std::fprintf(out_, json ? "\"%s\"" : "%s", cell.text);
      break;
    case report_cell::kind::truth:
      std::fputs(json ? (cell.truth ? "true" : "false") : (cell.truth ? "1" : "0"), out_);
      break;
    case report_cell::kind::missing:
      std::fputs(json ? "null" : column.tsv_missing, out_);
      break;
  }
}

void report_table::write_row(int row) const {
  const bool json = format_ == report_format::json;
  if (json) std::fputs("{", out_);
  bool first = true;
  for (const report_column& column : columns_) {
    if (json) std::fprintf(out_, "%s\"%s\": ", first ? "" : ", ", column.json_name);
    if (column.count < 0) {
      if (!json && !first) std::fputs("\t", out_);
      write_cell(column, column.cell(row, 0));
    } else {
      if (json) std::fputs("[", out_);
      for (int i = 0; i < column.count; ++i) {
        // JSON restarts its commas inside each array, while TSV runs the group on from the columns
        // before it, so its first item needs a tab unless the group opens the row.
        if (json ? i > 0 : !first || i > 0) std::fputs(json ? ", " : "\t", out_);
        write_cell(column, column.cell(row, i));
      }
      if (json) std::fputs("]", out_);
    }
    first = false;
  }
  std::fputs(json ? "}" : "\n", out_);
}

void report_table::write_rows(int begin, int end, bool continues,
                              const std::function<bool(int)>& shown) const {
  // Cleared only by a row that is written, so hidden rows leave no stray comma: with row 1 of 0 to
  // 2 hidden, JSON gets "\n{...},\n{...}".
  bool first = !continues;
  for (int row = begin; row < end; ++row) {
    // An empty function must not be called, as std::function would throw.
    if (shown && !shown(row)) continue;
    if (format_ == report_format::json) std::fputs(first ? "\n" : ",\n", out_);
    write_row(row);
    first = false;
  }
}

void report_table::write_object(int row) const {
  write_row(row);
}
