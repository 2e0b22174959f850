// Training from a model file (--init-from): each class starts from its
// record, a class without one as --init says; the file must suit the run;
// no pass rewrites its records unchanged; the first pass is the literal
// pass on the record read back.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "hmm.h"
#include "load_str.h"
#include "mpi_runner.h"
#include "process_runner.h"
#include "sequence_sampler.h"
#include "training_corpora.h"

namespace {

// Trains a small model file with trelm, hands it back through --init-from, and compares the bytes
// or the error stream of the second run with what is expected. Each test owns a trained_file,
// which train_models fills; with_files then completes the command line of the runs that follow.
// The expected bytes come from the trained file itself, from a run without --init-from, from the
// hmm class driven by hand, or from trelm as the reference for trelm-mpi. The runs must use the -s
// and -n of the training call, except where a refusal is the point.
struct trained_file {
  temp_dir dir;
  // Built from dir, so dir must stay declared above both paths: members are initialised in
  // declaration order.
  std::string sequence = dir.file("train.seq");
  std::string models = dir.file("models.txt");
};

// A file of `classes` classes and the models trelm trains on it with
// `options`.
void train_models(trained_file& f, int classes, const std::vector<std::string>& options) {
  write_file(f.sequence,
             format_sequence_file(sample_corpus(corpora::small_corpus(classes, 12, 32, 21))));
  std::vector<std::string> args = options;
  args.push_back(f.sequence);
  args.push_back(f.models);
  const run_result run = run_trelm_process(args);
  // ASSERT_EQ can only stand in a function returning void, so the results come back through f.
  ASSERT_EQ(run.status, 0) << run.err;
}

// Takes the options by value, so a caller can use one list for several runs. The order matters: a
// is the sequence file, b the model file to write.
std::vector<std::string> with_files(std::vector<std::string> options, const std::string& a,
                                    const std::string& b) {
  options.push_back(a);
  options.push_back(b);
  return options;
}

TEST(InitFrom, NoPassRewritesTheRecordsByteForByte) {
  trained_file f;
  train_models(f, 3, {"-s", "4", "-n", "32", "-e", "0.1"});
  const std::string out = f.dir.file("again.txt");
  const run_result run = run_trelm_process(with_files(
      {"-s", "4", "-n", "32", "--max-passes", "0", "--init-from", f.models}, f.sequence, out));
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(read_file(out), read_file(f.models));
  // The model file itself may be the one rewritten.
  const std::string before = read_file(f.models);
  // Here input and output are one path, so the records must be read before the file is opened for
  // writing. The bytes are saved beforehand because the run replaces them.
  const run_result in_place = run_trelm_process(with_files(
      {"-s", "4", "-n", "32", "--max-passes", "0", "--init-from", f.models}, f.sequence, f.models));
  ASSERT_EQ(in_place.status, 0) << in_place.err;
  EXPECT_EQ(read_file(f.models), before);
}

// The first pass from a record is the literal pass of the model read back
// from the file with the model's own reader.
TEST(InitFrom, TheFirstPassStartsFromTheRecordAsRead) {
  trained_file f;
  train_models(f, 2, {"-s", "3", "-n", "32", "-e", "0.5"});
  const std::string out = f.dir.file("one_more.txt");
  const run_result run = run_trelm_process(with_files(
      {"-s", "3", "-n", "32", "--max-passes", "1", "--init-from", f.models}, f.sequence, out));
  ASSERT_EQ(run.status, 0) << run.err;
  sequence* records = nullptr;
  int max_class = 0;
  const int count = load_str(f.sequence.c_str(), &records, &max_class);
  std::FILE* in = std::fopen(f.models.c_str(), "rt");
  std::FILE* expected = std::tmpfile();
  ASSERT_NE(in, nullptr);
  // All models read from the same stream, each going on where the one before stopped, so the
  // classes must be taken in the order of their records.
  for (int c = 1; c <= max_class; ++c) {
    hmm model(in, c);
    model.load_string_matrix(records, count);
    model.alloc_training_matrices();
    // One round of counting followed by one reestimate makes the single pass that --max-passes 1
    // asks for; the counts must be there before reestimate uses them.
    model.set_cumulative_ab_counts();
    model.reestimate();
    model.dump_model(expected);
  }
  std::fclose(in);
  // The stream was just written; C requires a repositioning call before it is read, and the
  // comparison needs it from the start.
  std::rewind(expected);
  std::string text;
  // c is an int so that EOF stays distinct from a byte of value 255.
  for (int c; (c = std::fgetc(expected)) != EOF;) text += static_cast<char>(c);
  std::fclose(expected);
  std::free(records);
  EXPECT_EQ(read_file(out), text);
}

// A class without a record starts as --init says, with a warning: its
// record is that of a run without --init-from.
TEST(InitFrom, AClassWithoutARecordStartsAsInitSaysWithAWarning) {
  trained_file f;
  // With -i 2 the file holds the record of class 2 alone, which leaves classes 1 and 3 to the
  // --init choice.
  train_models(f, 3, {"-s", "3", "-n", "32", "-i", "2"});
  for (const char* init : {"random", "segmental"}) {
    SCOPED_TRACE(init);
    const std::string out = f.dir.file("from.txt");
    const std::string plain = f.dir.file("plain.txt");
    const run_result run = run_trelm_process(with_files(
        {"-s", "3", "-n", "32", "--init", init, "--init-from", f.models}, f.sequence, out));
    ASSERT_EQ(run.status, 0) << run.err;
    for (int c : {1, 3}) {
      EXPECT_NE(run.err.find(cat({"Warning: model ", std::to_string(c), " has no record in ",
                                  f.models, "; starting from its ", init, " initial model\n"})),
                std::string::npos)
          << run.err;
    }
    EXPECT_EQ(run.err.find("model 2 has no record"), std::string::npos);
    ASSERT_EQ(
        run_trelm_process(with_files({"-s", "3", "-n", "32", "--init", init}, f.sequence, plain))
            .status,
        0);
    // Records 1 and 3 are the plain run's; record 2 continues from the file.
    const std::string from = read_file(out), base = read_file(plain);
    // These offsets cut the output into record 1, [0, two), record 2, [two, three), and record 3,
    // from three on. The plain run's record 2 may differ in length, so its own offsets are looked
    // up separately.
    const std::size_t two = from.find("Model_ID: 2"), three = from.find("Model_ID: 3");
    EXPECT_EQ(from.substr(0, two), base.substr(0, base.find("Model_ID: 2")));
    EXPECT_EQ(from.substr(three), base.substr(base.find("Model_ID: 3")));
  }
}

TEST(InitFrom, AFileThatDoesNotSuitTheRunIsRefused) {
  trained_file f;
  train_models(f, 2, {"-s", "3", "-n", "32", "-e", "1e30"});
  const std::string twice = f.dir.file("twice.txt");
  // The records now run 1, 2, 1, 2, so class 1 is the first to repeat and the one the message
  // names.
  write_file(twice, read_file(f.models) + read_file(f.models));
  const std::string empty = f.dir.file("empty.txt");
  write_file(empty, "");
  const std::string garbage = f.dir.file("garbage.txt");
  write_file(garbage, "Model_ID: 1 States: 3 Symbols: 32\n0.5 0.5\n");
  struct refusal {
    std::vector<std::string> options;
    std::string message;
    int status;
  };
  const std::string of_class_1 = cat({"model file ", f.models, ": the record of class 1 has "});
  for (const refusal& r : std::vector<refusal>{
           {{"-s", "4", "-n", "32", "--init-from", f.models},
            of_class_1 + "3 states over 32 symbols; this run trains it with 4 states over 32 "
                         "symbols\n",
            1},
           {{"-s", "3", "-n", "64", "--init-from", f.models},
            of_class_1 + "3 states over 32 symbols; this run trains it with 3 states over 64 "
                         "symbols\n",
            1},
           {{"-s", "3", "-n", "32", "--init-from", twice},
            cat({"model file ", twice, " holds two records of class 1; a class starts from one\n"}),
            1},
           {{"-s", "3", "-n", "32", "--init-from", empty},
            cat({"model file ", empty, " holds no model\n"}),
            1},
           {{"-s", "3", "-n", "32", "--init-from", garbage},
            cat({"model file ", garbage, ": record 1: line 2: "}),
            1},
           {{"-s", "3", "-n", "32", "--init-from", f.dir.file("none.txt")},
            cat({"open ", f.dir.file("none.txt"), " failed!\n"}),
            255},
       }) {
    SCOPED_TRACE(r.message);
    const std::string out = f.dir.file("out.txt");
    // Known contents make any truncation or rewriting by the refused run visible.
    write_file(out, "kept\n");
    const run_result run = run_trelm_process(with_files(r.options, f.sequence, out));
    EXPECT_EQ(run.status, r.status);
    EXPECT_EQ(run.err.rfind(r.message, 0), 0u) << run.err;
    // Refused before any output: the older model file stays.
    EXPECT_EQ(read_file(out), "kept\n");
  }
}

TEST(InitFrom, TrelmMpiGivesTrelmsBytes) {
  const std::string reason = mpi_unavailable();
  if (!reason.empty()) GTEST_SKIP() << reason;
  trained_file f;
  train_models(f, 3, {"-s", "4", "-n", "32", "-e", "0.2"});
  const std::vector<std::string> options = {"-s", "4",    "-n",          "32",
                                            "-e", "0.01", "--init-from", f.models};
  const std::string expected = f.dir.file("trelm.txt");
  ASSERT_EQ(run_trelm_process(with_files(options, f.sequence, expected)).status, 0);
  for (int ranks : {1, 3}) {
    // Each rank count writes its own file, so output left by the first run cannot pass for the
    // second's.
    const std::string out = f.dir.file("mpi" + std::to_string(ranks));
    const run_result run = run_trelm_mpi_process(ranks, "2", with_files(options, f.sequence, out));
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(read_file(out), read_file(expected)) << ranks << " ranks";
  }
}

}  // namespace
