// Running a built program as a child process and capturing what it writes,
// for the end-to-end tests; and small temporary-file helpers.
#pragma once

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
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
inline run_result run_program_limited(
    const std::string& program, const std::vector<std::string>& args, std::size_t address_space,
    const std::string& working_dir = "",
    const std::vector<std::pair<std::string, std::string>>& env = {}) {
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
