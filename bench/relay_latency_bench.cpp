// The time of one message between two ranks of this machine, one way (half
// a round trip), for the messages of trelm-mpi: a class number or an
// outcome's status (one int), the running totals that the relay of a split
// or taken-over class hands on at every block, and the parameters sent to a
// helper with every pass, for N and M given (default 8 and 256).
//
// Usage: mpirun -n 2 relay_latency_bench [N M [ROUNDS]]
#include <mpi.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "pass_engine.h"
#include "transport_defaults.h"

namespace {

// Microseconds one way: the median of `rounds` rounds of `trips` round
// trips of `size` doubles between ranks 0 and 1; also the lowest and the
// highest round.
void time_message(const char* what, std::size_t size, int rounds, int trips) {
  int rank = 0;
  MPI_Comm_rank(MPI_COMM_WORLD, &rank);
  std::vector<double> buffer(std::max<std::size_t>(size, 1), 0.5);
  const int count = static_cast<int>(size);
  std::vector<double> times;
  for (int round = 0; round <= rounds; ++round) {
    MPI_Barrier(MPI_COMM_WORLD);
    const double start = MPI_Wtime();
    for (int t = 0; t < trips; ++t) {
      if (rank == 0) {
        MPI_Send(buffer.data(), count, MPI_DOUBLE, 1, 0, MPI_COMM_WORLD);
        MPI_Recv(buffer.data(), count, MPI_DOUBLE, 1, 0, MPI_COMM_WORLD, MPI_STATUS_IGNORE);
      } else if (rank == 1) {
        MPI_Recv(buffer.data(), count, MPI_DOUBLE, 0, 0, MPI_COMM_WORLD, MPI_STATUS_IGNORE);
        MPI_Send(buffer.data(), count, MPI_DOUBLE, 0, 0, MPI_COMM_WORLD);
      }
    }
    // The first round warms the transport up and is not counted.
    if (round > 0) times.push_back((MPI_Wtime() - start) / trips / 2 * 1e6);
  }
  std::sort(times.begin(), times.end());
  if (rank == 0) {
    std::printf("  %-44s %8zu bytes: %7.2f us (%.2f-%.2f)\n", what, size * sizeof(double),
                times[times.size() / 2], times.front(), times.back());
  }
}

}  // namespace

int main(int argc, char** argv) {
  // The transports and thread level of trelm-mpi.
  set_transport_defaults();
  int provided = 0;
  MPI_Init_thread(&argc, &argv, MPI_THREAD_MULTIPLE, &provided);
  int ranks = 1, rank = 0;
  MPI_Comm_size(MPI_COMM_WORLD, &ranks);
  MPI_Comm_rank(MPI_COMM_WORLD, &rank);
  const int N = argc > 2 ? std::atoi(argv[1]) : 8;
  const int M = argc > 2 ? std::atoi(argv[2]) : 256;
  const int rounds = argc > 3 ? std::atoi(argv[3]) : 7;
  if (ranks < 2 || N < 1 || M < 1 || rounds < 1) {
    if (rank == 0) std::fprintf(stderr, "usage: mpirun -n 2 relay_latency_bench [N M [ROUNDS]]\n");
    MPI_Finalize();
    return 1;
  }
  if (rank == 0) {
    std::printf("one message between two ranks, one way, median of %d rounds (N = %d, M = %d)\n",
                rounds, N, M);
  }
  const std::size_t parameters =
      static_cast<std::size_t>(N) * (2 + 2 * static_cast<std::size_t>(M));
  time_message("a class number or a status", 1, rounds, 2000);
  time_message("running totals of a pass", pass_engine::running_total_count(N, M), rounds, 1000);
  time_message("parameters to a helper, with the parts", parameters + 3 + 2 * ranks, rounds, 1000);
  MPI_Finalize();
  return 0;
}
