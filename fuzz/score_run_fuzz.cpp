// Fuzz target: whole runs of trelm-score, with the options, the model file
// and the test-sequence file decoded from the input (score_run_input.h).
// The program's main is built into this target under another name.
#include <getopt.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "harness.h"
#include "score_run_input.h"

int trelm_score_main(int argc, char** argv);

namespace {

std::string model_path;
std::string test_path;

// With TRELM_FUZZ_SKIP_KNOWN set, a model file whose largest "States:" and
// "Symbols:" numbers would need more values than it holds is not run (the
// reader refuses such a record at once; see model_file_fuzz.cpp).
double largest_after(const std::string& text, const char* label) {
  double largest = 0;
  for (std::size_t at = text.find(label); at != std::string::npos; at = text.find(label, at + 1)) {
    const double value = std::strtod(text.c_str() + at + std::strlen(label), nullptr);
    if (value > largest) largest = value;
  }
  return largest;
}

bool known_oversized(const std::string& models) {
  static const bool skip = std::getenv("TRELM_FUZZ_SKIP_KNOWN") != nullptr;
  if (!skip) return false;
  const double states = largest_after(models, "States:");
  const double symbols = largest_after(models, "Symbols:");
  return 2 * states * (symbols + 1) > static_cast<double>(models.size());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::install();
  model_path = fuzz::temp_path("models.txt");
  test_path = fuzz::temp_path("test.seq");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  const fuzz::score_input input = fuzz::decode_score_input(data, size);
  if (known_oversized(input.models)) return 0;
  fuzz::write_bytes(model_path, reinterpret_cast<const std::uint8_t*>(input.models.data()),
                    input.models.size());
  fuzz::write_bytes(test_path, reinterpret_cast<const std::uint8_t*>(input.tests.data()),
                    input.tests.size());

  std::vector<std::string> args{"trelm-score"};
  args.insert(args.end(), input.options.begin(), input.options.end());
  args.push_back(model_path);
  args.push_back(test_path);
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);

  optind = 0;  // full reinitialisation of glibc's parser
  int status = -1;
  const fuzz::outcome result = fuzz::guarded_run(
      [&] { status = trelm_score_main(static_cast<int>(args.size()), argv.data()); });
  if (result.exited) {
    if (result.status != 1 && result.status != 255) {
      fuzz::fault("an exit status other than 1 or 255");
    }
    return 0;
  }
  if (status != 0) fuzz::fault("a completed run returned a non-zero status");
  return 0;
}
