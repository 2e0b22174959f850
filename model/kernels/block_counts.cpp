#include "block_counts.h"

#include <algorithm>

namespace {

// Orders the strings of a block by length, so that the strings counted
// together have nearly the same length and run in step almost throughout.
void pair_by_length(const int* lengths, int count, std::int32_t* order) {
  for (int j = 0; j < count; ++j) order[j] = j;
  std::sort(order, order + count, [lengths](std::int32_t x, std::int32_t y) {
    return lengths[x] != lengths[y] ? lengths[x] < lengths[y] : x < y;
  });
}

// Counts the strings first + order[position] .. of group `group` of the
// block side by side.
void count_group_of_block(const pass_tables& p, const row_matrix<std::int16_t>& strings,
                          const int* lengths, int first, int count, thread_work& own,
                          string_counts* slots, int group, bool scored,
                          const std::function<void()>* between) {
  const int position = kGroupSize * group;
  const int members = std::min(kGroupSize, count - position);
  string_scratch* scratch[kGroupSize];
  const std::int16_t* string[kGroupSize];
  int length[kGroupSize];
  string_counts* counts[kGroupSize];
  for (int q = 0; q < members; ++q) {
    const int j = own.order[position + q];
    scratch[q] = &own.scratches[q];
    string[q] = strings[static_cast<std::size_t>(first + j)];
    length[q] = lengths[first + j];
    counts[q] = &slots[j];
  }
  count_group(p, scratch, string, length, counts, members, scored, between);
}

}  // namespace

void count_string_block(const pass_tables& p, const row_matrix<std::int16_t>& strings,
                        const int* lengths, int first, int count, thread_work& own,
                        string_counts* slots, bool scored, const std::function<void()>* between) {
  pair_by_length(lengths + first, count, own.order);
  for (int group = 0; kGroupSize * group < count; ++group) {
    count_group_of_block(p, strings, lengths, first, count, own, slots, group, scored, between);
  }
}
