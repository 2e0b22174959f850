#include "forward_scorer.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <new>

#include "avx2_kernels.h"
#include "fatal.h"
#include "lane_kernels.h"
#include "string_work.h"

namespace {

constexpr const char* kName = "scoring work";
constexpr int kGroup = 4;  // strings whose forward passes run interleaved

// Forward steps 0 .. steps - 1 of kGroup strings whose first rows are set.
using group_kernel = void (*)(const pass_tables&, string_scratch* const*,
                              const std::int16_t* const*, int);

// The fastest group kernel this processor has for N states, or null.
group_kernel group_kernel_for(int N) {
#if defined(__x86_64__)
  if (const group_kernel wide_kernel = wide::forward_group_for(N)) return wide_kernel;
#endif
#if defined(__SSE2__)
  if (const group_kernel lane_kernel = lanes::forward_quad_for(N)) return lane_kernel;
#endif
  return nullptr;
}

// The score from the scale factors of a forward pass: ln c_t summed over
// t = 0..T in order.
double log_likelihood(const double* scales, int T) {
  double score = 0;
  for (int t = 0; t <= T; ++t) score += std::log(scales[t]);
  return score;
}

// The work space of one thread: the forward rows and scale factors of a
// group's strings, and the strings padded to the group's longest.
struct group_work {
  string_scratch scratch[kGroup];
  string_scratch* scratch_of[kGroup];
  std::int16_t* padded[kGroup];

  void allocate(std::size_t rows, std::size_t states) {
    for (int q = 0; q < kGroup; ++q) {
      scratch[q].alpha.allocate(rows, states, kName);
      scratch[q].scales = alloc_array<double>(rows, kName);
      scratch_of[q] = &scratch[q];
      padded[q] = alloc_array<std::int16_t>(rows, kName);
    }
  }
  void release() {
    for (int q = 0; q < kGroup; ++q) {
      scratch[q].alpha.release();
      release_array(scratch[q].scales);
      release_array(padded[q]);
    }
  }
};

struct scoring_job {
  const scoring_model* models;
  const group_kernel* kernels;  // per model, chosen once
  const sequence* strings;
  int string_count;
  const std::int32_t* order;  // the strings by decreasing length
  int groups;
  const row_matrix<double>* scores;
  std::atomic<std::size_t> next{0};
  std::size_t items;  // models x groups
};

// Every string index, longest first and in file order among equal
// lengths, so that a group's strings are of about one length.
void order_by_length(const sequence* strings, int count, std::int32_t* order) {
  std::size_t at_length[kMaxSymbols + 2] = {};
  for (int s = 0; s < count; ++s) ++at_length[kMaxSymbols - strings[s].length];
  std::size_t start = 0;
  for (std::size_t& n : at_length) {
    const std::size_t here = n;
    n = start;
    start += here;
  }
  for (int s = 0; s < count; ++s) order[at_length[kMaxSymbols - strings[s].length]++] = s;
}

// One group of strings under one model.
void score_group(const scoring_job& job, group_work& work, int model, int group) {
  const pass_tables& p = *job.models[model].tables;
  const std::int32_t* members = job.order + static_cast<std::size_t>(group) * kGroup;
  const int count = std::min(kGroup, job.string_count - group * kGroup);
  const row_matrix<double>& scores = *job.scores;
  const group_kernel kernel = job.kernels[model];
  if (kernel == nullptr) {
    for (int q = 0; q < count; ++q) {
      const sequence& s = job.strings[members[q]];
      forward_pass(p, work.scratch[0], s.symbols, s.length);
      scores[members[q]][model] = log_likelihood(work.scratch[0].scales, s.length);
    }
    return;
  }
  // The forward pass is causal: the factors of a string's own steps are
  // the same whatever follows it, so shorter strings are padded with a
  // valid symbol and the factors past their ends are not read. The last
  // group may lack strings; the last one present stands in for them.
  const int steps = job.strings[members[0]].length;
  const std::int16_t* symbols[kGroup];
  for (int q = 0; q < kGroup; ++q) {
    const sequence& s = job.strings[members[std::min(q, count - 1)]];
    if (s.length == steps) {
      symbols[q] = s.symbols;
    } else {
      std::memcpy(work.padded[q], s.symbols, sizeof(std::int16_t) * s.length);
      std::fill(work.padded[q] + s.length, work.padded[q] + steps, std::int16_t{0});
      symbols[q] = work.padded[q];
    }
    forward_pass(p, work.scratch[q], symbols[q], 0);  // row 0 and its factor
  }
  kernel(p, work.scratch_of, symbols, steps);
  for (int q = 0; q < count; ++q) {
    const int length = job.strings[members[q]].length;
    scores[members[q]][model] = log_likelihood(work.scratch[q].scales, length);
  }
}

// Takes items until none is left. Items run model by model, so the
// threads share the tables of one model at a time.
void take_items(scoring_job& job, group_work& work) {
  for (std::size_t i; (i = job.next.fetch_add(1, std::memory_order_relaxed)) < job.items;) {
    score_group(job, work, static_cast<int>(i / job.groups), static_cast<int>(i % job.groups));
  }
}

int largest_state_num(const scoring_model* models, int count) {
  int largest = 1;
  for (int j = 0; j < count; ++j) largest = std::max(largest, models[j].tables->state_num);
  return largest;
}

}  // namespace

void score_strings(const scoring_model* models, int model_count, const sequence* strings,
                   int string_count, work_pool* pool, const row_matrix<double>& scores) {
  if (model_count == 0 || string_count == 0) return;
  int longest = 0;
  for (int s = 0; s < string_count; ++s) longest = std::max(longest, strings[s].length);
  group_kernel* kernels = alloc_array<group_kernel>(static_cast<std::size_t>(model_count), kName);
  for (int j = 0; j < model_count; ++j) kernels[j] = group_kernel_for(models[j].tables->state_num);
  std::int32_t* order = alloc_array<std::int32_t>(static_cast<std::size_t>(string_count), kName);
  order_by_length(strings, string_count, order);

  scoring_job job;
  job.models = models;
  job.kernels = kernels;
  job.strings = strings;
  job.string_count = string_count;
  job.order = order;
  job.groups = (string_count + kGroup - 1) / kGroup;
  job.scores = &scores;
  job.items = static_cast<std::size_t>(model_count) * static_cast<std::size_t>(job.groups);

  // One work space for each thread that takes part; each part runs on one
  // thread and takes items from the shared counter.
  const int parts = pool != nullptr ? pool->thread_count() + 1 : 1;
  group_work* works = alloc_array<group_work>(static_cast<std::size_t>(parts), kName);
  const std::size_t rows = static_cast<std::size_t>(longest) + 1;
  const std::size_t states = static_cast<std::size_t>(largest_state_num(models, model_count));
  for (int w = 0; w < parts; ++w) {
    new (&works[w]) group_work{};
    works[w].allocate(rows, states);
  }
  if (pool != nullptr && parts > 1) {
    scoring_job* shared = &job;
    group_work* spaces = works;
    pool->parallel_for(static_cast<std::size_t>(parts),
                       [shared, spaces](std::size_t w) { take_items(*shared, spaces[w]); });
  } else {
    take_items(job, works[0]);
  }
  for (int w = 0; w < parts; ++w) {
    works[w].release();
    works[w].~group_work();
  }
  release_array(works);
  release_array(order);
  release_array(kernels);
}
