#include "forward_scoring.h"

#include <cmath>
#include <new>

#include "fatal.h"

namespace {
constexpr const char* kName = "forward_work";
}

struct forward_work {
  int state_num = 0;
  int longest = 0;
  double* rows = nullptr;    // two rows of N
  double* scales = nullptr;  // longest + 1
};

forward_work* alloc_forward_work(int state_num, int longest) {
  forward_work* work = new (std::nothrow) forward_work{};
  if (work == nullptr) fatal_no_memory(kName);
  const std::size_t N = static_cast<std::size_t>(state_num);
  work->state_num = state_num;
  work->longest = longest;
  work->rows = alloc_array<double>(2 * N, kName);
  work->scales = alloc_array<double>(static_cast<std::size_t>(longest) + 1, kName);
  return work;
}

void release_forward_work(forward_work*& work) {
  if (work == nullptr) return;
  release_array(work->rows);
  release_array(work->scales);
  delete work;
  work = nullptr;
}

double forward_score(const pass_tables& p, forward_work& work, const std::int16_t* string, int T) {
  const int N = p.state_num;
  double* now = work.rows;
  double* next = work.rows + N;
  for (int i = 0; i < N; ++i) now[i] = 0;
  now[0] = 1;
  double c = 0;
  for (int i = 0; i < N; ++i) c += now[i];
  for (int i = 0; i < N; ++i) now[i] /= c;
  work.scales[0] = c;
  for (int t = 0; t < T; ++t) {
    const std::size_t base = static_cast<std::size_t>(string[t]) * N;
    const double* R = p.recur_out + base;
    const double* F = p.next_out + base;
    next[0] = R[0] * (p.recur_trans[0] * now[0]);
    for (int i = 1; i < N; ++i) {
      next[i] = R[i] * (p.recur_trans[i] * now[i]) + F[i - 1] * (p.next_trans[i - 1] * now[i - 1]);
    }
    c = 0;
    for (int i = 0; i < N; ++i) c += next[i];
    for (int i = 0; i < N; ++i) next[i] /= c;
    work.scales[t + 1] = c;
    double* done = now;
    now = next;
    next = done;
  }
  double score = 0;
  for (int t = 0; t <= T; ++t) score += std::log(work.scales[t]);
  return score;
}

void forward_scores(const pass_tables& p, forward_work& work, const std::int16_t* const* strings,
                    const int* lengths, int count, double* scores) {
  for (int g = 0; g < count; ++g) scores[g] = forward_score(p, work, strings[g], lengths[g]);
}
