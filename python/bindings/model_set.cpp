#include "model_set.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "fatal.h"
#include "recogniser.h"
#include "report_streams.h"

namespace {

constexpr int kLineBuffer = 2000;

struct file_closer {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using open_file = std::unique_ptr<std::FILE, file_closer>;

[[noreturn]] void fail_open(const std::string& name) {
  report_err() << "open " << name << " failed!\n";
  fatal_exit(255);
}

// True when a line holding "Model_ID" lies ahead; the stream is left where
// it was. The reader ends the program at the end of the file, so this
// decides whether to call it.
bool record_follows(std::FILE* file, const std::string& name) {
  const long start = std::ftell(file);
  if (start < 0) fail_open(name);
  char line[kLineBuffer];
  bool found = false;
  while (!found && std::fgets(line, kLineBuffer, file) != nullptr) {
    found = std::strstr(line, "Model_ID") != nullptr;
  }
  if (std::ferror(file)) fail_open(name);
  std::clearerr(file);
  if (std::fseek(file, start, SEEK_SET) != 0) fail_open(name);
  return found;
}

}  // namespace

std::unique_ptr<model_set> model_set::read(std::string bytes, const std::string& name,
                                           bool may_be_empty) {
  auto set = std::make_unique<model_set>();
  set->bytes_ = std::move(bytes);
  call_library("models", [&] {
    // An empty buffer cannot be opened in memory; it holds no model either way.
    open_file file(set->bytes_.empty() ? nullptr
                                       : fmemopen(set->bytes_.data(), set->bytes_.size(), "r"));
    while (file && record_follows(file.get(), name)) {
      std::unique_ptr<hmm> model(new (std::nothrow) hmm(file.get(), -1));
      if (!model) fatal_no_memory("models");
      set->models_.push_back(std::move(model));
    }
    if (set->models_.empty() && !may_be_empty) {
      report_err() << "model file " << name << " holds no model\n";
      fatal_exit(1);
    }
  });
  return set;
}

std::unique_ptr<model_set> model_set::read_file(const std::string& path) {
  std::string bytes;
  call_library("models", [&] {
    open_file file(std::fopen(path.c_str(), "rt"));
    if (!file) fail_open(path);
    char chunk[1 << 16];
    std::size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, file.get())) > 0) bytes.append(chunk, got);
    if (std::ferror(file.get())) fail_open(path);
  });
  return read(std::move(bytes), path);
}

void model_set::score(const sequence* strings, int count, double* scores) {
  std::lock_guard<std::mutex> work(work_lock_);
  std::vector<hmm*> records;
  for (const auto& model : models_) records.push_back(model.get());
  hmm* const* models = records.data();
  const int model_count = size();
  call_unshared("scores", [&] {
    symbol_fault fault;
    if (find_symbol_fault(models, model_count, strings, count, fault)) {
      const hmm& model = *models[fault.model_index];
      throw library_failure{1, "string " + std::to_string(fault.string_index + 1) + ": symbol " +
                                   std::to_string(fault.symbol) + " is outside model " +
                                   std::to_string(model.model_id) + "'s 0.." +
                                   std::to_string(model.symbol_num - 1) + "\n"};
    }
    // The work arrays grow to the longest string scored so far.
    const int longest = longest_length(strings, count);
    if (longest + 1 > work_rows_) {
      size_work_arrays(models, model_count, longest);
      work_rows_ = longest + 1;
    }
    row_matrix<double> rows;
    rows.allocate(static_cast<std::size_t>(count), static_cast<std::size_t>(model_count), "scores");
    recognition* results = alloc_array<recognition>(static_cast<std::size_t>(count), "results");
    recognise(models, model_count, strings, count, rows, results);
    release_array(results);
    std::memcpy(
        scores, rows.data(),
        static_cast<std::size_t>(count) * static_cast<std::size_t>(model_count) * sizeof(double));
  });
}
