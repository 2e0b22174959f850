// How many of trelm-score's scores the switch from the C library's log to
// trelm_log changes: every string of a test file under every record of a
// model file, the forward pass's ln c_t summed with each logarithm. Prints
// how many logs and how many scores differ, and the largest change of a
// score in units of its last place.
//   log_changes model_file test_sequence
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "hmm.h"
#include "load_str.h"
#include "trelm_log.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: log_changes model_file test_sequence\n");
    return 2;
  }
  sequence* strings = nullptr;
  int max_class = 0;
  const int count = load_str(argv[2], &strings, &max_class);
  std::FILE* file = std::fopen(argv[1], "r");
  if (file == nullptr) return 1;
  int records = 0;
  char line[4096];
  while (std::fgets(line, sizeof line, file) != nullptr) {
    records += std::strncmp(line, "Model_ID:", 9) == 0;
  }
  std::rewind(file);
  long logs = 0, logs_changed = 0, scores = 0, scores_changed = 0;
  double worst = 0;
  for (int j = 0; j < records; ++j) {
    hmm model(file, -1);
    model.max_len = kMaxSymbols + 1;
    model.alloc_training_matrices();
    for (int s = 0; s < count; ++s) {
      const int T = strings[s].length;
      model.alpha_F(strings[s].symbols, T);
      double library = 0, ours = 0;
      for (int t = 0; t <= T; ++t) {
        const double a = std::log(model.scaling_factors[t]);
        const double b = trelm_log(model.scaling_factors[t]);
        library += a;
        ours += b;
        ++logs;
        logs_changed += a != b;
      }
      ++scores;
      if (library != ours) {
        ++scores_changed;
        worst = std::fmax(worst, std::fabs(library - ours) /
                                     (std::nextafter(std::fabs(ours), INFINITY) - std::fabs(ours)));
      }
    }
  }
  std::printf("%d records x %d strings: %ld logs, %ld differ; %ld scores, %ld differ", records,
              count, logs, logs_changed, scores, scores_changed);
  std::printf(" (at most %.0f units of the last place)\n", worst);
  std::free(strings);
  return 0;
}
