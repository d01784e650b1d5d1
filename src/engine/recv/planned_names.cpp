#include "engine/recv/planned_names.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <system_error>
#include <vector>

#include "core/error.hpp"
#include "core/utf8.hpp"
#include "engine/common/local_folders.hpp"

namespace korva::engine::recv {

namespace fs = std::filesystem;

namespace {

// Numbered names tried for a folder's stand-in.
constexpr uint64_t kMaxStandIns = 10000;

bool holds_no_folder(const fs::path& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

}  // namespace

fs::path PlannedNames::landing(const fs::path& planned) const {
  std::lock_guard lock(mutex_);
  return landing_locked(planned.native());
}

fs::path PlannedNames::landing_locked(const std::string& p) const {
  if (moved_.empty()) return p;
  // The deepest moved folder at or above it decides.
  for (size_t end = p.size(); end != std::string::npos && end > 0; end = p.rfind('/', end - 1)) {
    auto it = moved_.find(p.substr(0, end));
    if (it != moved_.end()) return it->second.native() + p.substr(end);
  }
  return p;
}

std::optional<fs::path> PlannedNames::route_around(const fs::path& planned, bool self) const {
  std::lock_guard lock(mutex_);
  const std::string& p = planned.native();
  std::vector<size_t> ends;
  for (size_t pos = p.find('/', 1); pos != std::string::npos; pos = p.find('/', pos + 1)) {
    ends.push_back(pos);
  }
  if (self) ends.push_back(p.size());
  for (const size_t end : ends) {
    const std::string folder = p.substr(0, end);
    if (!planned_.contains(folder)) continue;
    const fs::path at = landing_locked(folder);
    if (!holds_no_folder(at)) continue;
    // Made here, so that no other job takes the same name meanwhile.
    const std::string name = at.filename().native();
    for (uint64_t n = 1; n <= kMaxStandIns; ++n) {
      const fs::path candidate = at.parent_path() / common::numbered_receive_name(name, n);
      if (planned_.contains(candidate.native())) continue;
      if (::mkdir(candidate.c_str(), 0777) == 0) {
        moved_[folder] = candidate;
        return landing_locked(p);
      }
      if (errno != EEXIST) {
        const std::error_code code(errno, std::generic_category());
        throw Error::wrap("create directory " + path_to_utf8(candidate), Error(code.message(), code));
      }
    }
    const std::error_code code(EEXIST, std::generic_category());
    throw Error::wrap("create directory " + path_to_utf8(at), Error(code.message(), code));
  }
  return std::nullopt;
}

}  // namespace korva::engine::recv
