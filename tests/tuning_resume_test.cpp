// --resume with the options that tune training: a journal kept with a
// prior, a states file and models to start from is taken up only by the
// same run, which then writes the bytes of a run never interrupted.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "journal_text.h"
#include "mpi_runner.h"
#include "process_runner.h"
#include "sequence_sampler.h"
#include "training_corpora.h"

namespace {

namespace fs = std::filesystem;

// Three runs set the stage: one trains the starting models, one gives the uninterrupted reference,
// one is stopped midway. The refusals come before the real resume, because a resume that succeeds
// removes the journal they need.
TEST(TuningResume, AJournalIsTakenUpOnlyWithTheSameTuning) {
  temp_dir dir;
  const std::string sequence = dir.file("train.seq"), models = dir.file("models.txt");
  const std::string journal = models + ".journal";
  write_file(sequence, format_sequence_file(sample_corpus(corpora::small_corpus(6, 100, 32, 23))));
  const std::string states = dir.file("states.txt"), other_states = dir.file("other.txt");
  write_file(states, "2 4\n5 7\n");
  // The extra pair stands last here, yet the message expected below lists it between the others,
  // as 2:4,3:6,5:7: by label, not in file order.
  write_file(other_states, "2 4\n5 7\n3 6\n");
  const std::string start = dir.file("start.txt");
  ASSERT_EQ(run_trelm_process(
                {"-s", "6", "-n", "32", "-e", "0.5", "--states-file", states, sequence, start})
                .status,
            0);
  const std::vector<std::string> tuning = {
      "-s",   "6",           "-n", "32", "-e", "0.0003", "--pseudo-count", "0.5", "--states-file",
      states, "--init-from", start};
  std::vector<std::string> args = tuning;
  args.insert(args.end(), {"--resume", sequence, models});
  // Shares every tuning option with args and differs only in --resume and the output path, so the
  // final comparison of bytes isolates the effect of the interruption.
  std::vector<std::string> plain = tuning;
  plain.insert(plain.end(), {sequence, dir.file("reference.txt")});
  ASSERT_EQ(run_trelm_process(plain).status, 0);
  // Killed once two classes are in the journal.
  {
    background_run run(TRELM_BINARY, args, {{"TRELM_THREADS", "1"}});
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    run_result ended;
    // Polls with a wait of 0 so that the journal is looked at between checks. If training ends
    // before two classes are seen, the loop stops too, and a journal already removed fails the
    // assertion below.
    while (std::chrono::steady_clock::now() < deadline && !run.wait_for_end(0, ended)) {
      if (fs::exists(journal) && journal_classes(read_file(journal)).size() >= 2) break;
      std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
  }
  ASSERT_TRUE(fs::exists(journal));
  // Each refused run must leave these bytes untouched, since the next case and the final resume
  // start from the same journal.
  const std::string kept = read_file(journal);
  struct change {
    std::vector<std::string> replaced;  // option, value
    std::string says;
  };
  for (const change& c : std::vector<change>{
           {{"--pseudo-count", "1"}, "pseudo-count (--pseudo-count): 0.5 there, 1 here"},
           {{"--pseudo-count", "0"}, "pseudo-count (--pseudo-count): 0.5 there, none here"},
           {{"--states-file", other_states},
            "states by label (--states-file): 2:4,5:7 there, "
            "2:4,3:6,5:7 here"},
       }) {
    SCOPED_TRACE(c.says);
    std::vector<std::string> changed = args;
    // Stopping one short keeps a + 1 in range. For --pseudo-count, found at index 6, the 0.5 at
    // index 7 becomes 1.
    for (std::size_t a = 0; a + 1 < changed.size(); ++a) {
      if (changed[a] == c.replaced[0]) changed[a + 1] = c.replaced[1];
    }
    const run_result refused = run_trelm_process(changed);
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.err.find(c.says), std::string::npos) << refused.err;
    EXPECT_EQ(read_file(journal), kept);
  }
  const run_result resumed = run_trelm_process(args);
  ASSERT_EQ(resumed.status, 0) << resumed.err;
  // Equal models alone would not show a resume, as training afresh would give them too; this
  // message does.
  EXPECT_NE(resumed.err.find("classes trained before"), std::string::npos) << resumed.err;
  EXPECT_EQ(read_file(models), read_file(dir.file("reference.txt")));
  EXPECT_FALSE(fs::exists(journal));
}

}  // namespace
