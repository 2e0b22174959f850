// Whole runs of the program that end every way a run can end: the model
// file is replaced only by complete records, a run that fails early or is
// interrupted leaves the previous one as it was, no temporary file is left
// behind, and the standard streams cannot be mixed into it.
#include "model_output.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "process_runner.h"

namespace fs = std::filesystem;

namespace {

const std::string kStale = "stale model\n";
// Three classes that train quickly with -s 2 -n 3.
const std::string kThree = "3 1 0 1 2\n4 2 2 1 0 0\n3 3 1 1 1\n";
// Class 2 holds the symbol 3, outside -n 3: class 1 is written first.
const std::string kFailsAtClass2 = "3 1 0 1 2\n3 2 0 1 3\n";

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// The model file of a complete run of `sequence` with `options`, in a
// directory of its own.
std::string reference_models(const std::string& sequence, const std::vector<std::string>& options) {
  temp_dir dir;
  write_file(dir.path() / "seq", sequence);
  std::vector<std::string> args = options;
  args.push_back("seq");
  args.push_back("fresh");
  const run_result run = run_trelm_process(args, dir.path().string());
  EXPECT_EQ(run.status, 0) << run.err;
  return read_file(dir.path() / "fresh");
}

// A child running trelm in `dir`, its standard output on a pipe or on
// /dev/null, its error stream in dir/stderr; `in_child` runs just before
// the program starts.
struct child {
  pid_t pid = -1;
  int out = -1;  // the read end of the standard output's pipe, or -1
};

child start_trelm(
    const std::vector<std::string>& args, const fs::path& dir, bool pipe_out,
    const std::function<void()>& in_child = [] {}) {
  std::vector<std::string> command = {TRELM_BINARY};
  command.insert(command.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& word : command) argv.push_back(word.data());
  argv.push_back(nullptr);
  const std::string err_path = (dir / "stderr").string();
  int ends[2] = {-1, -1};
  if (pipe_out && pipe(ends) != 0) return {};
  const pid_t pid = fork();
  if (pid == 0) {
    if (chdir(dir.c_str()) != 0) _exit(126);
    const int in = open("/dev/null", O_RDONLY);
    const int out = pipe_out ? ends[1] : open("/dev/null", O_WRONLY);
    const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (in < 0 || out < 0 || err < 0) _exit(126);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    if (pipe_out) close(ends[0]);
    setenv("TRELM_THREADS", "1", 1);
    signal(SIGPIPE, SIG_DFL);
    in_child();
    execv(argv[0], argv.data());
    _exit(127);
  }
  if (pipe_out) close(ends[1]);
  return {pid, pipe_out ? ends[0] : -1};
}

// The exit status, or 128 + the signal that ended the child.
int wait_for(const child& running) {
  int status = 0;
  if (waitpid(running.pid, &status, 0) != running.pid) return -1;
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

// Reads the pipe until `text` has arrived; false at its end without it.
bool read_until(int fd, const std::string& text, std::string& seen) {
  char buffer[4096];
  while (seen.find(text) == std::string::npos) {
    const ssize_t got = read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    seen.append(buffer, static_cast<std::size_t>(got));
  }
  return true;
}

// ---------------------------------------------------------------------------

TEST(ModelOutput, TheTrainingFileIsNeverTheModelFile) {
  struct same_case {
    const char* name;
    std::function<void(const fs::path&)> make_model;  // makes dir/model name the training file
  };
  const same_case cases[] = {
      {"same name", [](const fs::path&) {}},
      {"hard link", [](const fs::path& dir) { fs::create_hard_link(dir / "seq", dir / "link"); }},
      {"symbolic link", [](const fs::path& dir) { fs::create_symlink(dir / "seq", dir / "link"); }},
  };
  for (const same_case& c : cases) {
    SCOPED_TRACE(c.name);
    temp_dir dir;
    write_file(dir.path() / "seq", kThree);
    c.make_model(dir.path());
    const std::string model = std::string(c.name) == "same name" ? "seq" : "link";
    const run_result run =
        run_trelm_process({"-s", "2", "-n", "3", "seq", model}, dir.path().string());
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "model file " + model + " is the training-sequence file\n");
    EXPECT_EQ(read_file(dir.path() / "seq"), kThree);
  }
}

// A run that fails before its first record leaves the model file as it
// was, or creates none, and leaves nothing else behind.
TEST(ModelOutput, FailureBeforeTheFirstRecordKeepsThePreviousFile) {
  struct failing_case {
    const char* name;
    std::vector<std::string> args;
    std::string sequence;
    int status;
  };
  const failing_case cases[] = {
      {"missing sequence file", {"-s", "2", "-n", "3", "typo.seq", "model"}, kThree, 1},
      {"no states", {"-s", "abc", "-n", "3", "seq", "model"}, kThree, 255},
      {"bad symbol in class 1", {"-s", "2", "-n", "2", "seq", "model"}, kThree, 1},
      {"class beyond the labels", {"-s", "2", "-n", "3", "-i", "9", "seq", "model"}, kThree, 1},
      {"bad number", {"-s", "2", "-n", "3", "seq", "model"}, "3 1 0 x 2\n", 1},
  };
  for (const failing_case& c : cases) {
    for (const bool previous : {true, false}) {
      SCOPED_TRACE(testing::Message() << c.name << (previous ? ", previous file" : ", no file"));
      temp_dir dir;
      write_file(dir.path() / "seq", c.sequence);
      if (previous) write_file(dir.path() / "model", kStale);
      const run_result run = run_trelm_process(c.args, dir.path().string());
      EXPECT_EQ(run.status, c.status) << run.err;
      if (previous) {
        EXPECT_EQ(read_file(dir.path() / "model"), kStale);
        EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"model", "seq"}));
      } else {
        EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"seq"});
      }
    }
  }
}

// A complete run replaces the file; a run that fails after a record keeps
// the records before the failure; both keep the file's mode, or give a new
// file the mode that the umask allows.
TEST(ModelOutput, RecordsReplaceThePreviousFileWithItsMode) {
  const std::vector<std::string> options = {"-s", "2", "-n", "3"};
  struct replace_case {
    const char* name;
    std::string sequence;
    int status;
    std::string models;
  };
  const std::string complete = reference_models(kThree, options);
  const std::string first_only = reference_models("3 1 0 1 2\n", options);
  ASSERT_EQ(complete.rfind("Model_ID: 1 ", 0), 0u);
  const replace_case cases[] = {
      {"complete run", kThree, 0, complete},
      {"failure at class 2", kFailsAtClass2, 1, first_only},
  };
  for (const replace_case& c : cases) {
    for (const mode_t previous_mode : {mode_t{0640}, mode_t{0604}, mode_t{0}}) {
      SCOPED_TRACE(testing::Message() << c.name << ", mode " << std::oct << previous_mode);
      temp_dir dir;
      write_file(dir.path() / "seq", c.sequence);
      if (previous_mode != 0) {
        write_file(dir.path() / "model", kStale);
        ASSERT_EQ(chmod((dir.path() / "model").c_str(), previous_mode), 0);
      }
      const mode_t saved_mask = umask(027);
      const run_result run =
          run_trelm_process({"-s", "2", "-n", "3", "seq", "model"}, dir.path().string());
      umask(saved_mask);
      EXPECT_EQ(run.status, c.status) << run.err;
      EXPECT_EQ(read_file(dir.path() / "model"), c.models);
      struct stat written {};
      ASSERT_EQ(stat((dir.path() / "model").c_str(), &written), 0);
      EXPECT_EQ(written.st_mode & 07777, previous_mode != 0 ? previous_mode : mode_t{0640});
      EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"model", "seq"}));
    }
  }
}

// A model file that cannot be written is refused before the input is read.
TEST(ModelOutput, AnUnwritableModelFileIsRefusedFirst) {
  temp_dir dir;
  write_file(dir.path() / "seq", kThree);
  fs::create_directory(dir.path() / "locked");
  write_file(dir.path() / "locked" / "model", kStale);
  write_file(dir.path() / "readonly", kStale);
  chmod((dir.path() / "readonly").c_str(), 0444);
  chmod((dir.path() / "locked").c_str(), 0555);
  struct unwritable_case {
    const char* model;
    bool needs_permissions;  // root may write anyway
  };
  const unwritable_case cases[] = {
      {"nodir/model", false}, {"seq/model", false}, {"readonly", true}, {"locked/model", true}};
  for (const unwritable_case& c : cases) {
    SCOPED_TRACE(c.model);
    if (c.needs_permissions && geteuid() == 0) continue;
    const run_result run =
        run_trelm_process({"-s", "2", "-n", "3", "seq", c.model}, dir.path().string());
    EXPECT_EQ(run.status, 255);
    EXPECT_EQ(run.err, cat({"open ", c.model, " failed!\n"}));
  }
  EXPECT_EQ(read_file(dir.path() / "readonly"), kStale);
  EXPECT_EQ(read_file(dir.path() / "locked" / "model"), kStale);
  EXPECT_EQ(names_in(dir.path() / "locked"), std::vector<std::string>{"model"});
  chmod((dir.path() / "locked").c_str(), 0755);
}

// Files that are not regular files are written directly, as they come.
TEST(ModelOutput, OtherFilesAreWrittenDirectly) {
  const std::vector<std::string> options = {"-s", "2", "-n", "3"};
  const std::string complete = reference_models(kThree, options);
  temp_dir dir;
  write_file(dir.path() / "seq", kThree);

  const run_result to_stdout =
      run_trelm_process({"-s", "2", "-n", "3", "seq", "/dev/stdout"}, dir.path().string());
  EXPECT_EQ(to_stdout.status, 0) << to_stdout.err;
  EXPECT_EQ(to_stdout.out, complete);

  ASSERT_EQ(mkfifo((dir.path() / "fifo").c_str(), 0600), 0);
  std::string from_fifo;
  std::thread reader([&] { from_fifo = read_file(dir.path() / "fifo"); });
  const run_result to_fifo =
      run_trelm_process({"-s", "2", "-n", "3", "seq", "fifo"}, dir.path().string());
  reader.join();
  EXPECT_EQ(to_fifo.status, 0) << to_fifo.err;
  EXPECT_EQ(from_fifo, complete);

  const run_result to_full =
      run_trelm_process({"-s", "2", "-n", "3", "seq", "/dev/full"}, dir.path().string());
  EXPECT_EQ(to_full.status, 255);
  EXPECT_NE(to_full.err.find("write to model file /dev/full failed\n"), std::string::npos);
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"fifo", "seq"}));
}

// A training that runs long: class 1 a single short string, class 2 many
// long ones; with -e 0 and absent symbols each class runs the pass cap.
std::string long_training() {
  std::string text = "6 1 0 1 2 3 4 5\n";
  for (int s = 0; s < 300; ++s) {
    text += "300 2";
    for (int k = 0; k < 300; ++k) text += " " + std::to_string((k * 7 + s) % 20);
    text += "\n";
  }
  return text;
}

// An interrupted run removes its temporary file, leaves the previous model
// file as it was, and dies of the signal it got, also after a record.
TEST(ModelOutput, AnInterruptedRunDiesOfItsSignalAndLeavesThePreviousFile) {
  const std::string training = long_training();
  const std::vector<std::string> args = {"-v", "-v", "-s", "5",   "-n",
                                         "64", "-e", "0",  "seq", "model"};
  for (const int signal_number : {SIGTERM, SIGINT, SIGHUP, SIGPIPE}) {
    SCOPED_TRACE(strsignal(signal_number));
    temp_dir dir;
    write_file(dir.path() / "seq", training);
    write_file(dir.path() / "model", kStale);
    const child running = start_trelm(args, dir.path(), true);
    ASSERT_GT(running.pid, 0);
    std::string seen;
    if (signal_number == SIGPIPE) {
      // As a reader that takes one line and goes: the next write breaks.
      EXPECT_TRUE(read_until(running.out, "\n", seen));
    } else {
      // Class 1's record has gone to the file; class 2 is in training.
      EXPECT_TRUE(read_until(running.out, "----- Finish training model: 1 -----", seen));
      kill(running.pid, signal_number);
    }
    close(running.out);
    EXPECT_EQ(wait_for(running), 128 + signal_number) << read_file(dir.path() / "stderr");
    EXPECT_EQ(read_file(dir.path() / "model"), kStale);
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"model", "seq", "stderr"}));
  }
}

// A signal ignored by whoever started the run (nohup) stays ignored: the
// run goes on until a signal it does not ignore ends it.
TEST(ModelOutput, AnIgnoredSignalStaysIgnored) {
  temp_dir dir;
  write_file(dir.path() / "seq", long_training());
  write_file(dir.path() / "model", kStale);
  const child running = start_trelm({"-v", "-v", "-s", "5", "-n", "64", "-e", "0", "seq", "model"},
                                    dir.path(), true, [] { signal(SIGHUP, SIG_IGN); });
  ASSERT_GT(running.pid, 0);
  std::string seen;
  EXPECT_TRUE(read_until(running.out, "----- Finish training model: 1 -----", seen));
  kill(running.pid, SIGHUP);
  kill(running.pid, SIGTERM);
  EXPECT_EQ(wait_for(running), 128 + SIGTERM);
  close(running.out);
  EXPECT_EQ(read_file(dir.path() / "model"), kStale);
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"model", "seq", "stderr"}));
}

// In one process of many runs (a fuzzer, say), the signals are caught only
// while a temporary file exists, and a signal its host handles is left to
// the host.
TEST(ModelOutput, SignalsAreCaughtOnlyWhileTheTemporaryFileExists) {
  const auto handler_of = [](int signal_number) {
    struct sigaction current {};
    sigaction(signal_number, nullptr, &current);
    return current.sa_handler;
  };
  temp_dir dir;
  write_file(dir.path() / "seq", kThree);
  const std::string model = dir.file("model");
  const std::string seq = dir.file("seq");
  for (const bool complete : {true, false}) {
    SCOPED_TRACE(complete ? "complete run" : "abandoned run");
    ASSERT_EQ(handler_of(SIGTERM), SIG_DFL);
    signal(SIGUSR1, [](int) {});
    const auto host_handler = handler_of(SIGUSR1);
    std::FILE* file = open_model_output(model.c_str(), seq.c_str());
    ASSERT_NE(file, nullptr);
    EXPECT_NE(handler_of(SIGTERM), SIG_DFL);
    EXPECT_EQ(handler_of(SIGUSR1), host_handler);
    std::fputs("Model_ID: 1\n", file);
    if (complete) {
      finish_model_output();
    } else {
      abandon_model_output();
    }
    EXPECT_EQ(handler_of(SIGTERM), SIG_DFL);
    EXPECT_EQ(handler_of(SIGUSR1), host_handler);
    signal(SIGUSR1, SIG_DFL);
    EXPECT_EQ(read_file(model), "Model_ID: 1\n");
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"model", "seq"}));
  }
}

// Started with a standard descriptor closed, the program does not let the
// model file take its number: the table and the reports never reach it.
TEST(ModelOutput, ClosedStandardDescriptorsDoNotReceiveTheModelFile) {
  const std::vector<std::string> options = {"-v", "-v", "-s", "2", "-n", "3"};
  const std::string complete = reference_models(kThree, options);
  for (const int closed : {0, 1, 2}) {
    SCOPED_TRACE(testing::Message() << "descriptor " << closed << " closed");
    temp_dir dir;
    write_file(dir.path() / "seq", kThree);
    std::vector<std::string> args = options;
    args.push_back("seq");
    args.push_back("model");
    const child running = start_trelm(args, dir.path(), false, [closed] { close(closed); });
    EXPECT_EQ(wait_for(running), 0) << read_file(dir.path() / "stderr");
    EXPECT_EQ(read_file(dir.path() / "model"), complete);
    if (closed != 2) {
      EXPECT_EQ(read_file(dir.path() / "stderr").rfind("\nTotal strings 3 Maximum class3", 0), 0u);
    }
  }
}

// The same for the scorer: with its standard output closed, the model
// file it reads must not take descriptor 1, so its report has nowhere to
// go and is dropped instead of failing on a file opened for reading.
TEST(ModelOutput, TheScorerWithAClosedStandardOutput) {
#if defined(TRELM_SCORE_BINARY)
  temp_dir dir;
  write_file(dir.path() / "seq", kThree);
  const run_result trained =
      run_trelm_process({"-s", "2", "-n", "3", "seq", "models"}, dir.path().string());
  ASSERT_EQ(trained.status, 0) << trained.err;
  const pid_t pid = fork();
  if (pid == 0) {
    if (chdir(dir.path().c_str()) != 0) _exit(126);
    const int err = open("stderr", O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(err, 2);
    close(1);
    execl(TRELM_SCORE_BINARY, TRELM_SCORE_BINARY, "models", "seq", static_cast<char*>(nullptr));
    _exit(127);
  }
  const int status = wait_for({pid, -1});
  EXPECT_EQ(status, 0) << read_file(dir.path() / "stderr");
  EXPECT_EQ(read_file(dir.path() / "stderr"), "");
#else
  GTEST_SKIP() << "the scorer is not built";
#endif
}

// A standard output that cannot take the table fails the run once the
// model file is complete.
TEST(ModelOutput, AFailedStandardOutputFailsTheRunAfterTheModelFile) {
  const std::vector<std::string> options = {"-v", "-v", "-s", "2", "-n", "3"};
  const std::string complete = reference_models(kThree, options);
  temp_dir dir;
  write_file(dir.path() / "seq", kThree);
  std::vector<std::string> args = options;
  args.push_back("seq");
  args.push_back("model");
  const child running = start_trelm(args, dir.path(), false, [] {
    const int full = open("/dev/full", O_WRONLY);
    dup2(full, 1);
  });
  EXPECT_EQ(wait_for(running), 1);
  const std::string err = read_file(dir.path() / "stderr");
  const std::string message = "write to standard output failed\n";
  ASSERT_GE(err.size(), message.size());
  EXPECT_EQ(err.substr(err.size() - message.size()), message);
  EXPECT_EQ(read_file(dir.path() / "model"), complete);
}

// The log with each record of `models` taken out where it appears, in
// order; "missing" when one is not found after the one before.
std::string without_records(std::string log, const std::string& models) {
  std::size_t from = 0;
  for (std::size_t start = 0; start < models.size();) {
    const std::size_t next = models.find("Model_ID:", start + 1);
    const std::size_t end = next == std::string::npos ? models.size() : next;
    const std::string record = models.substr(start, end - start);
    const std::size_t at = log.find(record, from);
    if (at == std::string::npos) return "missing " + record;
    log.erase(at, record.size());
    from = at;
    start = end;
  }
  return log;
}

// A model file that is the file of a standard stream, under any of its
// names, joins that stream's output: the earlier text of the file, the
// stream's own lines and the records all stay, in order.
TEST(ModelOutput, AStandardStreamAsModelFileKeepsTheStreamsOutput) {
  const std::vector<std::string> options = {"-v", "-v", "-s", "2", "-n", "3"};
  temp_dir reference;
  write_file(reference.path() / "seq", kThree);
  std::vector<std::string> args = options;
  args.insert(args.end(), {"seq", "model"});
  const child plain = start_trelm(args, reference.path(), true);
  std::string plain_out;
  read_until(plain.out, "\x01", plain_out);
  close(plain.out);
  ASSERT_EQ(wait_for(plain), 0);
  const std::string complete = read_file(reference.path() / "model");
  const std::string plain_err = read_file(reference.path() / "stderr");

  struct stream_case {
    const char* model;
    int fd;
  };
  for (const stream_case& c : {stream_case{"/dev/stdout", 1}, stream_case{"/proc/self/fd/1", 1},
                               stream_case{"/dev/stderr", 2}, stream_case{"/dev/fd/2", 2}}) {
    SCOPED_TRACE(c.model);
    temp_dir dir;
    write_file(dir.path() / "seq", kThree);
    write_file(dir.path() / "log", "earlier line\n");
    std::vector<std::string> run_args = options;
    run_args.insert(run_args.end(), {"seq", c.model});
    const std::string log = (dir.path() / "log").string();
    const int fd = c.fd;
    const child running = start_trelm(run_args, dir.path(), false,
                                      [&] { dup2(open(log.c_str(), O_WRONLY | O_APPEND), fd); });
    ASSERT_EQ(wait_for(running), 0) << read_file(dir.path() / "stderr");
    const std::string stream_text = fd == 1 ? plain_out : plain_err;
    EXPECT_EQ(without_records(read_file(log), complete), "earlier line\n" + stream_text);
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"log", "seq", "stderr"}));
  }
}

#ifdef TRELM_SELECT_BINARY
// The selector's report without the seconds of its table's rows, the one
// value that changes from run to run (a loaded machine rounds it either way).
std::string without_seconds(const std::string& text) {
  std::istringstream lines(text);
  std::string line, kept;
  while (std::getline(lines, line)) {
    if (!line.empty() && line[0] == ' ') line.erase(line.find_last_of(' '));
    kept += line + '\n';
  }
  return kept;
}

TEST(ModelOutput, TheSelectorsTableStaysBesideItsModelsOnTheStandardOutput) {
  temp_dir dir;
  write_file(dir.path() / "seq", kThree + kThree);
  const std::vector<std::string> options = {"-s", "2", "-n", "3", "-k", "2", "-o"};
  std::vector<std::string> to_file = options;
  to_file.insert(to_file.end(), {dir.file("models"), dir.file("seq")});
  const run_result plain = run_program(TRELM_SELECT_BINARY, to_file);
  ASSERT_EQ(plain.status, 0) << plain.err;
  std::vector<std::string> to_stdout = options;
  to_stdout.insert(to_stdout.end(), {"/dev/stdout", dir.file("seq")});
  const run_result joined = run_program(TRELM_SELECT_BINARY, to_stdout);
  ASSERT_EQ(joined.status, 0) << joined.err;
  EXPECT_EQ(without_seconds(without_records(joined.out, read_file(dir.path() / "models"))),
            without_seconds(plain.out));
}
#endif

// The temporary name of a model file whose name has the most bytes a name
// may have is cut to fit.
TEST(ModelOutput, AModelFileNameOfTheLongestLengthIsWritten) {
  const std::vector<std::string> options = {"-s", "2", "-n", "3"};
  const std::string complete = reference_models(kThree, options);
  temp_dir dir;
  write_file(dir.path() / "seq", kThree);
  for (const std::size_t length : {247, 248, 255}) {
    SCOPED_TRACE(length);
    const std::string name(length, 'm');
    write_file(dir.path() / name, kStale);
    std::vector<std::string> args = options;
    args.insert(args.end(), {"seq", name});
    const run_result run = run_trelm_process(args, dir.path().string());
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(read_file(dir.path() / name), complete);
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{name, "seq"}));
    fs::remove(dir.path() / name);
  }
}

// An empty model file name is refused before the input is read.
TEST(ModelOutput, AnEmptyModelFileNameIsRefusedFirst) {
  temp_dir dir;
  const run_result run =
      run_trelm_process({"-s", "2", "-n", "3", "missing.seq", ""}, dir.path().string());
  EXPECT_EQ(run.status, 255);
  EXPECT_EQ(run.err, "open  failed!\n");
  EXPECT_TRUE(names_in(dir.path()).empty());
}

// The calls of a run as the preloaded logger saw them: "fsync <path>" and
// "rename <from> <to>", one per line.
std::vector<std::string> synced_calls(const std::vector<std::string>& args, const fs::path& dir) {
  const std::string log = (dir / "calls").string();
  const child running = start_trelm(args, dir, false, [&] {
    setenv("LD_PRELOAD", TRELM_SYNC_LOG_LIBRARY, 1);
    setenv("TRELM_SYNC_LOG", log.c_str(), 1);
    // The address sanitizer's runtime would otherwise insist on coming first.
    setenv("ASAN_OPTIONS", "verify_asan_link_order=0", 1);
  });
  wait_for(running);
  std::vector<std::string> calls;
  std::istringstream lines(read_file(log));
  for (std::string line; std::getline(lines, line);) calls.push_back(line);
  fs::remove(log);
  return calls;
}

// Every run that renames its records over the model file syncs them first
// and the directory after, the run that fails after its first record as
// well as the complete one.
TEST(ModelOutput, EveryRenameIsBetweenTheSyncOfTheFileAndOfTheDirectory) {
  for (const std::string& sequence : {kThree, kFailsAtClass2}) {
    SCOPED_TRACE(sequence);
    temp_dir dir;
    write_file(dir.path() / "seq", sequence);
    write_file(dir.path() / "model", kStale);
    const std::vector<std::string> calls =
        synced_calls({"-s", "2", "-n", "3", "seq", "model"}, dir.path());
    const std::string directory = fs::canonical(dir.path()).string();
    ASSERT_EQ(calls.size(), 3u) << testing::PrintToString(calls);
    EXPECT_EQ(calls[0].rfind("fsync " + directory + "/.model.", 0), 0u) << calls[0];
    const std::string temp = calls[0].substr(sizeof "fsync " - 1);
    EXPECT_EQ(calls[1], "rename " + temp.substr(directory.size() + 1) + " model");
    EXPECT_EQ(calls[2], "fsync " + directory);
    EXPECT_NE(read_file(dir.path() / "model"), kStale);
  }
}

}  // namespace
