/*
 * Turns the settings into the ascending list of labels to train. The first overload scans the
 * strings once to mark the labels with a long enough one, and the second filters 1..max_class by
 * that table. An empty list is a valid result, which the warning explains only under trained_only.
 */
#include "class_selection.h"

#include <iostream>

std::vector<int> selected_classes(const training_settings& settings, const sequence* records,
                                  int count, int max_class) {
  std::vector<bool> usable;
  if (max_class < 1) return {};
  if (settings.trained_only) {
    // Indexed by the label itself, so slot 0 stays unused and no record's label may exceed
    // max_class.
    usable.assign(static_cast<std::size_t>(max_class) + 1, false);
    for (int r = 0; r < count; ++r) {
      const sequence& record = records[r];
      // Strictly longer: with 5 states a string of 5 symbols does not count, one of 6 does.
      if (record.class_id >= 1 && record.length > states_of(settings, record.class_id)) {
        usable[static_cast<std::size_t>(record.class_id)] = true;
      }
    }
  }
  return selected_classes(settings, max_class, usable);
}

std::vector<int> selected_classes(const training_settings& settings, int max_class,
                                  const std::vector<bool>& usable) {
  std::vector<int> classes;
  if (max_class < 1) return classes;
  // A wide counter: the largest label may be the largest int.
  for (long long i = 1; i <= max_class; ++i) {
    // A single of 0 selects every label; one above max_class matches nothing and leaves the list
    // empty.
    if (settings.single != 0 && settings.single != i) continue;
    if (settings.trained_only && !usable[static_cast<std::size_t>(i)]) continue;
    classes.push_back(static_cast<int>(i));
  }
  return classes;
}

void warn_if_none_selected(const training_settings& settings, int max_class,
                           const std::vector<int>& selected) {
  if (settings.trained_only && max_class >= 1 && selected.empty()) {
    if (settings.class_states != nullptr) {
      std::cerr << "Warning: no class to train has a string longer than its number of states;"
                   " no model written\n";
    } else {
      std::cerr << "Warning: no class to train has a string longer than " << settings.states
                << " symbols; no model written\n";
    }
  }
}
