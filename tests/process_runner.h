// Running a built program as a child process and capturing what it writes,
// for the end-to-end tests; and small temporary-file helpers.
#pragma once

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

struct run_result {
  int status = -1;  // exit status, or 128 + signal number
  std::string out;  // standard output
  std::string err;  // error stream
};

// Joins text pieces; appending avoids a false -Wrestrict of GCC 12 on
// literal + temporary string.
inline std::string cat(std::initializer_list<std::string_view> parts) {
  std::string text;
  for (const std::string_view part : parts) text.append(part);
  return text;
}

inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

inline void write_file(const std::filesystem::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

// A fresh directory under the system's temporary directory, removed with
// the object.
class temp_dir {
 public:
  temp_dir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "trelm-test-XXXXXX").string();
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (mkdtemp(buffer.data()) == nullptr) std::abort();
    path_ = buffer.data();
  }
  temp_dir(const temp_dir&) = delete;
  temp_dir& operator=(const temp_dir&) = delete;
  ~temp_dir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  const std::filesystem::path& path() const { return path_; }
  std::string file(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

// The words of the environment variable TRELM_TEST_WRAPPER, split at white
// space: a command that every program of the tests is run under (a memory
// checker, say). Empty when the variable is unset or blank.
inline std::vector<std::string> test_wrapper() {
  std::vector<std::string> words;
  const char* text = std::getenv("TRELM_TEST_WRAPPER");
  if (text == nullptr) return words;
  std::istringstream in(text);
  for (std::string word; in >> word;) words.push_back(word);
  return words;
}

// In a forked child: standard input from /dev/null, standard output and
// the error stream into the two files; the child ends with 126 when it
// cannot open them.
inline void redirect_standard_streams(const std::string& out_path, const std::string& err_path) {
  const int in = open("/dev/null", O_RDONLY);
  const int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (in < 0 || out < 0 || err < 0) _exit(126);
  dup2(in, 0);
  dup2(out, 1);
  dup2(err, 2);
}

// run_program (below) with a limit: with `address_space` not 0 and no
// wrapper, the program's address space
// is limited to that many bytes, so that an allocation beyond it fails.
// `in_child`, when given, runs in the child just before the program starts.
inline run_result run_program_limited(
    const std::string& program, const std::vector<std::string>& args, std::size_t address_space,
    const std::string& working_dir = "",
    const std::vector<std::pair<std::string, std::string>>& env = {},
    const std::function<void()>& in_child = nullptr) {
  temp_dir capture;
  const std::string out_path = capture.file("stdout");
  const std::string err_path = capture.file("stderr");
  std::vector<std::string> command = test_wrapper();
  command.push_back(program);
  command.insert(command.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (const std::string& word : command) argv.push_back(const_cast<char*>(word.c_str()));
  argv.push_back(nullptr);
  const pid_t child = fork();
  if (child == 0) {
    redirect_standard_streams(out_path, err_path);
    if (!working_dir.empty() && chdir(working_dir.c_str()) != 0) _exit(126);
    for (const auto& [name, value] : env) setenv(name.c_str(), value.c_str(), 1);
    if (address_space != 0 && command.size() == args.size() + 1) {
      const rlimit limit{address_space, address_space};
      if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(126);
    }
    if (in_child) in_child();
    // The wrapper is looked up on the search path; the program is a path.
    if (command.size() > args.size() + 1) {
      execvp(argv[0], argv.data());
    } else {
      execv(argv[0], argv.data());
    }
    _exit(127);
  }
  run_result result;
  int wait_status = 0;
  if (child < 0 || waitpid(child, &wait_status, 0) != child) return result;
  if (WIFEXITED(wait_status)) {
    result.status = WEXITSTATUS(wait_status);
  } else if (WIFSIGNALED(wait_status)) {
    result.status = 128 + WTERMSIG(wait_status);
  }
  result.out = read_file(out_path);
  result.err = read_file(err_path);
  return result;
}

// Runs `program` with `args` in `working_dir` (empty: the current one),
// with `env` (NAME=value entries) added to the environment; the standard
// input is empty. With TRELM_TEST_WRAPPER set, the program runs under that
// command, whose exit status is then the result's.
inline run_result run_program(const std::string& program, const std::vector<std::string>& args,
                              const std::string& working_dir = "",
                              const std::vector<std::pair<std::string, std::string>>& env = {}) {
  return run_program_limited(program, args, 0, working_dir, env);
}

// Runs the trelm program built with the tests.
inline run_result run_trelm_process(
    const std::vector<std::string>& args, const std::string& working_dir = "",
    const std::vector<std::pair<std::string, std::string>>& env = {}) {
  return run_program(TRELM_BINARY, args, working_dir, env);
}

// Runs `inside` in a child process that sees a fresh tmpfs of `bytes` over
// the directory `dir` (in a mount namespace of its own, so nothing else
// sees it), and returns the text it returns: a full file system for real.
// Empty when the machine allows no such mount.
inline std::optional<std::string> in_small_tmpfs(const std::string& dir, std::size_t bytes,
                                                 const std::function<std::string()>& inside) {
  int ends[2] = {-1, -1};
  if (pipe(ends) != 0) return std::nullopt;
  const uid_t uid = getuid();
  const gid_t gid = getgid();
  const pid_t child = fork();
  if (child == 0) {
    close(ends[0]);
    if (unshare(CLONE_NEWNS) != 0) {
      // Without the privilege: a user namespace that maps this user to root.
      if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) _exit(77);
      const std::string uid_map = "0 " + std::to_string(uid) + " 1";
      const std::string gid_map = "0 " + std::to_string(gid) + " 1";
      write_file("/proc/self/setgroups", "deny");
      write_file("/proc/self/uid_map", uid_map);
      write_file("/proc/self/gid_map", gid_map);
    }
    const std::string size = "size=" + std::to_string(bytes);
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("tmpfs", dir.c_str(), "tmpfs", 0, size.c_str()) != 0) {
      _exit(77);
    }
    const std::string report = inside();
    const ssize_t ignored = write(ends[1], report.data(), report.size());
    (void)ignored;
    _exit(0);
  }
  close(ends[1]);
  std::string report;
  char buffer[4096];
  for (ssize_t got; (got = read(ends[0], buffer, sizeof buffer)) > 0;) {
    report.append(buffer, static_cast<std::size_t>(got));
  }
  close(ends[0]);
  int status = 0;
  if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status) ||
      WEXITSTATUS(status) != 0) {
    return std::nullopt;
  }
  return report;
}
