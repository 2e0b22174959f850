// One self-overwriting status line on a terminal: what is done of the
// whole, what is under way, the time so far and, once some of the work is
// done, an estimate of the time left. It is drawn only on a terminal, so
// that output sent elsewhere is the same as without it, and erased before
// anything else is written there. A line wider than the terminal drops its
// detail first, then the estimate, never the time so far.
#pragma once

#include <chrono>
#include <string>
#include <vector>

class progress_line {
 public:
  // Shown on the error stream when `enabled`, for `classes` classes (the
  // whole that show's `done` counts against).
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

  // What one drawing says: `head` (what is done) and the work under way,
  // most important first, each in a full and a short form; the first
  // follows `lead`.
  struct text {
    std::string head;
    std::string lead;
    std::vector<std::string> details;
    std::vector<std::string> short_details;  // as many as details
  };

  // Whether enough time has passed since the last drawing to draw again.
  bool due() const;
  // "<done> of <classes> classes done; training class 3 (pass 12, change
  // 0.01), ...; 0:05, about 0:20 left".
  void show(long long done, const std::vector<class_figures>& training);
  // Draws `what`, `done` units of the whole done, fitted to the terminal.
  void show(const text& what, long long done);
  // Removes the line, if it is drawn.
  void erase();

  // The line of `what` fitted to `width` columns, with the time so far
  // `elapsed` and the estimate `left` ("" for none). For tests.
  static std::string fit(const text& what, const std::string& elapsed, const std::string& left,
                         std::size_t width);

 private:
  bool enabled_;
  long long classes_;
  bool drawn_ = false;
  std::chrono::steady_clock::time_point start_;
  std::chrono::steady_clock::time_point last_;
};
