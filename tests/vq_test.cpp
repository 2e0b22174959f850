// End-to-end tests of trelm-vq: a codebook and strings that do not depend
// on the thread count, strings that the trainer reads, labels from a file,
// and loud, safe refusals of bad input.
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "process_runner.h"

namespace {

// `env` holds extra name and value pairs for the child's environment. It is empty by default, so a
// test that passes nothing leaves the thread count to the options it gives.
run_result run_vq(const std::vector<std::string>& args,
                  const std::vector<std::pair<std::string, std::string>>& env = {}) {
  return run_program(TRELM_VQ_BINARY, args, "", env);
}

// Utterances of three classes, each frame near one of its class's means.
std::string frames_text(int utterances, int longest, unsigned seed) {
  // The generator starts from a fixed seed, so a repeated call gives the same text. The normal
  // distribution's algorithm differs between standard libraries, which is why the tests compare
  // runs with each other and not with stored bytes.
  std::mt19937 rng(seed);
  std::normal_distribution<double> noise(0.0, 1.0);
  std::string text;
  char value[32];
  for (int u = 0; u < utterances; ++u) {
    // Labels cycle through 1, 2 and 3: utterance 0 gets 1 and utterance 59 gets 3, so 60
    // utterances make 20 of each class.
    const int label = u % 3 + 1;
    // The length lies between 5 and `longest`: with 80 the remainder is 0 to 75, which gives 5 to
    // 80 frames. `longest` must be at least 5, since 4 would make the divisor zero.
    const int frames = 5 + static_cast<int>(rng() % static_cast<unsigned>(longest - 4));
    text += cat({"Utterance: ", std::to_string(label), " Frames: ", std::to_string(frames), "\n"});
    for (int t = 0; t < frames; ++t) {
      for (int d = 0; d < 4; ++d) {
        // Values 0 and 2 of a frame centre on 0, values 1 and 3 on three times the label, so class
        // 2 lies around 0 6 0 6. Seventeen significant digits carry a double through text without
        // loss, and fit the buffer with sign and exponent.
        std::snprintf(value, sizeof value, "%.17g", 3.0 * label * (d % 2) + noise(rng));
        text += cat({d == 0 ? "" : " ", value});
      }
      text += "\n";
    }
  }
  return text;
}

// Gives each test its own directory with a fresh frames file. `dir_` must stay declared before the
// two paths, because members are initialised in that order and both paths are built from it. The
// codebook does not exist until a test trains one.
class VqRun : public testing::Test {
 protected:
  void SetUp() override { write_file(frames_, frames_text(60, 80, 5)); }
  temp_dir dir_;
  std::string frames_ = (dir_.path() / "frames.txt").string();
  std::string book_ = (dir_.path() / "book.cb").string();
};

TEST_F(VqRun, TheCodebookAndStringsDoNotDependOnTheThreads) {
  std::string first_book, first_strings;
  for (const char* threads : {"1", "2", "15"}) {
    SCOPED_TRACE(threads);
    const run_result train = run_vq({"train", "-k", "16", "-t", threads, frames_, book_});
    ASSERT_EQ(train.status, 0) << train.err;
    const std::string book = read_file(book_);
    const run_result quantised = run_vq({"quantise", "-t", threads, book_, frames_});
    ASSERT_EQ(quantised.status, 0) << quantised.err;
    // The first pass sets the reference that the later thread counts are held to. The codebook
    // file is overwritten in each pass, so its bytes are read before the next training.
    if (first_book.empty()) {
      first_book = book;
      first_strings = quantised.out;
    }
    EXPECT_EQ(book, first_book);
    EXPECT_EQ(quantised.out, first_strings);
  }
  // Searching backwards from position 0 can match only at the start, so this checks a prefix.
  EXPECT_EQ(first_book.rfind("Codebook: 16 Dimension: 4\n", 0), 0u);
  // TRELM_THREADS as the programs read it.
  ASSERT_EQ(run_vq({"train", "-k", "16", frames_, book_}, {{"TRELM_THREADS", "3"}}).status, 0);
  EXPECT_EQ(read_file(book_), first_book);
  // The strings are a training-sequence file the trainer reads.
  const std::string strings = (dir_.path() / "s.seq").string();
  write_file(strings, first_strings);
  // The trainer's 16 symbols match the 16 centres of the codebook. Its message must show all 60
  // strings and 3 as the highest class, so the labels of the frames file have come through
  // quantising.
  const run_result trained =
      run_program(TRELM_BINARY, {"-s", "3", "-n", "16", strings, (dir_.path() / "m").string()});
  EXPECT_EQ(trained.status, 0) << trained.err;
  EXPECT_NE(trained.err.find("Total strings 60 Maximum class3 loaded!"), std::string::npos)
      << trained.err;
}

TEST_F(VqRun, SplittingAndLabelsFromAFile) {
  // Six is not a power of two, so doubling the centres alone would not reach it; the header must
  // still say exactly 6.
  ASSERT_EQ(run_vq({"train", "--lbg", "-k", "6", frames_, book_}).status, 0);
  EXPECT_EQ(read_file(book_).rfind("Codebook: 6 Dimension: 4\n", 0), 0u);
  std::string labels;
  // Labels 100 to 159 cannot be mistaken for the 1 to 3 in the frames file, so the output shows
  // which source was used.
  for (int u = 0; u < 60; ++u) labels += std::to_string(100 + u) + "\n";
  const std::string labels_file = (dir_.path() / "labels").string();
  write_file(labels_file, labels);
  const run_result r = run_vq({"quantise", book_, frames_, labels_file});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("\n"), std::string::npos);
  const std::string second_line = r.out.substr(r.out.find('\n') + 1);
  // A line starts with its length and then the label. Skipping past the first space on the second
  // line must give utterance 1's label, and the space after 101 rules out a longer number. Were a
  // separator missing, `npos + 1` wraps to 0 and the check fails without throwing.
  EXPECT_EQ(second_line.substr(second_line.find(' ') + 1, 4), "101 ");
  // Two labels cannot cover 60 utterances, and the empty output shows that the mismatch is found
  // before any string is printed.
  write_file(labels_file, "1\n2\n");
  const run_result few = run_vq({"quantise", book_, frames_, labels_file});
  EXPECT_EQ(few.status, 1);
  EXPECT_EQ(few.out, "");
  EXPECT_NE(few.err.find(": 2 labels for 60 utterances"), std::string::npos) << few.err;
}

TEST_F(VqRun, BadInputIsRefusedAndTheOldCodebookKept) {
  ASSERT_EQ(run_vq({"train", "-k", "4", frames_, book_}).status, 0);
  const std::string old_book = read_file(book_);
  const std::string bad = (dir_.path() / "bad.txt").string();
  struct bad_case {
    std::string frames;
    std::vector<std::string> args;  // "F" the bad frames, "B" the codebook
    std::string message;
  };
  // The frames have the codebook's four values each, so only their number, 401, can be the reason
  // for the refusal.
  std::string long_utterance = "Utterance: 1 Frames: 401\n";
  for (int t = 0; t < 401; ++t) long_utterance += "0 0 0 0\n";
  // In turn: a header promising one frame more than follows, fewer frames than centres, frames
  // narrower than the codebook's, an utterance that is too long, and an empty file given as the
  // codebook.
  for (const bad_case& c : std::vector<bad_case>{
           {"Utterance: 1 Frames: 2\n1 2 3 4\n",
            {"train", "-k", "1", "F", "B"},
            "line 2: the file ends inside an utterance"},
           {"Utterance: 1 Frames: 2\n1 2 3 4\n5 6 7 8\n",
            {"train", "-k", "3", "F", "B"},
            "holds 2 frames, fewer than the 3 centres"},
           {"Utterance: 1 Frames: 1\n1 2 3\n",
            {"quantise", "B", "F"},
            "frames of 3 values, the codebook's centres have 4"},
           {long_utterance, {"quantise", "B", "F"}, "utterance 1 has 401 frames"},
           {"", {"quantise", "F", "F"}, "codebook file"},
       }) {
    SCOPED_TRACE(c.message);
    write_file(bad, c.frames);
    std::vector<std::string> args;
    // The table is written without paths, so the two placeholders are replaced here and the other
    // arguments pass through unchanged.
    for (const std::string& a : c.args) args.push_back(a == "F" ? bad : a == "B" ? book_ : a);
    const run_result r = run_vq(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    // The training cases name this file as their output, so equal bytes show that a refused run
    // neither truncated nor replaced it.
    EXPECT_EQ(read_file(book_), old_book);
  }
  // With one path as both input and output, the codebook would overwrite the frames, so the run
  // must stop with the file intact.
  const run_result over = run_vq({"train", "-k", "2", book_, book_});
  EXPECT_EQ(over.status, 1);
  EXPECT_NE(over.err.find("is the frames file"), std::string::npos) << over.err;
  EXPECT_EQ(read_file(book_), old_book);
  const run_result missing = run_vq({"train", (dir_.path() / "none").string(), book_});
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.err.find("open frames file "), std::string::npos);
  EXPECT_EQ(read_file(book_), old_book);
}

TEST(Vq, CommandLine) {
  const run_result help = run_vq({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("Usage: trelm-vq train [options] frames_file codebook_file\n"),
            std::string::npos);
  // Help gives the same text in its short form and after a subcommand, where no file names are
  // needed.
  EXPECT_EQ(run_vq({"-h"}).out, help.out);
  EXPECT_EQ(run_vq({"train", "-h"}).out, help.out);
  const run_result version = run_vq({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out.rfind("trelm-vq ", 0), 0u) << version.out;
  // Covers a missing or unknown subcommand, missing files, values out of range or not numeric, and
  // training options given to `quantise`. The usage text on the error stream shows that the
  // command line itself was refused, not a file.
  for (const std::vector<std::string>& bad : std::vector<std::vector<std::string>>{
           {},
           {"learn", "f", "b"},
           {"train", "f"},
           {"train", "-k", "0", "f", "b"},
           {"train", "-k", "x", "f", "b"},
           {"train", "-e", "-1", "f", "b"},
           {"train", "-t", "0", "f", "b"},
           {"quantise", "--lbg", "b", "f"},
           {"quantise", "-k", "4", "b", "f"},
           {"quantise", "b"},
       }) {
    const run_result r = run_vq(bad);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("Usage: trelm-vq"), std::string::npos) << r.err;
  }
  // Each refusal names the option and the value, as the other programs' do.
  for (const auto& [args, refusal] : std::vector<std::pair<std::vector<std::string>, std::string>>{
           {{"train", "-k", "0", "f", "b"}, "bad codebook size for -k: \"0\""},
           {{"train", "-S", "1.5", "f", "b"}, "bad seed for -S: \"1.5\""},
           {{"train", "-i", "0", "f", "b"}, "bad number of iterations for -i: \"0\""},
           {{"train", "-e", "x", "f", "b"}, "bad share for -e: \"x\""},
           {{"quantise", "-t", "1025", "b", "f"}, "bad number of threads for -t: \"1025\""},
       }) {
    EXPECT_NE(run_vq(args).err.find(refusal), std::string::npos) << refusal;
  }
}

}  // namespace
