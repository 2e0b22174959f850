// Fuzz target: whole runs of trelm-score, with the options, the model file
// and the test-sequence file decoded from the input (score_run_input.h).
#include <getopt.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "harness.h"
#include "score_driver.h"
#include "score_options.h"
#include "score_run_input.h"

namespace {

// Set once at start-up; each input of three or more bytes then overwrites the same two files.
std::string model_path;
std::string test_path;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::install();
  model_path = fuzz::temp_path("models.txt");
  test_path = fuzz::temp_path("test.seq");
  // The option table is built once, here: the blocks a guarded run
  // allocates are freed after it, and the table lives on.
  score_option_table();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  // Thirteen bytes starting 5, 0, 3 leave ten: 5 % 11 gives a five-byte model file, the other five
  // are the tests, and both -l and -v are set.
  const fuzz::score_input input = fuzz::decode_score_input(data, size);
  fuzz::write_bytes(model_path, reinterpret_cast<const std::uint8_t*>(input.models.data()),
                    input.models.size());
  fuzz::write_bytes(test_path, reinterpret_cast<const std::uint8_t*>(input.tests.data()),
                    input.tests.size());

  std::vector<std::string> args{"trelm-score"};
  args.insert(args.end(), input.options.begin(), input.options.end());
  args.push_back(model_path);
  args.push_back(test_path);
  std::vector<char*> argv;
  // The pointers lead into the strings of `args`, so `args` must be complete before this loop and
  // stay unchanged until the run ends.
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);

  // Runs share one process, so the parser would otherwise resume where the previous input's
  // command line left it.
  optind = 0;  // full reinitialisation of glibc's parser
  int status = -1;
  const fuzz::outcome result =
      fuzz::guarded_run([&] { status = run_score(static_cast<int>(args.size()), argv.data()); });
  if (result.exited) {
    // Status 0 never gets here, as guarded_run has already aborted on it.
    if (result.status != 1 && result.status != 255) {
      fuzz::fault("an exit status other than 1 or 255");
    }
    return 0;
  }
  if (status != 0) fuzz::fault("a completed run returned a non-zero status");
  return 0;
}
