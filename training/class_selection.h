// The classes a run trains.
#pragma once

#include <vector>

#include "load_str.h"
#include "training_settings.h"

// The labels that `settings` selects among 1..max_class, ascending: every
// label, or only its single class; with trained_only, only the labels
// that have a string longer than the number of states. Throws
// std::bad_alloc.
std::vector<int> selected_classes(const training_settings& settings, const sequence* records,
                                  int count, int max_class);

// The same from `usable` (by label from 0 to `max_class`: whether it has
// a string longer than the number of states; read only with trained_only).
std::vector<int> selected_classes(const training_settings& settings, int max_class,
                                  const std::vector<bool>& usable);

// Warns when trained_only leaves none of the labels 1..max_class in
// `selected`.
void warn_if_none_selected(const training_settings& settings, int max_class,
                           const std::vector<int>& selected);
