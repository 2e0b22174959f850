// The command line of trelm-vq: a command (train or quantise), its options
// and its operands.
#pragma once

#include <cstdint>
#include <vector>

#include "kmeans.h"
#include "option_table.h"

enum class vq_command { train, quantise };

struct vq_options {
  vq_command command = vq_command::train;
  kmeans_settings kmeans;      // -k, -S, -i, -e, --lbg; threads from -t
  bool threads_given = false;  // -t (else TRELM_THREADS or every processor)
  const char* frames_file = nullptr;
  const char* codebook_file = nullptr;
  const char* labels_file = nullptr;  // quantise: labels in place of the frames file's
};

// The options of each command, in the order of the usage text (train's
// are all of them; quantise takes -t alone).
const std::vector<option_description>& vq_train_option_table();
const std::vector<option_description>& vq_quantise_option_table();

// Parses the whole command line; returns only when it is valid. -h and
// --help write the usage text to the standard output and exit with status
// 0, --version the program's name and version; a bad command line writes
// the refusal and the usage text to the error stream and exits with
// status 1.
vq_options parse_vq_options(int argc, char** argv);
