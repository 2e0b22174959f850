/*
 * Trains the given classes one after another on all ranks, handing train_one_class a relay that
 * links the ranks within a pass. The totals come in from the rank of the block before, go on to
 * the rank of the next, and are broadcast at the end by the rank of the last block. One
 * communicator and one relay serve all the classes.
 */
#include "string_split.h"

#include <mpi.h>

#include <algorithm>
#include <cstddef>
#include <new>

#include "fatal.h"
#include "hmm.h"
#include "pass_context.h"
#include "pass_engine.h"
#include "running_sender.h"

namespace {

// The relay of one class's parts, on a communicator of its own so that its
// messages never meet those of the class distribution.
class rank_relay final : public pass_relay {
 public:
  rank_relay(MPI_Comm comm, std::size_t running) : comm_(comm), sender_(running) {
    MPI_Comm_size(comm, &ranks_);
    MPI_Comm_rank(comm, &rank_);
  }

  bool counts_block(int block) const override { return block % ranks_ == rank_; }

  void receive_running(int block, double* totals, std::size_t size) override {
    // On 3 ranks, block 4 belongs to rank 1 and takes its totals from rank 0 (3 % 3). Block 0 has
    // none before it, and a lone rank already holds them.
    const int from = (block - 1) % ranks_;
    if (block == 0 || from == rank_) return;
    MPI_Recv(totals, message_count(size), MPI_DOUBLE, from, 0, comm_, MPI_STATUS_IGNORE);
  }

  void send_running(int block, int blocks, const double* totals, std::size_t size) override {
    const int to = (block + 1) % ranks_;
    if (block + 1 >= blocks || to == rank_) return;
    sender_.send(totals, size, to, 0, comm_);
  }

  void take_whole(int blocks, double* totals, std::size_t size) override {
    // The root is the rank that counted the last block and so holds the full totals: with 7 blocks
    // on 3 ranks, rank 0 (6 % 3).
    sender_.finish();
    if (blocks == 0) return;
    MPI_Bcast(totals, message_count(size), MPI_DOUBLE, (blocks - 1) % ranks_, comm_);
  }

 private:
  MPI_Comm comm_;
  running_sender sender_;
  int ranks_ = 1;
  int rank_ = 0;
};

}  // namespace

std::vector<class_outcome> train_split_classes(const training_settings& settings,
                                               const std::vector<int>& split,
                                               const sequence* records, int count) {
  std::vector<class_outcome> outcomes;
  if (split.empty()) return outcomes;
  MPI_Comm comm;
  MPI_Comm_dup(MPI_COMM_WORLD, &comm);
  try {
    outcomes.reserve(split.size());
    // One relay for every split class: room for the one of most states.
    int states = 0;
    for (const int class_id : split) states = std::max(states, states_of(settings, class_id));
    rank_relay relay(comm, pass_engine::running_total_count(states, settings.symbols));
    class_training how;
    how.settings = settings;
    how.relay = &relay;
    // One rank that is not ready makes the answer false on all, so that no rank goes on alone into
    // a relay the others never join.
    how.all_ready = [comm](bool ready) {
      int here = ready ? 1 : 0, everywhere = 0;
      MPI_Allreduce(&here, &everywhere, 1, MPI_INT, MPI_LAND, comm);
      return everywhere != 0;
    };
    for (const int class_id : split)
      outcomes.push_back(train_one_class(class_id, records, count, how));
  } catch (const std::bad_alloc&) {
    fatal_no_memory("class outcomes");
  }
  // The relay ended with the try block, and its destructor waited for its last send, so none is
  // pending here.
  MPI_Comm_free(&comm);
  return outcomes;
}
