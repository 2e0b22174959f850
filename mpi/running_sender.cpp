/*
 * Sends doubles from a private copy with MPI_Isend, so that the caller may change its totals at
 * once, with at most one send under way.
 */
#include "running_sender.h"

#include <algorithm>
#include <climits>
#include <new>

#include "fatal.h"

running_sender::running_sender(std::size_t capacity) {
  try {
    copy_.resize(capacity);
  } catch (const std::bad_alloc&) {
    fatal_no_memory("running totals");
  }
}

void running_sender::send(const double* totals, std::size_t size, int to, int tag, MPI_Comm comm) {
  if (size > copy_.size()) fatal_no_memory("running totals");
  // The send before may still be reading the copy, which must not be overwritten until then.
  finish();
  std::copy(totals, totals + size, copy_.begin());
  MPI_Isend(copy_.data(), message_count(size), MPI_DOUBLE, to, tag, comm, &request_);
}

void running_sender::finish() {
  // MPI_Wait resets the request to null, so a repeated call does nothing.
  if (request_ != MPI_REQUEST_NULL) MPI_Wait(&request_, MPI_STATUS_IGNORE);
}

int message_count(std::size_t size) {
  if (size > static_cast<std::size_t>(INT_MAX)) fatal_no_memory("running totals");
  return static_cast<int>(size);
}
