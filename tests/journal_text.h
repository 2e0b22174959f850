// Reading and writing a journal's text in the tests of resumed runs.
#pragma once

#include <cinttypes>
#include <cstdio>
#include <string>
#include <vector>

#include "content_checksum.h"

// One entry of a journal: its class and its three texts.
struct journal_piece {
  int class_id = 0;
  std::string out, err, record;
};

// The entries in a journal's text, in the order they were added; stops at
// an entry cut short.
inline std::vector<journal_piece> journal_pieces(const std::string& text) {
  std::vector<journal_piece> pieces;
  std::size_t at = text.find("\n\n");
  if (at == std::string::npos) return pieces;
  at += 2;
  while (at < text.size()) {
    const std::size_t newline = text.find('\n', at);
    if (newline == std::string::npos) break;
    journal_piece piece;
    unsigned long long sizes[3] = {};
    if (std::sscanf(text.c_str() + at, "class %d %llu %llu %llu", &piece.class_id, &sizes[0],
                    &sizes[1], &sizes[2]) != 4) {
      break;
    }
    const std::size_t start = newline + 1;
    if (start + sizes[0] + sizes[1] + sizes[2] > text.size()) break;
    piece.out = text.substr(start, sizes[0]);
    piece.err = text.substr(start + sizes[0], sizes[1]);
    piece.record = text.substr(start + sizes[0] + sizes[1], sizes[2]);
    pieces.push_back(piece);
    at = start + sizes[0] + sizes[1] + sizes[2];
  }
  return pieces;
}

// The classes in a journal's text, in the order they were added; stops at
// an entry cut short.
inline std::vector<int> journal_classes(const std::string& text) {
  std::vector<int> classes;
  for (const journal_piece& piece : journal_pieces(text)) classes.push_back(piece.class_id);
  return classes;
}

// A journal's header: its text up to and with the empty line.
inline std::string journal_header(const std::string& text) {
  const std::size_t end = text.find("\n\n");
  return end == std::string::npos ? text : text.substr(0, end + 2);
}

// The text of `piece` as an entry of a journal, with the checksum that the
// journal's reader checks.
inline std::string journal_entry_text(const journal_piece& piece) {
  const std::string head =
      "class " + std::to_string(piece.class_id) + " " + std::to_string(piece.out.size()) + " " +
      std::to_string(piece.err.size()) + " " + std::to_string(piece.record.size());
  const std::string payload = piece.out + piece.err + piece.record;
  const std::string summed = head + payload;
  char checksum[24];
  std::snprintf(
      checksum, sizeof checksum, " %016" PRIx64 "\n",
      content_checksum(reinterpret_cast<const unsigned char*>(summed.data()), summed.size()));
  return head + checksum + payload;
}
