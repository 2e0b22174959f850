/*
 * Turns recognition results into text: a tab-separated line per string, and a summary with
 * accuracy, a per-class table and a confusion matrix. build_tally first collects the distinct
 * model numbers, then sizes the count arrays by them, then files each string under one outcome.
 * The writers only read the finished tally, and reach its cells through confusion_count, which
 * hides that rejected strings are held in an array of their own. release_tally frees what
 * build_tally allocated.
 */
#include "report.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "allocation.h"

namespace {

constexpr int kText = kFieldText;

int count_at(const tally& counts, int row, int column) {
  return confusion_count(counts, row, column);
}

// The writable counterpart of confusion_count; both must map columns alike. With 3 labels a row
// takes 4 cells: row 1, column 2 is cell 6, column 3 (no score) is cell 7, and column 4 (rejected)
// is rejected_in[1].
int& count_ref(tally& counts, int row, int column) {
  if (column == counts.label_count + 1) return counts.rejected_in[row];
  return counts.confusion[static_cast<std::size_t>(row) * (counts.label_count + 1) + column];
}

// Sorted distinct model numbers.
void collect_labels(tally& counts, const int* model_ids, int model_count) {
  counts.labels = alloc_array<int>(static_cast<std::size_t>(model_count), "labels");
  std::copy(model_ids, model_ids + model_count, counts.labels);
  std::sort(counts.labels, counts.labels + model_count);
  // std::unique drops only adjacent repeats, hence the sort before it. Model numbers 3, 1, 3
  // become 1, 3 with label_count 2; the array keeps its room for model_count entries, and those
  // past label_count are not used.
  counts.label_count =
      static_cast<int>(std::unique(counts.labels, counts.labels + model_count) - counts.labels);
}

void clear_confusion(tally& counts) {
  // Multiplied as std::size_t, since the square of a large label count would overflow an int.
  // label_count must already be set by collect_labels.
  const std::size_t cells = static_cast<std::size_t>(counts.label_count) * (counts.label_count + 1);
  counts.confusion = alloc_array<int>(cells, "confusion");
  std::fill(counts.confusion, counts.confusion + cells, 0);
  const std::size_t rows = static_cast<std::size_t>(counts.label_count);
  counts.rejected_in = alloc_array<int>(rows, "confusion");
  std::fill(counts.rejected_in, counts.rejected_in + rows, 0);
}

// `recognised` is the model number of the winner; `scored` is false when no
// model gave a score.
void count_string(tally& counts, int true_label, bool scored, int recognised, bool rejected) {
  // A label below 1 counts as unlabelled even if a model carries that number. So does a positive
  // label that no model carries.
  const int row = true_label >= 1 ? label_index(counts, true_label) : -1;
  if (row < 0) {
    ++counts.unlabelled;
    return;
  }
  ++counts.labelled;
  // Tested before the missing score, so a rejected string without a score goes into the rejected
  // column alone. Each labelled string adds to exactly one cell of its row, which lets class_total
  // recover the class size by summing.
  if (rejected) {
    ++counts.rejected;
    ++count_ref(counts, row, counts.label_count + 1);
    return;
  }
  if (!scored) {
    ++count_ref(counts, row, counts.label_count);
    return;
  }
  if (recognised == true_label) ++counts.correct;
  // The lookup cannot give -1 here: `recognised` comes from the same model_ids that the labels
  // were collected from.
  ++count_ref(counts, row, label_index(counts, recognised));
}

// "12.50%", or "-" without strings.
void format_percent(char* text, int part, int whole) {
  if (whole == 0) {
    std::snprintf(text, kText, "-");
  } else {
    std::snprintf(text, kText, "%.2f%%", 100.0 * part / whole);
  }
}

// snprintf returns the number of characters written, which includes a minus sign: -12 has width 3.
int decimal_width(int value) {
  char text[kText];
  return std::snprintf(text, kText, "%d", value);
}

bool none_column_used(const tally& counts) {
  for (int r = 0; r < counts.label_count; ++r) {
    if (count_at(counts, r, counts.label_count) != 0) return true;
  }
  return false;
}

void write_class_table(std::FILE* out, const tally& counts) {
  int label_width = static_cast<int>(std::strlen("class"));
  for (int r = 0; r < counts.label_count; ++r) {
    label_width = std::max(label_width, decimal_width(counts.labels[r]));
  }
  // 7 is the length of "strings" and "correct". No count in the table can exceed `labelled`, so
  // its width is enough for all of them.
  const int count_width = std::max(7, decimal_width(counts.labelled));
  std::fprintf(out, "per-class accuracy:\n%*s  %*s  %*s  %8s", label_width, "class", count_width,
               "strings", count_width, "correct", "accuracy");
  // One more than count_width makes at least 8, the length of "rejected". The rows below use the
  // same width to stay aligned.
  if (counts.rejecting) std::fprintf(out, "  %*s", count_width + 1, "rejected");
  std::fputs("\n", out);
  for (int r = 0; r < counts.label_count; ++r) {
    // count_string never files a string under a class below 1, so its row would hold only zeros.
    // Such a class can still win, and so keeps its column in the confusion matrix.
    if (counts.labels[r] < 1) continue;
    const int total = class_total(counts, r);
    // The diagonal cell: true class and recognised class are the same.
    const int right = count_at(counts, r, r);
    char percent[kText];
    format_percent(percent, right, total);
    std::fprintf(out, "%*d  %*d  %*d  %8s", label_width, counts.labels[r], count_width, total,
                 count_width, right, percent);
    if (counts.rejecting) {
      std::fprintf(out, "  %*d", count_width + 1, count_at(counts, r, counts.label_count + 1));
    }
    std::fputs("\n", out);
  }
}

// One width for every recognised-class column: the widest label or count.
int column_width(const tally& counts, bool with_none) {
  int width = with_none ? static_cast<int>(std::strlen("none")) : 1;
  for (int c = 0; c < counts.label_count; ++c) {
    width = std::max(width, decimal_width(counts.labels[c]));
  }
  return std::max(width, decimal_width(counts.labelled));
}

void write_confusion(std::FILE* out, const tally& counts) {
  const bool with_none = none_column_used(counts);
  // The no-score column has index label_count, directly after the classes, so one more turn of the
  // row loop prints it. With 3 classes the loop covers columns 0 to 2, or 0 to 3 with "none".
  const int columns = counts.label_count + (with_none ? 1 : 0);
  const int width = column_width(counts, with_none);
  const char* corner = "true\\recognised";
  int head_width = static_cast<int>(std::strlen(corner));
  for (int r = 0; r < counts.label_count; ++r) {
    head_width = std::max(head_width, decimal_width(counts.labels[r]));
  }
  std::fprintf(out, "confusion matrix (rows: true class, columns: recognised class):\n%*s",
               head_width, corner);
  for (int c = 0; c < counts.label_count; ++c) std::fprintf(out, "  %*d", width, counts.labels[c]);
  if (with_none) std::fprintf(out, "  %*s", width, "none");
  const int rejected_width = std::max(static_cast<int>(std::strlen("rejected")), width);
  if (counts.rejecting) std::fprintf(out, "  %*s", rejected_width, "rejected");
  std::fputs("\n", out);
  for (int r = 0; r < counts.label_count; ++r) {
    if (counts.labels[r] < 1) continue;
    std::fprintf(out, "%*d", head_width, counts.labels[r]);
    for (int c = 0; c < columns; ++c) std::fprintf(out, "  %*d", width, count_at(counts, r, c));
    if (counts.rejecting) {
      std::fprintf(out, "  %*d", rejected_width, count_at(counts, r, counts.label_count + 1));
    }
    std::fputs("\n", out);
  }
}

}  // namespace

int confusion_count(const tally& counts, int row, int column) {
  if (column == counts.label_count + 1) return counts.rejected_in[row];
  return counts.confusion[static_cast<std::size_t>(row) * (counts.label_count + 1) + column];
}

int class_total(const tally& counts, int row) {
  int total = 0;
  // Runs to label_count + 1 to take in the no-score and rejected columns. Strings without a winner
  // therefore lower the class's accuracy rather than drop out of it.
  for (int c = 0; c <= counts.label_count + 1; ++c) total += count_at(counts, row, c);
  return total;
}

double margin_per_symbol(const recognition& result, int length) {
  if (result.best < 0 || result.runner_up < 0 || length <= 0) return std::nan("");
  // Scores of -120 and -130 over 20 symbols give a margin of 0.5.
  return (result.best_score - result.runner_up_score) / length;
}

void format_score(char* text, double score) {
  // Handled apart because printf may write a NaN with a sign, as "-nan", depending on the
  // platform.
  if (std::isnan(score)) {
    std::snprintf(text, kText, "nan");
  } else {
    std::snprintf(text, kText, "%.6f", score);
  }
}

void format_posterior(char* text, double posterior) {
  if (std::isnan(posterior)) {
    std::snprintf(text, kText, "nan");
  } else {
    // Significant digits keep tiny posteriors apart: 1.5e-12 stays 1.5e-12, where %.6f would give
    // 0.000000.
    std::snprintf(text, kText, "%.6g", posterior);
  }
}

void format_percent_value(char* text, int part, int whole) {
  if (whole == 0) {
    std::snprintf(text, kText, "-");
  } else {
    std::snprintf(text, kText, "%.2f", 100.0 * part / whole);
  }
}

int label_index(const tally& counts, int label) {
  const int* begin = counts.labels;
  const int* end = begin + counts.label_count;
  const int* found = std::lower_bound(begin, end, label);
  // lower_bound stops at the first label not below the one sought. Among 1 and 3, a search for 2
  // lands on 3, so the equality test is needed. The search relies on the ascending order made by
  // collect_labels.
  return found != end && *found == label ? static_cast<int>(found - counts.labels) : -1;
}

tally build_tally(const int* model_ids, int model_count, const sequence* strings,
                  const recognition* results, int string_count, bool rejecting) {
  tally counts;
  counts.rejecting = rejecting;
  collect_labels(counts, model_ids, model_count);
  clear_confusion(counts);
  for (int s = 0; s < string_count; ++s) {
    const int best = results[s].best;
    // Without a winner model_ids must not be indexed. The 0 passed instead is never looked at,
    // because `scored` is false.
    count_string(counts, strings[s].class_id, best >= 0, best >= 0 ? model_ids[best] : 0,
                 results[s].rejected);
  }
  return counts;
}

void release_tally(tally& counts) {
  release_array(counts.labels);
  release_array(counts.confusion);
  release_array(counts.rejected_in);
  counts.label_count = 0;
}

void write_string_line(std::FILE* out, int number, const sequence& string,
                       const recognition& result, const int* model_ids, int model_count,
                       const line_fields& fields) {
  char text[kText];
  // A rejected string still shows its best score here; only its recognised label is replaced by
  // "rejected".
  format_score(text, result.best < 0 ? std::nan("") : result.best_score);
  std::fprintf(out, "%d\t%d\t", number, string.class_id);
  if (result.rejected) {
    std::fputs("rejected", out);
  } else if (result.best < 0) {
    std::fputs("-", out);
  } else {
    std::fprintf(out, "%d", model_ids[result.best]);
  }
  std::fprintf(out, "\t%s", text);
  // The null test is part of the loop condition, so no column is written when the scores are not
  // asked for. The posteriors below work the same way.
  for (int j = 0; fields.scores != nullptr && j < model_count; ++j) {
    format_score(text, fields.scores[j]);
    std::fprintf(out, "\t%s", text);
  }
  if (fields.runner_up) {
    if (result.runner_up < 0) {
      std::fputs("\t-", out);
    } else {
      std::fprintf(out, "\t%d", model_ids[result.runner_up]);
    }
    const double margin = margin_per_symbol(result, string.length);
    // The margin can be missing although a runner-up exists, namely for a string of length 0; its
    // label is then followed by "-".
    if (std::isnan(margin)) {
      std::fputs("\t-", out);
    } else {
      std::fprintf(out, "\t%.6f", margin);
    }
  }
  for (int j = 0; fields.posteriors != nullptr && j < model_count; ++j) {
    format_posterior(text, fields.posteriors[j]);
    std::fprintf(out, "\t%s", text);
  }
  std::fputs("\n", out);
}

void write_summary(std::FILE* out, const tally& counts) {
  char percent[kText];
  format_percent(percent, counts.correct, counts.labelled);
  std::fprintf(out, "recognised correctly: %d of %d labelled strings (%s)\n", counts.correct,
               counts.labelled, percent);
  if (counts.rejecting) {
    format_percent(percent, counts.rejected, counts.labelled);
    std::fprintf(out, "rejected: %d of %d labelled strings (%s)\n", counts.rejected,
                 counts.labelled, percent);
  }
  std::fprintf(out, "unlabelled strings: %d\n\n", counts.unlabelled);
  write_class_table(out, counts);
  std::fputs("\n", out);
  write_confusion(out, counts);
}
