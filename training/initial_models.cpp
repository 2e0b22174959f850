/*
 * Loads a model file into one shared table of starting parameters and copies a class's entry into
 * its model when asked. The whole file goes into memory first; its checksum is taken from those
 * bytes, and the records are then parsed from the same buffer through a memory stream. A record is
 * checked against the run's sizes before it is stored, so a table that gets returned fits the
 * settings.
 */
#include "initial_models.h"

#include <cstdio>
#include <memory>
#include <new>
#include <vector>

#include "content_checksum.h"
#include "fatal.h"
#include "model_parameters.h"
#include "model_reader.h"
#include "report_streams.h"

namespace {

[[noreturn]] void unreadable(const char* file_name) {
  report_err() << "open " << file_name << " failed!\n";
  fatal_exit(255);
}

// The file's bytes, read once: the records and the checksum come from the
// same content.
std::vector<unsigned char> file_bytes(const char* file_name) {
  std::FILE* file = std::fopen(file_name, "rb");
  if (file == nullptr) unreadable(file_name);
  std::vector<unsigned char> bytes;
  unsigned char chunk[1 << 16];
  for (std::size_t got; (got = std::fread(chunk, 1, sizeof chunk, file)) > 0;) {
    bytes.insert(bytes.end(), chunk, chunk + got);
  }
  // The loop ends on a zero read, which means either end of file or an error, so the error flag
  // must be asked for before the stream is closed.
  const bool failed = std::ferror(file) != 0;
  std::fclose(file);
  if (failed) unreadable(file_name);
  return bytes;
}

void check_sizes(const char* file_name, const model_record& record,
                 const training_settings& settings) {
  const int states = states_of(settings, record.model_id);
  if (record.state_num == states && record.symbol_num == settings.symbols) return;
  report_err() << "model file " << file_name << ": the record of class " << record.model_id
               << " has " << record.state_num << " states over " << record.symbol_num
               << " symbols; this run trains it with " << states << " states over "
               << settings.symbols << " symbols\n";
  fatal_exit(1);
}

std::shared_ptr<const initial_models> read_records(const char* file_name,
                                                   const training_settings& settings) {
  auto models = std::make_shared<initial_models>();
  models->file = file_name;
  std::vector<unsigned char> bytes = file_bytes(file_name);
  models->checksum = content_checksum(bytes.data(), bytes.size());
  // An empty file skips the reader and ends in the "holds no model" message below. The stream
  // reads the vector's own buffer, so `bytes` must stay unchanged while it is open.
  if (!bytes.empty()) {
    // Released however the reading ends (a refusal throws in the Python
    // module).
    const std::unique_ptr<std::FILE, int (*)(std::FILE*)> memory(
        fmemopen(bytes.data(), bytes.size(), "rb"), &std::fclose);
    if (!memory) fatal_no_memory("initial models");
    model_file_reader reader(memory.get(), file_name);
    // One record is reused for every pass of the loop, and its destructor releases the storage
    // even when a refusal throws.
    struct held_record {
      model_record record;
      ~held_record() { release_model_record(record); }
    } held;
    model_record& record = held.record;
    while (reader.next(record)) {
      if (models->parameters.count(record.model_id) != 0) {
        report_err() << "model file " << file_name << " holds two records of class "
                     << record.model_id << "; a class starts from one\n";
        fatal_exit(1);
      }
      check_sizes(file_name, record, settings);
      std::vector<double>& values = models->parameters[record.model_id];
      // Room for two values per state and two per state and symbol: 6 states over 32 symbols take
      // 6 * (2 + 64) = 396 doubles. The cast widens the product before it can overflow an int.
      values.resize(static_cast<std::size_t>(record.state_num) *
                    (2 + 2 * static_cast<std::size_t>(record.symbol_num)));
      parameters_to(record.states, record.state_num, record.symbol_num, values.data());
    }
  }
  if (models->parameters.empty()) {
    report_err() << "model file " << file_name << " holds no model\n";
    fatal_exit(1);
  }
  return models;
}

}  // namespace

std::shared_ptr<const initial_models> read_initial_models(const char* file_name,
                                                          const training_settings& settings) {
  try {
    return read_records(file_name, settings);
  } catch (const std::bad_alloc&) {
    fatal_no_memory("initial models");
  }
}

const std::vector<double>* initial_parameters(const training_settings& settings, int class_id) {
  // Null has two causes: no initial models at all, or none for this class.
  if (settings.starts == nullptr) return nullptr;
  const auto found = settings.starts->parameters.find(class_id);
  return found == settings.starts->parameters.end() ? nullptr : &found->second;
}

void start_from(hmm& model, const std::vector<double>& parameters) {
  parameters_from(model, parameters.data());
}
