// One self-overwriting status line on a terminal: how many classes are
// done, the classes in training with their pass and last change, and the
// time so far. It is drawn only on a terminal, so that output sent
// elsewhere is the same as without it, and erased before anything else
// is written there.
#pragma once

#include <chrono>
#include <vector>

class progress_line {
 public:
  // Shown on the error stream when `enabled`, for `classes` classes.
  progress_line(bool enabled, long long classes);
  progress_line(const progress_line&) = delete;
  progress_line& operator=(const progress_line&) = delete;
  ~progress_line() { erase(); }

  bool enabled() const { return enabled_; }

  struct class_figures {
    int class_id;
    int passes;
    double change;  // NaN before the first pass
  };

  // Whether enough time has passed since the last drawing to draw again.
  bool due() const;
  // Draws the line anew, cut to the width of the terminal.
  void show(long long done, const std::vector<class_figures>& training);
  // Removes the line, if it is drawn.
  void erase();

 private:
  bool enabled_;
  long long classes_;
  bool drawn_ = false;
  std::chrono::steady_clock::time_point start_;
  std::chrono::steady_clock::time_point last_;
};
