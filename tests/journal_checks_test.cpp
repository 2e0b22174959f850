// --resume takes a journal only for what it is: anything but a regular file
// at its name is refused at once (a FIFO would wait for a writer, a device
// would never end); an entry whose checksum fits but that does not hold a
// model record of the run's sizes for its own class, one the run trains,
// is dropped with every entry after it, with a warning naming its class,
// by trelm and trelm-mpi alike, whose bytes agree. A finished run removes
// only the journal it kept.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "journal_text.h"
#include "mpi_runner.h"
#include "process_runner.h"
#include "sequence_sampler.h"
#include "training_corpora.h"

namespace {

namespace fs = std::filesystem;

// A record with its header's Model_ID replaced by `class_id`.
std::string with_model_id(const std::string& record, int class_id) {
  const std::size_t states = record.find(" States:");
  return "Model_ID: " + std::to_string(class_id) + record.substr(states);
}

// A record of one state fewer than `record`, its header saying so: a
// record of other sizes than the run's.
std::string one_state_fewer(const std::string& record) {
  const std::size_t states_at = record.find("States: ") + 8;
  const int states = std::stoi(record.substr(states_at));
  std::string fewer = record.substr(0, states_at) + std::to_string(states - 1) +
                      record.substr(record.find(' ', states_at));
  // Every state ends in its forward line's end and an empty line.
  const std::size_t end = fewer.rfind("\n\n", fewer.size() - 3) + 2;
  return fewer.substr(0, end);
}

struct journal_checks : ::testing::Test {
  void SetUp() override {
    prepare(format_sequence_file(sample_corpus(corpora::small_corpus(4, 12, 8, 41))), {});
  }

  // The training file `text`, the run's options with `extra`, and the
  // uninterrupted run's output.
  void prepare(const std::string& text, const std::vector<std::string>& extra) {
    sequence = dir.file("train.seq");
    write_file(sequence, text);
    models = dir.file("models.txt");
    journal = models + ".journal";
    options = {"-s", "3", "-n", "8"};
    options.insert(options.end(), extra.begin(), extra.end());
    args = options;
    args.insert(args.end(), {"--resume", sequence, models});
    std::vector<std::string> plain = options;
    plain.insert(plain.end(), {sequence, dir.file("reference.txt")});
    reference = run_trelm_process(plain);
    expected = read_file(dir.file("reference.txt"));
  }

  // Takes up `text` as the journal with trelm and with trelm-mpi, and
  // checks that each drops the entry of `warned` and what follows, after
  // `taken` entries, to the uninterrupted bytes.
  void expect_dropped(const std::string& text, int warned, std::size_t taken) {
    write_file(journal, text);
    const run_result resumed = run_trelm_process(args);
    ASSERT_EQ(resumed.status, 0) << resumed.err;
    EXPECT_EQ(read_file(models), expected);
    EXPECT_EQ(resumed.out, reference.out);
    EXPECT_EQ(resumed.err, resumed_err(warned, taken));
    EXPECT_FALSE(fs::exists(journal));

    write_file(journal, text);
    fs::remove(models);
    if (const std::optional<run_result> ranks = run_mpi(args)) {
      EXPECT_EQ(ranks->status, 0) << ranks->err;
      EXPECT_EQ(read_file(models), expected);
      EXPECT_EQ(ranks->out, resumed.out);
      EXPECT_EQ(ranks->err, resumed.err);
      EXPECT_FALSE(fs::exists(journal));
    }
  }

  // The journal of this run with every class in it: the run stopped with
  // its model file in place, before the journal goes, and killed there.
  std::string whole_journal() {
    background_run run(TRELM_BINARY, args,
                       {{"TRELM_THREADS", "1"}, {"TRELM_TEST_STOP_AT", "journal-remove"}});
    EXPECT_TRUE(wait_until_stopped(run, 60));
    kill(run.pid(), SIGKILL);
    run_result ended;
    run.wait_for_end(30, ended);
    return read_file(journal);
  }

  // The error stream of a run that takes up `taken` classes after warning
  // about the entry of `warned`: the reference's, with those two lines
  // after the totals.
  std::string resumed_err(int warned, std::size_t taken) const {
    const std::string totals_end = "loaded!\n";
    const std::size_t at = reference.err.find(totals_end) + totals_end.size();
    std::string lines = "Warning: journal " + journal + ": the entry of class " +
                        std::to_string(warned) +
                        " is not a model record of this run; it and the entries after it are "
                        "dropped\n";
    if (taken > 0) {
      lines += "Resuming from journal " + journal + ": " + std::to_string(taken) +
               (taken == 1 ? " class" : " classes") + " trained before\n";
    }
    return reference.err.substr(0, at) + lines + reference.err.substr(at);
  }

  // trelm-mpi on two ranks with `arguments`, or nothing when it is not
  // built.
  std::optional<run_result> run_mpi(const std::vector<std::string>& arguments) const {
    if (!mpi_unavailable().empty()) return std::nullopt;
    return run_trelm_mpi_process(2, "1", arguments);
  }

  temp_dir dir;
  std::string sequence, models, journal;
  std::vector<std::string> options, args;
  run_result reference;
  std::string expected;
};

// Entries whose checksums fit but whose records do not belong to the run,
// made from the entries of the whole journal (classes 1 to 4).
struct forged_journal {
  const char* what;
  std::function<std::vector<journal_piece>(const std::vector<journal_piece>&)> entries;
  int warned;         // the class the warning names
  std::size_t taken;  // the entries taken up before it
};

const forged_journal kForged[] = {
    {"no model record",
     [](const std::vector<journal_piece>& e) {
       return std::vector<journal_piece>{e[0], {2, "", "", "this is no model record\n"}, e[2]};
     },
     2, 1},
    {"class 1's record in class 3's entry",
     [](const std::vector<journal_piece>& e) {
       return std::vector<journal_piece>{e[0], e[1], {3, e[2].out, e[2].err, e[0].record}};
     },
     3, 2},
    {"a record of one state fewer",
     [](const std::vector<journal_piece>& e) {
       return std::vector<journal_piece>{{1, "", "", one_state_fewer(e[0].record)}, e[1]};
     },
     1, 0},
    {"a value not as the writer writes it",
     [](const std::vector<journal_piece>& e) {
       std::string record = e[1].record;
       const std::size_t value = record.find('\n') + 1;
       record.replace(value, record.find(' ', value) - value, "0.5");
       return std::vector<journal_piece>{e[0], {2, "", "", record}, e[2], e[3]};
     },
     2, 1},
    {"class 0, which no run trains",
     [](const std::vector<journal_piece>& e) {
       return std::vector<journal_piece>{e[0], {0, "", "", with_model_id(e[1].record, 0)}, e[1]};
     },
     0, 1},
    {"class -7",
     [](const std::vector<journal_piece>& e) {
       return std::vector<journal_piece>{{-7, "", "", with_model_id(e[0].record, -7)}, e[0]};
     },
     -7, 0},
    {"class 99, above the largest label",
     [](const std::vector<journal_piece>& e) {
       return std::vector<journal_piece>{e[0], e[1], {99, "", "", with_model_id(e[2].record, 99)}};
     },
     99, 2},
    {"class 2 twice",
     [](const std::vector<journal_piece>& e) {
       return std::vector<journal_piece>{e[0], e[1], e[1], e[2]};
     },
     2, 2},
};

// Each forged journal: trelm drops the entry and what follows, trains those
// classes again and writes the uninterrupted bytes; trelm-mpi gives the
// same model file and streams.
TEST_F(journal_checks, AnEntryThatIsNotARecordOfTheRunIsDroppedWithTheEntriesAfterIt) {
  ASSERT_EQ(reference.status, 0) << reference.err;
  const std::string whole = whole_journal();
  const std::vector<journal_piece> entries = journal_pieces(whole);
  ASSERT_EQ(journal_classes(whole), (std::vector<int>{1, 2, 3, 4}));
  for (const forged_journal& forged : kForged) {
    SCOPED_TRACE(forged.what);
    std::string text = journal_header(whole);
    for (const journal_piece& piece : forged.entries(entries)) text += journal_entry_text(piece);
    expect_dropped(text, forged.warned, forged.taken);
  }
}

// With --trained-only a label without a string longer than N is not one
// the run trains, though it lies between trained labels.
TEST_F(journal_checks, UnderTrainedOnlyALabelWithoutAStringToTrainIsForeign) {
  std::string text;
  for (const sampled_string& s : sample_corpus(corpora::small_corpus(3, 12, 8, 43))) {
    if (s.class_id != 2) append_sequence_line(s, text);
  }
  text += "2 2 0 1\n";  // too short to train on
  prepare(text, {"--trained-only"});
  ASSERT_EQ(reference.status, 0) << reference.err;
  const std::string whole = whole_journal();
  const std::vector<journal_piece> entries = journal_pieces(whole);
  ASSERT_EQ(journal_classes(whole), (std::vector<int>{1, 3}));
  expect_dropped(journal_header(whole) + journal_entry_text(entries[0]) +
                     journal_entry_text({2, "", "", with_model_id(entries[0].record, 2)}) +
                     journal_entry_text(entries[1]),
                 2, 1);
}

// What stands at the journal's name instead of a regular file, made in the
// test's directory.
struct not_a_file {
  const char* what;
  std::function<void(const std::string& path)> make;
  bool (*still_there)(const fs::file_status&);
};

const not_a_file kNotFiles[] = {
    {"a FIFO", [](const std::string& path) { ASSERT_EQ(mkfifo(path.c_str(), 0600), 0); },
     [](const fs::file_status& s) { return fs::is_fifo(s); }},
    {"a link to /dev/zero", [](const std::string& path) { fs::create_symlink("/dev/zero", path); },
     [](const fs::file_status& s) { return fs::is_character_file(s); }},
    {"a directory", [](const std::string& path) { fs::create_directory(path); },
     [](const fs::file_status& s) { return fs::is_directory(s); }},
};

// `program` with `command`, given 60 seconds; a run still going then is
// killed and reported as status -1.
run_result run_within_a_minute(const std::string& program, const std::vector<std::string>& command,
                               const std::vector<std::pair<std::string, std::string>>& env) {
  background_run run(program, command, env);
  run_result ended;
  if (!run.wait_for_end(60, ended)) ended.status = -1;
  return ended;
}

// Refused at once with status 1, by trelm and by trelm-mpi (whose other
// ranks must not wait for ever either), the model file and the thing at
// the journal's name left as they were.
TEST_F(journal_checks, AnythingButARegularFileAtTheJournalsNameIsRefusedAtOnce) {
  const std::string previous = "the previous model file\n";
  const std::string refusal =
      "journal " + journal + " is not a journal of trelm; remove it to start the run afresh\n";
  for (const not_a_file& thing : kNotFiles) {
    SCOPED_TRACE(thing.what);
    thing.make(journal);
    write_file(models, previous);
    const run_result refused = run_within_a_minute(TRELM_BINARY, args, {});
    EXPECT_EQ(refused.status, 1) << refused.err;
    EXPECT_EQ(refused.err, reference.err.substr(0, reference.err.find("loaded!\n") + 8) + refusal);
    EXPECT_EQ(read_file(models), previous);
    EXPECT_TRUE(thing.still_there(fs::status(journal)));
    if (mpi_unavailable().empty()) {
      std::vector<std::string> command = {"-q", "--oversubscribe", "--bind-to", "none", "-n",
                                          "3",  kMpiBinary};
      command.insert(command.end(), args.begin(), args.end());
      const run_result ranks = run_within_a_minute(kMpiLauncher, command, mpi_environment("1"));
      EXPECT_EQ(ranks.status, 1) << ranks.err;
      EXPECT_EQ(ranks.err, refused.err);
      EXPECT_EQ(read_file(models), previous);
      EXPECT_TRUE(thing.still_there(fs::status(journal)));
    }
    fs::remove_all(journal);
  }
}

// A run whose journal was replaced while it ran (another run on the same
// model file made its own) leaves that one in place when it finishes.
TEST_F(journal_checks, AFinishedRunRemovesOnlyTheJournalItKept) {
  ASSERT_EQ(reference.status, 0) << reference.err;
  background_run run(TRELM_BINARY, args, {{"TRELM_TEST_STOP_AT", "journal-remove"}});
  ASSERT_TRUE(wait_until_stopped(run, 60));
  const std::string other = "the journal of another run\n";
  fs::remove(journal);
  write_file(journal, other);
  kill(run.pid(), SIGCONT);
  run_result ended;
  ASSERT_TRUE(run.wait_for_end(60, ended));
  EXPECT_EQ(ended.status, 0) << ended.err;
  EXPECT_EQ(read_file(models), expected);
  EXPECT_EQ(read_file(journal), other);
}

}  // namespace
