// The messages between rank 0 and the other ranks. Only the main thread of
// a rank sends or receives these; the threads of a class taken over in part
// by other ranks exchange theirs on a communicator of their own.
#pragma once

#include <vector>

#include "class_outcome.h"

// Waits a little between two looks for messages: long enough that a
// waiting rank costs no processor time worth counting, short against a pass.
void nap();

// The exit status every rank agrees on after a stage that each rank ran on
// its own (option parsing, opening the model file, reading the strings):
// rank 0's status when it failed, otherwise the first failed rank's, which
// rank 0 reports because that rank's streams go nowhere.
int agree_on_status(int status);

// Every rank's number of classes that it may train at once, by rank, from
// each rank's own `capacity`.
std::vector<int> gather_capacities(int capacity);

// Rank 0's `classes` on every rank (what the others pass is not used).
std::vector<int> share_classes(const std::vector<int>& classes);

// Rank 0 to a rank: train `class_id`; or stop the classes in training.
void send_assignment(int rank, int class_id);
void send_cancel(int rank);
// Rank 0 to a rank: send your records of `class_id` to rank `to`.
void send_route(int rank, int class_id, int to);
// Rank 0 to every other rank: the run is over and ends with `status`.
void send_stop_to_all(int status);

// A rank to rank 0: the outcome of the class it was given. False when the
// outcome could not be packed (memory).
bool send_outcome(const class_outcome& outcome);
// On rank 0: an outcome that has arrived, with the rank that sent it, or
// false when none is waiting. A message that is not an outcome ends the
// run as a memory failure would.
bool receive_outcome(class_outcome& outcome, int& source);

// Rank 0 to a rank: take part in `class_id`, which rank `owner` trains,
// at endpoint `lane`; and to the owner: endpoint `lane` of rank `helper`
// takes part in it.
void send_help(int rank, int class_id, int owner, int lane);
void send_helper(int rank, int class_id, int helper, int lane);
// A rank to rank 0: its part at endpoint `lane` is over.
void send_help_done(int lane);
// On rank 0: a rank and endpoint whose part in a class is over, or false
// when none.
bool receive_help_done(int& source, int& lane);

// On a rank other than 0: what rank 0 said last, without waiting.
struct order_from_root {
  enum kind { none, train, cancel, stop, help, helper, route } what = none;
  int value = 0;  // the class to train, help or route, or the run's exit status at stop
  int rank = 0;   // help: the class's owner; helper: the rank that helps; route: where to
  int lane = 0;   // help, helper: the helper's endpoint
};
order_from_root poll_root();
