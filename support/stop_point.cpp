#include "stop_point.h"

#include <signal.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace {

// The point named by TRELM_TEST_STOP_AT, kept as a view of the variable's
// own text so that reading it allocates nothing.
struct wanted_stop {
  std::string_view point;  // empty: stop nowhere
  long count = 1;
};

wanted_stop read_wanted_stop() {
  wanted_stop wanted;
  const char* value = std::getenv("TRELM_TEST_STOP_AT");
  if (value == nullptr) return wanted;
  const char* colon = std::strchr(value, ':');
  if (colon == nullptr) {
    wanted.point = value;
    return wanted;
  }
  wanted.point = std::string_view(value, static_cast<std::size_t>(colon - value));
  wanted.count = std::strtol(colon + 1, nullptr, 10);
  return wanted;
}

}  // namespace

void stop_point(const char* point) {
  static const wanted_stop wanted = read_wanted_stop();
  static std::atomic<long> reached{0};
  if (wanted.point.empty() || wanted.point != point) return;
  if (reached.fetch_add(1) + 1 == wanted.count) raise(SIGSTOP);
}
