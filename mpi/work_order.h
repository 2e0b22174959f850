// The order in which the classes of a run are handed out to the ranks.
#pragma once

#include <vector>

#include "load_str.h"

// The classes the settings select (every label from 1 to `max_class`, or
// the one given by -i), the class with the most expected work first: the
// symbols of its strings that training will take (those longer than the
// number of states). Equal work keeps class order.
std::vector<int> classes_by_expected_work(const sequence* records, int count, int max_class);
