#include "forward_scorer.h"

#include <algorithm>
#include <atomic>
#include <cstdint>

#include "fatal.h"
#include "forward_scoring.h"

namespace {

constexpr const char* kName = "scoring work";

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

// One group of strings under one model.
void score_group(const scoring_job& job, forward_work& work, int model, int group) {
  const std::int32_t* members = job.order + static_cast<std::size_t>(group) * kScoreGroup;
  const int count = std::min(kScoreGroup, job.string_count - group * kScoreGroup);
  const std::int16_t* symbols[kScoreGroup];
  int lengths[kScoreGroup];
  double scores[kScoreGroup];
  for (int q = 0; q < count; ++q) {
    symbols[q] = job.strings[members[q]].symbols;
    lengths[q] = job.strings[members[q]].length;
  }
  forward_scores(*job.models[model].tables, work, symbols, lengths, count, scores);
  for (int q = 0; q < count; ++q) (*job.scores)[members[q]][model] = scores[q];
}

// Takes items until none is left. Items run model by model, so the
// threads share the tables of one model at a time.
void take_items(scoring_job& job, forward_work& work) {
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
  std::int32_t* order = alloc_array<std::int32_t>(static_cast<std::size_t>(string_count), kName);
  order_by_length(strings, string_count, order);

  scoring_job job;
  job.models = models;
  job.strings = strings;
  job.string_count = string_count;
  job.order = order;
  job.groups = (string_count + kScoreGroup - 1) / kScoreGroup;
  job.scores = &scores;
  job.items = static_cast<std::size_t>(model_count) * static_cast<std::size_t>(job.groups);

  // One work space for each thread that takes part, big enough for every
  // model; each part runs on one thread and takes items from the shared
  // counter.
  const int parts = pool != nullptr ? pool->thread_count() + 1 : 1;
  forward_work** works = alloc_array<forward_work*>(static_cast<std::size_t>(parts), kName);
  const int states = largest_state_num(models, model_count);
  for (int w = 0; w < parts; ++w) works[w] = alloc_forward_work(states, longest);
  if (parts > 1) {
    scoring_job* shared = &job;
    forward_work** spaces = works;
    pool->parallel_for(static_cast<std::size_t>(parts),
                       [shared, spaces](std::size_t w) { take_items(*shared, *spaces[w]); });
  } else {
    take_items(job, *works[0]);
  }
  for (int w = 0; w < parts; ++w) release_forward_work(works[w]);
  release_array(works);
  release_array(order);
}
