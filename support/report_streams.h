// The two streams that the model's reports and messages go to: the
// standard output and the error stream, unless the calling thread is
// capturing them into buffers (a class trained on a worker thread, whose
// output is released later in class order).
#pragma once

#include <ostream>
#include <sstream>

std::ostream& report_out();
std::ostream& report_err();

// Captured output of one unit of work.
struct captured_reports {
  std::ostringstream out;
  std::ostringstream err;
};

// Redirects this thread's report streams into `reports` while it lives.
class scoped_report_capture {
 public:
  explicit scoped_report_capture(captured_reports& reports);
  scoped_report_capture(const scoped_report_capture&) = delete;
  scoped_report_capture& operator=(const scoped_report_capture&) = delete;
  ~scoped_report_capture();

 private:
  std::ostream* saved_out_;
  std::ostream* saved_err_;
};
