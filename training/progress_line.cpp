/*
 * Draws and erases a single status line on the error stream, redrawn in place. Each show turns the
 * figures of the classes in training into a long and a short form, estimates the time left, and
 * has fit choose the fullest wording that the terminal holds. The time of the last drawing limits
 * how often due() asks for another, and a flag tells erase whether a line is there.
 */
#include "progress_line.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>

namespace {

constexpr auto kRedrawEvery = std::chrono::milliseconds(200);
constexpr const char* kEraseLine = "\r\033[K";

std::size_t terminal_width() {
  winsize size{};
  // A failed query or a width of 0 or 1 falls back to 80, so the caller can subtract one column
  // and still have room.
  if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 1) return size.ws_col;
  return 80;
}

// Hours appear only from 3600 on: 125 gives "2:05", 3725 gives "1:02:05".
std::string clock_text(long long seconds) {
  char text[32];
  if (seconds >= 3600) {
    std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", seconds / 3600, seconds / 60 % 60,
                  seconds % 60);
  } else {
    std::snprintf(text, sizeof text, "%lld:%02lld", seconds / 60, seconds % 60);
  }
  return text;
}

// The details from `forms`, the first `kept` of them, and how many are left.
std::string joined(const std::string& lead, const std::vector<std::string>& forms,
                   std::size_t kept) {
  std::string text = lead;
  for (std::size_t i = 0; i < kept; ++i) text += (i == 0 ? "" : ", ") + forms[i];
  // With three forms and `kept` 1, the text ends in ", +2 more".
  if (kept < forms.size()) text += ", +" + std::to_string(forms.size() - kept) + " more";
  return text;
}

}  // namespace

// The last drawing is set one interval before the start, so an enabled line is due at once.
progress_line::progress_line(bool enabled, long long classes)
    : enabled_(enabled),
      classes_(classes),
      start_(std::chrono::steady_clock::now()),
      last_(start_ - kRedrawEvery) {}

bool progress_line::due() const {
  return enabled_ && std::chrono::steady_clock::now() - last_ >= kRedrawEvery;
}

std::string progress_line::fit(const text& what, const std::string& elapsed,
                               const std::string& left, std::size_t width) {
  const std::string time = left.empty() ? elapsed : elapsed + ", about " + left + " left";
  const auto with = [&](const std::string& middle, const std::string& end) {
    return what.head + (middle.empty() ? "" : "; " + middle) + "; " + end;
  };
  // The full details, then the short ones, then fewer of them.
  for (const std::vector<std::string>* forms : {&what.details, &what.short_details}) {
    // Stops at one form; with no class in training the loop is skipped and the line has no
    // details.
    for (std::size_t kept = forms->size(); kept >= 1; --kept) {
      const std::string line = with(joined(what.lead, *forms, kept), time);
      if (line.size() <= width) return line;
      if (forms == &what.details) break;  // the full forms are all or nothing
    }
  }
  // Without details, the time left is the next thing to go; after that the head goes too and only
  // the elapsed time stays.
  for (const std::string& end : {time, elapsed}) {
    const std::string line = with("", end);
    if (line.size() <= width) return line;
  }
  return elapsed.size() <= width ? elapsed : elapsed.substr(0, width);
}

void progress_line::show(long long done, const std::vector<class_figures>& training) {
  text what;
  what.head = std::to_string(done) + " of " + std::to_string(classes_) + " classes done";
  what.lead = "training ";
  char figures[96];
  for (const class_figures& c : training) {
    std::snprintf(figures, sizeof figures, "class %d (pass %d)", c.class_id, c.passes);
    what.short_details.push_back(figures);
    // Before a change is known, `figures` still holds the short form, which then serves as the
    // full one too.
    if (!std::isnan(c.change)) {
      std::snprintf(figures, sizeof figures, "class %d (pass %d, change %g)", c.class_id, c.passes,
                    c.change);
    }
    what.details.push_back(figures);
  }
  show(what, done);
}

void progress_line::show(const text& what, long long done) {
  if (!enabled_) return;
  last_ = std::chrono::steady_clock::now();
  const double seconds = std::chrono::duration<double>(last_ - start_).count();
  std::string left;
  // Once some of the work is done, the rest at the same pace.
  if (done > 0 && done < classes_) {
    // With 2 of 5 classes done after 60 seconds, 60 * 3 / 2 = 90 seconds are left, shown as
    // "1:30".
    left = clock_text(
        std::llround(seconds * static_cast<double>(classes_ - done) / static_cast<double>(done)));
  }
  // A line as wide as the terminal would wrap, and \r would not reach its start.
  const std::string line =
      fit(what, clock_text(static_cast<long long>(seconds)), left, terminal_width() - 1);
  std::fputs(kEraseLine, stderr);
  std::fputs(line.c_str(), stderr);
  std::fflush(stderr);
  drawn_ = true;
}

void progress_line::erase() {
  // Without a drawn line nothing is written, so calling this before any other output costs
  // nothing.
  if (!drawn_) return;
  std::fputs(kEraseLine, stderr);
  std::fflush(stderr);
  drawn_ = false;
}
