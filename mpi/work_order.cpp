#include "work_order.h"

#include <algorithm>
#include <cstdint>

#include "settings.h"

std::vector<int> classes_by_expected_work(const sequence* records, int count, int max_class) {
  std::vector<int> classes;
  // A wide counter: the largest label may be the largest int.
  for (long long i = 1; i <= max_class; ++i) {
    if (Single == 0 || Single == i) classes.push_back(static_cast<int>(i));
  }
  if (classes.empty()) return classes;
  const int first = classes.front();
  std::vector<std::int64_t> work(classes.size(), 0);
  for (int r = 0; r < count; ++r) {
    const sequence& record = records[r];
    if (record.length <= StateNum) continue;
    const long long slot = static_cast<long long>(record.class_id) - first;
    if (slot < 0 || slot >= static_cast<long long>(classes.size())) continue;
    if (classes[static_cast<std::size_t>(slot)] != record.class_id) continue;
    work[static_cast<std::size_t>(slot)] += record.length;
  }
  auto work_of = [&](int class_id) { return work[static_cast<std::size_t>(class_id - first)]; };
  std::stable_sort(classes.begin(), classes.end(),
                   [&](int a, int b) { return work_of(a) > work_of(b); });
  return classes;
}
