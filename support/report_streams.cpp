#include "report_streams.h"

#include <iostream>

namespace {
thread_local std::ostream* current_out = nullptr;
thread_local std::ostream* current_err = nullptr;
}  // namespace

std::ostream& report_out() {
  return current_out != nullptr ? *current_out : std::cout;
}
std::ostream& report_err() {
  return current_err != nullptr ? *current_err : std::cerr;
}

scoped_report_capture::scoped_report_capture(captured_reports& reports)
    : saved_out_(current_out), saved_err_(current_err) {
  current_out = &reports.out;
  current_err = &reports.err;
}

scoped_report_capture::~scoped_report_capture() {
  current_out = saved_out_;
  current_err = saved_err_;
}
