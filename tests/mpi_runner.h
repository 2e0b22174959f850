// Running trelm-mpi under the MPI launcher for the end-to-end tests.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "process_runner.h"

#if defined(TRELM_MPI_BINARY)
inline constexpr bool kHaveMpi = true;
inline const char* const kMpiBinary = TRELM_MPI_BINARY;
inline const char* const kMpiLauncher = TRELM_MPIEXEC;
#else
inline constexpr bool kHaveMpi = false;
inline const char* const kMpiBinary = "";
inline const char* const kMpiLauncher = "";
#endif

// The reason the MPI tests cannot run here, or empty: trelm-mpi not built,
// or a memory checker wrapping the programs (it would check the launcher).
inline std::string mpi_unavailable() {
  if (!kHaveMpi) return "trelm-mpi is not built (no MPI found)";
  if (!test_wrapper().empty()) return "the MPI launcher is not run under a test wrapper";
  return "";
}

// The environment of a launch: root may start jobs (CI runs as root), the
// launcher's leak reports of a sanitizer build stay out of the streams.
inline std::vector<std::pair<std::string, std::string>> mpi_environment(
    const std::string& threads) {
  return {{"TRELM_THREADS", threads},
          {"OMPI_ALLOW_RUN_AS_ROOT", "1"},
          {"OMPI_ALLOW_RUN_AS_ROOT_CONFIRM", "1"},
          {"ASAN_OPTIONS", "detect_leaks=0"}};
}

// `mpirun -q --oversubscribe -n ranks [launch_options] trelm-mpi args` with
// `threads` training threads on every rank. -q keeps the launcher's own
// notices of a non-zero exit out of the error stream.
inline run_result run_trelm_mpi_process(int ranks, const std::string& threads,
                                        const std::vector<std::string>& args,
                                        const std::vector<std::string>& launch_options = {}) {
  std::vector<std::string> command = {"-q", "--oversubscribe",    "--bind-to", "none",
                                      "-n", std::to_string(ranks)};
  command.insert(command.end(), launch_options.begin(), launch_options.end());
  command.push_back(kMpiBinary);
  command.insert(command.end(), args.begin(), args.end());
  return run_program(kMpiLauncher, command, "", mpi_environment(threads));
}
