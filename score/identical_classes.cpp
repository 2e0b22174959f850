/*
 * Finds classes whose records hold bit-for-bit equal tables and names them in one warning line.
 * Each class gets a hash chained from the hashes of its records, and sorting by that hash brings
 * equal classes into one run, so full comparisons stay within a run. The hash only narrows the
 * search; same_class decides. Classes are handled by index throughout, and their labels come in
 * when the warning is written.
 */
#include "identical_classes.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>
#include <vector>

#include "fatal.h"
#include "pass_tables.h"

namespace {

std::size_t entries(const pass_tables& t) {
  return static_cast<std::size_t>(t.state_num) * static_cast<std::size_t>(t.symbol_num);
}

// The sizes are compared first because the byte counts below are taken from a and must hold for b
// too. memcmp compares bits, not numbers, so 0.0 and -0.0 count as different.
bool same_record(const pass_tables& a, const pass_tables& b) {
  if (a.state_num != b.state_num || a.symbol_num != b.symbol_num) return false;
  const std::size_t N = static_cast<std::size_t>(a.state_num) * sizeof(double);
  const std::size_t NM = entries(a) * sizeof(double);
  return std::memcmp(a.recur_trans, b.recur_trans, N) == 0 &&
         std::memcmp(a.next_trans, b.next_trans, N) == 0 &&
         std::memcmp(a.recur_out, b.recur_out, NM) == 0 &&
         std::memcmp(a.next_out, b.next_out, NM) == 0;
}

// Continues from the hash passed in, so calls can be chained over several arrays. Multiplying
// after each byte makes the result depend on the order of the bytes.
void hash_bytes(std::uint64_t& hash, const void* data, std::size_t size) {
  const auto* bytes = static_cast<const unsigned char*>(data);
  for (std::size_t b = 0; b < size; ++b) {
    hash = (hash ^ bytes[b]) * 0x100000001b3ULL;
  }
}

// May cover nothing that same_record ignores: equal records would then get different hashes, and
// their classes would not be compared at all.
std::uint64_t record_hash(const pass_tables& t) {
  std::uint64_t hash = 0xcbf29ce484222325ULL;
  hash_bytes(hash, &t.state_num, sizeof t.state_num);
  hash_bytes(hash, &t.symbol_num, sizeof t.symbol_num);
  const std::size_t N = static_cast<std::size_t>(t.state_num) * sizeof(double);
  hash_bytes(hash, t.recur_trans, N);
  hash_bytes(hash, t.next_trans, N);
  hash_bytes(hash, t.recur_out, entries(t) * sizeof(double));
  hash_bytes(hash, t.next_out, entries(t) * sizeof(double));
  return hash;
}

struct class_records {
  std::uint64_t hash = 0xcbf29ce484222325ULL;
  std::vector<int> records;  // in file order
};

// Pairs the records by position, so the same records in another order make a different class.
bool same_class(const model_list& list, const class_records& a, const class_records& b) {
  if (a.records.size() != b.records.size()) return false;
  for (std::size_t r = 0; r < a.records.size(); ++r) {
    if (!same_record(*list.models[a.records[r]].tables, *list.models[b.records[r]].tables)) {
      return false;
    }
  }
  return true;
}

// The groups of two or more classes that are the same, each in class
// order, the groups in the order of their first class.
std::vector<std::vector<int>> identical_groups(const model_list& list,
                                               const model_classes& classes) {
  std::vector<class_records> of_class(static_cast<std::size_t>(classes.count));
  for (int j = 0; j < list.count; ++j) {
    class_records& c = of_class[static_cast<std::size_t>(classes.of_record[j])];
    c.records.push_back(j);
    const std::uint64_t record = record_hash(*list.models[j].tables);
    hash_bytes(c.hash, &record, sizeof record);
  }
  std::vector<int> order(static_cast<std::size_t>(classes.count));
  for (int c = 0; c < classes.count; ++c) order[static_cast<std::size_t>(c)] = c;
  std::sort(order.begin(), order.end(), [&](int a, int b) {
    const std::uint64_t ha = of_class[static_cast<std::size_t>(a)].hash;
    const std::uint64_t hb = of_class[static_cast<std::size_t>(b)].hash;
    // The tie on the index keeps the members of a group ascending and makes the class that opens
    // it the smallest.
    return ha != hb ? ha < hb : a < b;
  });
  std::vector<std::vector<int>> groups;
  std::vector<bool> grouped(static_cast<std::size_t>(classes.count), false);
  for (std::size_t x = 0; x < order.size(); ++x) {
    const int first = order[x];
    if (grouped[static_cast<std::size_t>(first)]) continue;
    std::vector<int> group{first};
    const class_records& mine = of_class[static_cast<std::size_t>(first)];
    // Different classes can share a hash, so a run may hold several groups. With A, B, A, B in one
    // run, the first A collects the third class and B the fourth, and grouped skips both when
    // their own turn comes. Comparing with the first member is enough, since equality carries
    // over.
    for (std::size_t y = x + 1; y < order.size(); ++y) {
      const class_records& other = of_class[static_cast<std::size_t>(order[y])];
      // The order is by hash, so no class after this one can match.
      if (other.hash != mine.hash) break;
      if (grouped[static_cast<std::size_t>(order[y])] || !same_class(list, mine, other)) continue;
      grouped[static_cast<std::size_t>(order[y])] = true;
      group.push_back(order[y]);
    }
    if (group.size() > 1) groups.push_back(std::move(group));
  }
  // The groups were found in hash order. They share no class, so their first members decide the
  // comparison.
  std::sort(groups.begin(), groups.end());
  return groups;
}

}  // namespace

void warn_identical_classes(std::FILE* err, const model_list& list, const model_classes& classes) {
  std::vector<std::vector<int>> groups;
  try {
    groups = identical_groups(list, classes);
  } catch (const std::bad_alloc&) {
    // The vectors report a failed allocation by throwing; here it joins the fatal path that other
    // allocations take.
    fatal_no_memory("classes");
  }
  if (groups.empty()) return;
  std::fputs("Warning: classes ", err);
  for (std::size_t g = 0; g < groups.size(); ++g) {
    if (g > 0) std::fputs(", ", err);
    for (std::size_t c = 0; c < groups[g].size(); ++c) {
      std::fprintf(err, c == 0 ? "%d" : " = %d", classes.labels[groups[g][c]]);
    }
  }
  std::fputs(" hold the same probabilities and cannot be told apart\n", err);
}
