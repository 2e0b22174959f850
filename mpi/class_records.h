// The training strings of a run spread over its ranks: each rank keeps the
// records of its part of the file, grouped by class, and every rank knows
// how many bytes of each class every rank holds. A class travels to the
// rank that trains it when rank 0 hands it out: every rank sends its part,
// and the trainer puts the parts together in rank order, which is file
// order. Only the main thread of a rank calls these.
#pragma once

#include <mpi.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "packed_records.h"
#include "parallel_reading.h"
#include "training_settings.h"

// One class's records, packed in file order.
struct class_part {
  int class_id = 0;
  packed_bytes packed;
  std::size_t size = 0;
};

class class_records {
 public:
  class_records() = default;
  class_records(const class_records&) = delete;
  class_records& operator=(const class_records&) = delete;
  ~class_records() = default;

  // On this rank: takes `reading`'s records, grouped by class (labels 1 to
  // its largest; the others are never trained); strings longer than
  // `states` are those that train, and of the others only the first of each
  // class is kept. A failed allocation is fatal ("TotalBuf").
  void group(rank_reading& reading, const training_settings& settings);
  // On every rank at once, after group: what each rank holds, on every
  // rank. Throws std::bad_alloc.
  void share();

  // By label from 0 to the largest: the expected work of the class over
  // the whole file, the symbols of its strings that train.
  const std::vector<std::int64_t>& work() const { return work_; }
  // The whole file's longest string.
  int longest() const { return longest_; }

  // On rank 0, when it hands `class_id` to rank `to`: tells every other
  // rank to send its part there, and sends its own.
  void route(int class_id, int to);
  // Sends this rank's part of `class_id` to rank `to`, without waiting.
  void send(int class_id, int to);
  // Starts putting `class_id` together on this rank.
  void fetch(int class_id);
  // A class fetched whose parts have all arrived, or false. Never waits.
  bool take_fetched(class_part& part);
  // On every rank at once: `class_id` whole on every rank. A failed
  // allocation is fatal ("TotalBuf").
  class_part gather_everywhere(int class_id);
  // On every rank at once, at the end: waits for this rank's sends.
  void close();

 private:
  struct held {
    std::int32_t label;
    std::int32_t unused;
    std::uint64_t bytes;
    std::int64_t work;
  };
  struct fetching {
    class_part part;
    std::vector<MPI_Request> requests;
  };
  std::uint64_t bytes_of(int rank, int class_id) const;
  const unsigned char* own_part(int class_id, std::size_t& size) const;

  MPI_Comm comm_ = MPI_COMM_NULL;
  int rank_ = 0;
  int ranks_ = 1;
  int longest_ = 0;
  packed_bytes own_;                     // this rank's records, by class
  std::vector<std::uint64_t> offsets_;   // by label: where its records start in own_
  std::vector<held> mine_;               // what this rank holds, by label
  std::vector<std::vector<held>> held_;  // by rank: what it holds, by label
  std::vector<std::int64_t> work_;       // by label, over every rank
  int max_class_ = 0;
  std::vector<fetching> fetching_;
  std::vector<MPI_Request> sends_;
};
