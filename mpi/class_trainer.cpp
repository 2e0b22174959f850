/*
 * Trains several classes at once on the threads of one rank and lends threads to classes of other
 * ranks. A class handed to this rank is fetched first; asking for an outcome also submits the
 * classes whose parts have arrived, so the caller has to keep asking for the work to go on. Pool
 * tasks leave their results in lists under the mutex, and the caller takes them out one at a time,
 * in no fixed class order.
 */
#include "class_trainer.h"

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <new>
#include <sstream>
#include <utility>

#include "class_failure.h"
#include "fatal.h"
#include "packed_records.h"

class_trainer::class_trainer(const training_settings& settings, class_records& records, int threads)
    : settings_(settings), records_(records), pool_(threads) {
  // A pool that could start no worker runs its tasks on the calling thread,
  // one at a time.
  capacity_ = std::max(pool_.thread_count(), 1);
  try {
    done_.reserve(static_cast<std::size_t>(threads));
    helped_.reserve(static_cast<std::size_t>(threads));
  } catch (const std::bad_alloc&) {
    fatal_no_memory("class outcomes");
  }
  // Helpers take endpoints 0 .. capacity - 1, the classes trained here
  // the next ones. Every rank makes the communicator, so every rank asks
  // alike.
  int here = takeover_possible() && capacity_ <= kMaxEndpoints / 2 ? 1 : 0;
  try {
    // Pushed from the top down so that the lowest comes off first: with a capacity of 4 the list
    // is 7, 6, 5, 4, and the first class takes 4.
    for (int e = 2 * capacity_ - 1; e >= capacity_; --e) owner_endpoints_.push_back(e);
  } catch (const std::bad_alloc&) {
    here = 0;
  }
  MPI_Allreduce(MPI_IN_PLACE, &here, 1, MPI_INT, MPI_LAND, MPI_COMM_WORLD);
  takeover_ = here != 0;
  if (takeover_) MPI_Comm_dup(MPI_COMM_WORLD, &takeover_comm_);
}

class_trainer::~class_trainer() {
  if (in_training_ > 0) cancel();
}

void class_trainer::add_helper(int class_id, int helper, int lane) {
  bool added = false;
  {
    // The lock is held across the relay's own add_helper because train takes a relay off this
    // table under the same lock before destroying it. The refusal is sent after the lock is
    // released.
    std::lock_guard<std::mutex> lock(mutex_);
    const auto owner = owners_.find(class_id);
    added = owner != owners_.end() && owner->second->add_helper(helper, lane);
  }
  if (!added) decline_helper(takeover_comm_, helper, lane);
}

void class_trainer::help(int class_id, int owner, int lane) {
  ++helping_;
  try {
    pool_.submit([this, class_id, owner, lane] {
      help_class(takeover_comm_, settings_, class_id, owner, lane, &building_);
      std::lock_guard<std::mutex> lock(mutex_);
      helped_.emplace_back(class_id, lane);  // within the reserved room: cannot throw
    });
  } catch (const std::bad_alloc&) {
    fatal_no_memory("class outcomes");
  }
}

bool class_trainer::take_help_done(int& class_id, int& lane) {
  // The pool's tasks do not touch helping_, only the calling side does in help and here, so it is
  // read without the lock.
  if (helping_ == 0) return false;
  std::lock_guard<std::mutex> lock(mutex_);
  if (helped_.empty()) return false;
  class_id = helped_.back().first;
  lane = helped_.back().second;
  helped_.pop_back();
  --helping_;
  return true;
}

// Trains one class, open to helpers while it trains when ranks take over.
class_outcome class_trainer::train(int class_id, class_training how, const sequence* records,
                                   int count) {
  if (!takeover_) return train_one_class(class_id, records, count, how);
  std::unique_ptr<owner_relay> relay;
  int endpoint = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // At most capacity() classes train at once: one is free.
    endpoint = owner_endpoints_.back();
    owner_endpoints_.pop_back();
  }
  try {
    relay = std::make_unique<owner_relay>(takeover_comm_, settings_, class_id, records, count,
                                          endpoint);
    std::lock_guard<std::mutex> lock(mutex_);
    owners_[class_id] = relay.get();
  } catch (const std::bad_alloc&) {
    relay.reset();  // trained alone
  }
  how.relay = relay.get();
  class_outcome outcome = train_one_class(class_id, records, count, how);
  if (relay) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // Off the table first, closed second: a helper that comes later is declined by add_helper,
      // and one queued earlier and not yet joined is declined by close.
      owners_.erase(class_id);
    }
    relay->close();
  }
  // The endpoint is given back only after close, so that the next class to use it does not meet
  // this one's messages.
  std::lock_guard<std::mutex> lock(mutex_);
  owner_endpoints_.push_back(endpoint);  // within the room it had
  return outcome;
}

void class_trainer::start(int class_id) {
  ++in_training_;
  records_.fetch(class_id);
}

void class_trainer::submit(class_part part) {
  try {
    auto held = std::make_shared<class_part>(std::move(part));
    pool_.submit([this, held] {
      class_training how;
      how.settings = settings_;
      how.pool = &pool_;
      how.cancel = &cancel_;
      how.building = &building_;
      sequence* records = nullptr;
      int count = 0;
      std::ostringstream err;
      const int failure = run_reporting_failure(err, [&] {
        records = unpack_records(held->packed.get(), held->size, records_.longest(), count);
      });
      // The packed form is dropped before training, so that the strings are not held in both forms
      // while it lasts.
      held->packed.reset();
      class_outcome outcome;
      if (failure >= 0) {
        outcome.class_id = held->class_id;
        outcome.failure = failure;
        outcome.err = err.str();
      } else {
        outcome = train(held->class_id, how, records, count);
      }
      // Freed only now because the relay reads these strings whenever a helper joins, and train
      // has closed it by this point.
      std::free(records);
      std::lock_guard<std::mutex> lock(mutex_);
      done_.push_back(std::move(outcome));  // within the reserved room: cannot throw
    });
  } catch (const std::bad_alloc&) {
    fatal_no_memory("class outcomes");
  }
}

bool class_trainer::take_outcome(class_outcome& outcome) {
  if (in_training_ == 0) return false;
  class_part arrived;
  while (records_.take_fetched(arrived)) submit(std::move(arrived));
  std::lock_guard<std::mutex> lock(mutex_);
  if (done_.empty()) return false;
  outcome = std::move(done_.back());
  done_.pop_back();
  --in_training_;
  return true;
}
