#pragma once

// Reads what the scripted child recorded: the values of one kind of line.

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

namespace korva::desktop::test {

inline std::vector<std::string> recorded_values(const std::filesystem::path& record,
                                                std::string_view what) {
  std::ifstream in(record);
  std::vector<std::string> out;
  std::string line;
  while (std::getline(in, line)) {
    if (line.starts_with(std::string(what) + "\t")) out.push_back(line.substr(what.size() + 1));
  }
  return out;
}

}  // namespace korva::desktop::test
