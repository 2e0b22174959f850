#include "score_report.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <new>

#include "allocation.h"

namespace {

// A class's posteriors of string s, into `row`, when asked for.
const double* posteriors_of(const score_options& options, const score_results& r, int s,
                            double* row) {
  if (!options.posteriors) return nullptr;
  class_posteriors((*r.scores)[s], r.classes->count, r.results[s].best, row);
  return row;
}

// The lines of strings begin .. end - 1 of one form of the list.
using lines_writer = void (*)(std::FILE* out, const score_options& options, const score_results& r,
                              double* posteriors, int begin, int end);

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
  char* text = nullptr;
  std::size_t size = 0;
  bool made = false;
};

void make_part(lines_part& part, lines_writer lines, const score_options& options,
               const score_results& r, int begin, int end) {
  std::FILE* buffer = open_memstream(&part.text, &part.size);
  if (buffer == nullptr) return;
  double* posteriors =
      new (std::nothrow) double[static_cast<std::size_t>(std::max(r.classes->count, 1))];
  if (posteriors != nullptr) lines(buffer, options, r, posteriors, begin, end);
  const bool written = posteriors != nullptr && std::ferror(buffer) == 0;
  delete[] posteriors;
  part.made = std::fclose(buffer) == 0 && written;
}

// Every string's line: with a pool, parts of the list made into buffers on
// its threads, then written in order; on the calling thread alone when a
// buffer cannot be had.
void write_lines(std::FILE* out, const score_options& options, const score_results& r,
                 double* posteriors, lines_writer lines, work_pool* pool) {
  constexpr int kParts = 64;
  if (pool == nullptr || r.count < 4 * kParts) {
    lines(out, options, r, posteriors, 0, r.count);
    return;
  }
  lines_part parts[kParts];
  const auto begin_of = [&r](std::size_t k) {
    return static_cast<int>(static_cast<long long>(k) * r.count / kParts);
  };
  pool->parallel_for(kParts, [&](std::size_t k) {
    make_part(parts[k], lines, options, r, begin_of(k), begin_of(k + 1));
  });
  if (std::all_of(parts, parts + kParts, [](const lines_part& p) { return p.made; })) {
    for (const lines_part& part : parts) std::fwrite(part.text, 1, part.size, out);
  } else {
    lines(out, options, r, posteriors, 0, r.count);
  }
  for (lines_part& part : parts) std::free(part.text);
}

void write_text(std::FILE* out, const score_options& options, const score_results& r,
                double* posteriors, work_pool* pool) {
  if (options.list) write_lines(out, options, r, posteriors, text_lines, pool);
  if (options.list && r.count > 0) std::fputs("\n", out);
  write_summary(out, *r.counts);
}

// A number in the JSON or TSV form: NaN as `nan_text`.
void put_number(std::FILE* out, const char* format, double value, const char* nan_text) {
  if (std::isnan(value)) {
    std::fputs(nan_text, out);
  } else {
    std::fprintf(out, format, value);
  }
}

void put_percent(std::FILE* out, int part, int whole, const char* none) {
  if (whole == 0) {
    std::fputs(none, out);
  } else {
    std::fprintf(out, "%.2f", 100.0 * part / whole);
  }
}

// A class label, or `none` for -1.
void put_label(std::FILE* out, const score_results& r, int c, const char* none) {
  if (c < 0) {
    std::fputs(none, out);
  } else {
    std::fprintf(out, "%d", r.classes->labels[c]);
  }
}

void tsv_lines(std::FILE* out, const score_options& options, const score_results& r,
               double* posteriors, int begin, int end) {
  const int classes = r.classes->count;
  for (int s = begin; s < end; ++s) {
    const recognition& result = r.results[s];
    std::fprintf(out, "%d\t%d\t", s + 1, r.strings[s].class_id);
    put_label(out, r, result.best, "-");
    std::fputs("\t", out);
    put_number(out, "%.6f", result.best < 0 ? std::nan("") : result.best_score, "nan");
    for (int c = 0; options.all_scores && c < classes; ++c) {
      std::fputs("\t", out);
      put_number(out, "%.6f", (*r.scores)[s][c], "nan");
    }
    if (options.runner_up) {
      std::fputs("\t", out);
      put_label(out, r, result.runner_up, "-");
      std::fputs("\t", out);
      put_number(out, "%.6f", margin_per_symbol(result, r.strings[s].length), "-");
    }
    const double* row = posteriors_of(options, r, s, posteriors);
    for (int c = 0; row != nullptr && c < classes; ++c) {
      std::fputs("\t", out);
      put_number(out, "%.6g", row[c], "nan");
    }
    if (options.rejecting) std::fputs(result.rejected ? "\t1" : "\t0", out);
    std::fputs("\n", out);
  }
}

void tsv_list(std::FILE* out, const score_options& options, const score_results& r,
              double* posteriors, work_pool* pool) {
  std::fputs("string\tlabel\trecognised\tscore", out);
  const int classes = r.classes->count;
  for (int c = 0; options.all_scores && c < classes; ++c) {
    std::fprintf(out, "\tscore %d", r.classes->labels[c]);
  }
  if (options.runner_up) std::fputs("\trunner-up\tmargin", out);
  for (int c = 0; options.posteriors && c < classes; ++c) {
    std::fprintf(out, "\tposterior %d", r.classes->labels[c]);
  }
  if (options.rejecting) std::fputs("\trejected", out);
  std::fputs("\n", out);
  write_lines(out, options, r, posteriors, tsv_lines, pool);
  std::fputs("\n", out);
}

void write_tsv(std::FILE* out, const score_options& options, const score_results& r,
               double* posteriors, work_pool* pool) {
  if (options.list) tsv_list(out, options, r, posteriors, pool);
  const tally& t = *r.counts;
  std::fputs("labelled\tcorrect\taccuracy\tunlabelled", out);
  if (t.rejecting) std::fputs("\trejected", out);
  std::fprintf(out, "\n%d\t%d\t", t.labelled, t.correct);
  put_percent(out, t.correct, t.labelled, "-");
  std::fprintf(out, "\t%d", t.unlabelled);
  if (t.rejecting) std::fprintf(out, "\t%d", t.rejected);
  std::fputs("\n\nclass\tstrings\tcorrect\taccuracy", out);
  if (t.rejecting) std::fputs("\trejected", out);
  std::fputs("\n", out);
  for (int row = 0; row < t.label_count; ++row) {
    if (t.labels[row] < 1) continue;
    const int total = class_total(t, row);
    const int right = confusion_count(t, row, row);
    std::fprintf(out, "%d\t%d\t%d\t", t.labels[row], total, right);
    put_percent(out, right, total, "-");
    if (t.rejecting) std::fprintf(out, "\t%d", confusion_count(t, row, t.label_count + 1));
    std::fputs("\n", out);
  }
  std::fputs("\ntrue\\recognised", out);
  for (int c = 0; c < t.label_count; ++c) std::fprintf(out, "\t%d", t.labels[c]);
  std::fputs(t.rejecting ? "\tnone\trejected\n" : "\tnone\n", out);
  const int columns = t.label_count + (t.rejecting ? 2 : 1);
  for (int row = 0; row < t.label_count; ++row) {
    if (t.labels[row] < 1) continue;
    std::fprintf(out, "%d", t.labels[row]);
    for (int c = 0; c < columns; ++c) std::fprintf(out, "\t%d", confusion_count(t, row, c));
    std::fputs("\n", out);
  }
}

void json_lines(std::FILE* out, const score_options& options, const score_results& r,
                double* posteriors, int begin, int end) {
  const int classes = r.classes->count;
  for (int s = begin; s < end; ++s) {
    const recognition& result = r.results[s];
    std::fprintf(out, "%s\n{\"string\": %d, \"label\": %d, \"recognised\": ", s == 0 ? "" : ",",
                 s + 1, r.strings[s].class_id);
    put_label(out, r, result.best, "null");
    std::fputs(", \"score\": ", out);
    put_number(out, "%.6f", result.best < 0 ? std::nan("") : result.best_score, "null");
    if (options.all_scores) {
      std::fputs(", \"scores\": [", out);
      for (int c = 0; c < classes; ++c) {
        std::fputs(c == 0 ? "" : ", ", out);
        put_number(out, "%.6f", (*r.scores)[s][c], "null");
      }
      std::fputs("]", out);
    }
    if (options.runner_up) {
      std::fputs(", \"runner_up\": ", out);
      put_label(out, r, result.runner_up, "null");
      std::fputs(", \"margin\": ", out);
      put_number(out, "%.6f", margin_per_symbol(result, r.strings[s].length), "null");
    }
    const double* row = posteriors_of(options, r, s, posteriors);
    if (row != nullptr) {
      std::fputs(", \"posteriors\": [", out);
      for (int c = 0; c < classes; ++c) {
        std::fputs(c == 0 ? "" : ", ", out);
        put_number(out, "%.6g", row[c], "null");
      }
      std::fputs("]", out);
    }
    if (options.rejecting)
      std::fputs(result.rejected ? ", \"rejected\": true" : ", \"rejected\": false", out);
    std::fputs("}", out);
  }
}

void json_list(std::FILE* out, const score_options& options, const score_results& r,
               double* posteriors, work_pool* pool) {
  std::fputs(",\n\"strings\": [", out);
  write_lines(out, options, r, posteriors, json_lines, pool);
  std::fputs("\n]", out);
}

void json_tables(std::FILE* out, const tally& t) {
  std::fprintf(out,
               ",\n\"summary\": {\"labelled\": %d, \"correct\": %d, \"accuracy\": ", t.labelled,
               t.correct);
  put_percent(out, t.correct, t.labelled, "null");
  std::fprintf(out, ", \"unlabelled\": %d", t.unlabelled);
  if (t.rejecting) std::fprintf(out, ", \"rejected\": %d", t.rejected);
  std::fputs("},\n\"per_class\": [", out);
  bool first = true;
  for (int row = 0; row < t.label_count; ++row) {
    if (t.labels[row] < 1) continue;
    const int total = class_total(t, row);
    const int right = confusion_count(t, row, row);
    std::fprintf(out, "%s\n{\"class\": %d, \"strings\": %d, \"correct\": %d, \"accuracy\": ",
                 first ? "" : ",", t.labels[row], total, right);
    put_percent(out, right, total, "null");
    if (t.rejecting) {
      std::fprintf(out, ", \"rejected\": %d", confusion_count(t, row, t.label_count + 1));
    }
    std::fputs("}", out);
    first = false;
  }
  std::fputs("\n],\n\"confusion\": {\"recognised\": [", out);
  for (int c = 0; c < t.label_count; ++c)
    std::fprintf(out, "%s%d", c == 0 ? "" : ", ", t.labels[c]);
  std::fputs("], \"rows\": [", out);
  first = true;
  for (int row = 0; row < t.label_count; ++row) {
    if (t.labels[row] < 1) continue;
    std::fprintf(out, "%s\n{\"class\": %d, \"counts\": [", first ? "" : ",", t.labels[row]);
    for (int c = 0; c < t.label_count; ++c) {
      std::fprintf(out, "%s%d", c == 0 ? "" : ", ", confusion_count(t, row, c));
    }
    std::fprintf(out, "], \"none\": %d", confusion_count(t, row, t.label_count));
    if (t.rejecting)
      std::fprintf(out, ", \"rejected\": %d", confusion_count(t, row, t.label_count + 1));
    std::fputs("}", out);
    first = false;
  }
  std::fputs("\n]}", out);
}

void write_json(std::FILE* out, const score_options& options, const score_results& r,
                double* posteriors, work_pool* pool) {
  std::fputs("{\"classes\": [", out);
  for (int c = 0; c < r.classes->count; ++c) {
    std::fprintf(out, "%s%d", c == 0 ? "" : ", ", r.classes->labels[c]);
  }
  std::fputs("]", out);
  if (options.list) json_list(out, options, r, posteriors, pool);
  json_tables(out, *r.counts);
  std::fputs("\n}\n", out);
}

}  // namespace

void write_score_report(std::FILE* out, const score_options& options, const score_results& r,
                        work_pool* pool) {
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
