#include "mpi_driver.h"

#include <fcntl.h>
#include <mpi.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <new>
#include <vector>

#include "class_checks.h"
#include "class_distribution.h"
#include "class_journal.h"
#include "class_trainer.h"
#include "cmdline.h"
#include "fatal.h"
#include "load_str.h"
#include "model_output.h"
#include "parallel_reading.h"
#include "program_output.h"
#include "rank_messages.h"
#include "run_fingerprint.h"
#include "settings.h"
#include "string_split.h"
#include "thread_setting.h"
#include "work_order.h"

namespace {

// Runs one stage of the start of a run; the exit status its failure would
// have ended the program with, or 0. A stage that ended the program with
// status 0 (the answer to --help or --version) sets `answered`.
template <class Stage>
int stage_status(Stage stage, bool* answered = nullptr) {
  scoped_fatal_stop stop;
  try {
    stage();
  } catch (const fatal_stop& failure) {
    failure.report(std::cerr);
    if (failure.status == 0 && answered != nullptr) *answered = true;
    return failure.status;
  } catch (const std::bad_alloc&) {
    std::fputs("No enough memory for the run\n", stderr);
    return 1;
  }
  return 0;
}

// What a rank other than 0 would write goes nowhere: rank 0 writes
// everything once.
void silence_streams() {
  const int null = open("/dev/null", O_WRONLY);
  if (null < 0) return;
  dup2(null, 1);
  dup2(null, 2);
  close(null);
}

// Ends this rank's part of the run. On rank 0 a failure settles the model
// file as trelm does (the records written before the failure replace it;
// without any it stays as it was) before any other rank is let go. Only
// rank 0 ends with the run's status: the launcher ends a job at the first
// rank that exits with another status than 0.
int finish(int rank, int status, bool model_output_open) {
  if (rank == 0 && status != 0 && model_output_open) abandon_model_output();
  std::fflush(nullptr);
  MPI_Finalize();
  return rank == 0 ? status : 0;
}

// With --resume, on rank 0: takes up the journal (or starts one) for the
// run's fingerprint. Every rank returns the classes completed in it.
std::vector<int> take_up_journal(int rank, int& status, class_journal& journal,
                                 const training_settings& settings, const text_digest& digest) {
  if (rank == 0) {
    status = stage_status([&] { journal.open(fingerprint_run(settings, digest)); });
  }
  status = agree_on_status(status);
  if (status != 0) return {};
  return share_classes(rank == 0 ? journal.completed_classes() : std::vector<int>());
}

// The outcomes of the classes completed in the journal, to be written in
// their turn.
void add_journaled(const class_journal& journal, const std::vector<int>& completed,
                   std::vector<class_outcome>& trained) {
  for (const int class_id : completed) {
    const journal_entry& entry = *journal.completed(class_id);
    trained.push_back({class_id, 0, entry.out, entry.err, entry.record});
  }
}

bool contains(const std::vector<int>& classes, int class_id) {
  return std::find(classes.begin(), classes.end(), class_id) != classes.end();
}

}  // namespace

int run_trelm_mpi(int argc, char** argv) {
  int provided = 0;
  MPI_Init_thread(&argc, &argv, MPI_THREAD_FUNNELED, &provided);
  int rank = 0;
  MPI_Comm_rank(MPI_COMM_WORLD, &rank);
  if (rank != 0) silence_streams();

  int threads = 1;
  training_settings settings;
  bool answered = false;
  int status = agree_on_status(stage_status(
      [&] {
        settings = cmdline(argc, argv, "trelm-mpi");
        threads = training_thread_count();
      },
      &answered));
  // Every rank reads the same command line.
  if (status != 0 || answered) return finish(rank, status, false);

  class_journal journal(ModelFileName);
  if (rank == 0 && !Resume) journal.mention_if_present();
  std::FILE* model_file = nullptr;
  if (rank == 0) {
    status = stage_status([&] { model_file = open_model_output(ModelFileName, SequenceFileName); });
  }
  status = agree_on_status(status);
  if (status != 0) return finish(rank, status, false);

  sequence* records = nullptr;
  int max_class = -1;
  int count = 0;
  allow_reader_thread(threads > 1);
  text_digest digest;
  status = agree_on_status(stage_status([&] {
    // Every rank takes its part of the checksum; rank 0's digest is used.
    if (!read_in_parallel(SequenceFileName, &records, &count, &max_class,
                          Resume ? &digest : nullptr)) {
      count =
          load_str(SequenceFileName, &records, &max_class, rank == 0 && Resume ? &digest : nullptr);
    }
    if (rank == 0) report_totals(count, max_class);
    check_classes(settings.single, max_class);
  }));
  if (status != 0) return finish(rank, status, true);
  std::vector<int> completed;
  if (Resume) completed = take_up_journal(rank, status, journal, settings, digest);
  if (status != 0) return finish(rank, status, true);

  try {
    std::vector<int> order = classes_by_expected_work(settings, records, count, max_class);
    std::erase_if(order, [&completed](int c) { return contains(completed, c); });
    int ranks = 1;
    MPI_Comm_size(MPI_COMM_WORLD, &ranks);
    // The classes too large for one rank first, each on every rank.
    const std::vector<int> split = classes_to_split(settings, records, count, order, ranks);
    std::vector<class_outcome> trained = train_split_classes(settings, split, records, count);
    std::erase_if(order, [&split](int c) { return contains(split, c); });
    class_journal* kept = rank == 0 && Resume ? &journal : nullptr;
    if (kept != nullptr) {
      for (const class_outcome& outcome : trained) journal_completed(*kept, outcome);
      add_journaled(journal, completed, trained);
    }
    class_trainer trainer(settings, records, count, threads);
    const std::vector<int> capacities = gather_capacities(trainer.capacity());
    if (rank == 0) {
      status = coordinate_classes(order, trained, trainer, capacities, model_file, kept);
    } else {
      serve_classes(trainer);
    }
  } catch (const std::bad_alloc&) {
    fatal_no_memory("ranks");
  }
  std::free(records);
  if (rank == 0) {
    if (status == 0) {
      status = stage_status([&] {
        finish_model_output();
        if (Resume) journal.remove();
        check_standard_output();
      });
    } else {
      abandon_model_output();
    }
    send_stop_to_all(status);
  }
  return finish(rank, status, false);
}
