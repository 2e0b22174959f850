// Reading a journal's text in the tests of resumed runs.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

// The classes in a journal's text, in the order they were added; stops at
// an entry cut short.
inline std::vector<int> journal_classes(const std::string& text) {
  std::vector<int> classes;
  std::size_t at = text.find("\n\n");
  if (at == std::string::npos) return classes;
  at += 2;
  while (at < text.size()) {
    const std::size_t newline = text.find('\n', at);
    if (newline == std::string::npos) break;
    int class_id = 0;
    unsigned long long sizes[3] = {};
    if (std::sscanf(text.c_str() + at, "class %d %llu %llu %llu", &class_id, &sizes[0], &sizes[1],
                    &sizes[2]) != 4) {
      break;
    }
    const std::size_t end = newline + 1 + sizes[0] + sizes[1] + sizes[2];
    if (end > text.size()) break;
    classes.push_back(class_id);
    at = end;
  }
  return classes;
}
