/*
 * Formats a finished cross-validation without changing it. The text form prints its own lines
 * around the candidate table, while TSV and JSON share two column builders, one for the candidates
 * and one for the choice. The builders describe cells as small functions that are called while
 * rows are written. These hold pointers into the caller's table and choice, so both must stay
 * alive and unchanged until writing is done. The criterion decides the wording and the number of
 * decimals throughout.
 */
#include "selection_report.h"

#include <utility>
#include <vector>

#include "report_table.h"

namespace {

void write_text(std::FILE* out, const candidate_table& table, const candidate_result& chosen,
                int first_seed) {
  // With 5 folds, string j = 7 of a class is held out in fold 1 + 7 mod 5 = 3.
  std::fprintf(out,
               "cross-validation: %d folds; the j-th string of each class (from 0) is held out in "
               "fold 1 + j mod %d\n",
               table.fold_count, table.fold_count);
  write_candidate_table(out, table);
  // The pseudo-count is named only when the candidates differ in it.
  char prior[64] = "";
  if (table.pseudo_counts) {
    // %g drops trailing zeros, so 0.50 appears as ", pseudo-count 0.5".
    std::snprintf(prior, sizeof prior, ", pseudo-count %g", chosen.pseudo_count);
  }
  char figure[96];
  // Built once because both forms of the "chosen:" line end with it. snprintf cuts an overlong
  // figure short instead of running past the buffer.
  if (table.criterion == selection_criterion::likelihood) {
    std::snprintf(figure, sizeof figure, "mean log-likelihood per symbol %.4f", chosen.mean);
  } else {
    std::snprintf(figure, sizeof figure, "mean accuracy %.2f%%", chosen.mean);
  }
  // A segmental start uses no random seed, so this line names neither an ensemble nor a seed
  // range.
  if (chosen.segmental) {
    std::fprintf(out, "chosen: %d states, segmental initialisation%s, %s\n", chosen.states, prior,
                 figure);
    return;
  }
  // The seeds are consecutive and the range includes both ends: first seed 1 with an ensemble of 5
  // gives "seeds 1..5".
  std::fprintf(out, "chosen: %d states, ensemble of %d (seeds %d..%d)%s, %s\n", chosen.states,
               chosen.ensemble_size, first_seed, first_seed + chosen.ensemble_size - 1, prior,
               figure);
}

// Whether a candidate is initialised segmentally: the table then names
// every candidate's initialisation.
bool names_inits(const candidate_table& table) {
  for (int r = 0; r < table.count; ++r) {
    // One segmental row is enough, since the column then appears for the random rows too.
    if (table.rows[r].segmental) return true;
  }
  return false;
}

// Returns string literals, so the pointer stays valid for cells written later.
const char* init_name(const candidate_result& row) {
  return row.segmental ? "segmental" : "random";
}

// A figure of the candidates: a percentage with two decimals, a
// log-likelihood per symbol (the likelihood criterion) with four.
const char* figure_format(const candidate_table& table) {
  return table.criterion == selection_criterion::likelihood ? "%.4f" : "%.2f";
}

// The candidates' columns: states, ensemble, the initialisation when a
// candidate is segmental, the pseudo-count when the candidates differ in
// it, each fold's figure, the mean, the deviation and the seconds.
report_table candidates_table(std::FILE* out, report_format format, const candidate_table& table,
                              const std::vector<int>& folds) {
  // The cell functions run after this function has returned, so they copy this pointer and the
  // format pointer instead of referring to locals. The rows themselves are not copied.
  const candidate_result* rows = table.rows;
  const char* figure = figure_format(table);
  // A cell function receives the row and an index within a repeated column. Only the fold column
  // below uses the second argument.
  std::vector<report_column> columns = {
      {"states", "states", "-", [rows](int r, int) { return whole_cell(rows[r].states); }},
      {"ensemble", "ensemble", "-",
       [rows](int r, int) { return whole_cell(rows[r].ensemble_size); }}};
  if (names_inits(table)) {
    columns.push_back(
        {"init", "init", "-", [rows](int r, int) { return word_cell(init_name(rows[r])); }});
  }
  if (table.pseudo_counts) {
    // Seventeen significant digits let a reader recover the exact double; 0.1 is therefore written
    // as 0.10000000000000001.
    columns.push_back({"pseudo-count", "pseudo_count", "-",
                       [rows](int r, int) { return number_cell(rows[r].pseudo_count, "%.17g"); }});
  }
  const bool likelihood = table.criterion == selection_criterion::likelihood;
  // One entry stands for fold_count columns. The index f starts at 0, while `folds` supplies the
  // numbers from 1, so accuracy[0] belongs to fold 1. The field `accuracy` holds log-likelihoods
  // under the likelihood criterion. `folds` is passed as a bare pointer, so the caller must keep
  // the vector until the rows are written.
  columns.push_back(
      {"fold %d", likelihood ? "log_likelihood" : "accuracy", "-",
       [rows, figure](int r, int f) { return number_cell(rows[r].accuracy[f], figure); },
       table.fold_count, folds.data()});
  columns.push_back({"mean", "mean", "-",
                     [rows, figure](int r, int) { return number_cell(rows[r].mean, figure); }});
  columns.push_back({"sd", "sd", "-", [rows, figure](int r, int) {
                       return number_cell(rows[r].deviation, figure);
                     }});
  columns.push_back({"seconds", "seconds", "-",
                     [rows](int r, int) { return number_cell(rows[r].seconds, "%.2f"); }});
  return report_table(out, format, std::move(columns));
}

// The choice's columns: states, ensemble, the initialisation when a
// candidate is segmental, the pseudo-count when the candidates differ in
// it, the first and last seed (missing for a segmental choice) and the
// mean.
report_table chosen_table(std::FILE* out, report_format format, const candidate_table& table,
                          const candidate_result& chosen, int first_seed) {
  const candidate_result* row = &chosen;
  const char* figure = figure_format(table);
  // `last` is 0 or 1 and switches the offset on. With first seed 1 and an ensemble of 5, seed(0)
  // gives 1 and seed(1) gives 1 + 4 = 5; an ensemble of 1 gives the same seed twice.
  const auto seed = [row, first_seed](int last) {
    return row->segmental ? missing_cell()
                          : whole_cell(first_seed + last * (row->ensemble_size - 1));
  };
  // The cell functions ignore their row argument because this table describes a single candidate,
  // reached through `row`.
  std::vector<report_column> columns = {
      {"states", "states", "-", [row](int, int) { return whole_cell(row->states); }},
      {"ensemble", "ensemble", "-", [row](int, int) { return whole_cell(row->ensemble_size); }}};
  if (names_inits(table)) {
    columns.push_back(
        {"init", "init", "-", [row](int, int) { return word_cell(init_name(*row)); }});
  }
  if (table.pseudo_counts) {
    columns.push_back({"pseudo-count", "pseudo_count", "-",
                       [row](int, int) { return number_cell(row->pseudo_count, "%.17g"); }});
  }
  // `seed` is copied into the column with its captures, so it remains usable once this function
  // has returned.
  columns.push_back({"first seed", "first_seed", "-", [seed](int, int) { return seed(0); }});
  columns.push_back({"last seed", "last_seed", "-", [seed](int, int) { return seed(1); }});
  columns.push_back(
      {"mean", "mean", "-", [row, figure](int, int) { return number_cell(row->mean, figure); }});
  return report_table(out, format, std::move(columns));
}

// For 5 folds this gives 1, 2, 3, 4, 5. The result must outlive the table built from it, which is
// why callers keep it in a named variable.
std::vector<int> fold_numbers(const candidate_table& table) {
  std::vector<int> folds(static_cast<std::size_t>(table.fold_count));
  for (int f = 0; f < table.fold_count; ++f) folds[static_cast<std::size_t>(f)] = f + 1;
  return folds;
}

// The one table of the TSV form, with its header line.
void write_tsv(std::FILE* out, selection_table which, const candidate_table& table,
               const candidate_result& chosen, int first_seed) {
  // Declared before the table that points into it, and so destroyed after it.
  const std::vector<int> folds = fold_numbers(table);
  if (which == selection_table::candidates) {
    const report_table candidates = candidates_table(out, report_format::tsv, table, folds);
    candidates.write_header();
    candidates.write_rows(0, table.count);
    return;
  }
  const report_table choice = chosen_table(out, report_format::tsv, table, chosen, first_seed);
  choice.write_header();
  choice.write_object(0);
}

void write_json(std::FILE* out, const candidate_table& table, const candidate_result& chosen,
                int first_seed) {
  const std::vector<int> folds = fold_numbers(table);
  std::fprintf(out, "{\"folds\": %d,\n", table.fold_count);
  // The key is written for likelihood only; a reader must take its absence to mean accuracy.
  if (table.criterion == selection_criterion::likelihood) {
    std::fputs("\"criterion\": \"likelihood\",\n", out);
  }
  std::fputs("\"candidates\": [", out);
  // The temporary table lives until the end of this statement, which covers the writing of its
  // rows. The brackets around the rows come from the neighbouring fputs calls.
  candidates_table(out, report_format::json, table, folds).write_rows(0, table.count);
  std::fputs("\n],\n\"chosen\": ", out);
  chosen_table(out, report_format::json, table, chosen, first_seed).write_object(0);
  std::fputs("\n}\n", out);
}

}  // namespace

void write_selection_report(std::FILE* out, report_format format, selection_table which,
                            const candidate_table& table, const candidate_result& chosen,
                            int first_seed) {
  // Only the TSV form looks at `which`, as it writes one table; text and JSON contain both the
  // candidates and the choice.
  switch (format) {
    case report_format::text:
      write_text(out, table, chosen, first_seed);
      break;
    case report_format::tsv:
      write_tsv(out, which, table, chosen, first_seed);
      break;
    case report_format::json:
      write_json(out, table, chosen, first_seed);
      break;
  }
}

void write_per_class_choice(std::FILE* out, const candidate_table& table,
                            const std::vector<int>& per_class) {
  std::fprintf(out, "chosen per class (by the %s of its own held-out strings):\n",
               table.criterion == selection_criterion::likelihood ? "log-likelihood per symbol"
                                                                  : "accuracy");
  // These widths must match those of the row format below, or the columns drift apart.
  std::fprintf(out, "%6s  %6s  %8s  %9s  %8s  %9s\n", "class", "states", "ensemble", "init",
               "pseudo", "figure");
  for (std::size_t c = 0; c < per_class.size(); ++c) {
    // Entry c is for class c + 1 and holds a row index, so several classes may share a row.
    // class_figure[c] is then that class's own figure in the row, not the mean.
    const candidate_result& row = table.rows[per_class[c]];
    // The `*` takes the number of decimals from the argument before the figure: 93.456 prints as
    // 93.46 under accuracy and -1.23456 as -1.2346 under likelihood.
    std::fprintf(out, "%6zu  %6d  %8d  %9s  %8g  %9.*f\n", c + 1, row.states, row.ensemble_size,
                 init_name(row), row.pseudo_count,
                 table.criterion == selection_criterion::likelihood ? 4 : 2, row.class_figure[c]);
  }
}
