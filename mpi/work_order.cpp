/*
 * Selects the classes of a run, sorts them by falling work and finds those to split over the
 * ranks. Each step feeds the next: classes_by_expected_work sorts what classes_with_work selects,
 * and classes_to_split expects that order. The work is indexed by label, so it must reach every
 * selected class.
 */
#include "work_order.h"

#include <algorithm>

#include "class_selection.h"

std::vector<int> classes_with_work(const training_settings& settings,
                                   const std::vector<std::int64_t>& work, int max_class) {
  std::vector<bool> usable;
  if (settings.trained_only) {
    usable.assign(work.size(), false);
    for (std::size_t label = 1; label < work.size(); ++label) usable[label] = work[label] > 0;
  }
  return selected_classes(settings, max_class, usable);
}

std::vector<int> classes_by_expected_work(const training_settings& settings,
                                          const std::vector<std::int64_t>& work, int max_class) {
  std::vector<int> classes = classes_with_work(settings, work, max_class);
  warn_if_none_selected(settings, max_class, classes);
  auto work_of = [&](int class_id) { return work[static_cast<std::size_t>(class_id)]; };
  std::stable_sort(classes.begin(), classes.end(),
                   [&](int a, int b) { return work_of(a) > work_of(b); });
  return classes;
}

std::vector<int> classes_to_split(const std::vector<std::int64_t>& work,
                                  const std::vector<int>& order, int ranks) {
  std::vector<int> split;
  if (ranks < 2 || order.empty()) return split;
  auto work_of = [&](int class_id) { return work[static_cast<std::size_t>(class_id)]; };
  std::int64_t total = 0;
  for (const int class_id : order) total += work_of(class_id);
  // Work of 50, 30 and 20 on 3 ranks: 150 exceeds the total of 100, so the first is split; 90 and
  // 60 do not. Work equal to the share is not split.
  for (const int class_id : order) {
    // work > total / ranks, without the rounding of the division
    if (work_of(class_id) * ranks > total) split.push_back(class_id);
  }
  return split;
}
