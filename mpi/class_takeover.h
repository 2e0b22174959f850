// A class in training taken over in part by ranks that have nothing else to
// train: from its next pass on, the class's blocks are dealt to its owner
// and its helpers in turn and the running totals pass between them in
// block order, as for a class split from the start, so the bits stay those
// of one process. The owner alone runs the training loop and its reports;
// a helper counts its blocks from the parameters the owner sends with each
// pass, until the owner ends its part. The owner's training thread and the
// helper's thread send and receive on a communicator of their own.
#pragma once

#include <mpi.h>

#include <mutex>
#include <vector>

#include "load_str.h"
#include "pass_context.h"
#include "running_sender.h"
#include "training_settings.h"

// The endpoints a rank may have: one for each of its threads that takes
// part in a class, as its owner or as a helper.
constexpr int kMaxEndpoints = 1 << 20;

// Whether this process's MPI lets threads other than the main one send and
// receive, and has the message tags of every endpoint, which taking over a
// class needs.
bool takeover_possible();

// The parts of one relayed pass, the same on every part: block b goes to
// part b mod P, which receives at its endpoint of its rank.
struct pass_parts {
  std::vector<int> ranks;
  std::vector<int> endpoints;
  int own = 0;  // this part

  int size() const { return static_cast<int>(ranks.size()); }
  bool counts(int block) const { return block % size() == own; }
  // The running totals before block `block`, from the part before.
  void receive(MPI_Comm comm, int block, double* totals, std::size_t size) const;
  // The running totals after block `block` of `blocks`, to the next part.
  void send(MPI_Comm comm, running_sender& sender, int block, int blocks, const double* totals,
            std::size_t size) const;
  // At the end of a pass: the totals from the part of the last block to
  // the owner (part 0).
  void whole(MPI_Comm comm, running_sender& sender, int blocks, double* totals,
             std::size_t size) const;

 private:
  int rank(int part) const { return ranks[static_cast<std::size_t>(part)]; }
  int tag(int kind, int part) const;
};

// The owner's side: the relay of a class that helpers may join.
class owner_relay final : public pass_relay {
 public:
  // The class `class_id` of the settings, whose strings are those of
  // `records` with its label, trained at `endpoint` of this rank; `comm`
  // is the take-over communicator.
  owner_relay(MPI_Comm comm, const training_settings& settings, int class_id,
              const sequence* records, int count, int endpoint);
  owner_relay(const owner_relay&) = delete;
  owner_relay& operator=(const owner_relay&) = delete;
  // Ends the part of every helper, joined or still waiting.
  ~owner_relay() { close(); }

  // From any thread: endpoint `lane` of rank `helper` takes part from the
  // next pass on. False when the class's training has ended; the caller
  // then tells the helper.
  bool add_helper(int helper, int lane);
  // On the training thread: ends every helper's part; none is added later.
  void close();

  bool relays_every_pass() const override { return false; }
  bool relays_pass() override;
  void start_pass(pass_kind kind, const double* parameters, std::size_t size) override;
  bool counts_block(int block) const override;
  void receive_running(int block, double* totals, std::size_t size) override;
  void send_running(int block, int blocks, const double* totals, std::size_t size) override;
  void take_whole(int blocks, double* totals, std::size_t size) override;

 private:
  struct endpoint {
    int rank;
    int lane;
  };
  bool join(const endpoint& helper);

  MPI_Comm comm_;
  int class_id_;
  const sequence* records_;
  int count_;
  int endpoint_;
  std::size_t parameters_;
  std::mutex mutex_;
  std::vector<endpoint> waiting_;  // helpers not yet joined, under mutex_
  bool closed_ = false;            // under mutex_
  std::vector<endpoint> parts_;    // this one, then the helpers joined
  std::vector<double> message_;
  running_sender sender_;
  pass_parts pass_;
};

// On a helper, on any thread: takes part at endpoint `lane` in the passes
// of `class_id` of rank `owner` until the owner ends it. `building` as for
// train_one_class.
void help_class(MPI_Comm comm, const training_settings& settings, int class_id, int owner, int lane,
                std::mutex* building);

// Tells endpoint `lane` of `helper`, sent to a class that this rank trains
// no longer, that there is nothing to do.
void decline_helper(MPI_Comm comm, int helper, int lane);
