// The text of a model record as the model file's writer gives it, and the
// check that a record kept apart from the model file (in a journal) is such
// a text before it is written into one.
#pragma once

#include <cstddef>
#include <string_view>

// Room for one value's text: %.14f of the largest double, a blank and the
// terminating NUL.
constexpr std::size_t kRecordValueRoom = 330;
// Room for a header line of any three ints.
constexpr std::size_t kRecordHeaderRoom = 80;

// The text of one probability in a record: 14 decimals, or "NaN", then
// one blank. Returns it as a view of `room`.
std::string_view record_value_text(double value, char (&room)[kRecordValueRoom]);

// "Model_ID: <id> States: <states> Symbols: <symbols>\n" as a view of
// `room`.
std::string_view record_header_text(int id, int states, int symbols,
                                    char (&room)[kRecordHeaderRoom]);

// Whether `text` is exactly what the writer writes for one model of
// `model_id` with `states` states over `symbols` symbols: the header line,
// then per state a self-loop line and a forward line of symbols + 1 values
// (each NaN or at least the probability floor) and an empty line, and
// nothing else.
bool is_written_record(std::string_view text, int model_id, int states, int symbols);
