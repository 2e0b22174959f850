// Whole runs on a pseudo-terminal: the progress line is drawn only on a
// terminal, erased before anything else is written there and at the end,
// and leaves the error stream otherwise as it is elsewhere; with -v -v the
// table of the class whose output comes next appears as it trains.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <regex>
#include <string>
#include <vector>

#include "process_runner.h"

namespace {

const std::string kErase = "\r\033[K";

// A child whose error stream, and standard output too when
// `stdout_on_terminal`, is the slave side of a pseudo-terminal in raw mode
// (no newline translation); the rest goes to /dev/null.
struct terminal_child {
  pid_t pid = -1;
  int master = -1;
};

terminal_child start_on_terminal(const std::vector<std::string>& args, const std::string& dir,
                                 const std::string& threads, bool stdout_on_terminal,
                                 unsigned short columns = 300,
                                 const std::string& program = TRELM_BINARY) {
  terminal_child result;
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return result;
  const std::string slave_name = ptsname(master);
  std::vector<std::string> command = {program};
  command.insert(command.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& word : command) argv.push_back(word.data());
  argv.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    setsid();
    const int slave = open(slave_name.c_str(), O_RDWR);
    const int null = open("/dev/null", O_RDWR);
    if (slave < 0 || null < 0 || chdir(dir.c_str()) != 0) _exit(126);
    termios raw{};
    tcgetattr(slave, &raw);
    cfmakeraw(&raw);
    tcsetattr(slave, TCSANOW, &raw);
    // By default wide enough that the line is never cut.
    const winsize size{24, columns, 0, 0};
    ioctl(slave, TIOCSWINSZ, &size);
    dup2(null, 0);
    dup2(stdout_on_terminal ? slave : null, 1);
    dup2(slave, 2);
    close(master);
    setenv("TRELM_THREADS", threads.c_str(), 1);
    execv(argv[0], argv.data());
    _exit(127);
  }
  result.pid = pid;
  result.master = master;
  return result;
}

// Reads the terminal until `done` holds for what has arrived, the child
// has closed it, or `patience` has passed.
template <class Done>
std::string read_terminal(int master, Done done,
                          std::chrono::seconds patience = std::chrono::seconds(60)) {
  std::string seen;
  const auto give_up = std::chrono::steady_clock::now() + patience;
  char buffer[4096];
  while (!done(seen) && std::chrono::steady_clock::now() < give_up) {
    pollfd ready{master, POLLIN, 0};
    if (poll(&ready, 1, 500) <= 0) continue;
    const ssize_t got = read(master, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;  // EIO: every slave descriptor is closed
    seen.append(buffer, static_cast<std::size_t>(got));
  }
  return seen;
}

int wait_status(pid_t pid) {
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : -1;
}

// A reference run for the longer tests, without the test wrapper, as the
// runs on the terminal start: a memory checker would make them take many
// minutes and check nothing that the other tests do not.
run_result run_native(const std::string& program, const std::vector<std::string>& args,
                      const std::string& dir, const std::string& threads) {
  const char* wrapper = std::getenv("TRELM_TEST_WRAPPER");
  const std::string saved = wrapper != nullptr ? wrapper : "";
  unsetenv("TRELM_TEST_WRAPPER");
  const run_result result = run_program(program, args, dir, {{"TRELM_THREADS", threads}});
  if (wrapper != nullptr) setenv("TRELM_TEST_WRAPPER", saved.c_str(), 1);
  return result;
}

std::vector<std::string> split_at_erase(const std::string& text) {
  std::vector<std::string> pieces;
  std::size_t start = 0;
  for (std::size_t at; (at = text.find(kErase, start)) != std::string::npos;) {
    pieces.push_back(text.substr(start, at - start));
    start = at + kErase.size();
  }
  pieces.push_back(text.substr(start));
  return pieces;
}

// Two classes: class 1 stops at the pass cap (-e 0, absent symbols) and
// warns, class 2 converges.
std::string two_classes() {
  std::string text = "8 1 0 1 2 3 0 1 2 3\n7 1 3 2 1 0 3 2 1\n";
  for (int s = 0; s < 20; ++s) text += "6 2 0 0 1 1 2 " + std::to_string(s % 3) + "\n";
  return text;
}

// The status line appears on the terminal and only there: everything
// else on it, put together, is the error stream of a run without one.
TEST(Terminal, TheProgressLineIsDrawnAndErasedOnATerminalOnly) {
  temp_dir dir;
  write_file(dir.file("seq"), two_classes());
  const std::vector<std::string> args = {"-s", "3", "-n", "8", "-e", "0", "seq", "model"};
  const run_result plain = run_trelm_process(args, dir.path().string(), {{"TRELM_THREADS", "1"}});
  ASSERT_EQ(plain.status, 0) << plain.err;
  EXPECT_EQ(plain.err.find('\r'), std::string::npos);
  EXPECT_EQ(plain.err.find('\033'), std::string::npos);
  const std::string warning = "Warning: model 1 stopped after 10000 passes without converging\n";
  ASSERT_NE(plain.err.find(warning), std::string::npos) << plain.err;
  const std::string models = read_file(dir.file("model"));

  const std::string in_training = R"(class [12] \(pass [0-9]+(, change [^)]+)?\))";
  const std::regex status_line(
      cat({"^[0-9]+ of 2 classes done(; training ", in_training, "(, ", in_training,
           ")*)?; [0-9]+:[0-9]{2}(, about [0-9]+:[0-9]{2} left)?$"}));
  for (const char* threads : {"1", "3"}) {
    SCOPED_TRACE(testing::Message() << threads << " threads");
    const terminal_child child = start_on_terminal(args, dir.path().string(), threads, false);
    ASSERT_GT(child.pid, 0);
    const std::string seen = read_terminal(child.master, [](const std::string&) { return false; });
    close(child.master);
    EXPECT_EQ(wait_status(child.pid), 0);
    EXPECT_EQ(read_file(dir.file("model")), models);

    // Nothing is drawn before the totals; the line is gone at the end.
    const std::vector<std::string> pieces = split_at_erase(seen);
    ASSERT_GE(pieces.size(), 3u) << seen;
    EXPECT_EQ(pieces.back(), "") << "the line is not erased at the end";
    std::string rest = pieces.front();
    int drawn = 0;
    for (std::size_t i = 1; i < pieces.size(); ++i) {
      if (std::regex_match(pieces[i], status_line)) {
        ++drawn;
        // A drawn line is followed by another drawing or an erasure only.
        EXPECT_NE(i + 1, pieces.size());
      } else {
        rest += pieces[i];
      }
    }
    EXPECT_GE(drawn, 1) << seen;
    EXPECT_EQ(rest, plain.err);
    if (std::string(threads) == "1") {
      // One thread draws after passes of the class in training.
      EXPECT_NE(seen.find("0 of 2 classes done; training class 1 (pass 1"), std::string::npos);
    }
  }
}

// -v -v: no progress line, and on a terminal the rows of class 1 arrive
// while it trains. Its training runs to the pass cap on many long strings,
// which takes half a minute or more even on several threads, while its
// first rows come after its first passes, in milliseconds; rows held
// until the class is done would not come within the ten seconds waited.
// The run is then ended.
TEST(Terminal, TheTableOfTheClassInTurnAppearsAsItTrains) {
  temp_dir dir;
  std::string text;
  for (int s = 0; s < 400; ++s) {
    text += "300 1";
    for (int k = 0; k < 300; ++k) text += " " + std::to_string((k * 7 + s) % 20);
    text += "\n";
  }
  text += "6 2 0 1 2 3 4 5\n";
  write_file(dir.file("seq"), text);
  const std::vector<std::string> args = {"-v", "-v", "-s", "5",   "-n",
                                         "64", "-e", "0",  "seq", "model"};
  const std::string header = "\nlog(alpha)\tprob_sum\n----------\t--------\n";
  for (const char* threads : {"1", "3"}) {
    SCOPED_TRACE(testing::Message() << threads << " threads");
    const terminal_child child = start_on_terminal(args, dir.path().string(), threads, true);
    ASSERT_GT(child.pid, 0);
    const auto three_rows = [&header](const std::string& seen) {
      const std::size_t table = seen.find(header);
      if (table == std::string::npos) return false;
      std::size_t rows = 0;
      for (std::size_t at = table + header.size(); at < seen.size(); ++at) rows += seen[at] == '\n';
      return rows >= 3;
    };
    const std::string seen = read_terminal(child.master, three_rows, std::chrono::seconds(10));
    EXPECT_TRUE(three_rows(seen)) << seen;
    EXPECT_EQ(seen.find("Finish training model: 1"), std::string::npos);
    EXPECT_EQ(seen.find(kErase), std::string::npos);
    EXPECT_EQ(seen.rfind("\nTotal strings 401 Maximum class2 loaded!\n", 0), 0u) << seen;
    kill(child.pid, SIGTERM);
    EXPECT_EQ(wait_status(child.pid), 128 + SIGTERM);
    close(child.master);
  }
}

// One class that trains for long beside one that is done at once: once
// the second is done the line estimates the time left; on a narrow
// terminal every drawing fits its width and still ends with the time. The
// runs are then ended.
TEST(Terminal, TheLineFitsTheWidthAndEstimatesTheTimeLeft) {
  temp_dir dir;
  std::string text;
  for (int s = 0; s < 200; ++s) {
    text += "200 1";
    for (int k = 0; k < 200; ++k) text += " " + std::to_string((k * 7 + s) % 20);
    text += "\n";
  }
  for (int s = 0; s < 6; ++s) text += "6 2 0 1 2 3 4 5\n";
  write_file(dir.file("seq"), text);
  const std::vector<std::string> args = {"-s", "5", "-n", "64", "-e", "0", "seq", "model"};
  const std::regex estimate(
      R"(^1 of 2 classes done; training class 1 \(pass [0-9]+, change [^)]+\); )"
      R"([0-9]+:[0-9]{2}, about [0-9]+:[0-9]{2} left$)");
  const auto has_estimate = [&estimate](const std::string& seen) {
    for (const std::string& piece : split_at_erase(seen)) {
      if (std::regex_match(piece, estimate)) return true;
    }
    return false;
  };
  const terminal_child wide = start_on_terminal(args, dir.path().string(), "3", false);
  ASSERT_GT(wide.pid, 0);
  const std::string seen = read_terminal(wide.master, has_estimate, std::chrono::seconds(30));
  EXPECT_TRUE(has_estimate(seen)) << seen;
  kill(wide.pid, SIGTERM);
  EXPECT_EQ(wait_status(wide.pid), 128 + SIGTERM);
  close(wide.master);

  for (const unsigned short columns : {30, 8, 3}) {
    SCOPED_TRACE(testing::Message() << columns << " columns");
    const terminal_child narrow = start_on_terminal(args, dir.path().string(), "3", false, columns);
    ASSERT_GT(narrow.pid, 0);
    const auto drawn = [](const std::string& seen) { return split_at_erase(seen).size() > 6; };
    const std::string lines = read_terminal(narrow.master, drawn, std::chrono::seconds(30));
    kill(narrow.pid, SIGTERM);
    EXPECT_EQ(wait_status(narrow.pid), 128 + SIGTERM);
    close(narrow.master);
    const std::vector<std::string> pieces = split_at_erase(lines);
    ASSERT_GT(pieces.size(), 6u) << lines;
    const std::regex ends_with_time(R"(^(.*; )?[0-9]+:[0-9]{2}(, about [0-9]+:[0-9]{2} left)?$)");
    for (std::size_t i = 1; i < pieces.size(); ++i) {
      if (pieces[i].empty()) continue;
      EXPECT_LE(pieces[i].size(), columns - 1u) << pieces[i];
      if (columns > 5) {
        EXPECT_TRUE(std::regex_match(pieces[i], ends_with_time)) << pieces[i];
      } else {
        EXPECT_EQ(pieces[i], "0:") << pieces[i];  // the time so far, cut
      }
    }
  }
}

// trelm-select keeps a line of its own during the cross-validation, by the
// same rules: everything else on the terminal is the error stream of a run
// elsewhere, and the standard output does not change.
TEST(Terminal, TrelmSelectShowsCandidatesAndFoldsDone) {
  temp_dir dir;
  std::string text;
  for (int s = 0; s < 45; ++s) {
    text += "80 " + std::to_string(1 + s % 3);
    for (int k = 0; k < 80; ++k) text += " " + std::to_string((k * (s % 3 + 2) + s) % 16);
    text += "\n";
  }
  write_file(dir.file("seq"), text);
  const std::vector<std::string> args = {"-s", "2-4", "-r", "1,2", "-n", "16",
                                         "-k", "3",   "-e", "0",   "seq"};
  const run_result plain = run_native(TRELM_SELECT_BINARY, args, dir.path().string(), "2");
  ASSERT_EQ(plain.status, 0) << plain.err;
  EXPECT_EQ(plain.err.find('\r'), std::string::npos);
  const std::regex status_line(
      R"(^[0-6] of 6 candidates done; [0-9]+ of 9 folds done, [0-9]+ of 54 fold models )"
      R"(trained; [0-9]+:[0-9]{2}(, about [0-9]+:[0-9]{2} left)?$)");
  const terminal_child child =
      start_on_terminal(args, dir.path().string(), "2", false, 300, TRELM_SELECT_BINARY);
  ASSERT_GT(child.pid, 0);
  const std::string seen = read_terminal(
      child.master, [](const std::string&) { return false; }, std::chrono::seconds(120));
  close(child.master);
  EXPECT_EQ(wait_status(child.pid), 0);
  const std::vector<std::string> pieces = split_at_erase(seen);
  ASSERT_GE(pieces.size(), 3u) << seen;
  EXPECT_EQ(pieces.back(), "");
  std::string rest = pieces.front();
  int drawn = 0;
  bool estimated = false;
  for (std::size_t i = 1; i < pieces.size(); ++i) {
    if (std::regex_match(pieces[i], status_line)) {
      ++drawn;
      estimated |= pieces[i].find(" left") != std::string::npos;
    } else {
      rest += pieces[i];
    }
  }
  EXPECT_GE(drawn, 2) << seen;
  EXPECT_TRUE(estimated) << seen;
  EXPECT_EQ(rest, plain.err);
}

#ifdef TRELM_MPI_BINARY
// trelm-mpi's rank 0 keeps the line when its error stream is a terminal,
// as a run of one rank started without a launcher has: the classes done and
// each rank's classes in training.
TEST(Terminal, TrelmMpiRankZeroShowsWhatEachRankTrains) {
  temp_dir dir;
  std::string text;
  for (int c = 1; c <= 4; ++c) {
    for (int s = 0; s < 25; ++s) {
      text += "150 " + std::to_string(c);
      for (int k = 0; k < 150; ++k) text += " " + std::to_string((k * (c + 1) + s) % 20);
      text += "\n";
    }
  }
  write_file(dir.file("seq"), text);
  // As for every MPI run of the tests: root may start one, and the MPI
  // library's own leaks in a sanitizer build stay out of the streams.
  const std::vector<std::pair<std::string, std::string>> mpi_env = {
      {"OMPI_ALLOW_RUN_AS_ROOT", "1"},
      {"OMPI_ALLOW_RUN_AS_ROOT_CONFIRM", "1"},
      {"ASAN_OPTIONS", "detect_leaks=0"}};
  std::vector<std::pair<std::string, std::string>> saved;
  for (const auto& [name, value] : mpi_env) {
    const char* old = std::getenv(name.c_str());
    saved.emplace_back(name, old != nullptr ? old : "");
    setenv(name.c_str(), value.c_str(), 1);
  }
  const std::vector<std::string> args = {"-s", "5", "-n", "20", "-e", "0.0001", "seq", "model"};
  const run_result plain = run_native(TRELM_MPI_BINARY, args, dir.path().string(), "2");
  ASSERT_EQ(plain.status, 0) << plain.err;
  EXPECT_EQ(plain.err.find('\r'), std::string::npos);
  const std::string models = read_file(dir.file("model"));
  const std::regex status_line(R"(^[0-4] of 4 classes done(; training rank 0:( [1-4])+)?; )"
                               R"([0-9]+:[0-9]{2}(, about [0-9]+:[0-9]{2} left)?$)");
  const terminal_child child =
      start_on_terminal(args, dir.path().string(), "2", false, 300, TRELM_MPI_BINARY);
  ASSERT_GT(child.pid, 0);
  const std::string seen = read_terminal(
      child.master, [](const std::string&) { return false; }, std::chrono::seconds(120));
  close(child.master);
  EXPECT_EQ(wait_status(child.pid), 0);
  EXPECT_EQ(read_file(dir.file("model")), models);
  const std::vector<std::string> pieces = split_at_erase(seen);
  ASSERT_GE(pieces.size(), 3u) << seen;
  EXPECT_FALSE(std::regex_match(pieces.back(), status_line)) << "the line is not erased at the end";
  std::string rest = pieces.front();
  int drawn = 0;
  for (std::size_t i = 1; i < pieces.size(); ++i) {
    if (std::regex_match(pieces[i], status_line)) {
      ++drawn;
    } else {
      rest += pieces[i];
    }
  }
  EXPECT_GE(drawn, 1) << seen;
  EXPECT_NE(seen.find("; training rank 0: 1"), std::string::npos) << seen;
  EXPECT_EQ(rest, plain.err);
  for (const auto& [name, value] : saved) {
    if (value.empty()) {
      unsetenv(name.c_str());
    } else {
      setenv(name.c_str(), value.c_str(), 1);
    }
  }
}
#endif

}  // namespace
