/*
 * Carries orders, outcomes and agreed values between the ranks over MPI_COMM_WORLD. The functions
 * built on collective calls, such as agree_on_status, must be entered by every rank in the same
 * order, or the run waits forever. The other messages are told apart by their tags: rank 0's
 * orders are picked up by poll_root, and what the ranks report by receive_outcome and
 * receive_help_done on rank 0. These three probe first and return at once when nothing waits, so a
 * loop can look at each in turn.
 */
#include "rank_messages.h"

#include <mpi.h>

#include <climits>
#include <cstdio>
#include <ctime>
#include <new>
#include <vector>

#include "fatal.h"

namespace {

// kOutcome and kHelpDone go to rank 0, the rest come from it. An order with a new tag needs a case
// in poll_root, which takes any tag without one for a stop.
enum tag : int {
  kAssign = 1,
  kCancel = 2,
  kStop = 3,
  kOutcome = 4,
  kHelp = 5,
  kHelper = 6,
  kHelpDone = 7,
  kRoute = 8
};

}  // namespace

void nap() {
  // 200,000 ns, or 0.2 ms. A signal may end the sleep early, which only brings the next look
  // forward.
  const timespec pause{0, 200 * 1000};
  nanosleep(&pause, nullptr);
}

int agree_on_status(int status) {
  int ranks = 1, rank = 0;
  MPI_Comm_size(MPI_COMM_WORLD, &ranks);
  MPI_Comm_rank(MPI_COMM_WORLD, &rank);
  std::vector<int> all(static_cast<std::size_t>(ranks), 0);
  MPI_Allgather(&status, 1, MPI_INT, all.data(), 1, MPI_INT, MPI_COMM_WORLD);
  // Every rank holds the same array, so all return the same value without a second exchange.
  // Statuses 0, 3, 0, 5 give 3 everywhere; 2, 3 give 2, with nothing printed here.
  if (all[0] != 0) return all[0];
  for (int r = 1; r < ranks; ++r) {
    if (all[static_cast<std::size_t>(r)] == 0) continue;
    if (rank == 0) {
      std::fprintf(stderr, "rank %d of the run stopped with status %d before training\n", r,
                   all[static_cast<std::size_t>(r)]);
    }
    return all[static_cast<std::size_t>(r)];
  }
  return 0;
}

std::vector<int> gather_capacities(int capacity) {
  int ranks = 1;
  MPI_Comm_size(MPI_COMM_WORLD, &ranks);
  std::vector<int> all;
  try {
    all.assign(static_cast<std::size_t>(ranks), 0);
  } catch (const std::bad_alloc&) {
    fatal_no_memory("ranks");
  }
  MPI_Allgather(&capacity, 1, MPI_INT, all.data(), 1, MPI_INT, MPI_COMM_WORLD);
  return all;
}

std::vector<int> share_classes(const std::vector<int>& classes) {
  int size = static_cast<int>(classes.size());
  // The size goes first because the other ranks must have room for the list before the second
  // broadcast.
  MPI_Bcast(&size, 1, MPI_INT, 0, MPI_COMM_WORLD);
  std::vector<int> shared;
  try {
    shared.assign(static_cast<std::size_t>(size), 0);
  } catch (const std::bad_alloc&) {
    fatal_no_memory("ranks");
  }
  int rank = 0;
  MPI_Comm_rank(MPI_COMM_WORLD, &rank);
  if (rank == 0) shared = classes;
  MPI_Bcast(shared.data(), size, MPI_INT, 0, MPI_COMM_WORLD);
  return shared;
}

void send_assignment(int rank, int class_id) {
  MPI_Send(&class_id, 1, MPI_INT, rank, kAssign, MPI_COMM_WORLD);
}

void send_cancel(int rank) {
  int nothing = 0;
  MPI_Send(&nothing, 1, MPI_INT, rank, kCancel, MPI_COMM_WORLD);
}

void send_route(int rank, int class_id, int to) {
  // The order of the fields is the one poll_root reads: value first, then rank, then lane.
  const int route[2] = {class_id, to};
  MPI_Send(route, 2, MPI_INT, rank, kRoute, MPI_COMM_WORLD);
}

void send_stop_to_all(int status) {
  int ranks = 1;
  MPI_Comm_size(MPI_COMM_WORLD, &ranks);
  for (int r = 1; r < ranks; ++r) MPI_Send(&status, 1, MPI_INT, r, kStop, MPI_COMM_WORLD);
}

bool send_outcome(const class_outcome& outcome) {
  std::vector<char> bytes;
  // MPI counts are ints, so an outcome packed into more than INT_MAX bytes cannot go as one
  // message and fails like one that could not be packed.
  if (!pack_outcome(outcome, bytes) || bytes.size() > static_cast<std::size_t>(INT_MAX)) {
    return false;
  }
  MPI_Send(bytes.data(), static_cast<int>(bytes.size()), MPI_BYTE, 0, kOutcome, MPI_COMM_WORLD);
  return true;
}

bool receive_outcome(class_outcome& outcome, int& source) {
  int waiting = 0;
  MPI_Status status;
  // Probing for the one tag leaves waiting kHelpDone messages to receive_help_done.
  MPI_Iprobe(MPI_ANY_SOURCE, kOutcome, MPI_COMM_WORLD, &waiting, &status);
  if (waiting == 0) return false;
  int size = 0;
  MPI_Get_count(&status, MPI_BYTE, &size);
  std::vector<char> bytes;
  try {
    bytes.resize(static_cast<std::size_t>(size));
  } catch (const std::bad_alloc&) {
    fatal_no_memory("class outcome");
  }
  // Naming the probed source, not MPI_ANY_SOURCE, makes this the message that was measured:
  // another rank's outcome, perhaps longer, may have arrived since.
  MPI_Recv(bytes.data(), size, MPI_BYTE, status.MPI_SOURCE, kOutcome, MPI_COMM_WORLD,
           MPI_STATUS_IGNORE);
  if (!unpack_outcome(bytes.data(), bytes.size(), outcome)) fatal_no_memory("class outcome");
  source = status.MPI_SOURCE;
  return true;
}

void send_help(int rank, int class_id, int owner, int lane) {
  int message[3] = {class_id, owner, lane};
  MPI_Send(message, 3, MPI_INT, rank, kHelp, MPI_COMM_WORLD);
}

void send_helper(int rank, int class_id, int helper, int lane) {
  int message[3] = {class_id, helper, lane};
  MPI_Send(message, 3, MPI_INT, rank, kHelper, MPI_COMM_WORLD);
}

void send_help_done(int lane) {
  MPI_Send(&lane, 1, MPI_INT, 0, kHelpDone, MPI_COMM_WORLD);
}

bool receive_help_done(int& source, int& lane) {
  int waiting = 0;
  MPI_Status status;
  MPI_Iprobe(MPI_ANY_SOURCE, kHelpDone, MPI_COMM_WORLD, &waiting, &status);
  if (waiting == 0) return false;
  MPI_Recv(&lane, 1, MPI_INT, status.MPI_SOURCE, kHelpDone, MPI_COMM_WORLD, MPI_STATUS_IGNORE);
  source = status.MPI_SOURCE;
  return true;
}

order_from_root poll_root() {
  int waiting = 0;
  MPI_Status status;
  // With one source and any tag, orders are taken in the order rank 0 sent them, so a cancel is
  // not seen before an assignment sent ahead of it.
  MPI_Iprobe(0, MPI_ANY_TAG, MPI_COMM_WORLD, &waiting, &status);
  order_from_root order;
  if (waiting == 0) return order;
  // Three ints hold the longest order. A shorter one fills only the front: a route leaves the lane
  // at 0, an assignment the rank too.
  int message[3] = {0, 0, 0};
  MPI_Recv(message, 3, MPI_INT, 0, status.MPI_TAG, MPI_COMM_WORLD, MPI_STATUS_IGNORE);
  order.value = message[0];
  order.rank = message[1];
  order.lane = message[2];
  switch (status.MPI_TAG) {
    case kRoute:
      order.what = order_from_root::route;
      break;
    case kHelp:
      order.what = order_from_root::help;
      break;
    case kHelper:
      order.what = order_from_root::helper;
      break;
    case kAssign:
      order.what = order_from_root::train;
      break;
    case kCancel:
      order.what = order_from_root::cancel;
      break;
    default:
      order.what = order_from_root::stop;
      break;
  }
  return order;
}
