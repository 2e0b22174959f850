// Fatal-error reporting.
//
// Every failure of the program is reported by the function that detects it:
// it writes its message to the error stream and ends the program with a
// status.
#pragma once

#include <ostream>

// Ends the program with `status` through the normal exit path, which
// flushes open streams. A harness that must survive an intended exit (a
// fuzzer) sets `fatal_exit_hook`, which must not return; the program never
// sets it.
[[noreturn]] void fatal_exit(int status);
extern void (*fatal_exit_hook)(int status);

// A function that fatal_exit runs once before the program ends, to put an
// output file in order; it is dropped when it has run. Null: none.
void set_fatal_exit_cleanup(void (*cleanup)());

// Thrown by fatal_exit on a thread that trains one class among several:
// the class's work stops, and its driver ends the program with `status`
// once the output of the classes before it has been released. A failure
// from fatal or fatal_no_memory carries its message instead of writing it,
// so that the catcher reports it where that class's output goes.
struct fatal_stop {
  int status;
  const char* message = nullptr;  // the whole message, or its start
  const char* name = nullptr;     // the array of the memory message

  // Writes the message carried, if any.
  void report(std::ostream& stream) const;
};

// Makes fatal, fatal_no_memory and fatal_exit throw fatal_stop on this
// thread while it lives.
class scoped_fatal_stop {
 public:
  scoped_fatal_stop();
  scoped_fatal_stop(const scoped_fatal_stop&) = delete;
  scoped_fatal_stop& operator=(const scoped_fatal_stop&) = delete;
  ~scoped_fatal_stop();

 private:
  bool saved_;
};

// Writes `message` to the error stream and exits with `status`.
[[noreturn]] void fatal(int status, const char* message);

// Writes "No enough memory for <name>\n" and exits with status 1.
[[noreturn]] void fatal_no_memory(const char* name);
