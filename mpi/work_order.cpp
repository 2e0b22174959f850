/*
 * Weighs each class by the summed lengths of its records that exceed the number of states, then
 * uses the weights to order the classes and to pick those to split. Each of the two functions
 * builds its own table, indexed by label minus the lowest label, in one pass over the records.
 */
#include "work_order.h"

#include <algorithm>
#include <cstdint>

#include "class_selection.h"

namespace {

// The expected work of every label from `first` to `last`.
std::vector<std::int64_t> work_by_label(int states, const sequence* records, int count, int first,
                                        int last) {
  // Widened before subtracting so that a wide label range cannot overflow int.
  std::vector<std::int64_t> work(static_cast<std::size_t>(static_cast<long long>(last) - first + 1),
                                 0);
  for (int r = 0; r < count; ++r) {
    const sequence& record = records[r];
    if (record.length <= states || record.class_id < first || record.class_id > last) continue;
    work[static_cast<std::size_t>(static_cast<long long>(record.class_id) - first)] +=
        record.length;
  }
  return work;
}

}  // namespace

std::vector<int> classes_by_expected_work(const training_settings& settings,
                                          const sequence* records, int count, int max_class) {
  std::vector<int> classes = selected_classes(settings, records, count, max_class);
  if (classes.empty()) return classes;
  // Read before the sort below moves them; the table's bounds rely on selected_classes giving
  // labels in ascending order.
  const int first = classes.front();
  const std::vector<std::int64_t> work =
      work_by_label(settings.states, records, count, first, classes.back());
  auto work_of = [&](int class_id) { return work[static_cast<std::size_t>(class_id - first)]; };
  std::stable_sort(classes.begin(), classes.end(),
                   [&](int a, int b) { return work_of(a) > work_of(b); });
  return classes;
}

std::vector<int> classes_to_split(const training_settings& settings, const sequence* records,
                                  int count, const std::vector<int>& order, int ranks) {
  std::vector<int> split;
  if (ranks < 2 || order.empty()) return split;
  // The order is by work, so the extreme labels can stand anywhere in it.
  const auto [low, high] = std::minmax_element(order.begin(), order.end());
  const std::vector<std::int64_t> work =
      work_by_label(settings.states, records, count, *low, *high);
  auto work_of = [&](int class_id) { return work[static_cast<std::size_t>(class_id - *low)]; };
  std::int64_t total = 0;
  for (const int class_id : order) total += work_of(class_id);
  // With work 50, 30 and 20 on 3 ranks the total is 100: 150 exceeds it, 90 and 60 do not, so only
  // the first is split. A class of exactly one share stays whole.
  for (const int class_id : order) {
    // work > total / ranks, without the rounding of the division
    if (work_of(class_id) * ranks > total) split.push_back(class_id);
  }
  return split;
}
