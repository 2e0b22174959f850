/*
 * Moves the packed records of a class from the ranks that read them to the rank that trains it.
 * Grouping puts a rank's records by label into one block, and sharing gathers a table of bytes and
 * work per class and rank, so later transfers know their sizes without asking. A class then moves
 * either point to point, sends on the holders matching receives posted by a fetch, or by
 * broadcasts to all ranks. Grouping comes before sharing, sharing before any transfer, and closing
 * last, since pending sends still read the grouped block.
 */
#include "class_records.h"

#include <algorithm>
#include <cstring>

#include "allocation.h"
#include "fatal.h"
#include "rank_messages.h"

namespace {

// The bytes of one message: an int counts them.
constexpr std::size_t kChunk = std::size_t{1} << 30;

// The bytes of the message that starts at `at`, which must be below `size`: a part of 2.5 GiB goes
// as messages of 1, 1 and 0.5 GiB.
int chunk_at(std::size_t at, std::size_t size) {
  return static_cast<int>(std::min(kChunk, size - at));
}

}  // namespace

// Goes over the packed records twice: first to add up the bytes kept for each label, then to copy
// each record to its label's next free place. Both go forward, so a label's records keep their
// order.
void class_records::group(rank_reading& reading, const training_settings& settings) {
  longest_ = reading.longest;
  max_class_ = std::max(reading.max_class, 0);
  const auto labels = static_cast<std::size_t>(max_class_) + 1;
  std::vector<std::uint64_t> bytes(labels, 0);
  std::vector<std::int64_t> work(labels, 0);
  // A string too short to train is only counted by its model, to tell a
  // class without strings from one without a string to train: the first
  // of each class is kept, the others are dropped.
  std::vector<bool> short_kept(labels, false);
  auto kept = [&](const packed_header& header) {
    if (header.class_id < 1 || header.class_id > max_class_) return false;
    if (header.length > states_of(settings, header.class_id)) return true;
    const auto label = static_cast<std::size_t>(header.class_id);
    if (short_kept[label]) return false;
    short_kept[label] = true;
    return true;
  };
  const unsigned char* packed = reading.packed.get();
  for (std::size_t at = 0; at < reading.size;) {
    const packed_header header = read_packed(packed + at);
    if (kept(header)) {
      const auto label = static_cast<std::size_t>(header.class_id);
      bytes[label] += header.size;
      if (header.length > states_of(settings, header.class_id)) work[label] += header.length;
    }
    at += header.size;
  }
  // Cleared so that the second pass accepts the same records as the first; with the marks left set
  // it would drop the short strings whose bytes are already counted.
  short_kept.assign(labels, false);
  // Running sums: kept bytes of 0, 40 and 24 for labels 0 to 2 give offsets 0, 0, 40 and 64, so
  // label 2 fills bytes 40 to 63.
  offsets_.assign(labels + 1, 0);
  for (std::size_t label = 0; label < labels; ++label) {
    offsets_[label + 1] = offsets_[label] + bytes[label];
    if (bytes[label] > 0) {
      // Labels are added in rising order, which the binary search in bytes_of relies on.
      mine_.push_back({static_cast<std::int32_t>(label), 0, bytes[label], work[label]});
    }
  }
  own_.reset(static_cast<unsigned char*>(alloc_large_block(offsets_[labels] + 1)));
  if (!own_) fatal_no_memory("TotalBuf");
  std::vector<std::uint64_t> next(offsets_.begin(), offsets_.end() - 1);
  for (std::size_t at = 0; at < reading.size;) {
    const packed_header header = read_packed(packed + at);
    if (kept(header)) {
      std::uint64_t& place = next[static_cast<std::size_t>(header.class_id)];
      std::memcpy(own_.get() + place, packed + at, header.size);
      place += header.size;
    }
    at += header.size;
  }
  reading.packed.reset();
  reading.size = 0;
}

void class_records::share() {
  MPI_Comm_dup(MPI_COMM_WORLD, &comm_);
  MPI_Comm_size(comm_, &ranks_);
  MPI_Comm_rank(comm_, &rank_);
  const auto ranks = static_cast<std::size_t>(ranks_);
  std::vector<int> counts(ranks, 0), places(ranks, 0);
  int mine = static_cast<int>(mine_.size() * sizeof(held));
  MPI_Allgather(&mine, 1, MPI_INT, counts.data(), 1, MPI_INT, comm_);
  std::size_t total = 0;
  for (std::size_t r = 0; r < ranks; ++r) {
    places[r] = static_cast<int>(total);
    total += static_cast<std::size_t>(counts[r]);
  }
  std::vector<held> all(total / sizeof(held));
  MPI_Allgatherv(mine_.data(), mine, MPI_BYTE, all.data(), counts.data(), places.data(), MPI_BYTE,
                 comm_);
  held_.resize(ranks);
  // Labels held by other ranks index this table too, so max_class_ must be at least the largest
  // label of any rank.
  work_.assign(static_cast<std::size_t>(max_class_) + 1, 0);
  for (std::size_t r = 0; r < ranks; ++r) {
    const auto first = all.begin() + places[r] / static_cast<int>(sizeof(held));
    held_[r].assign(first, first + counts[r] / static_cast<int>(sizeof(held)));
    for (const held& one : held_[r]) work_[static_cast<std::size_t>(one.label)] += one.work;
  }
}

std::uint64_t class_records::bytes_of(int rank, int class_id) const {
  const std::vector<held>& of = held_[static_cast<std::size_t>(rank)];
  const auto at = std::lower_bound(of.begin(), of.end(), class_id,
                                   [](const held& one, int label) { return one.label < label; });
  return at != of.end() && at->label == class_id ? at->bytes : 0;
}

const unsigned char* class_records::own_part(int class_id, std::size_t& size) const {
  size = 0;
  if (class_id < 1 || class_id > max_class_) return own_.get();
  const auto label = static_cast<std::size_t>(class_id);
  size = static_cast<std::size_t>(offsets_[label + 1] - offsets_[label]);
  return own_.get() + offsets_[label];
}

// Ranks with no bytes of the class are not told, as fetch posts no receive for them. The trainer
// copies its own part from memory.
void class_records::route(int class_id, int to) {
  for (int r = 1; r < ranks_; ++r) {
    if (r != to && bytes_of(r, class_id) > 0) send_route(r, class_id, to);
  }
  if (to != 0) send(class_id, to);
}

// Every message has tag 0, so MPI pairs those between two ranks in the order they were posted. Two
// classes going from one rank to another must be sent in the order their fetches were started, or
// their bytes would be mixed up. The sends read own_ in place, so it must stay unchanged until
// close has waited for them.
void class_records::send(int class_id, int to) {
  std::size_t size = 0;
  const unsigned char* part = own_part(class_id, size);
  for (std::size_t at = 0; at < size; at += kChunk) {
    MPI_Request request;
    MPI_Isend(part + at, chunk_at(at, size), MPI_BYTE, to, 0, comm_, &request);
    sends_.push_back(request);
  }
}

void class_records::fetch(int class_id) {
  fetching one;
  one.part.class_id = class_id;
  for (int r = 0; r < ranks_; ++r) one.part.size += bytes_of(r, class_id);
  one.part.packed.reset(static_cast<unsigned char*>(alloc_large_block(one.part.size + 1)));
  if (!one.part.packed) fatal_no_memory("TotalBuf");
  std::size_t place = 0;
  for (int r = 0; r < ranks_; ++r) {
    const auto size = static_cast<std::size_t>(bytes_of(r, class_id));
    unsigned char* into = one.part.packed.get() + place;
    if (r == rank_) {
      std::size_t own = 0;
      const unsigned char* from = own_part(class_id, own);
      std::memcpy(into, from, own);
    } else {
      for (std::size_t at = 0; at < size; at += kChunk) {
        MPI_Request request;
        MPI_Irecv(into + at, chunk_at(at, size), MPI_BYTE, r, 0, comm_, &request);
        one.requests.push_back(request);
      }
    }
    place += size;
  }
  fetching_.push_back(std::move(one));
}

bool class_records::take_fetched(class_part& part) {
  for (auto one = fetching_.begin(); one != fetching_.end(); ++one) {
    // With no receive posted, because this rank held all the bytes or there were none, the class
    // counts as arrived at once.
    int done = 1;
    if (!one->requests.empty()) {
      MPI_Testall(static_cast<int>(one->requests.size()), one->requests.data(), &done,
                  MPI_STATUSES_IGNORE);
    }
    if (done == 0) continue;
    part = std::move(one->part);
    fetching_.erase(one);
    return true;
  }
  return false;
}

class_part class_records::gather_everywhere(int class_id) {
  class_part whole;
  whole.class_id = class_id;
  for (int r = 0; r < ranks_; ++r) whole.size += bytes_of(r, class_id);
  whole.packed.reset(static_cast<unsigned char*>(alloc_large_block(whole.size + 1)));
  int room = whole.packed ? 1 : 0;
  // The minimum is 0 as soon as one rank has no room, so all ranks stop here together and none
  // waits in a broadcast that another never joins.
  MPI_Allreduce(MPI_IN_PLACE, &room, 1, MPI_INT, MPI_MIN, comm_);
  if (room == 0) fatal_no_memory("TotalBuf");
  std::size_t place = 0;
  for (int r = 0; r < ranks_; ++r) {
    const auto size = static_cast<std::size_t>(bytes_of(r, class_id));
    unsigned char* into = whole.packed.get() + place;
    if (r == rank_) {
      std::size_t own = 0;
      const unsigned char* from = own_part(class_id, own);
      std::memcpy(into, from, own);
    }
    for (std::size_t at = 0; at < size; at += kChunk) {
      MPI_Bcast(into + at, chunk_at(at, size), MPI_BYTE, r, comm_);
    }
    place += size;
  }
  return whole;
}

void class_records::close() {
  if (!sends_.empty()) {
    MPI_Waitall(static_cast<int>(sends_.size()), sends_.data(), MPI_STATUSES_IGNORE);
  }
  sends_.clear();
  // The communicator is still null if share never ran, and freeing it makes it null again, so a
  // second close does nothing.
  if (comm_ != MPI_COMM_NULL) MPI_Comm_free(&comm_);
}
