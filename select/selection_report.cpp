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
  if (chosen.segmental) {
    std::fprintf(out, "chosen: %d states, segmental initialisation%s, mean accuracy %.2f%%\n",
                 chosen.states, prior, chosen.mean);
    return;
  }
  std::fprintf(out, "chosen: %d states, ensemble of %d (seeds %d..%d)%s, mean accuracy %.2f%%\n",
               chosen.states, chosen.ensemble_size, first_seed,
               first_seed + chosen.ensemble_size - 1, prior, chosen.mean);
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

// A figure with two decimals; `none` for a NaN.
void put(std::FILE* out, double value, const char* none) {
  if (std::isnan(value)) {
    std::fputs(none, out);
  } else {
    std::fprintf(out, "%.2f", value);
  }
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
      put(out, row.accuracy[f], "-");
    }
    for (double figure : {row.mean, row.deviation, row.seconds}) {
      std::fputs("\t", out);
      put(out, figure, "-");
    }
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
  put(out, chosen.mean, "-");
  if (table.pseudo_counts) std::fprintf(out, "\t%.17g", chosen.pseudo_count);
  std::fputs("\n", out);
}

void write_json(std::FILE* out, const candidate_table& table, const candidate_result& chosen,
                int first_seed) {
  const bool inits = names_inits(table);
  std::fprintf(out, "{\"folds\": %d,\n\"candidates\": [", table.fold_count);
  for (int r = 0; r < table.count; ++r) {
    const candidate_result& row = table.rows[r];
    std::fprintf(out, "%s\n{\"states\": %d, \"ensemble\": %d, ", r == 0 ? "" : ",", row.states,
                 row.ensemble_size);
    if (inits) std::fprintf(out, "\"init\": \"%s\", ", init_name(row));
    if (table.pseudo_counts) std::fprintf(out, "\"pseudo_count\": %.17g, ", row.pseudo_count);
    std::fputs("\"accuracy\": [", out);
    for (int f = 0; f < table.fold_count; ++f) {
      std::fputs(f == 0 ? "" : ", ", out);
      put(out, row.accuracy[f], "null");
    }
    std::fputs("], \"mean\": ", out);
    put(out, row.mean, "null");
    std::fputs(", \"sd\": ", out);
    put(out, row.deviation, "null");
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
  put(out, chosen.mean, "null");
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
