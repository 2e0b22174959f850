#include "class_distribution.h"

#include <mpi.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <iostream>
#include <map>
#include <new>

#include "fatal.h"
#include "progress_line.h"
#include "rank_messages.h"
#include "settings.h"

namespace {

// Rank 0's view of the run: which class each rank trains, which outcomes
// have come in, and how far the output has been written.
class coordinator {
 public:
  coordinator(const std::vector<int>& order, const std::vector<class_outcome>& trained,
              class_trainer& local, const std::vector<int>& capacities, std::FILE* model_file,
              class_journal* journal)
      : order_(order),
        in_class_order_(order),
        local_(local),
        capacities_(capacities),
        model_file_(model_file),
        journal_(journal),
        progress_(verbose == 0 && isatty(STDERR_FILENO) == 1,
                  static_cast<long long>(order.size() + trained.size())) {
    for (const class_outcome& outcome : trained) in_class_order_.push_back(outcome.class_id);
    std::sort(in_class_order_.begin(), in_class_order_.end());
    arrived_.resize(in_class_order_.size());
    have_.assign(in_class_order_.size(), false);
    training_.assign(capacities.size(), 0);
    training_classes_.resize(capacities.size());
    helping_.resize(capacities.size());
    for (std::size_t r = 0; r < capacities.size(); ++r) {
      helping_[r].assign(static_cast<std::size_t>(capacities[r]), 0);
    }
  }

  int run(std::vector<class_outcome>& trained) {
    for (class_outcome& outcome : trained) store(outcome);
    write_ready();
    // One class for each rank first, the most expected work first, then
    // more for the ranks that can train several at once.
    for (int round = 0; round < *std::max_element(capacities_.begin(), capacities_.end());
         ++round) {
      for (std::size_t r = 0; r < training_.size(); ++r) {
        if (round < capacities_[r]) hand_out(static_cast<int>(r));
      }
    }
    while (!finished()) {
      bool progress = false;
      class_outcome outcome;
      int source = 0;
      while (receive_outcome(outcome, source)) {
        accept(source, outcome);
        progress = true;
      }
      if (local_.take_outcome(outcome)) {
        accept(0, outcome);
        progress = true;
      }
      int helped = 0, lane = 0;
      while (receive_help_done(source, lane)) {
        help_over(source, lane);
        progress = true;
      }
      if (local_.take_help_done(helped, lane)) {
        help_over(0, lane);
        progress = true;
      }
      if (progress_.due()) draw_progress();
      if (!progress) nap();
    }
    progress_.erase();
    return failure_;
  }

 private:
  // Gives `rank` the next class, unless the run is stopping or none is left.
  void hand_out(int rank) {
    if (stopping_) return;
    if (next_ == order_.size()) {
      offer_help(rank);
      return;
    }
    const int class_id = order_[next_++];
    ++training_[static_cast<std::size_t>(rank)];
    training_classes_[static_cast<std::size_t>(rank)].push_back(class_id);
    local_.records().route(class_id, rank);
    if (rank == 0) {
      local_.start(class_id);
    } else {
      send_assignment(rank, class_id);
    }
  }

  // With no class left to hand out, a rank of one thread that trains
  // nothing takes part in the class in training with the fewest parts (the
  // most expected work first among equals) on another such rank: how many
  // passes a class needs is not known before it trains. The threads of a
  // rank of several share its passes among themselves, which a relay of
  // one thread a part does not beat.
  void offer_help(int rank) {
    const std::size_t r = static_cast<std::size_t>(rank);
    if (!local_.takes_over() || capacities_[r] != 1 || training_[r] != 0) return;
    help_one(rank);
  }

  // Gives `rank` a part in a class, if one trains on a rank of one thread.
  void help_one(int rank) {
    const std::size_t r = static_cast<std::size_t>(rank);
    int best = 0, owner = -1, fewest = 0;
    for (const int class_id : order_) {
      for (std::size_t o = 0; o < training_classes_.size(); ++o) {
        const std::vector<int>& classes = training_classes_[o];
        if (capacities_[o] != 1) continue;
        if (std::find(classes.begin(), classes.end(), class_id) == classes.end()) continue;
        const int parts = helpers_[class_id];
        if (owner < 0 || parts < fewest) {
          best = class_id;
          owner = static_cast<int>(o);
          fewest = parts;
        }
      }
    }
    if (owner < 0) return;
    std::vector<int>& lanes = helping_[r];
    const int lane = static_cast<int>(std::find(lanes.begin(), lanes.end(), 0) - lanes.begin());
    ++helpers_[best];
    lanes[static_cast<std::size_t>(lane)] = best;
    ++training_[r];
    if (rank == 0) {
      local_.help(best, owner, lane);
    } else {
      send_help(rank, best, owner, lane);
    }
    if (owner == 0) {
      local_.add_helper(best, rank, lane);
    } else {
      send_helper(owner, best, rank, lane);
    }
  }

  void help_over(int rank, int lane) {
    const std::size_t r = static_cast<std::size_t>(rank);
    int& helped = helping_[r][static_cast<std::size_t>(lane)];
    --training_[r];
    --helpers_[helped];
    helped = 0;
    hand_out(rank);
  }

  void accept(int rank, class_outcome& outcome) {
    --training_[static_cast<std::size_t>(rank)];
    std::vector<int>& classes = training_classes_[static_cast<std::size_t>(rank)];
    const auto at = std::find(classes.begin(), classes.end(), outcome.class_id);
    if (at != classes.end()) classes.erase(at);
    if (journal_ != nullptr) journal_completed(*journal_, outcome);
    store(outcome);
    write_ready();
    hand_out(rank);
  }

  void store(class_outcome& outcome) {
    const auto place =
        std::lower_bound(in_class_order_.begin(), in_class_order_.end(), outcome.class_id);
    if (place == in_class_order_.end() || *place != outcome.class_id) {
      fatal_no_memory("class outcome");
    }
    const std::size_t slot = static_cast<std::size_t>(place - in_class_order_.begin());
    arrived_[slot] = std::move(outcome);
    have_[slot] = true;
  }

  // Writes every outcome whose turn has come; at a failed class, writes its
  // output and stops the classes still in training.
  // The classes arrived, and what each rank trains.
  void draw_progress() {
    progress_line::text what;
    const long long done = std::count(have_.begin(), have_.end(), true);
    what.head = std::to_string(done) + " of " + std::to_string(have_.size()) + " classes done";
    what.lead = "training ";
    for (std::size_t r = 0; r < training_classes_.size(); ++r) {
      if (training_classes_[r].empty()) continue;
      std::string classes = "rank " + std::to_string(r) + ":";
      for (int class_id : training_classes_[r]) classes += " " + std::to_string(class_id);
      what.details.push_back(classes);
    }
    what.short_details = what.details;
    progress_.show(what, done);
  }

  void write_ready() {
    // Nothing else may be written beside the status line.
    if (!stopping_ && written_ < in_class_order_.size() && have_[written_]) progress_.erase();
    while (!stopping_ && written_ < in_class_order_.size() && have_[written_]) {
      class_outcome& outcome = arrived_[written_];
      std::cout << outcome.out;
      std::cerr << outcome.err;
      if (outcome.failure != 0) {
        failure_ = outcome.failure;
        stop_the_rest();
        return;
      }
      std::fwrite(outcome.record.data(), 1, outcome.record.size(), model_file_);
      outcome = class_outcome();
      ++written_;
    }
  }

  void stop_the_rest() {
    stopping_ = true;
    for (std::size_t r = 0; r < training_.size(); ++r) {
      if (training_[r] == 0) continue;
      if (r == 0) {
        local_.cancel();
      } else {
        send_cancel(static_cast<int>(r));
      }
    }
  }

  bool finished() const {
    if (!stopping_ && written_ < in_class_order_.size()) return false;
    return std::all_of(training_.begin(), training_.end(), [](int c) { return c == 0; });
  }

  const std::vector<int>& order_;
  std::vector<int> in_class_order_;
  class_trainer& local_;
  const std::vector<int>& capacities_;  // by rank: the classes it may train at once
  std::FILE* model_file_;
  class_journal* journal_;
  std::vector<class_outcome> arrived_;  // by place in class order
  std::vector<bool> have_;
  std::vector<int> training_;                       // by rank: the classes in training
  std::vector<std::vector<int>> training_classes_;  // by rank: which they are
  std::vector<std::vector<int>> helping_;           // by rank and endpoint: the class helped, or 0
  std::map<int, int> helpers_;                      // by class: the ranks taking part in it
  progress_line progress_;
  std::size_t next_ = 0;     // the next class of order_ to hand out
  std::size_t written_ = 0;  // the classes written, in class order
  bool stopping_ = false;
  int failure_ = 0;
};

}  // namespace

int coordinate_classes(const std::vector<int>& order, std::vector<class_outcome>& trained,
                       class_trainer& local, const std::vector<int>& capacities,
                       std::FILE* model_file, class_journal* journal) {
  try {
    coordinator run(order, trained, local, capacities, model_file, journal);
    return run.run(trained);
  } catch (const std::bad_alloc&) {
    fatal_no_memory("class outcomes");
  }
}

void journal_completed(class_journal& journal, const class_outcome& outcome) {
  if (outcome.failure == 0 && !outcome.record.empty()) {
    journal.add(outcome.class_id, outcome.out, outcome.err, outcome.record);
  }
}

int serve_classes(class_trainer& local) {
  for (;;) {
    bool progress = false;
    class_outcome outcome;
    if (local.take_outcome(outcome)) {
      if (!send_outcome(outcome)) fatal_no_memory("class outcome");
      progress = true;
    }
    int helped = 0, lane = 0;
    if (local.take_help_done(helped, lane)) {
      send_help_done(lane);
      progress = true;
    }
    const order_from_root order = poll_root();
    switch (order.what) {
      case order_from_root::train:
        local.start(order.value);
        break;
      case order_from_root::cancel:
        local.cancel();
        break;
      case order_from_root::route:
        local.records().send(order.value, order.rank);
        break;
      case order_from_root::stop:
        return order.value;
      case order_from_root::help:
        local.help(order.value, order.rank, order.lane);
        break;
      case order_from_root::helper:
        local.add_helper(order.value, order.rank, order.lane);
        break;
      case order_from_root::none:
        if (!progress) nap();
        break;
    }
  }
}
