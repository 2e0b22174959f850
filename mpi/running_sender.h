// The running totals of a relayed pass sent on without waiting for the
// part that adds the next block to take them: a copy goes out while this
// part counts its next block.
#pragma once

#include <mpi.h>

#include <cstddef>
#include <vector>

class running_sender {
 public:
  // Room for `capacity` doubles; a failed allocation is fatal ("running
  // totals"), before any pass starts.
  explicit running_sender(std::size_t capacity);
  running_sender(const running_sender&) = delete;
  running_sender& operator=(const running_sender&) = delete;
  ~running_sender() { finish(); }

  // Sends `size` doubles (at most the capacity) of `totals` to rank `to`,
  // once the send before has been taken.
  void send(const double* totals, std::size_t size, int to, int tag, MPI_Comm comm);
  // Waits until the last send has been taken.
  void finish();

 private:
  std::vector<double> copy_;
  MPI_Request request_ = MPI_REQUEST_NULL;
};

// The doubles of a message of `size`; a size beyond a message's is fatal
// ("running totals").
int message_count(std::size_t size);
