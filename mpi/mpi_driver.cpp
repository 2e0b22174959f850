#include "mpi_driver.h"

#include <fcntl.h>
#include <mpi.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <new>
#include <vector>

#include "class_checks.h"
#include "class_distribution.h"
#include "class_journal.h"
#include "class_records.h"
#include "class_trainer.h"
#include "cmdline.h"
#include "fatal.h"
#include "kernel_set.h"
#include "load_str.h"
#include "model_output.h"
#include "packed_records.h"
#include "parallel_reading.h"
#include "program_output.h"
#include "rank_messages.h"
#include "run_fingerprint.h"
#include "settings.h"
#include "string_split.h"
#include "thread_setting.h"
#include "tuning_files.h"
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
// run's fingerprint and its classes, from `work` by label up to
// `max_class`. Every rank returns the classes completed in it.
std::vector<int> take_up_journal(int rank, int& status, class_journal& journal,
                                 const training_settings& settings,
                                 const std::vector<std::int64_t>& work, int max_class,
                                 const text_digest& digest) {
  if (rank == 0) {
    status = stage_status([&] {
      journal.open(fingerprint_run(settings, digest),
                   {settings.states, settings.symbols, classes_with_work(settings, work, max_class),
                    settings.class_states});
    });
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

// Reads the training file into this rank's part of it: in parallel when it
// can be, otherwise by rank 0 alone and dealt out. Returns the exit status
// every rank agrees on. `digest` is rank 0's with --resume.
int read_training_file(int rank, rank_reading& reading, text_digest& digest) {
  bool parallel = false;
  sequence* whole = nullptr;
  int count = 0;
  int max_class = -1;
  int status = agree_on_status(stage_status([&] {
    // Every rank takes its part of the checksum; rank 0's digest is used.
    parallel = read_in_parallel(SequenceFileName, reading, Resume ? &digest : nullptr);
    if (!parallel && rank == 0) {
      count = load_str(SequenceFileName, &whole, &max_class, Resume ? &digest : nullptr);
    }
  }));
  if (status != 0 || parallel) return status;
  return agree_on_status(stage_status([&] { deal_out(whole, count, max_class, reading); }));
}

// Trains the classes of `split` one after another on every rank, each
// gathered whole on every rank first; their outcomes go to `trained`.
// Returns the exit status every rank agrees on when one could not be
// gathered.
int train_split(const training_settings& settings, const std::vector<int>& split,
                class_records& records, std::vector<class_outcome>& trained) {
  for (const int class_id : split) {
    sequence* strings = nullptr;
    int count = 0;
    const int status = agree_on_status(stage_status([&] {
      const class_part whole = records.gather_everywhere(class_id);
      strings = unpack_records(whole.packed.get(), whole.size, records.longest(), count);
    }));
    if (status != 0) return status;
    std::vector<class_outcome> one = train_split_classes(settings, {class_id}, strings, count);
    std::free(strings);
    trained.push_back(std::move(one.front()));
  }
  return 0;
}

bool contains(const std::vector<int>& classes, int class_id) {
  return std::find(classes.begin(), classes.end(), class_id) != classes.end();
}

}  // namespace

int run_trelm_mpi(int argc, char** argv) {
  int provided = 0;
  // Threads that train a class taken over in part by other ranks relay
  // its totals themselves.
  MPI_Init_thread(&argc, &argv, MPI_THREAD_MULTIPLE, &provided);
  int rank = 0;
  MPI_Comm_rank(MPI_COMM_WORLD, &rank);
  if (rank != 0) silence_streams();

  int threads = 1;
  training_settings settings;
  bool answered = false;
  int status = agree_on_status(stage_status(
      [&] {
        settings = cmdline(argc, argv, "trelm-mpi");
        // Every rank reads the files that tune the run itself.
        read_tuning_files(settings);
        threads = training_thread_count();
        read_kernel_setting();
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

  allow_reader_thread(threads > 1);
  text_digest digest;
  rank_reading reading;
  status = read_training_file(rank, reading, digest);
  if (status != 0) return finish(rank, status, true);
  status = agree_on_status(stage_status([&] {
    if (rank == 0) report_totals(reading.count, reading.max_class);
    check_classes(settings.single, reading.max_class);
  }));
  if (status != 0) return finish(rank, status, true);
  class_records records;
  status = agree_on_status(stage_status([&] { records.group(reading, settings); }));
  if (status != 0) return finish(rank, status, true);

  try {
    records.share();
    std::vector<int> completed;
    if (Resume) {
      completed = take_up_journal(rank, status, journal, settings, records.work(),
                                  reading.max_class, digest);
      if (status != 0) return finish(rank, status, true);
    }
    std::vector<int> order = classes_by_expected_work(settings, records.work(), reading.max_class);
    std::erase_if(order, [&completed](int c) { return contains(completed, c); });
    int ranks = 1;
    MPI_Comm_size(MPI_COMM_WORLD, &ranks);
    // The classes too large for one rank first, each on every rank.
    const std::vector<int> split = classes_to_split(records.work(), order, ranks);
    std::vector<class_outcome> trained;
    status = train_split(settings, split, records, trained);
    if (status != 0) return finish(rank, status, true);
    std::erase_if(order, [&split](int c) { return contains(split, c); });
    class_journal* kept = rank == 0 && Resume ? &journal : nullptr;
    if (kept != nullptr) {
      for (const class_outcome& outcome : trained) journal_completed(*kept, outcome);
      add_journaled(journal, completed, trained);
    }
    class_trainer trainer(settings, records, threads);
    const std::vector<int> capacities = gather_capacities(trainer.capacity());
    if (rank == 0) {
      status = coordinate_classes(order, trained, trainer, capacities, model_file, kept);
    } else {
      serve_classes(trainer);
    }
    records.close();
  } catch (const std::bad_alloc&) {
    fatal_no_memory("ranks");
  }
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
