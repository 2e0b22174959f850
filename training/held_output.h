// The standard output of one class in training: held until the class's
// turn, or, once it goes live, passed straight on, so that the class whose
// output comes next can be watched as it trains.
#pragma once

#include <mutex>
#include <ostream>
#include <streambuf>
#include <string>
#include <string_view>

class held_output : public std::streambuf {
 public:
  // Writes what is held to `target` and passes everything after it on.
  void go_live(std::ostream& target);
  // What is held; empty once live.
  std::string_view held() const { return held_; }
  // Keeps a copy of everything written, held or passed on, for written().
  void keep_everything() { keep_ = true; }
  // Everything written so far, when kept (otherwise what is held).
  std::string written();

 protected:
  int_type overflow(int_type c) override;
  std::streamsize xsputn(const char* text, std::streamsize count) override;

 private:
  std::mutex mutex_;
  std::string held_;
  std::ostream* live_ = nullptr;
  bool keep_ = false;
  std::string kept_;  // once live, with keep_: everything written
};
