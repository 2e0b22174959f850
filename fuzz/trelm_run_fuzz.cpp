// Fuzz target: whole runs of trelm, with the command line and the
// training-sequence file decoded from the input (trelm_run_input.h). A run that completes must
// leave a model file that reads back whole: one record per selected class, every value a number of
// at least 1e-6 and every distribution summing to 1 up to the floor.
#include <getopt.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cmdline.h"
#include "driver.h"
#include "harness.h"
#include "hmm.h"
#include "load_str.h"
#include "settings.h"
#include "trelm_run_input.h"

namespace {

constexpr float kSmallestThreshold = 1e-3f;
constexpr int kManyClasses = 200;

std::string run_dir;
std::string sequence_path;
std::string model_path;

void reset_settings() {
  restore_default_settings();
  optind = 0;  // full reinitialisation of glibc's parser
}

double sum_with(state& s, bool recur, int M) {
  double sum = 0;
  for (int k = 0; k < M; ++k) {
    sum += recur ? s.set_recur_out(k, state::kReadOnly) : s.set_next_out(k, state::kReadOnly);
  }
  return sum;
}

// A probability distribution as written: 1 up to the rounding of 14
// decimals, plus at most the floor for each entry.
bool is_distribution(double sum, int entries) {
  return sum >= 1 - 1e-9 && sum <= 1 + entries * 1e-6 + 1e-9;
}

void check_value(double v) {
  if (std::isnan(v) || std::isinf(v) || v < state::kFloor)
    fuzz::fault("a written value is not a probability");
}

void check_model(hmm& model, int expected_id, int N, int M) {
  if (model.model_id != expected_id) fuzz::fault("models out of class order");
  if (model.state_num != N || model.symbol_num != M) fuzz::fault("a model of the wrong size");
  for (int i = 0; i < N; ++i) {
    state& s = *model.states[i];
    const double r = s.set_recur_trans(state::kReadOnly);
    const double f = s.set_next_trans(state::kReadOnly);
    check_value(r);
    check_value(f);
    for (int k = 0; k < M; ++k) {
      check_value(s.set_recur_out(k, state::kReadOnly));
      check_value(s.set_next_out(k, state::kReadOnly));
    }
    if (i < N - 1 && !is_distribution(r + f, 2)) fuzz::fault("transitions do not sum to 1");
    if (!is_distribution(sum_with(s, true, M), M))
      fuzz::fault("a self-loop distribution does not sum to 1");
    if (!is_distribution(sum_with(s, false, M), M))
      fuzz::fault("a forward distribution does not sum to 1");
  }
}

// Reads the model file of a completed run and checks every record.
void check_model_file() {
  // The operands need not be the harness's paths: after "--" an option
  // text may be one.
  const int N = StateNum, M = SymbolNum, single = Single;
  sequence* records = nullptr;
  int max_class = -1;
  const fuzz::outcome loaded =
      fuzz::guarded_run([&] { load_str(SequenceFileName, &records, &max_class); });
  if (loaded.exited) fuzz::fault("the sequence file of a completed run does not load again");
  std::free(records);

  std::vector<int> expected;
  for (long long i = 1; i <= max_class; ++i) {
    if (single == 0 || single == i) expected.push_back(static_cast<int>(i));
  }
  std::FILE* file = fuzz::open_input(ModelFileName);
  for (int id : expected) {
    const fuzz::outcome read = fuzz::guarded_run([&] {
      hmm model(file, -1);
      check_model(model, id, N, M);
    });
    if (read.exited) fuzz::fault("a written model does not read back");
  }
  // Nothing but white space may follow the last record.
  int c = 0;
  while ((c = std::fgetc(file)) != EOF) {
    if (c != ' ' && c != '\n') fuzz::fault("the model file holds more than the selected classes");
  }
  std::fclose(file);
}

// A sequence file with a large class label is not run: every label up to
// the largest gets a model, by design, so a short file can make a run of
// any length, which would fill the search with timeouts. The regression
// test replays such a file to its end.
bool known_many_classes() {
  if (SequenceFileName == nullptr) return false;
  sequence* records = nullptr;
  int max_class = -1;
  const fuzz::outcome loaded =
      fuzz::guarded_run([&] { load_str(SequenceFileName, &records, &max_class); });
  if (loaded.exited) return false;
  std::free(records);
  return max_class > kManyClasses;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::install();
  sequence_path = fuzz::temp_path("train.seq");
  model_path = fuzz::temp_path("models.txt");
  run_dir = fuzz::temp_path("");
  run_dir.pop_back();
  // A first run with workers leaves their stacks, and the blocks glibc
  // keeps with them, cached for later runs; an interrupted run must not
  // own those blocks.
  const char text[] = "3 1 0 1 1\n3 2 1 0 0\n";
  fuzz::write_bytes(sequence_path, reinterpret_cast<const std::uint8_t*>(text), sizeof text - 1);
  std::vector<std::string> args{"trelm", "-s", "1", "-n", "2", sequence_path, model_path};
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  setenv("TRELM_THREADS", "2", 1);
  reset_settings();
  // A run handles the ending signals whose action is still the default, to
  // remove its temporary file; the fuzzer sets up its own handlers (the
  // timeouts' alarm among them) only after this and must find the
  // defaults.
  struct sigaction saved[NSIG];
  for (int s = 1; s < NSIG; ++s) sigaction(s, nullptr, &saved[s]);
  const int status = run_trelm(static_cast<int>(args.size()), argv.data());
  for (int s = 1; s < NSIG; ++s) sigaction(s, &saved[s], nullptr);
  if (status != 0) fuzz::fault("warm-up run failed");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::run_input input = fuzz::decode_run_input(data, size, run_dir);
  std::vector<std::string>& args = input.args;
  setenv("TRELM_THREADS", input.threads.c_str(), 1);
  fuzz::write_bytes(sequence_path, data + input.sequence_offset,
                    size - std::min(size, input.sequence_offset));
  std::remove(model_path.c_str());

  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);

  // A threshold near 0 may take the full cap of passes, which is far too
  // slow here; the end-to-end tests cover it on small data.
  reset_settings();
  const fuzz::outcome parsed =
      fuzz::guarded_run([&] { cmdline(static_cast<int>(args.size()), argv.data()); });
  if (!parsed.exited && DeltaProb < kSmallestThreshold) return 0;
  if (known_many_classes()) return 0;

  reset_settings();
  int status = -1;
  const fuzz::outcome result =
      fuzz::guarded_run([&] { status = run_trelm(static_cast<int>(args.size()), argv.data()); });
  if (result.exited) {
    if (result.status != 1 && result.status != 255)
      fuzz::fault("an exit status other than 1 or 255");
    return 0;
  }
  if (status != 0) fuzz::fault("a completed run returned a non-zero status");
  check_model_file();
  return 0;
}
