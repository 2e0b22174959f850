// Strings handed in from Python, as the reader's records: a list of 1-D
// integer arrays, or one flat integer array with the strings' lengths. The
// symbols are copied once, straight from the arrays into the records.
#pragma once

#include <pybind11/numpy.h>

#include <cstdlib>

#include "load_str.h"

class string_records {
 public:
  string_records() = default;
  string_records(string_records&& other) noexcept;
  string_records& operator=(string_records&&) = delete;
  string_records(const string_records&) = delete;
  ~string_records() { std::free(records_); }

  const sequence* data() const { return records_; }
  int count() const { return count_; }
  // The largest label, at least -1, as the reader reports it.
  int max_class() const { return max_class_; }

  // Records for `count` strings, unlabelled (label 0). A failed allocation
  // throws library_failure.
  static string_records allocate(int count);
  sequence& operator[](int r) { return records_[r]; }

  // Takes `labels` (one integer per string, in the 32-bit range) as the
  // class labels. Throws pybind11::value_error when they do not fit.
  void set_labels(const pybind11::array& labels);

 private:
  sequence* records_ = nullptr;
  int count_ = 0;
  int max_class_ = -1;
};

// Every element must be a 1-D array of an integer type whose values fit in
// 16 bits, at most 400 long. Throws pybind11::value_error otherwise, naming
// the string (from 1).
string_records records_from_list(const pybind11::list& strings);

// `flat` holds the strings one after another and `lengths` their lengths,
// which must add up to its size.
string_records records_from_flat(const pybind11::array& flat, const pybind11::array& lengths);
