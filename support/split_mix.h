// A small, fast stream of 64-bit values for the arguments of tests and
// benchmarks: each call advances `state` by a fixed odd constant and mixes
// it, so that every state gives a well-spread value. Not the models'
// generator (random/), which the file formats fix.
#pragma once

#include <cstdint>

inline std::uint64_t split_mix_next(std::uint64_t& state) {
  std::uint64_t z = (state += 0x9e3779b97f4a7c15u);
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9u;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebu;
  return z ^ (z >> 31);
}
