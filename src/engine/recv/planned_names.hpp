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
#include <unordered_set>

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

  // When a planned folder above `planned` (or `planned` itself, with
  // `self`) is, on disk, something other than a folder, the topmost such
  // folder gets a stand-in and this returns where `planned` goes now;
  // nothing when no planned folder is in the way. Throws korva::Error when
  // no stand-in can be made.
  std::optional<std::filesystem::path> route_around(const std::filesystem::path& planned,
                                                    bool self) const;

 private:
  std::filesystem::path landing_locked(const std::string& planned) const;

  std::unordered_set<std::string> planned_;
  mutable std::mutex mutex_;
  // Planned folder -> where it landed instead.
  mutable std::map<std::string, std::filesystem::path> moved_;
};

}  // namespace korva::engine::recv
