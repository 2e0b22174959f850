// A pass over the blocks of a class whose model_.strings are shared with other
// processes: each block's counts added to the running totals handed on
// from the block before, so the totals are those of one process.
#include <algorithm>
#include <cstring>

#include "allocation.h"
#include "fatal.h"
#include "model_parameters.h"
#include "model_tables.h"
#include "pass_engine.h"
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
  explicit pass_parameters(const hmm& model) : size_(parameter_count(model)) {
    values_ = alloc_array<double>(size_, "pass parameters");
    parameters_to(model, values_);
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

void pass_engine::count_relayed_part(bool scored) {
  scored_ = scored;
  count_pass();
}

std::size_t pass_engine::running_total_count(int states, int symbols) {
  const std::size_t N = static_cast<std::size_t>(states);
  return 4 * N + 2 * N * static_cast<std::size_t>(symbols) + 2;
}

void pass_engine::score_relayed_part() {
  score_pass();
}

// Each block the relay gives this model is counted here, then added to the
// running totals.
double pass_engine::count_relayed_blocks() {
  // Every part cuts the pass into the same blocks.
  work_->use_serial_blocks();
  const std::size_t N = static_cast<std::size_t>(model_.state_num);
  const std::size_t NM = N * static_cast<std::size_t>(model_.symbol_num);
  double total = 0;
  double* const parts[] = {model_.a_numer_sum_recur,
                           model_.a_numer_sum_next,
                           model_.a_denom_sum_recur,
                           model_.a_denom_sum_next,
                           work_->total_recur,
                           work_->total_next,
                           &total,
                           &log_likelihood_};
  const std::size_t sizes[] = {N, N, N, N, NM, NM, 1, 1};
  running_totals running(parts, sizes, 8);
  thread_work* own = nullptr;
  if (!work_->fit_this_thread(own)) fatal_no_memory("string_work");
  // Nothing past this point allocates: a part that starts a pass ends it.
  pass_parameters(model_).start(*context_.relay,
                                scored_ ? pass_relay::scored_count_pass : pass_relay::count_pass);
  relay_blocks(
      *context_.relay, work_->block_size, model_.string_num, running,
      [&](int first, int count) { count_block(first, count, *own, own->slots, false, nullptr); },
      [&](int count) { fold_block(count, own->slots, total, 0, kFoldStripes); });
  return total;
}

// The total log-likelihood over the relay's blocks, in store order.
double pass_engine::score_relayed_blocks() {
  work_->use_serial_blocks();
  double total = 0;
  double* const parts[] = {&total};
  const std::size_t sizes[] = {1};
  running_totals running(parts, sizes, 1);
  thread_work* own = nullptr;
  if (!work_->fit_this_thread(own)) fatal_no_memory("string_work");
  pass_parameters(model_).start(*context_.relay, pass_relay::score_pass);
  relay_blocks(
      *context_.relay, work_->block_size, model_.string_num, running,
      [&](int first, int count) {
        for (int j = 0; j < count; ++j) {
          const int s = first + j;
          string_scratch* scratch = &own->scratches[0];
          const std::int16_t* string = model_.strings[s];
          forward_group_pass(*tables_, &scratch, &string, &model_.string_len[s], 1);
          work_->scores[j] = log_likelihood(*scratch, model_.string_len[s]);
        }
      },
      [&](int count) {
        for (int j = 0; j < count; ++j) total += work_->scores[j];
      });
  return total;
}
