// The order in which the classes of a run are handed out to the ranks, and
// which of them are too large for one rank.
#pragma once

#include <vector>

#include "load_str.h"
#include "training_settings.h"

// The classes the settings select (every label from 1 to `max_class`, or
// their single class), the class with the most expected work first: the
// symbols of its strings that training will take (those longer than the
// number of states). Equal work keeps class order.
std::vector<int> classes_by_expected_work(const training_settings& settings,
                                          const sequence* records, int count, int max_class);

// Of `order` (from classes_by_expected_work), in its order, the classes
// whose expected work is more than one rank's share of the whole run's;
// their strings are split over every rank. None with one rank.
std::vector<int> classes_to_split(const training_settings& settings, const sequence* records,
                                  int count, const std::vector<int>& order, int ranks);
