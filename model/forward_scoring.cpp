/*
 * Scores strings by running the forward pass over a group side by side, then turning each member's
 * scale factors into a log-likelihood. The caller allocates a work space once, reuses it for any
 * number of groups and releases it; a single string is run as a group of one.
 */
#include "forward_scoring.h"

#include <new>

#include "fatal.h"
#include "string_work.h"

static_assert(kScoreGroup == kGroupSize);

namespace {
constexpr const char* kName = "forward_work";
}

struct forward_work {
  string_scratch group[kScoreGroup];  // forward rows and scale factors only
};

forward_work* alloc_forward_work(int state_num, int longest) {
  forward_work* work = new (std::nothrow) forward_work{};
  if (work == nullptr) fatal_no_memory(kName);
  for (string_scratch& scratch : work->group) alloc_forward_scratch(scratch, state_num, longest);
  return work;
}

// Accepts null and nulls the caller's pointer, so a second release through it does nothing.
void release_forward_work(forward_work*& work) {
  if (work == nullptr) return;
  for (string_scratch& scratch : work->group) release_scratch(scratch);
  delete work;
  work = nullptr;
}

double forward_score(const pass_tables& tables, forward_work& work, const std::int16_t* string,
                     int T) {
  double score = 0;
  forward_scores(tables, work, &string, &T, 1, &score);
  return score;
}

void forward_scores(const pass_tables& tables, forward_work& work,
                    const std::int16_t* const* strings, const int* lengths, int count,
                    double* scores) {
  // Slots from `count` on stay null; count must not exceed kScoreGroup.
  string_scratch* group[kScoreGroup] = {};
  for (int g = 0; g < count; ++g) group[g] = &work.group[g];
  forward_group_pass(tables, group, strings, lengths, count);
  for (int g = 0; g < count; ++g) scores[g] = log_likelihood(work.group[g], lengths[g]);
}
