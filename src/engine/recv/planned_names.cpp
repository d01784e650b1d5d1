/*
 * Redirects a batch's items when something other than a folder occupies a planned folder's place.
 * route_around detects this on disk, makes a substitute folder and records it in moved_; the
 * landing methods then translate planned paths through that map, and made_elsewhere uses it to
 * find folders made before a move. One mutex guards both maps and stays held while the substitute
 * is made.
 */
#include "engine/recv/planned_names.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <system_error>
#include <vector>

#include "core/escaped_path.hpp"
#include "core/utf8.hpp"

namespace korva::engine::recv {

namespace fs = std::filesystem;

namespace {

// lstat does not follow links, so a link to a folder counts as in the way; a missing path does
// not.
bool holds_no_folder(const fs::path& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

}  // namespace

fs::path PlannedNames::landing(const fs::path& planned) const {
  std::lock_guard lock(mutex_);
  return landing_locked(planned.native());
}

std::optional<fs::path> PlannedNames::landing_elsewhere(const fs::path& planned) const {
  std::lock_guard lock(mutex_);
  if (moved_.empty()) return std::nullopt;
  fs::path at = landing_locked(planned.native());
  if (at.native() == planned.native()) return std::nullopt;
  return at;
}

// The caller holds mutex_. With "/in/a" moved to "/in/x", "/in/a/b/c" is looked up whole, then as
// "/in/a/b", then as "/in/a", and becomes "/in/x/b/c".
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
  // Prefix lengths, topmost folder first: "/in/a/b" gives 3 and 5, plus 7 with `self`.
  std::vector<size_t> ends;
  for (size_t pos = p.find('/', 1); pos != std::string::npos; pos = p.find('/', pos + 1)) {
    ends.push_back(pos);
  }
  if (self) ends.push_back(p.size());
  for (const size_t end : ends) {
    const std::string folder = p.substr(0, end);
    // Folders the batch did not plan are never moved, whatever is there.
    if (!planned_.contains(folder)) continue;
    const fs::path at = landing_locked(folder);
    if (!holds_no_folder(at)) continue;
    // Made here, so that no other job takes the same name meanwhile.
    moved_[folder] = place_at_free_name(at, this, [](const fs::path& candidate) {
      if (::mkdir(candidate.c_str(), 0777) == 0) return;
      // place_at_free_name tries another name only on file_exists, so the errno value has to
      // travel with the error.
      const std::error_code code(errno, std::generic_category());
      throw Error::wrap("create directory " + escaped_path(candidate.native()),
                        Error(code.message(), code));
    });
    return landing_locked(p);
  }
  return std::nullopt;
}

void PlannedNames::made(const fs::path& planned, const fs::path& at) const {
  std::lock_guard lock(mutex_);
  made_.insert_or_assign(planned.native(), at);
}

std::vector<std::string> PlannedNames::made_elsewhere() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  if (moved_.empty()) return out;
  for (const auto& [planned, at] : made_) {
    // A folder made at "/in/a/b" before "/in/a" moved to "/in/x" now lands at "/in/x/b", so it is
    // listed.
    if (landing_locked(planned) != at) out.push_back(planned);
  }
  return out;
}

}  // namespace korva::engine::recv
