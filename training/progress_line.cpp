#include "progress_line.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <string>

namespace {

constexpr auto kRedrawEvery = std::chrono::milliseconds(200);
constexpr const char* kEraseLine = "\r\033[K";

std::size_t terminal_width() {
  winsize size{};
  if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 1) return size.ws_col;
  return 80;
}

std::string elapsed(std::chrono::steady_clock::duration time) {
  const long long seconds = std::chrono::duration_cast<std::chrono::seconds>(time).count();
  char text[32];
  if (seconds >= 3600) {
    std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", seconds / 3600, seconds / 60 % 60,
                  seconds % 60);
  } else {
    std::snprintf(text, sizeof text, "%lld:%02lld", seconds / 60, seconds % 60);
  }
  return text;
}

}  // namespace

progress_line::progress_line(bool enabled, long long classes)
    : enabled_(enabled),
      classes_(classes),
      start_(std::chrono::steady_clock::now()),
      last_(start_ - kRedrawEvery) {}

bool progress_line::due() const {
  return enabled_ && std::chrono::steady_clock::now() - last_ >= kRedrawEvery;
}

void progress_line::show(long long done, const std::vector<class_figures>& training) {
  if (!enabled_) return;
  last_ = std::chrono::steady_clock::now();
  std::string text = std::to_string(done) + " of " + std::to_string(classes_) + " classes done";
  char figures[96];
  for (std::size_t i = 0; i < training.size(); ++i) {
    const class_figures& c = training[i];
    if (std::isnan(c.change)) {
      std::snprintf(figures, sizeof figures, "class %d (pass %d)", c.class_id, c.passes);
    } else {
      std::snprintf(figures, sizeof figures, "class %d (pass %d, change %g)", c.class_id, c.passes,
                    c.change);
    }
    text += i == 0 ? "; training " : ", ";
    text += figures;
  }
  text += "; " + elapsed(last_ - start_);
  // A line as wide as the terminal would wrap, and \r would not reach its start.
  const std::size_t width = terminal_width() - 1;
  if (text.size() > width) text.resize(width);
  std::fputs(kEraseLine, stderr);
  std::fputs(text.c_str(), stderr);
  std::fflush(stderr);
  drawn_ = true;
}

void progress_line::erase() {
  if (!drawn_) return;
  std::fputs(kEraseLine, stderr);
  std::fflush(stderr);
  drawn_ = false;
}
