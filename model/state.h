// One state of a left-to-right model: a self-loop (recur) and a forward
// (next) transition, each with its own output distribution over M symbols.
//
// The four accessors are the only way to read or write a probability. Each
// stores its argument unless it is exactly -1.0 (read without storing), then
// raises the stored value to the floor 1e-6 if it lies below it, and returns
// what is stored. A NaN is stored and returned unchanged.
#pragma once

#include "allocation.h"

class state {
 public:
  // Allocates both distributions; their entries are left unset.
  explicit state(int M) {
    recur_out = alloc_array<double>(static_cast<std::size_t>(M), "recur_out");
    next_out = alloc_array<double>(static_cast<std::size_t>(M), "next_out");
  }

  double set_recur_out(int index, double value) { return access(recur_out[index], value); }
  double set_next_out(int index, double value) { return access(next_out[index], value); }
  double set_recur_trans(double value) { return access(recur_trans, value); }
  double set_next_trans(double value) { return access(next_trans, value); }

  double* recur_out;
  double* next_out;
  double recur_trans;
  double next_trans;

  static constexpr double kFloor = 1e-6;
  static constexpr double kReadOnly = -1.0;

 private:
  static double access(double& entry, double value) {
    if (value != kReadOnly) entry = value;
    if (entry < kFloor) entry = kFloor;
    return entry;
  }
};
