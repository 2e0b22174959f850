/*
 * Builds a growable array of models with their flat tables and sorts its entries into classes by
 * label. Both add_model forms end in append, which makes room, allocates the tables and fills them
 * from the given states; load_model_list does this for each record its reader yields. The list
 * owns the tables, and the classes own two arrays of their own. Classes are a snapshot of the
 * labels, so a model added later needs a new call of classes_of.
 */
#include "model_list.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>

#include "allocation.h"
#include "fatal.h"
#include "model_tables.h"

namespace {

constexpr const char* kName = "models";

struct label_place {
  int label;
  int place;
  bool operator<(const label_place& other) const {
    return label != other.label ? label < other.label : place < other.place;
  }
};

// Capacity goes 0, 16, 32 and so on, so the 17th model moves the list to 32 places. The entries
// may move with it, so no pointer into list.models may be kept across an append.
void grow(model_list& list) {
  if (list.count < list.capacity) return;
  // Tested before the doubling, which would otherwise overflow int.
  if (list.capacity > INT_MAX / 2) fatal_no_memory(kName);
  const int grown = list.capacity == 0 ? 16 : list.capacity * 2;
  std::size_t bytes = 0;
  if (!checked_product(static_cast<std::size_t>(grown), sizeof(scoring_model), bytes)) {
    fatal_no_memory(kName);
  }
  void* storage = std::realloc(list.models, bytes);
  if (storage == nullptr) fatal_no_memory(kName);
  list.models = static_cast<scoring_model*>(storage);
  list.capacity = grown;
}

void append(model_list& list, int label, int states, int symbols, state* const* probabilities) {
  grow(list);
  scoring_model& model = list.models[list.count];
  model.label = label;
  model.tables = alloc_pass_tables(states, symbols);
  load_pass_tables(*model.tables, probabilities);
  // Counted last, once the label and tables of the raw new slot are set.
  ++list.count;
}

}  // namespace

void add_model(model_list& list, const model_record& record) {
  append(list, record.model_id, record.state_num, record.symbol_num, record.states);
}

void add_model(model_list& list, hmm& model) {
  append(list, model.model_id, model.state_num, model.symbol_num, model.states);
}

model_list load_model_list(const char* file_name) {
  std::FILE* file = std::fopen(file_name, "rt");
  if (file == nullptr) {
    std::fprintf(stderr, "open %s failed!\n", file_name);
    fatal_exit(255);
  }
  model_list list;
  {
    model_file_reader reader(file, file_name);
    model_record record;
    while (reader.next(record)) add_model(list, record);
    // One record serves every call of next, so its storage is released once, after the loop.
    release_model_record(record);
  }
  std::fclose(file);
  if (list.count == 0) {
    std::fprintf(stderr, "model file %s holds no model\n", file_name);
    fatal_exit(1);
  }
  return list;
}

void release_model_list(model_list& list) {
  // The tables go first, while the array that points to them still exists.
  for (int j = 0; j < list.count; ++j) release_pass_tables(list.models[j].tables);
  std::free(list.models);
  list = model_list{};
}

model_classes classes_of(const model_list& list) {
  model_classes classes;
  const std::size_t n = static_cast<std::size_t>(list.count);
  classes.labels = alloc_array<int>(n, "classes");
  classes.of_record = alloc_array<int>(n, "classes");
  // The records sorted by label, then by place: the first of each label
  // opens its class, and a class's place is that of its first record.
  label_place* sorted = alloc_array<label_place>(n, "classes");
  for (int j = 0; j < list.count; ++j) sorted[j] = {list.models[j].label, j};
  // std::sort is not stable; the place as second key keeps equal labels in file order.
  std::sort(sorted, sorted + n);
  for (std::size_t r = 0; r < n; ++r) {
    if (r == 0 || sorted[r].label != sorted[r - 1].label) {
      classes.of_record[sorted[r].place] = sorted[r].place;  // first of its label
    } else {
      // The neighbour before has the same label and already holds the first place, which is thus
      // handed along the run. Labels 7, 7, 3 give places 0, 0, 2.
      classes.of_record[sorted[r].place] = classes.of_record[sorted[r - 1].place];
    }
  }
  // Number the classes in file order: of_record holds the place of each
  // record's first record until it is replaced by the class index.
  for (int j = 0; j < list.count; ++j) {
    const int first = classes.of_record[j];
    if (first == j) {
      classes.labels[classes.count] = list.models[j].label;
      classes.of_record[j] = classes.count++;
    } else {
      // The first record lies earlier in the file, so its entry is already a class index: places
      // 0, 0, 2 become classes 0, 0, 1.
      classes.of_record[j] = classes.of_record[first];
    }
  }
  release_array(sorted);
  return classes;
}

void release_model_classes(model_classes& classes) {
  release_array(classes.labels);
  release_array(classes.of_record);
  classes = model_classes{};
}
