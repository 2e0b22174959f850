// A pass over the blocks of a class whose strings are shared with other
// processes: each block's counts added to the running totals handed on
// from the block before, so the totals are those of one process.
#include <algorithm>
#include <cstring>

#include "fatal.h"
#include "hmm.h"
#include "pass_tables.h"
#include "string_work.h"

namespace {

// The running totals of a pass, gathered into one array for a relay and
// put back from it.
class running_totals {
 public:
  running_totals(double* const* parts, const std::size_t* sizes, int count)
      : parts_(parts), sizes_(sizes), count_(count) {
    for (int p = 0; p < count; ++p) size_ += sizes[p];
    values_ = alloc_array<double>(size_, "running totals");
  }
  running_totals(const running_totals&) = delete;
  running_totals& operator=(const running_totals&) = delete;
  ~running_totals() { release_array(values_); }

  double* gather() {
    double* at = values_;
    for (int p = 0; p < count_; ++p) at = std::copy(parts_[p], parts_[p] + sizes_[p], at);
    return values_;
  }
  void scatter() {
    const double* at = values_;
    for (int p = 0; p < count_; ++p) {
      std::copy(at, at + sizes_[p], parts_[p]);
      at += sizes_[p];
    }
  }
  std::size_t size() const { return size_; }

 private:
  double* const* parts_;
  const std::size_t* sizes_;
  int count_;
  std::size_t size_ = 0;
  double* values_ = nullptr;
};

// A pass over the blocks that the relay gives this part: work(first, count)
// on the strings of each, then add(count) to the running totals as the
// block before it left them, which then go on to the next block's part;
// at the end every part has the totals of the last block.
template <class Work, class Add>
void relay_blocks(pass_relay& relay, int block, int strings, running_totals& running, Work work,
                  Add add) {
  const int blocks = (strings + block - 1) / block;
  for (int b = 0; b < blocks; ++b) {
    if (!relay.counts_block(b)) continue;
    const int first = b * block;
    const int count = std::min(block, strings - first);
    work(first, count);
    relay.receive_running(b, running.gather(), running.size());
    running.scatter();
    add(count);
    relay.send_running(b, blocks, running.gather(), running.size());
  }
  relay.take_whole(blocks, running.gather(), running.size());
  running.scatter();
}

// The model's parameters handed to the relay as a pass starts, from an
// array allocated before the relay is told anything.
class pass_parameters {
 public:
  explicit pass_parameters(const hmm& model) : size_(model.parameter_count()) {
    values_ = alloc_array<double>(size_, "pass parameters");
    model.parameters_to(values_);
  }
  pass_parameters(const pass_parameters&) = delete;
  pass_parameters& operator=(const pass_parameters&) = delete;
  ~pass_parameters() { release_array(values_); }

  void start(pass_relay& relay, pass_relay::pass_kind kind) const {
    relay.start_pass(kind, values_, size_);
  }

 private:
  std::size_t size_;
  double* values_ = nullptr;
};

}  // namespace

// Per state: the two transitions, then the self-loop's and the forward
// step's output distributions, bit for bit.
std::size_t hmm::parameter_count() const {
  return static_cast<std::size_t>(state_num) * (2 + 2 * static_cast<std::size_t>(symbol_num));
}

void hmm::parameters_to(double* values) const {
  const std::size_t M = static_cast<std::size_t>(symbol_num);
  for (int i = 0; i < state_num; ++i) {
    const state& s = *states[i];
    *values++ = s.recur_trans;
    *values++ = s.next_trans;
    values = std::copy(s.recur_out, s.recur_out + M, values);
    values = std::copy(s.next_out, s.next_out + M, values);
  }
}

void hmm::parameters_from(const double* values) {
  const std::size_t M = static_cast<std::size_t>(symbol_num);
  for (int i = 0; i < state_num; ++i) {
    state& s = *states[i];
    s.recur_trans = *values++;
    s.next_trans = *values++;
    std::memcpy(s.recur_out, values, M * sizeof(double));
    values += M;
    std::memcpy(s.next_out, values, M * sizeof(double));
    values += M;
  }
}

void hmm::count_relayed_part(bool scored) {
  scored_pass = scored;
  set_cumulative_ab_counts();
}

std::size_t hmm::running_total_count(int states, int symbols) {
  const std::size_t N = static_cast<std::size_t>(states);
  return 4 * N + 2 * N * static_cast<std::size_t>(symbols) + 2;
}

void hmm::score_relayed_part() {
  score_all_strings();
}

// Each block the relay gives this model is counted here, then added to the
// running totals.
double hmm::count_relayed_blocks() {
  // Every part cuts the pass into the same blocks.
  work->use_serial_blocks();
  const std::size_t N = static_cast<std::size_t>(state_num);
  const std::size_t NM = N * static_cast<std::size_t>(symbol_num);
  double total = 0;
  double* const parts[] = {
      a_numer_sum_recur, a_numer_sum_next, a_denom_sum_recur,   a_denom_sum_next, work->total_recur,
      work->total_next,  &total,           &pass_log_likelihood};
  const std::size_t sizes[] = {N, N, N, N, NM, NM, 1, 1};
  running_totals running(parts, sizes, 8);
  thread_work* own = nullptr;
  if (!work->fit_this_thread(own)) fatal_no_memory("string_work");
  // Nothing past this point allocates: a part that starts a pass ends it.
  pass_parameters(*this).start(
      *context.relay, scored_pass ? pass_relay::scored_count_pass : pass_relay::count_pass);
  relay_blocks(
      *context.relay, work->block_size, string_num, running,
      [&](int first, int count) { count_block(first, count, *own, *own, false); },
      [&](int count) { fold_block(count, own->slots, total, 0, kFoldStripes); });
  return total;
}

// The total log-likelihood over the relay's blocks, in store order.
double hmm::score_relayed_blocks() {
  work->use_serial_blocks();
  double total = 0;
  double* const parts[] = {&total};
  const std::size_t sizes[] = {1};
  running_totals running(parts, sizes, 1);
  thread_work* own = nullptr;
  if (!work->fit_this_thread(own)) fatal_no_memory("string_work");
  pass_parameters(*this).start(*context.relay, pass_relay::score_pass);
  relay_blocks(
      *context.relay, work->block_size, string_num, running,
      [&](int first, int count) {
        for (int j = 0; j < count; ++j) {
          const int s = first + j;
          string_scratch* scratch = &own->scratches[0];
          const std::int16_t* string = strings[s];
          forward_group_pass(*tables, &scratch, &string, &string_len[s], 1);
          work->scores[j] = log_likelihood(*scratch, string_len[s]);
        }
      },
      [&](int count) {
        for (int j = 0; j < count; ++j) total += work->scores[j];
      });
  return total;
}
