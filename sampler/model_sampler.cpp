#include "model_sampler.h"

#include <cmath>
#include <stdexcept>
#include <string>
#include <utility>

#include "allocation.h"
#include "fatal.h"
#include "my_rand.h"

namespace {

constexpr const char* kName = "sampler";

// One draw in [0, 1): a generator value over 2^31.
double unit_draw() {
  return static_cast<double>(my_rand::my_random()) / 2147483648.0;
}

// The running sums of `values` in index order; false when the total is not
// positive and finite.
bool running_sums(const double* values, int count, double* sums) {
  double total = 0;
  for (int k = 0; k < count; ++k) {
    total += values[k];
    sums[k] = total;
  }
  return total > 0 && std::isfinite(total);
}

// The first entry whose running sum exceeds u times the total.
int choose(const double* sums, int count) {
  const double target = unit_draw() * sums[count - 1];
  for (int k = 0; k < count - 1; ++k) {
    if (target < sums[k]) return k;
  }
  return count - 1;
}

[[noreturn]] void refuse(const char* what, int i) {
  throw std::invalid_argument(std::string("state ") + std::to_string(i) + ": " + what +
                              " do not sum to a positive finite number");
}

}  // namespace

model_sampler::model_sampler(const model_record& record)
    : state_num_(record.state_num), symbol_num_(record.symbol_num) {
  const auto N = static_cast<std::size_t>(state_num_), M = static_cast<std::size_t>(symbol_num_);
  std::size_t entries = 0;
  if (!checked_product(N, M, entries)) fatal_no_memory(kName);
  stay_ = alloc_array<double>(N, kName);
  recur_cumulative_ = alloc_array<double>(entries, kName);
  next_cumulative_ = alloc_array<double>(entries, kName);
  for (std::size_t e = 0; e < entries; ++e) next_cumulative_[e] = 0;
  double* out = alloc_array<double>(M, kName);
  struct releaser {
    model_sampler& sampler;
    double*& out;
    bool done = false;
    ~releaser() {
      release_array(out);
      if (!done) sampler.release();
    }
  } guard{*this, out};
  for (std::size_t i = 0; i < N; ++i) {
    state& s = *record.states[i];
    const int index = static_cast<int>(i);
    const double r = s.set_recur_trans(state::kReadOnly), f = s.set_next_trans(state::kReadOnly);
    const double pair = r + f;
    if (!(pair > 0) || !std::isfinite(pair)) refuse("its transitions", index);
    stay_[i] = i + 1 == N ? 1.0 : r / pair;
    for (std::size_t k = 0; k < M; ++k) out[k] = s.set_recur_out(static_cast<int>(k), -1.0);
    if (!running_sums(out, symbol_num_, &recur_cumulative_[i * M])) {
      refuse("its self-loop outputs", index);
    }
    if (i + 1 == N) continue;  // the last state's forward outputs are never used
    for (std::size_t k = 0; k < M; ++k) out[k] = s.set_next_out(static_cast<int>(k), -1.0);
    if (!running_sums(out, symbol_num_, &next_cumulative_[i * M])) {
      refuse("its forward outputs", index);
    }
  }
  guard.done = true;
}

model_sampler::model_sampler(model_sampler&& other) noexcept
    : state_num_(other.state_num_),
      symbol_num_(other.symbol_num_),
      stay_(std::exchange(other.stay_, nullptr)),
      recur_cumulative_(std::exchange(other.recur_cumulative_, nullptr)),
      next_cumulative_(std::exchange(other.next_cumulative_, nullptr)) {}

model_sampler::~model_sampler() {
  release();
}

void model_sampler::release() {
  release_array(stay_);
  release_array(recur_cumulative_);
  release_array(next_cumulative_);
}

void model_sampler::sample(int length, std::int16_t* symbols, std::int32_t* states) const {
  const auto M = static_cast<std::size_t>(symbol_num_);
  int i = 0;
  for (int t = 0; t < length; ++t) {
    const auto at = static_cast<std::size_t>(i) * M;
    const bool loop = unit_draw() < stay_[static_cast<std::size_t>(i)];
    const double* sums = loop ? recur_cumulative_ + at : next_cumulative_ + at;
    symbols[t] = static_cast<std::int16_t>(choose(sums, symbol_num_));
    if (states != nullptr) states[t] = i;
    if (!loop) ++i;
  }
}

int draw_sample_length(int low, int high) {
  const auto span = static_cast<std::uint32_t>(high - low) + 1u;
  return low + static_cast<int>(static_cast<std::uint32_t>(my_rand::my_random()) % span);
}
