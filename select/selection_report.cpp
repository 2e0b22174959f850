#include "selection_report.h"

#include <cmath>
#include <initializer_list>

namespace {

void write_text(std::FILE* out, const candidate_table& table, const candidate_result& chosen,
                int first_seed) {
  std::fprintf(out,
               "cross-validation: %d folds; the j-th string of each class (from 0) is held out in "
               "fold 1 + j mod %d\n",
               table.fold_count, table.fold_count);
  write_candidate_table(out, table);
  // The pseudo-count is named only when the candidates differ in it.
  char prior[64] = "";
  if (table.pseudo_counts) {
    std::snprintf(prior, sizeof prior, ", pseudo-count %g", chosen.pseudo_count);
  }
  char figure[96];
  if (table.criterion == selection_criterion::likelihood) {
    std::snprintf(figure, sizeof figure, "mean log-likelihood per symbol %.4f", chosen.mean);
  } else {
    std::snprintf(figure, sizeof figure, "mean accuracy %.2f%%", chosen.mean);
  }
  if (chosen.segmental) {
    std::fprintf(out, "chosen: %d states, segmental initialisation%s, %s\n", chosen.states, prior,
                 figure);
    return;
  }
  std::fprintf(out, "chosen: %d states, ensemble of %d (seeds %d..%d)%s, %s\n", chosen.states,
               chosen.ensemble_size, first_seed, first_seed + chosen.ensemble_size - 1, prior,
               figure);
}

// Whether a candidate is initialised segmentally: the table then names
// every candidate's initialisation.
bool names_inits(const candidate_table& table) {
  for (int r = 0; r < table.count; ++r) {
    if (table.rows[r].segmental) return true;
  }
  return false;
}

const char* init_name(const candidate_result& row) {
  return row.segmental ? "segmental" : "random";
}

// A figure with `decimals` decimals; `none` for a NaN.
void put(std::FILE* out, double value, const char* none, int decimals = 2) {
  if (std::isnan(value)) {
    std::fputs(none, out);
  } else {
    std::fprintf(out, "%.*f", decimals, value);
  }
}

// The decimals of a candidate's figures: a log-likelihood per symbol needs
// more than a percentage.
int figure_decimals(const candidate_table& table) {
  return table.criterion == selection_criterion::likelihood ? 4 : 2;
}

void write_tsv(std::FILE* out, const candidate_table& table, const candidate_result& chosen,
               int first_seed) {
  const bool inits = names_inits(table);
  std::fputs(inits ? "states\tensemble\tinit" : "states\tensemble", out);
  if (table.pseudo_counts) std::fputs("\tpseudo-count", out);
  for (int f = 0; f < table.fold_count; ++f) std::fprintf(out, "\tfold %d", f + 1);
  std::fputs("\tmean\tsd\tseconds\n", out);
  for (int r = 0; r < table.count; ++r) {
    const candidate_result& row = table.rows[r];
    std::fprintf(out, "%d\t%d", row.states, row.ensemble_size);
    if (inits) std::fprintf(out, "\t%s", init_name(row));
    if (table.pseudo_counts) std::fprintf(out, "\t%.17g", row.pseudo_count);
    for (int f = 0; f < table.fold_count; ++f) {
      std::fputs("\t", out);
      put(out, row.accuracy[f], "-", figure_decimals(table));
    }
    for (double figure : {row.mean, row.deviation}) {
      std::fputs("\t", out);
      put(out, figure, "-", figure_decimals(table));
    }
    std::fputs("\t", out);
    put(out, row.seconds, "-");
    std::fputs("\n", out);
  }
  const char* extra = table.pseudo_counts ? "\tpseudo-count" : "";
  if (inits) {
    std::fprintf(out, "\nstates\tensemble\tinit\tfirst seed\tlast seed\tmean%s\n%d\t%d\t%s\t",
                 extra, chosen.states, chosen.ensemble_size, init_name(chosen));
    if (chosen.segmental) {
      std::fputs("-\t-\t", out);
    } else {
      std::fprintf(out, "%d\t%d\t", first_seed, first_seed + chosen.ensemble_size - 1);
    }
  } else {
    std::fprintf(out, "\nstates\tensemble\tfirst seed\tlast seed\tmean%s\n%d\t%d\t%d\t%d\t", extra,
                 chosen.states, chosen.ensemble_size, first_seed,
                 first_seed + chosen.ensemble_size - 1);
  }
  put(out, chosen.mean, "-", figure_decimals(table));
  if (table.pseudo_counts) std::fprintf(out, "\t%.17g", chosen.pseudo_count);
  std::fputs("\n", out);
}

void write_json(std::FILE* out, const candidate_table& table, const candidate_result& chosen,
                int first_seed) {
  const bool inits = names_inits(table);
  std::fprintf(out, "{\"folds\": %d,\n", table.fold_count);
  if (table.criterion == selection_criterion::likelihood) {
    std::fputs("\"criterion\": \"likelihood\",\n", out);
  }
  std::fputs("\"candidates\": [", out);
  for (int r = 0; r < table.count; ++r) {
    const candidate_result& row = table.rows[r];
    std::fprintf(out, "%s\n{\"states\": %d, \"ensemble\": %d, ", r == 0 ? "" : ",", row.states,
                 row.ensemble_size);
    if (inits) std::fprintf(out, "\"init\": \"%s\", ", init_name(row));
    if (table.pseudo_counts) std::fprintf(out, "\"pseudo_count\": %.17g, ", row.pseudo_count);
    std::fputs(table.criterion == selection_criterion::likelihood ? "\"log_likelihood\": ["
                                                                  : "\"accuracy\": [",
               out);
    for (int f = 0; f < table.fold_count; ++f) {
      std::fputs(f == 0 ? "" : ", ", out);
      put(out, row.accuracy[f], "null", figure_decimals(table));
    }
    std::fputs("], \"mean\": ", out);
    put(out, row.mean, "null", figure_decimals(table));
    std::fputs(", \"sd\": ", out);
    put(out, row.deviation, "null", figure_decimals(table));
    std::fputs(", \"seconds\": ", out);
    put(out, row.seconds, "null");
    std::fputs("}", out);
  }
  std::fprintf(out, "\n],\n\"chosen\": {\"states\": %d, \"ensemble\": %d, ", chosen.states,
               chosen.ensemble_size);
  if (inits) std::fprintf(out, "\"init\": \"%s\", ", init_name(chosen));
  if (table.pseudo_counts) std::fprintf(out, "\"pseudo_count\": %.17g, ", chosen.pseudo_count);
  if (chosen.segmental) {
    std::fputs("\"first_seed\": null, \"last_seed\": null, \"mean\": ", out);
  } else {
    std::fprintf(out, "\"first_seed\": %d, \"last_seed\": %d, \"mean\": ", first_seed,
                 first_seed + chosen.ensemble_size - 1);
  }
  put(out, chosen.mean, "null", figure_decimals(table));
  std::fputs("}\n}\n", out);
}

}  // namespace

void write_selection_report(std::FILE* out, report_format format, const candidate_table& table,
                            const candidate_result& chosen, int first_seed) {
  switch (format) {
    case report_format::text:
      write_text(out, table, chosen, first_seed);
      break;
    case report_format::tsv:
      write_tsv(out, table, chosen, first_seed);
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
  std::fprintf(out, "%6s  %6s  %8s  %9s  %8s  %9s\n", "class", "states", "ensemble", "init",
               "pseudo", "figure");
  for (std::size_t c = 0; c < per_class.size(); ++c) {
    const candidate_result& row = table.rows[per_class[c]];
    std::fprintf(out, "%6zu  %6d  %8d  %9s  %8g  %9.*f\n", c + 1, row.states, row.ensemble_size,
                 init_name(row), row.pseudo_count, figure_decimals(table), row.class_figure[c]);
  }
}
