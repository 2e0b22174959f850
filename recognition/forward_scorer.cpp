#include "forward_scorer.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <new>

#include "allocation.h"
#include "fatal.h"
#include "forward_scoring.h"
#include "scoring_kernels.h"
#include "trelm_log.h"

namespace {

constexpr const char* kName = "scoring work";
// Strings of one item: a group of the wide kernels, or as many groups of
// the lane kernels.
constexpr int kGroup = kWideGroup;
static_assert(kGroup % kScoreGroup == 0);

struct scoring_job {
  const scoring_model* models;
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

// The work space of one thread: the forward work of the lane kernels, and
// the rows and scale factors of the wide kernels' group.
struct scorer_work {
  forward_work* lanes = nullptr;  // for models without wide kernels
  double* scales = nullptr;       // [t * kWideGroup + g], rows 0 .. longest
  double* tail = nullptr;         // one string's factors, rows 0 .. longest
  alignas(64) wide_rows rows;
};

bool runs_wide(const pass_tables& p) {
  return p.state_num <= kWideStates && wide_scoring_available();
}

// Row 0 of a string's scaled forward values and its scale factor, as the
// reference pass sets them: the first state, normalised by the row's sum.
void start_row(double* row, double* scale, int N) {
  for (int i = 0; i < N; ++i) row[i] = 0;
  row[0] = 1;
  double c = 0;
  for (int i = 0; i < N; ++i) c += row[i];
  for (int i = 0; i < N; ++i) row[i] /= c;
  *scale = c;
}

// The wide kernels on `count` strings: a full group runs side by side up to
// its shortest string, and each string alone from there to its end. Each
// score is then the sum of ln c_t for t = 0 .. T in that order; the logs
// are taken in one run of independent calls over the factors.
void wide_scores(const pass_tables& p, scorer_work& work, const std::int16_t* const* symbols,
                 const int* lengths, int count, double* scores) {
  const int N = p.state_num;
  const wide_kernels kernels = wide_scoring_kernels(N);
  int shortest = lengths[0];
  int longest = 0;
  for (int g = 0; g < count; ++g) {
    start_row(work.rows[g], work.scales + g, N);
    shortest = std::min(shortest, lengths[g]);
    longest = std::max(longest, lengths[g]);
  }
  const int begin = count == kWideGroup ? shortest : 0;
  if (begin > 0) kernels.group(p, work.rows, symbols, work.scales, 0, begin);
  for (int g = 0; g < count; ++g) {
    if (lengths[g] > begin) {
      kernels.alone(p, work.rows[g], symbols[g], work.scales + g, kWideGroup, begin, lengths[g]);
    }
  }
  // The logs of the shared rows in place of the factors, in the lanes,
  // then each string's sum in order, its own rows' logs taken in the lanes
  // from a copy.
  double* logs = work.scales;
  double sums[kWideGroup] = {};
  if (begin > 0) {
    const std::size_t shared = (static_cast<std::size_t>(begin) + 1) * kWideGroup;
    trelm_log_many(logs, logs, shared);
    for (int t = 0; t <= begin; ++t) {
      const double* row = logs + static_cast<std::size_t>(t) * kWideGroup;
      for (int g = 0; g < kWideGroup; ++g) sums[g] += row[g];
    }
  }
  const int first = begin > 0 ? begin + 1 : 0;
  for (int g = 0; g < count; ++g) {
    const int n = lengths[g] + 1 - first;
    if (n > 0) {
      for (int k = 0; k < n; ++k) {
        work.tail[k] = logs[static_cast<std::size_t>(first + k) * kWideGroup + g];
      }
      trelm_log_many(work.tail, work.tail, static_cast<std::size_t>(n));
      for (int k = 0; k < n; ++k) sums[g] += work.tail[k];
    }
    scores[g] = sums[g];
  }
}

// The lane kernels of the model's tables, kScoreGroup strings at a time.
void lane_scores(const pass_tables& p, scorer_work& work, const std::int16_t* const* symbols,
                 const int* lengths, int count, double* scores) {
  for (int first = 0; first < count; first += kScoreGroup) {
    forward_scores(p, *work.lanes, symbols + first, lengths + first,
                   std::min(kScoreGroup, count - first), scores + first);
  }
}

// One group of strings under one model.
void score_group(const scoring_job& job, scorer_work& work, int model, int group) {
  const std::int32_t* members = job.order + static_cast<std::size_t>(group) * kGroup;
  const int count = std::min(kGroup, job.string_count - group * kGroup);
  const std::int16_t* symbols[kGroup];
  int lengths[kGroup];
  double scores[kGroup];
  for (int q = 0; q < count; ++q) {
    symbols[q] = job.strings[members[q]].symbols;
    lengths[q] = job.strings[members[q]].length;
  }
  const pass_tables& p = *job.models[model].tables;
  if (runs_wide(p)) {
    wide_scores(p, work, symbols, lengths, count, scores);
  } else {
    lane_scores(p, work, symbols, lengths, count, scores);
  }
  for (int q = 0; q < count; ++q) (*job.scores)[members[q]][model] = scores[q];
}

// Takes items until none is left. Items run model by model, so the
// threads share the tables of one model at a time.
void take_items(scoring_job& job, scorer_work& work) {
  for (std::size_t i; (i = job.next.fetch_add(1, std::memory_order_relaxed)) < job.items;) {
    score_group(job, work, static_cast<int>(i / job.groups), static_cast<int>(i % job.groups));
  }
}

// A thread's work space for strings of up to `longest` symbols, with the
// lane kernels' work space where some model needs them.
scorer_work* alloc_scorer_work(const scoring_model* models, int count, int longest) {
  scorer_work* work = new (std::nothrow) scorer_work{};
  if (work == nullptr) fatal_no_memory(kName);
  int lane_states = 0;
  for (int j = 0; j < count; ++j) {
    const pass_tables& p = *models[j].tables;
    if (!runs_wide(p)) lane_states = std::max(lane_states, p.state_num);
  }
  if (lane_states > 0) work->lanes = alloc_forward_work(lane_states, longest);
  std::size_t values = 0;
  if (!checked_product(static_cast<std::size_t>(longest) + 1, std::size_t{kWideGroup}, values)) {
    fatal_no_memory(kName);
  }
  work->scales = alloc_array<double>(values, kName);
  work->tail = alloc_array<double>(static_cast<std::size_t>(longest) + 1, kName);
  return work;
}

void release_scorer_work(scorer_work* work) {
  release_forward_work(work->lanes);
  release_array(work->scales);
  release_array(work->tail);
  delete work;
}

}  // namespace

void score_strings(const scoring_model* models, int model_count, const sequence* strings,
                   int string_count, work_pool* pool, const row_matrix<double>& scores) {
  if (model_count == 0 || string_count == 0) return;
  int longest = 0;
  for (int s = 0; s < string_count; ++s) longest = std::max(longest, strings[s].length);
  std::int32_t* order = alloc_array<std::int32_t>(static_cast<std::size_t>(string_count), kName);
  order_by_length(strings, string_count, order);

  scoring_job job;
  job.models = models;
  job.strings = strings;
  job.string_count = string_count;
  job.order = order;
  job.groups = (string_count + kGroup - 1) / kGroup;
  job.scores = &scores;
  job.items = static_cast<std::size_t>(model_count) * static_cast<std::size_t>(job.groups);

  // One work space for each thread that takes part, big enough for every
  // model; each part runs on one thread and takes items from the shared
  // counter.
  const int parts = pool != nullptr ? pool->thread_count() + 1 : 1;
  scorer_work** works = alloc_array<scorer_work*>(static_cast<std::size_t>(parts), kName);
  for (int w = 0; w < parts; ++w) works[w] = alloc_scorer_work(models, model_count, longest);
  if (parts > 1) {
    scoring_job* shared = &job;
    scorer_work** spaces = works;
    pool->parallel_for(static_cast<std::size_t>(parts),
                       [shared, spaces](std::size_t w) { take_items(*shared, *spaces[w]); });
  } else {
    take_items(job, *works[0]);
  }
  for (int w = 0; w < parts; ++w) release_scorer_work(works[w]);
  release_array(works);
  release_array(order);
}
