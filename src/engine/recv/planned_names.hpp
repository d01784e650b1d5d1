#pragma once

// The destinations planned for one batch, and the planned folders that had
// to land elsewhere. Between the plan and the commits under it a local
// process may put a file (or a link) where a folder of the batch was to be;
// that folder then takes the next free numbered name, made at once, and
// every item planned under it follows. Shared by the jobs that commit.

#include <filesystem>
#include <initializer_list>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/error.hpp"
#include "engine/common/local_folders.hpp"

namespace korva::engine::recv {

class PlannedNames {
 public:
  PlannedNames() = default;
  PlannedNames(std::initializer_list<std::string> names) : planned_(names) {}
  // Filled before the batch's items are committed; read-only after.
  void reserve(size_t n) { planned_.reserve(n); }
  void insert(std::string native) { planned_.insert(std::move(native)); }
  // Whether `native` is the planned path of an item of the batch.
  bool contains(const std::string& native) const { return planned_.contains(native); }

  // Where the item planned at `planned` goes now.
  std::filesystem::path landing(const std::filesystem::path& planned) const;
  // The same, only when that is not `planned` itself (as for nearly every
  // item): nothing is copied then.
  std::optional<std::filesystem::path> landing_elsewhere(
      const std::filesystem::path& planned) const;

  // When a planned folder above `planned` (or `planned` itself, with
  // `self`) is, on disk, something other than a folder, the topmost such
  // folder gets a stand-in and this returns where `planned` goes now;
  // nothing when no planned folder is in the way. Throws korva::Error when
  // no stand-in can be made.
  std::optional<std::filesystem::path> route_around(const std::filesystem::path& planned,
                                                    bool self) const;

  // The folder planned at `planned` was made at `at`.
  void made(const std::filesystem::path& planned, const std::filesystem::path& at) const;
  // The planned folders made where they no longer land: a folder at or
  // above them got a stand-in after they were made.
  std::vector<std::string> made_elsewhere() const;

 private:
  std::filesystem::path landing_locked(const std::string& planned) const;

  std::unordered_set<std::string> planned_;
  mutable std::mutex mutex_;
  // Planned folder -> where it landed instead.
  mutable std::map<std::string, std::filesystem::path> moved_;
  // Planned folder -> where it was made.
  mutable std::unordered_map<std::string, std::filesystem::path> made_;
};

// Numbered names tried for one name before giving up.
inline constexpr uint64_t kMaxNumberedNames = 10000;

// Runs `place` (which throws korva::Error) with `wanted` and, while that name
// is taken, with the next numbered names planning would give (each fitting
// the folder's name limit) that no other item of the batch is planned to
// take. Returns where it placed.
template <class Place>
std::filesystem::path place_at_free_name(const std::filesystem::path& wanted,
                                         const PlannedNames* planned, Place&& place) {
  // Most names are free: `wanted` is taken apart only once it is not.
  try {
    place(wanted);
    return wanted;
  } catch (const Error& e) {
    if (e.code() != std::errc::file_exists) throw;
  }
  const std::filesystem::path folder = wanted.parent_path();
  const std::string name = wanted.filename().native();
  const size_t limit = common::name_limit(folder);
  std::filesystem::path candidate;
  uint64_t n = 0;
  for (;;) {
    do {
      candidate = folder / common::numbered_receive_name(name, ++n, limit);
    } while (planned && planned->contains(candidate.native()) && n < kMaxNumberedNames);
    try {
      place(candidate);
      return candidate;
    } catch (const Error& e) {
      if (e.code() != std::errc::file_exists || n >= kMaxNumberedNames) throw;
    }
  }
}

}  // namespace korva::engine::recv
