// The numbers of states by class label (--states-file): one "label states"
// pair a line; the labels not named train with -s.
#pragma once

#include <map>
#include <memory>

// The largest label the sequence reader takes, and the most states a
// states file may give a class.
inline constexpr int kLargestLabel = 65535;
inline constexpr int kMostStates = 1000000;

// Reads `file_name`: every line holds two decimal numbers separated by
// blanks or tabs, a label in 1..kLargestLabel and its states in
// 1..kMostStates, with blanks around them allowed; lines of blanks only
// are skipped. Anything else, or a label given twice, ends the program
// with status 1 and "states file <f>: line <l>: <what is wrong>\n"; a file
// that cannot be opened or read, "open <f> failed!\n" and status 255.
std::shared_ptr<const std::map<int, int>> read_states_file(const char* file_name);
