// Fuzz target: the model-file reader on arbitrary file contents, reading
// records one after another as long as a header may follow.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "harness.h"
#include "hmm.h"

namespace {

std::string model_path;

const std::uint8_t* next_header(const std::uint8_t* data, std::size_t size, long from) {
  if (from < 0 || static_cast<std::size_t>(from) >= size) return nullptr;
  return static_cast<const std::uint8_t*>(
      memmem(data + from, size - static_cast<std::size_t>(from), "Model_ID", 8));
}

// Every probability a model holds went through the floor, so it is at
// least 1e-6 or not a number.
void check_model(hmm& model) {
  if (model.state_num <= 0 || model.symbol_num <= 0)
    fuzz::fault("a model without states or symbols");
  for (int i = 0; i < model.state_num; ++i) {
    state& s = *model.states[i];
    double values[2] = {s.set_recur_trans(state::kReadOnly), s.set_next_trans(state::kReadOnly)};
    for (double v : values) {
      if (v < state::kFloor) fuzz::fault("a transition below the floor");
    }
    for (int k = 0; k < model.symbol_num; ++k) {
      if (s.set_recur_out(k, state::kReadOnly) < state::kFloor ||
          s.set_next_out(k, state::kReadOnly) < state::kFloor) {
        fuzz::fault("an output probability below the floor");
      }
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::install();
  model_path = fuzz::temp_path("input.models");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::write_bytes(model_path, data, size);
  std::FILE* file = fuzz::open_input(model_path);
  bool stopped = false;
  while (!stopped && next_header(data, size, std::ftell(file)) != nullptr) {
    const long before = std::ftell(file);
    const fuzz::outcome result = fuzz::guarded_run([&] {
      hmm model(file, -1);
      check_model(model);
    });
    stopped = result.exited;
    // Each record read consumes at least its header line.
    if (!stopped && std::ftell(file) <= before) fuzz::fault("the reader did not advance");
  }
  std::fclose(file);
  return 0;
}
