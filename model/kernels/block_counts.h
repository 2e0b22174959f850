// The counts of one block of a model's strings: the strings paired by
// length and counted a group at a time, as every pass and the benchmark
// count them.
#pragma once

#include <cstdint>

#include "pass_tables.h"
#include "row_matrix.h"
#include "string_work.h"

// Counts the strings first .. first + count - 1 of a store (row s of
// `strings`, lengths[s] symbols) into the slots of `into`, string first + j
// into slot j, kGroupSize at a time in groups of nearly the same length
// (their order left in into.order), with the scratches of `own`. Both must
// fit the tables and `count` strings. With `scored`, each slot's score is
// set as count_group sets it. The grouping changes no count.
void count_string_block(const pass_tables& p, const row_matrix<std::int16_t>& strings,
                        const int* lengths, int first, int count, thread_work& own,
                        thread_work& into, bool scored = false);
