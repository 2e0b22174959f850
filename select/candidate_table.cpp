/*
 * Turns the scores of the fold models into one row of figures per candidate, then picks among the
 * rows and prints them. evaluate_candidates walks the numbers of states and, within each, the
 * ensemble sizes; for each row it fills the fold figures first, because the mean and deviation are
 * computed from them. Held-out strings lie fold after fold in one array, fold f occupying
 * fold_start[f] up to but not including fold_start[f + 1]. Each row owns three arrays, which
 * release_candidate_table frees and merge_pseudo_counts hands over to the merged table.
 */
#include "candidate_table.h"

#include <cmath>

#include "allocation.h"
#include "held_out_scores.h"

namespace {

// Percent of fold `fold`'s strings that the sets first_set .. first_set +
// size - 1 recognise.
double fold_accuracy(const fold_plan& plan, const fold_scores& scores, int state_choice,
                     int first_set, int size, int fold, const double** members, double* sums) {
  const int first = plan.fold_start[fold];
  const int end = plan.fold_start[fold + 1];
  // A fold without strings counts as 0 and so avoids a division by zero; it still takes part in
  // the mean.
  if (end == first) return 0;
  int correct = 0;
  for (int h = first; h < end; ++h) {
    // Gathers pointers to the members' score rows for this string, without copying the scores.
    // `members` needs room for `size` pointers; `sums` is working space for the recogniser.
    for (int m = 0; m < size; ++m) members[m] = scores.row(state_choice, first_set + m, h);
    const int best = recognise_by_ensemble(members, size, plan.class_count, sums);
    // The recogniser's index starts at 0 and class_id at 1, hence best + 1. A negative result
    // means no class was recognised and counts as an error.
    if (best >= 0 && best + 1 == plan.held[h].class_id) ++correct;
  }
  return 100.0 * correct / (end - first);
}

// The log-likelihood per symbol of fold `fold`'s strings under their own
// class's models (an ensemble's mean member); NaN when a class has none.
double fold_likelihood(const fold_plan& plan, const fold_scores& scores, int state_choice,
                       int first_set, int size, int fold) {
  // Scores and symbols are added up before dividing, so long strings weigh more: -20 over 10
  // symbols and -90 over 30 give -110 / 40 = -2.75, not the -2.5 that averaging the two rates
  // would give. A NaN score carries through the sums to the result.
  double total = 0, symbols = 0;
  for (int h = plan.fold_start[fold]; h < plan.fold_start[fold + 1]; ++h) {
    const int own = plan.held[h].class_id - 1;
    double sum = 0;
    for (int m = 0; m < size; ++m) sum += scores.row(state_choice, first_set + m, h)[own];
    total += sum / size;
    symbols += plan.held[h].length;
  }
  return symbols > 0 ? total / symbols : 0;
}

// Each class's figures over all its held-out strings: the percent
// recognised and the log-likelihood per symbol; class_figure is the
// criterion's.
void class_figures(const fold_plan& plan, const fold_scores& scores, int state_choice,
                   int first_set, int size, selection_criterion criterion, const double** members,
                   double* sums, candidate_result& row) {
  // Pools the strings of all folds before dividing, so a class's figure is not the average of its
  // fold figures, and folds with more of its strings weigh more.
  const std::size_t classes = static_cast<std::size_t>(plan.class_count);
  std::vector<double> correct(classes, 0), held(classes, 0), score(classes, 0), symbols(classes, 0);
  for (int h = 0; h < plan.fold_start[plan.fold_count]; ++h) {
    const int own = plan.held[h].class_id - 1;
    const std::size_t c = static_cast<std::size_t>(own);
    double sum = 0;
    for (int m = 0; m < size; ++m) sum += scores.row(state_choice, first_set + m, h)[own];
    score[c] += sum / size;
    symbols[c] += plan.held[h].length;
    for (int m = 0; m < size; ++m) members[m] = scores.row(state_choice, first_set + m, h);
    // Adding 100 for each hit makes the later division by `held` give a percentage: 3 hits in 4
    // strings give 300 / 4 = 75.
    correct[c] += recognise_by_ensemble(members, size, plan.class_count, sums) == own ? 100.0 : 0;
    held[c] += 1;
  }
  // Both arrays pass to the row, and release_candidate_table frees them.
  row.class_figure = alloc_array<double>(classes, "candidates");
  row.class_likelihood = alloc_array<double>(classes, "candidates");
  for (std::size_t c = 0; c < classes; ++c) {
    // The likelihood is worked out under either criterion, because choose_per_class needs it to
    // settle equal accuracies.
    const double likelihood = symbols[c] > 0 ? score[c] / symbols[c] : std::nan("");
    row.class_likelihood[c] = likelihood;
    if (criterion == selection_criterion::likelihood) {
      row.class_figure[c] = likelihood;
    } else {
      row.class_figure[c] = held[c] > 0 ? correct[c] / held[c] : std::nan("");
    }
  }
}

// Needs the fold figures in place. For 80, 90 and 100 the mean is 90, the squares add up to 200
// and the deviation is sqrt(200 / 2) = 10. Dividing by folds - 1 calls for at least two folds, and
// a NaN in one fold makes both results NaN.
void summarise(candidate_result& row, int folds) {
  double sum = 0;
  for (int f = 0; f < folds; ++f) sum += row.accuracy[f];
  row.mean = sum / folds;
  double squares = 0;
  for (int f = 0; f < folds; ++f) {
    const double d = row.accuracy[f] - row.mean;
    squares += d * d;
  }
  row.deviation = std::sqrt(squares / (folds - 1));
}

// Adds the time of each member, fold and class, so larger ensembles include the seconds of the
// smaller ones that share their seeds.
double training_seconds(const fold_scores& scores, int state_choice, int first_set, int size) {
  double total = 0;
  for (int m = first_set; m < first_set + size; ++m) {
    for (int f = 0; f < scores.fold_count; ++f) {
      for (int c = 0; c < scores.class_count; ++c) {
        total += scores.model_seconds(state_choice, m, f, c);
      }
    }
  }
  return total;
}

}  // namespace

candidate_table evaluate_candidates(const fold_plan& plan, const fold_scores& scores,
                                    const int* states, int state_choices, const int* sizes,
                                    int size_choices, bool segmental,
                                    selection_criterion criterion) {
  candidate_table table;
  table.fold_count = plan.fold_count;
  table.criterion = criterion;
  table.class_count = plan.class_count;
  // The segmental candidate adds one row per number of states. With 3 numbers of states, 2 sizes
  // and segmental there are 9 rows, and s = 1, k = 2 is row 5.
  const int per_states = size_choices + (segmental ? 1 : 0);
  const std::size_t count = static_cast<std::size_t>(state_choices) * per_states;
  table.rows = alloc_array<candidate_result>(count, "candidates");
  for (std::size_t r = 0; r < count; ++r) table.rows[r] = candidate_result{};
  table.count = static_cast<int>(count);
  // Room for the largest possible ensemble: no entry of `sizes` may exceed seed_count. Both
  // scratch arrays are reused by all candidates.
  const double** members =
      alloc_array<const double*>(static_cast<std::size_t>(scores.seed_count), "candidates");
  double* sums = alloc_array<double>(static_cast<std::size_t>(plan.class_count), "candidates");
  for (int s = 0; s < state_choices; ++s) {
    for (int k = 0; k < per_states; ++k) {
      candidate_result& row = table.rows[s * per_states + k];
      row.states = states[s];
      // k reaches size_choices only when the segmental row was added, and testing it first keeps
      // sizes[k] from being read past its end.
      row.segmental = k == size_choices;
      row.ensemble_size = row.segmental ? 1 : sizes[k];
      // The segmental models are the last set of each number of states.
      const int first_set = row.segmental ? scores.seed_count - 1 : 0;
      row.accuracy = alloc_array<double>(static_cast<std::size_t>(plan.fold_count), "candidates");
      for (int f = 0; f < plan.fold_count; ++f) {
        row.accuracy[f] =
            criterion == selection_criterion::likelihood
                ? fold_likelihood(plan, scores, s, first_set, row.ensemble_size, f)
                : fold_accuracy(plan, scores, s, first_set, row.ensemble_size, f, members, sums);
      }
      class_figures(plan, scores, s, first_set, row.ensemble_size, criterion, members, sums, row);
      summarise(row, plan.fold_count);
      row.seconds = training_seconds(scores, s, first_set, row.ensemble_size);
    }
  }
  release_array(sums);
  release_array(members);
  return table;
}

// The arrays of each row go first, since their pointers are lost with the rows.
void release_candidate_table(candidate_table& table) {
  for (int r = 0; r < table.count; ++r) {
    release_array(table.rows[r].accuracy);
    release_array(table.rows[r].class_figure);
    release_array(table.rows[r].class_likelihood);
  }
  release_array(table.rows);
  table.count = 0;
}

// Takes the shape from the first table, so there must be at least one, and all must hold the same
// candidates in the same order.
candidate_table merge_pseudo_counts(candidate_table* tables, const double* pseudo_counts,
                                    int count) {
  candidate_table merged;
  merged.fold_count = tables[0].fold_count;
  merged.pseudo_counts = true;
  merged.criterion = tables[0].criterion;
  merged.class_count = tables[0].class_count;
  const int per_table = tables[0].count;
  const std::size_t rows = static_cast<std::size_t>(per_table) * static_cast<std::size_t>(count);
  merged.rows = alloc_array<candidate_result>(rows, "candidates");
  merged.count = static_cast<int>(rows);
  for (int r = 0; r < per_table; ++r) {
    for (int p = 0; p < count; ++p) {
      // Pseudo-counts vary fastest: with 2 of them, candidate 3 under the second lands in row 3 *
      // 2 + 1 = 7.
      candidate_result& row = merged.rows[static_cast<std::size_t>(r) * count + p];
      // Copies the row with its array pointers, not the arrays themselves, so for the moment two
      // rows share them.
      row = tables[p].rows[r];
      row.pseudo_count = pseudo_counts[p];
    }
  }
  // The accuracies now belong to the merged rows.
  for (int p = 0; p < count; ++p) {
    // Frees the old rows but not the arrays they point to. With count at 0, a later
    // release_candidate_table on the old table does not reach the arrays handed over.
    release_array(tables[p].rows);
    tables[p].count = 0;
  }
  return merged;
}

int choose_candidate(const candidate_table& table) {
  // The rows go by states, then by size: the first best row wins ties.
  int best = 0;
  for (int r = 1; r < table.count; ++r) {
    // The strict comparison keeps the earlier row on a tie. Comparisons with NaN are false, so
    // without the second condition a NaN in row 0 could not be displaced. An empty table yields 0
    // as well.
    if (table.rows[r].mean > table.rows[best].mean ||
        (std::isnan(table.rows[best].mean) && !std::isnan(table.rows[r].mean))) {
      best = r;
    }
  }
  return best;
}

std::vector<int> choose_per_class(const candidate_table& table) {
  std::vector<int> chosen(static_cast<std::size_t>(table.class_count), 0);
  for (std::size_t c = 0; c < chosen.size(); ++c) {
    int& best = chosen[c];
    for (int r = 1; r < table.count; ++r) {
      const double here = table.rows[r].class_figure[c];
      const double there = table.rows[best].class_figure[c];
      // At 75 percent each, a row with -2.1 per symbol beats one with -2.3. Under the likelihood
      // criterion both arrays hold the same values, so equal figures leave the earlier row in
      // place.
      const bool tie_won =
          here == there && table.rows[r].class_likelihood[c] > table.rows[best].class_likelihood[c];
      if (here > there || tie_won || (std::isnan(there) && !std::isnan(here))) best = r;
    }
  }
  return chosen;
}

void write_candidate_table(std::FILE* out, const candidate_table& table) {
  // The init column appears for the whole table as soon as one row is segmental, so the header and
  // all rows agree.
  bool inits = false;
  for (int r = 0; r < table.count; ++r) inits = inits || table.rows[r].segmental;
  std::fprintf(out, "%6s  %8s", "states", "ensemble");
  if (inits) std::fprintf(out, "  %9s", "init");
  if (table.pseudo_counts) std::fprintf(out, "  %8s", "pseudo");
  // The heading's 4 + 1 + 2 characters match the width of 7 used for the figures below; the two
  // must change together to keep the columns aligned.
  for (int f = 0; f < table.fold_count; ++f) std::fprintf(out, "  %4s %2d", "fold", f + 1);
  std::fprintf(out, "  %7s  %7s  %9s\n", "mean", "sd", "seconds");
  for (int r = 0; r < table.count; ++r) {
    const candidate_result& row = table.rows[r];
    std::fprintf(out, "%6d  %8d", row.states, row.ensemble_size);
    if (inits) std::fprintf(out, "  %9s", row.segmental ? "segmental" : "random");
    if (table.pseudo_counts) std::fprintf(out, "  %8g", row.pseudo_count);
    // A log-likelihood per symbol needs more decimals than a percentage.
    const int decimals = table.criterion == selection_criterion::likelihood ? 4 : 2;
    for (int f = 0; f < table.fold_count; ++f) {
      std::fprintf(out, "  %7.*f", decimals, row.accuracy[f]);
    }
    std::fprintf(out, "  %7.*f  %7.*f  %9.2f\n", decimals, row.mean, decimals, row.deviation,
                 row.seconds);
  }
}
