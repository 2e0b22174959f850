/*
 * Gathers a stream's text in a string until go_live names a target, then writes through to it; one
 * mutex covers the switch and the writes, so text keeps its order across the switch.
 */
#include "held_output.h"

void held_output::go_live(std::ostream& target) {
  std::lock_guard<std::mutex> lock(mutex_);
  target << held_;
  target.flush();
  // The full copy starts with the text held so far; later writes append to it.
  if (keep_) kept_ = held_;
  std::string().swap(held_);
  live_ = &target;
}

held_output::int_type held_output::overflow(int_type c) {
  if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
  const char one = traits_type::to_char_type(c);
  return xsputn(&one, 1) == 1 ? c : traits_type::eof();
}

std::streamsize held_output::xsputn(const char* text, std::streamsize count) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (live_ != nullptr) {
    live_->write(text, count);
    if (keep_) kept_.append(text, static_cast<std::size_t>(count));
    // A row is seen when its pass is done.
    if (count > 0 && text[count - 1] == '\n') live_->flush();
  } else {
    held_.append(text, static_cast<std::size_t>(count));
  }
  return count;
}

std::string held_output::written() {
  std::lock_guard<std::mutex> lock(mutex_);
  return live_ != nullptr ? kept_ : held_;
}
