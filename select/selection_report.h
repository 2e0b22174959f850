// trelm-select's report of the cross-validation: the candidate table and
// the choice, as text, tab-separated tables or one JSON object.
#pragma once

#include <cstdio>
#include <vector>

#include "candidate_table.h"
#include "report_format.h"

// The table that the TSV form writes (--table).
enum class selection_table { candidates, chosen };

// The report of `table` and its row `chosen`, whose ensembles start at
// seed `first_seed`. Text: the line that says how the folds are cut, the
// table and the "chosen:" line. TSV: the table `which` with its header
// line. JSON: one object with "folds", "candidates" and "chosen".
void write_selection_report(std::FILE* out, report_format format, selection_table which,
                            const candidate_table& table, const candidate_result& chosen,
                            int first_seed);

// The per-class choice in text: per class its chosen row's states,
// ensemble, initialisation and pseudo-count, and the figure of its own
// held-out strings.
void write_per_class_choice(std::FILE* out, const candidate_table& table,
                            const std::vector<int>& per_class);
