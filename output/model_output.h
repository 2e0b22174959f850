// The model file of a run, written so that a failed or interrupted run
// never leaves a destroyed or cut file behind.
//
// When the model file is a regular file or does not exist, the records go
// to a temporary file in its directory, which replaces the model file when
// the run ends: after a complete run, and after a fatal error once at least
// one record is in it, the file and then its directory synced either way.
// A long base name is cut in the temporary name. A run that fails before
// its first record removes the temporary file and leaves the model file as
// it was. A run ended by SIGINT, SIGTERM, SIGHUP, SIGPIPE or another
// terminating signal removes the temporary file and dies of that signal.
// A model file that is the file open on a standard descriptor (1, 2, or 0
// when open for writing; by any name, such as /dev/stdout) is written
// through that descriptor's stream, after the stream's other output and in
// order with it. Any other model file that is not a regular file (a
// terminal, a FIFO, a device) is written directly.
#pragma once

#include <cstdio>

// Opens the model file `model_name` for the records of a run that reads
// `sequence_name`. Refuses a model file that is the sequence file itself
// ("model file <m> is the training-sequence file\n", exit 1), and an empty
// name or one that cannot be written ("open <m> failed!\n", exit 255). At
// most one model output is open at a time.
std::FILE* open_model_output(const char* model_name, const char* sequence_name);

// Ends a complete run: the records are flushed and synced and the model
// file replaced. A failed write ends the program with "write to model file
// <m> failed\n", exit 255, keeping the previous model file.
void finish_model_output();

// Ends a run that stops short of completion without going through
// fatal_exit: as after a fatal error, the records written so far replace
// the model file, and without any the model file stays as it was.
void abandon_model_output();

// The same replacement for another program's output file (trelm-gen's):
// only a complete file replaces the old one, which a failure, a signal or
// the end of the program before finish_replacing_output leaves as it was.
// Null, with nothing created, when the file cannot be written. Not for use
// beside a model output.
std::FILE* open_replacing_output(const char* name);

// Ends the output of open_replacing_output: flushed, synced and renamed
// over the old file. False when a step failed (the old file is kept).
bool finish_replacing_output();
