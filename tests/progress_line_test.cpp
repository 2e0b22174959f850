// The status line fitted to the terminal's width: the full details when
// they fit, then their short forms, then fewer of them, then none, then no
// estimate; the time so far always stays.
#include "progress_line.h"

#include <gtest/gtest.h>

#include <string>

namespace {

progress_line::text three_classes() {
  progress_line::text what;
  what.head = "2 of 9 classes done";
  what.lead = "training ";
  what.details = {"class 3 (pass 12, change 0.5)", "class 4 (pass 7, change 0.25)",
                  "class 5 (pass 1)"};
  what.short_details = {"class 3 (pass 12)", "class 4 (pass 7)", "class 5 (pass 1)"};
  return what;
}

TEST(ProgressLine, FitsTheWidthDroppingDetailBeforeTheTime) {
  const progress_line::text what = three_classes();
  const std::string full =
      "2 of 9 classes done; training class 3 (pass 12, change 0.5), class 4 (pass 7, change "
      "0.25), class 5 (pass 1); 0:07, about 0:25 left";
  const std::string shorter =
      "2 of 9 classes done; training class 3 (pass 12), class 4 (pass 7), class 5 (pass 1); "
      "0:07, about 0:25 left";
  const std::string fewer =
      "2 of 9 classes done; training class 3 (pass 12), +2 more; 0:07, about 0:25 left";
  const std::string none = "2 of 9 classes done; 0:07, about 0:25 left";
  const std::string no_estimate = "2 of 9 classes done; 0:07";
  const struct {
    std::size_t width;
    std::string line;
  } cases[] = {
      {300, full},
      {full.size(), full},
      {full.size() - 1, shorter},
      {shorter.size() - 1,
       "2 of 9 classes done; training class 3 (pass 12), class 4 (pass 7), +1 more; 0:07, about "
       "0:25 left"},
      {fewer.size(), fewer},
      {fewer.size() - 1, none},
      {none.size() - 1, no_estimate},
      {no_estimate.size() - 1, "0:07"},
      {4, "0:07"},
      {3, "0:0"},
  };
  for (const auto& c : cases) {
    const std::string line = progress_line::fit(what, "0:07", "0:25", c.width);
    EXPECT_EQ(line, c.line) << c.width;
    EXPECT_LE(line.size(), c.width);
  }
  // Before an estimate can be made the line ends with the time so far.
  EXPECT_EQ(progress_line::fit(what, "0:07", "", 40), "2 of 9 classes done; 0:07");
  progress_line::text idle;
  idle.head = "0 of 3 classes done";
  EXPECT_EQ(progress_line::fit(idle, "1:02:03", "", 80), "0 of 3 classes done; 1:02:03");
}

}  // namespace
