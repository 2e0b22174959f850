// The order in which the classes of a run are handed out to the ranks, and
// which of them are too large for one rank.
#pragma once

#include <cstdint>
#include <vector>

#include "training_settings.h"

// The classes the settings select (every label from 1 to `max_class`, or
// their single class; with trained_only, those with work), ascending;
// `work` by label from 0 to `max_class`: the symbols of a class's strings
// that training will take (those longer than the number of states).
std::vector<int> classes_with_work(const training_settings& settings,
                                   const std::vector<std::int64_t>& work, int max_class);

// The same, the class with the most expected work first (equal work keeps
// class order), with the warning when trained_only leaves none.
std::vector<int> classes_by_expected_work(const training_settings& settings,
                                          const std::vector<std::int64_t>& work, int max_class);

// Of `order` (from classes_by_expected_work), in its order, the classes
// whose expected work is more than one rank's share of the whole run's;
// their strings are split over every rank. None with one rank.
std::vector<int> classes_to_split(const std::vector<std::int64_t>& work,
                                  const std::vector<int>& order, int ranks);
