// The project version as the build's CMakeLists.txt declares it: the one
// version every program's --version and usage banner must give.
#pragma once

#include <filesystem>
#include <regex>
#include <string>

#include "process_runner.h"

inline std::string project_version() {
  const std::string text = read_file(std::filesystem::path(TRELM_SOURCE_DIR) / "CMakeLists.txt");
  std::smatch match;
  if (!std::regex_search(text, match, std::regex(R"(project\(trelm VERSION ([0-9.]+))"))) {
    return "<no version>";
  }
  return match[1];
}
