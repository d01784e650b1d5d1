#pragma once

// The lifecycle log is set once per process: the Qt tests share one in a
// folder of their own and read what each test appended.

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "desktop/base/files/logs.hpp"

inline std::filesystem::path test_lifecycle_log() {
  static const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("korva-qt-lifecycle-" + std::to_string(::getpid()));
  korva::desktop::init_lifecycle_log(dir);
  return korva::desktop::lifecycle_log_path();
}

inline std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

inline size_t count_occurrences(const std::string& text, const std::string& needle) {
  size_t count = 0;
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) {
    ++count;
  }
  return count;
}
