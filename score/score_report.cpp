/*
 * Writes the whole report by switching on the requested format, each form drawing on the same
 * results and tally. The list goes through write_lines, which takes either text_lines or
 * table_lines as a function and may split the strings among the pool's threads; summaries and
 * matrices are written on the calling thread. Tables are built as vectors of columns whose
 * functions read the results by reference when a cell is asked for, so nothing is copied and the
 * results must outlive the table. One row of posteriors is allocated up front as scratch space and
 * passed down, while each part of a split list brings its own.
 */
#include "score_report.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <new>
#include <utility>
#include <vector>

#include "allocation.h"
#include "report_table.h"

namespace {

// A class's posteriors of string s, into `row`, when asked for.
const double* posteriors_of(const score_options& options, const score_results& r, int s,
                            double* row) {
  // The null result doubles as the sign that no posteriors were asked for; otherwise the row is
  // overwritten by each call, so a string's values must be used before the next string's are
  // computed.
  if (!options.posteriors) return nullptr;
  class_posteriors((*r.scores)[s], r.classes->count, r.results[s].best, row);
  return row;
}

// The lines of strings begin .. end - 1 of one form of the list.
using lines_writer = void (*)(std::FILE* out, const score_options& options, const score_results& r,
                              double* posteriors, int begin, int end);

// Strings are indexed from 0 but numbered from 1 in the output, hence s + 1. The fields are set
// afresh for each string and point into the score matrix and the scratch row, so a line has to be
// written before the loop moves on.
void text_lines(std::FILE* out, const score_options& options, const score_results& r,
                double* posteriors, int begin, int end) {
  line_fields fields;
  fields.runner_up = options.runner_up;
  for (int s = begin; s < end; ++s) {
    fields.scores = options.all_scores ? (*r.scores)[s] : nullptr;
    fields.posteriors = posteriors_of(options, r, s, posteriors);
    write_string_line(out, s + 1, r.strings[s], r.results[s], r.classes->labels, r.classes->count,
                      fields);
  }
}

// The text of one part of the lines, made on a worker.
struct lines_part {
  // The buffer belongs to open_memstream's malloc, so write_lines gives it back with std::free and
  // not with delete.
  char* text = nullptr;
  std::size_t size = 0;
  bool made = false;
};

// Formats one part into memory and reports failure only through `made`, leaving it to write_lines
// to decide what to do. Nothing is written to the real output here, so a failed part leaves no
// trace in it.
void make_part(lines_part& part, lines_writer lines, const score_options& options,
               const score_results& r, int begin, int end) {
  // The text pointer and size are brought up to date when the stream is flushed or closed, so they
  // may be read only after the fclose below.
  std::FILE* buffer = open_memstream(&part.text, &part.size);
  if (buffer == nullptr) return;
  // Parts run at the same time, so sharing the caller's row would mix the posteriors of different
  // strings. The nothrow form turns a lack of memory into a part that is not made, instead of an
  // exception on a worker.
  double* posteriors =
      new (std::nothrow) double[static_cast<std::size_t>(std::max(r.classes->count, 1))];
  if (posteriors != nullptr) lines(buffer, options, r, posteriors, begin, end);
  // The error flag has to be read before fclose, which ends the stream's life.
  const bool written = posteriors != nullptr && std::ferror(buffer) == 0;
  delete[] posteriors;
  // The fclose stands first in the condition so that the stream is closed even when the writing
  // failed.
  part.made = std::fclose(buffer) == 0 && written;
}

// Every string's line: with a pool, parts of the list made into buffers on
// its threads, then written in order; on the calling thread alone when a
// buffer cannot be had.
void write_lines(std::FILE* out, const score_options& options, const score_results& r,
                 double* posteriors, lines_writer lines, work_pool* pool) {
  constexpr int kParts = 64;
  // Lists of fewer than 4 * 64 = 256 strings are written directly; from there on each of the 64
  // parts holds at least 4 strings.
  if (pool == nullptr || r.count < 4 * kParts) {
    lines(out, options, r, posteriors, 0, r.count);
    return;
  }
  lines_part parts[kParts];
  // Each part ends where the next begins, so no string is lost or doubled: 1000 strings give parts
  // 0..14, 15..30 and so on, and begin_of(64) is exactly 1000. The product is taken in long long
  // because k * count could overflow an int.
  const auto begin_of = [&r](std::size_t k) {
    return static_cast<int>(static_cast<long long>(k) * r.count / kParts);
  };
  pool->parallel_for(kParts, [&](std::size_t k) {
    make_part(parts[k], lines, options, r, begin_of(k), begin_of(k + 1));
  });
  // Output starts only once all parts are known to be good. Writing the good ones first and then
  // falling back would repeat their lines, since the fallback writes the list from string 0.
  if (std::all_of(parts, parts + kParts, [](const lines_part& p) { return p.made; })) {
    for (const lines_part& part : parts) std::fwrite(part.text, 1, part.size, out);
  } else {
    lines(out, options, r, posteriors, 0, r.count);
  }
  // This runs on both paths, as some parts may hold text even when another failed; free accepts a
  // null pointer.
  for (lines_part& part : parts) std::free(part.text);
}

// Declared ahead of its definition because write_text borrows the table's header line.
std::vector<report_column> list_columns(const score_options& options, const score_results& r,
                                        double* posteriors);

void write_text(std::FILE* out, const score_options& options, const score_results& r,
                double* posteriors, work_pool* pool) {
  // The posteriors' columns are told apart by the header line alone.
  if (options.posteriors) {
    // The columns keep a reference to the options they are given, so the changed copy is a named
    // local that outlives the table built from it.
    score_options shown = options;
    shown.rejecting = false;  // the text marks a rejection in the recognised column
    report_table(out, report_format::tsv, list_columns(shown, r, posteriors)).write_header();
  }
  if (options.list) write_lines(out, options, r, posteriors, text_lines, pool);
  // The empty line parts the list from the summary, so an empty list gets none.
  if (options.list && r.count > 0) std::fputs("\n", out);
  write_summary(out, *r.counts);
}

// A part of a whole in percent, missing when there is no whole.
report_cell percent_cell(int part, int whole) {
  // The 100.0 makes the division a floating-point one: 3 of 8 gives 37.50, where integers would
  // give 37.
  return number_cell(whole == 0 ? std::nan("") : 100.0 * part / whole, "%.2f");
}

// A class's label, missing for -1.
report_cell label_cell(const score_results& r, int c) {
  // Here c is an index into the classes, and the cell shows the label found at it.
  return c < 0 ? missing_cell() : whole_cell(r.classes->labels[c]);
}

// The list's columns: the string, its label, the recognised class and its
// score, then what the options ask for. `posteriors` holds the row's
// posteriors once its first posterior cell is asked (cells of a row are
// asked in column order).
std::vector<report_column> list_columns(const score_options& options, const score_results& r,
                                        double* posteriors) {
  // The column functions hold references to the options and results and a copy of the posteriors
  // pointer, so all three must stay valid while the table is in use. The order of the pushes below
  // is the order of the columns.
  const int classes = r.classes->count;
  std::vector<report_column> columns = {
      {"string", "string", "-", [](int s, int) { return whole_cell(s + 1); }},
      {"label", "label", "-", [&r](int s, int) { return whole_cell(r.strings[s].class_id); }},
      {"recognised", "recognised", "-",
       [&r](int s, int) { return label_cell(r, r.results[s].best); }},
      {"score", "score", "nan", [&r](int s, int) {
         // Without a recognised class, best_score is not shown; a NaN takes its place.
         const recognition& result = r.results[s];
         return number_cell(result.best < 0 ? std::nan("") : result.best_score, "%.6f");
       }}};
  // One entry stands for a group of columns, one per class: the cell function gets the class index
  // c, and the labels fill the %d of the headings.
  if (options.all_scores) {
    columns.push_back({"score %d", "scores", "nan",
                       [&r](int s, int c) { return number_cell((*r.scores)[s][c], "%.6f"); },
                       classes, r.classes->labels});
  }
  if (options.runner_up) {
    columns.push_back({"runner-up", "runner_up", "-",
                       [&r](int s, int) { return label_cell(r, r.results[s].runner_up); }});
    columns.push_back({"margin", "margin", "-", [&r](int s, int) {
                         return number_cell(margin_per_symbol(r.results[s], r.strings[s].length),
                                            "%.6f");
                       }});
  }
  if (options.posteriors) {
    columns.push_back({"posterior %d", "posteriors", "nan",
                       [&options, &r, posteriors](int s, int c) {
                         // Computing at c == 0 fills the row once per string, and the later cells
                         // just read it. If a later class were asked first, it would show the
                         // previous string's value.
                         if (c == 0) posteriors_of(options, r, s, posteriors);
                         return number_cell(posteriors[c], "%.6g");
                       },
                       classes, r.classes->labels});
  }
  if (options.rejecting) {
    columns.push_back({"rejected", "rejected", "-",
                       [&r](int s, int) { return truth_cell(r.results[s].rejected); }});
  }
  return columns;
}

// Builds its own table because the columns are tied to the posteriors row of the part being made.
// The last argument is true for each part except the one that opens the list at string 0.
void table_lines(std::FILE* out, const score_options& options, const score_results& r,
                 double* posteriors, int begin, int end) {
  report_table(out, options.format, list_columns(options, r, posteriors))
      .write_rows(begin, end, begin > 0);
}

report_table list_table(std::FILE* out, const score_options& options, const score_results& r,
                        double* posteriors) {
  return report_table(out, options.format, list_columns(options, r, posteriors));
}

// The table has a single row, so its functions ignore the row number. Accuracy is measured against
// the labelled strings alone.
report_table summary_table(std::FILE* out, report_format format, const tally& t) {
  std::vector<report_column> columns = {
      {"labelled", "labelled", "-", [&t](int, int) { return whole_cell(t.labelled); }},
      {"correct", "correct", "-", [&t](int, int) { return whole_cell(t.correct); }},
      {"accuracy", "accuracy", "-", [&t](int, int) { return percent_cell(t.correct, t.labelled); }},
      {"unlabelled", "unlabelled", "-", [&t](int, int) { return whole_cell(t.unlabelled); }}};
  if (t.rejecting) {
    columns.push_back(
        {"rejected", "rejected", "-", [&t](int, int) { return whole_cell(t.rejected); }});
  }
  return report_table(out, format, std::move(columns));
}

// One row per class label of 1 or more (the rows of the tally).
bool is_class_row(const tally& t, int row) {
  // Used as a filter on rows, so the row numbers remain the tally's own indices and the cells can
  // use them directly.
  return t.labels[row] >= 1;
}

// The correct strings of a class lie on the diagonal of the confusion counts, where the true and
// the recognised index agree.
report_table classes_table(std::FILE* out, report_format format, const tally& t) {
  std::vector<report_column> columns = {
      {"class", "class", "-", [&t](int row, int) { return whole_cell(t.labels[row]); }},
      {"strings", "strings", "-", [&t](int row, int) { return whole_cell(class_total(t, row)); }},
      {"correct", "correct", "-",
       [&t](int row, int) { return whole_cell(confusion_count(t, row, row)); }},
      {"accuracy", "accuracy", "-", [&t](int row, int) {
         return percent_cell(confusion_count(t, row, row), class_total(t, row));
       }}};
  if (t.rejecting) {
    columns.push_back({"rejected", "rejected", "-", [&t](int row, int) {
                         return whole_cell(confusion_count(t, row, t.label_count + 1));
                       }});
  }
  return report_table(out, format, std::move(columns));
}

// The counts of a row have two columns past the labels: with 3 labels, 0..2 are the recognised
// labels, 3 is "none" and 4 is "rejected".
report_table confusion_table(std::FILE* out, report_format format, const tally& t) {
  std::vector<report_column> columns = {
      {"true\\recognised", "class", "-", [&t](int row, int) { return whole_cell(t.labels[row]); }},
      {"%d", "counts", "-", [&t](int row, int c) { return whole_cell(confusion_count(t, row, c)); },
       t.label_count, t.labels},
      {"none", "none", "-",
       [&t](int row, int) { return whole_cell(confusion_count(t, row, t.label_count)); }}};
  if (t.rejecting) {
    columns.push_back({"rejected", "rejected", "-", [&t](int row, int) {
                         return whole_cell(confusion_count(t, row, t.label_count + 1));
                       }});
  }
  return report_table(out, format, std::move(columns));
}

// The one table of the TSV form, with its header line.
void write_tsv(std::FILE* out, const score_options& options, const score_results& r,
               double* posteriors, work_pool* pool) {
  const tally& t = *r.counts;
  const auto class_rows = [&t](int row) { return is_class_row(t, row); };
  switch (options.table) {
    case score_table::list:
      // The header is written here once, before the list is split, because table_lines writes rows
      // alone.
      list_table(out, options, r, posteriors).write_header();
      write_lines(out, options, r, posteriors, table_lines, pool);
      break;
    case score_table::summary:
      summary_table(out, options.format, t).write_header();
      summary_table(out, options.format, t).write_object(0);
      break;
    case score_table::classes: {
      const report_table table = classes_table(out, options.format, t);
      table.write_header();
      table.write_rows(0, t.label_count, false, class_rows);
      break;
    }
    case score_table::confusion: {
      const report_table table = confusion_table(out, options.format, t);
      table.write_header();
      table.write_rows(0, t.label_count, false, class_rows);
      break;
    }
  }
}

// Starts with a comma because a member always precedes it, and leaves the outer object open for
// write_json to close.
void json_tables(std::FILE* out, const tally& t) {
  const auto class_rows = [&t](int row) { return is_class_row(t, row); };
  std::fputs(",\n\"summary\": ", out);
  summary_table(out, report_format::json, t).write_object(0);
  std::fputs(",\n\"per_class\": [", out);
  classes_table(out, report_format::json, t).write_rows(0, t.label_count, false, class_rows);
  std::fputs("\n],\n\"confusion\": {\"recognised\": [", out);
  // Lists all the labels, including those below 1 that get no row, since each row has a count for
  // each of them.
  for (int c = 0; c < t.label_count; ++c)
    std::fprintf(out, "%s%d", c == 0 ? "" : ", ", t.labels[c]);
  std::fputs("], \"rows\": [", out);
  confusion_table(out, report_format::json, t).write_rows(0, t.label_count, false, class_rows);
  std::fputs("\n]}", out);
}

void write_json(std::FILE* out, const score_options& options, const score_results& r,
                double* posteriors, work_pool* pool) {
  std::fputs("{\"classes\": [", out);
  for (int c = 0; c < r.classes->count; ++c) {
    std::fprintf(out, "%s%d", c == 0 ? "" : ", ", r.classes->labels[c]);
  }
  std::fputs("]", out);
  // Without the list the "strings" member is left out altogether, whereas an empty list still
  // gives an empty array.
  if (options.list) {
    std::fputs(",\n\"strings\": [", out);
    write_lines(out, options, r, posteriors, table_lines, pool);
    std::fputs("\n]", out);
  }
  json_tables(out, *r.counts);
  std::fputs("\n}\n", out);
}

}  // namespace

void write_score_report(std::FILE* out, const score_options& options, const score_results& r,
                        work_pool* pool) {
  // This row serves whatever is formatted on the calling thread: short lists, lists without a pool
  // and the fallback of write_lines.
  double* posteriors =
      alloc_array<double>(static_cast<std::size_t>(r.classes->count), "posteriors");
  switch (options.format) {
    case report_format::text:
      write_text(out, options, r, posteriors, pool);
      break;
    case report_format::tsv:
      write_tsv(out, options, r, posteriors, pool);
      break;
    case report_format::json:
      write_json(out, options, r, posteriors, pool);
      break;
  }
  release_array(posteriors);
}
