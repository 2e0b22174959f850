// The model text file (one record per model) and the listings of a model
// and of its string store.
#include <sys/stat.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iomanip>
#include <iostream>

#include "hmm.h"
#include "model_reader.h"
#include "record_text.h"
#include "report_streams.h"
#include "settings.h"

namespace {

constexpr int kLineBuffer = 2000;

void write_value(std::FILE* file, double value) {
  char room[kRecordValueRoom];
  const std::string_view text = record_value_text(value, room);
  std::fwrite(text.data(), 1, text.size(), file);
}

// Whether the rest of a regular file is long enough for the 2N(M + 1)
// values that the header announces, each at least one character and one
// separator. A short file is refused before anything is allocated, so that
// a header with huge sizes cannot make the reader take gigabytes first.
// Streams of unknown length are not checked.
bool record_can_fit(std::FILE* file, int states, int symbols) {
  struct stat info;
  const long position = std::ftell(file);
  if (position < 0 || fstat(fileno(file), &info) != 0 || !S_ISREG(info.st_mode)) return true;
  const unsigned long long values = 2ULL * static_cast<unsigned long long>(states) *
                                    (static_cast<unsigned long long>(symbols) + 1);
  const unsigned long long rest =
      info.st_size > position ? static_cast<unsigned long long>(info.st_size - position) : 0;
  return rest >= 2 * values - 1;
}

[[noreturn]] void fail_record(int model_number) {
  report_err() << "model " << model_number << ": incomplete or unreadable record\n";
  fatal_exit(1);
}

// One value of a record and the white space after it. A value of exactly
// -1 would mean "read only" to an accessor, so it is stored as the floor.
double read_value(std::FILE* file, int model_number) {
  double value = 0;
  if (std::fscanf(file, "%lf", &value) != 1) fail_record(model_number);
  std::fscanf(file, " ");
  return value == state::kReadOnly ? state::kFloor : value;
}

}  // namespace

hmm::hmm(std::FILE* file, int model_number) {
  model_id = model_number;
  load_model(file, model_number);
  if (verbose != 0) report_err() << "Using predefined model...\n";
}

void hmm::dump_model(std::FILE* file) {
  file_pos = static_cast<int>(std::ftell(file));
  char room[kRecordHeaderRoom];
  const std::string_view header = record_header_text(model_id, state_num, symbol_num, room);
  std::fwrite(header.data(), 1, header.size(), file);
  for (int i = 0; i < state_num; ++i) {
    state& s = *states[i];
    write_value(file, s.set_recur_trans(state::kReadOnly));
    for (int k = 0; k < symbol_num; ++k) write_value(file, s.set_recur_out(k, state::kReadOnly));
    std::fputs("\n", file);
    write_value(file, s.set_next_trans(state::kReadOnly));
    for (int k = 0; k < symbol_num; ++k) write_value(file, s.set_next_out(k, state::kReadOnly));
    std::fputs("\n\n", file);
  }
}

void hmm::load_model(std::FILE* file, int model_number) {
  char line[kLineBuffer];
  bool found = false;
  while (std::fgets(line, kLineBuffer, file) != nullptr) {
    if (std::strstr(line, "Model_ID") == nullptr) continue;
    if (!scan_model_header(line, model_id, state_num, symbol_num)) {
      fatal(1, "malformed model header\n");
    }
    if (model_number == -1 || model_id == model_number) {
      found = true;
      break;
    }
  }
  if (!found) {
    report_err() << "model <" << model_number << "> not found\n";
    fatal_exit(1);
  }
  if (verbose != 0) {
    report_err() << " Model_ID=" << model_id << " States=" << state_num << " Symbols=" << symbol_num
                 << "\n";
  }
  if (state_num > 0 && symbol_num > 0 && !record_can_fit(file, state_num, symbol_num)) {
    fail_record(model_number);
  }
  alloc_model_matrices();
  for (int i = 0; i < state_num; ++i) {
    state& s = *states[i];
    s.set_recur_trans(read_value(file, model_number));
    for (int k = 0; k < symbol_num; ++k) s.set_recur_out(k, read_value(file, model_number));
    s.set_next_trans(read_value(file, model_number));
    for (int k = 0; k < symbol_num; ++k) s.set_next_out(k, read_value(file, model_number));
  }
}

void hmm::show_probs() {
  std::cout << std::fixed << std::setprecision(6);
  std::cout << "\n\nstates: " << state_num << "\nsymbols: " << symbol_num << "\n";
  for (int i = 0; i < state_num; ++i) {
    state& s = *states[i];
    std::cout << s.set_recur_trans(state::kReadOnly) << " ";
    for (int k = 0; k < symbol_num; ++k) std::cout << s.set_recur_out(k, state::kReadOnly) << " ";
    std::cout << "\n" << s.set_next_trans(state::kReadOnly) << " ";
    for (int k = 0; k < symbol_num; ++k) std::cout << s.set_next_out(k, state::kReadOnly) << " ";
    std::cout << "\n";
  }
  std::cout << "\n";
}

void hmm::dump_string(std::FILE* file) {
  for (int i = 0; i < string_num; ++i) {
    std::fprintf(file, "%d ", string_len[i]);
    std::fprintf(file, "%d ", model_id);
    for (int k = 0; k < string_len[i]; ++k) std::fprintf(file, "%hd ", strings[i][k]);
    std::fputs("\n", file);
  }
}
