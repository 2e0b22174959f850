// How a score_run fuzz input becomes a trelm-score run: bytes 0 and 1 give
// the length of the model file (little-endian, taken modulo what is left),
// byte 2 the options (bit 0: -l, bit 1: -v); then the model file, then the
// test-sequence file. Shared by the fuzz target and the regression test.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace fuzz {

struct score_input {
  std::vector<std::string> options;
  std::string models;
  std::string tests;
};

inline score_input decode_score_input(const std::uint8_t* data, std::size_t size) {
  score_input input;
  if (size < 3) return input;
  const std::size_t rest = size - 3;
  const std::size_t model_size = (data[0] | (std::size_t{data[1]} << 8)) % (rest + 1);
  if (data[2] & 1) input.options.push_back("-l");
  if (data[2] & 2) input.options.push_back("-v");
  input.models.assign(reinterpret_cast<const char*>(data + 3), model_size);
  input.tests.assign(reinterpret_cast<const char*>(data + 3 + model_size), rest - model_size);
  return input;
}

}  // namespace fuzz
