// trelm-score's whole report in each of its forms: the text of report.h,
// tab-separated tables with a header line each, or one JSON object.
#pragma once

#include <cstdio>

#include "load_str.h"
#include "model_list.h"
#include "recogniser.h"
#include "report.h"
#include "row_matrix.h"
#include "score_options.h"
#include "work_pool.h"

// Everything a report is made of.
struct score_results {
  const model_classes* classes;
  const sequence* strings;
  int count;
  const recognition* results;
  const row_matrix<double>* scores;  // count rows of classes->count class scores
  const tally* counts;
};

// The list (when the options ask for it) and the summary, in the options'
// format. TSV: the list, the summary, the per-class table and the
// confusion matrix, each with a header line, an empty line between them.
// JSON: one object with the members "classes", "strings" (with the list),
// "summary", "per_class" and "confusion". The pool's workers share the
// formatting of the list with the calling thread (pool may be null); the
// bytes do not depend on how many take part.
void write_score_report(std::FILE* out, const score_options& options, const score_results& r,
                        work_pool* pool = nullptr);
