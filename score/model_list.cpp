#include "model_list.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "fatal.h"

namespace {

// The reader takes lines in pieces of this size; the look-ahead takes the
// same pieces, so both find the same headers.
constexpr int kLineBuffer = 2000;

// A file that opens but cannot be read or repositioned (a directory, a
// pipe) is refused like one that cannot be opened.
[[noreturn]] void fail_open(const char* file_name) {
  std::fprintf(stderr, "open %s failed!\n", file_name);
  fatal_exit(255);
}

// True when a line holding "Model_ID" lies ahead of the current position;
// the stream is left where it was. The reader itself would end the program
// at the end of the file, so this decides whether to call it.
bool record_follows(std::FILE* file, const char* file_name) {
  const long start = std::ftell(file);
  if (start < 0) fail_open(file_name);
  char line[kLineBuffer];
  bool found = false;
  while (!found && std::fgets(line, kLineBuffer, file) != nullptr) {
    found = std::strstr(line, "Model_ID") != nullptr;
  }
  if (std::ferror(file)) fail_open(file_name);
  std::clearerr(file);
  if (std::fseek(file, start, SEEK_SET) != 0) fail_open(file_name);
  return found;
}

void append_model(model_list& list, int& capacity, hmm* model) {
  if (list.count == capacity) {
    if (capacity > INT_MAX / 2) fatal_no_memory("models");
    const int grown = capacity == 0 ? 16 : capacity * 2;
    std::size_t bytes = 0;
    if (!checked_product(static_cast<std::size_t>(grown), sizeof(hmm*), bytes)) {
      fatal_no_memory("models");
    }
    void* storage = std::realloc(list.models, bytes);
    if (storage == nullptr) fatal_no_memory("models");
    list.models = static_cast<hmm**>(storage);
    capacity = grown;
  }
  list.models[list.count++] = model;
}

}  // namespace

model_list load_model_list(const char* file_name) {
  std::FILE* file = std::fopen(file_name, "rt");
  if (file == nullptr) fail_open(file_name);
  model_list list;
  int capacity = 0;
  while (record_follows(file, file_name)) {
    // -1: the first record from the current position; the reader leaves the
    // stream after it.
    hmm* model = new (std::nothrow) hmm(file, -1);
    if (model == nullptr) fatal_no_memory("models");
    append_model(list, capacity, model);
  }
  std::fclose(file);
  if (list.count == 0) {
    std::fprintf(stderr, "model file %s holds no model\n", file_name);
    fatal_exit(1);
  }
  return list;
}

void release_model_list(model_list& list) {
  for (int i = 0; i < list.count; ++i) delete list.models[i];
  std::free(list.models);
  list.models = nullptr;
  list.count = 0;
}
