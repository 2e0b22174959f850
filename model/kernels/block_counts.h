// The counts of one block of a model's strings: the strings paired by
// length and counted a group at a time, as every pass and the benchmark
// count them.
#pragma once

#include <cstdint>
#include <functional>

#include "pass_tables.h"
#include "row_matrix.h"
#include "string_work.h"

// Counts the strings first .. first + count - 1 of a store (row s of
// `strings`, lengths[s] symbols) into `slots`, string first + j into slot
// j, kGroupSize at a time in groups of nearly the same length (their order
// left in own.order), with the scratches of `own`, which must fit the
// tables and `count` strings, as must the slots. With `scored`, each
// slot's score is set as count_group sets it. `between`, when given, runs
// between the steps of every group. The grouping changes no count.
void count_string_block(const pass_tables& p, const row_matrix<std::int16_t>& strings,
                        const int* lengths, int first, int count, thread_work& own,
                        string_counts* slots, bool scored = false,
                        const std::function<void()>* between = nullptr);
