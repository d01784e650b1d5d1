#pragma once

// Folders of an unfinished transfer are taken again by its retry. Each
// top-level folder a confirmed transfer creates is remembered in the partials
// folder with the items planned below it; a later batch whose folder holds
// some of those items unchanged takes that folder again, and every item in it
// is looked at alone: a file already there counts as the item's while it is
// the file saved there (the stamp the file system gave it when it was saved
// still holds, or else its bytes have the item's digest); an item without
// one resumes from its partial; an item changed at the sender since takes
// the place of the file saved for it before, when that file still holds the
// bytes saved; and a file the user changed or put there is never replaced:
// its item lands beside it under a numbered name. A folder that holds none
// of the batch's saved items unchanged is another batch's, and any taken
// name is numbered as before. All of it blocks.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "core/sha256.hpp"
#include "engine/recv/saved_files.hpp"
#include "engine/recv/storage.hpp"
#include "engine/transfer/stream_format.hpp"

namespace korva::engine::recv {

// Record of one remembered folder: magic, then the digest of everything
// below it (records of earlier versions, still read) ...
inline constexpr std::string_view kFolderRecordMagic = "KRVLFLD1";
// ... or magic, then per item below it the digest of its path and the digest
// of the whole item (kind, path, size, hash).
inline constexpr std::string_view kFolderItemsMagic = "KRVLFLD2";
struct FolderRecordEntry {
  static constexpr size_t kPathAt = 0;
  static constexpr size_t kItemAt = 32;
  static constexpr size_t kBytes = 64;
};

// The digest of the items below each top-level folder item of a batch, keyed
// by the folder's name in the batch. Folders with no body below are left out.
std::map<std::string, Sha256Digest> folder_digests(std::span<const transfer::WireItem> items);

// Name of a folder's record inside the partials folder.
std::string folder_record_name(const std::string& folder_name);

class FolderResume {
 public:
  FolderResume(std::shared_ptr<const PartialsFolder> partials, std::filesystem::path out_dir,
               std::span<const transfer::WireItem> items);

  // For plan_receive_paths: whether the existing entry `candidate` of the
  // output folder may be taken again for the batch's top-level `name`. It may
  // when its record names at least one item with a body below `name` as this
  // batch has it, and it is a folder of this user and not a link. What is at
  // each item's place is looked at then (changed items' files read whole).
  bool take_again(const std::string& name, const std::string& candidate);

  // After a plan: reads the bytes of every file taken on its stamp alone (a
  // stamp can look unchanged over other bytes: a network file system's
  // cached attributes, a clock stepped back, a damaged log). One that does
  // not hold its item's bytes is not the item's: it lands beside. Blocks.
  void check_taken();

  // After check_taken(): the files saved for items changed at the sender
  // since go, while they still hold the bytes saved, so that the new bytes
  // take their place; one changed meanwhile stays, and its item lands
  // beside it. Blocks; never fails.
  void clear_superseded() noexcept;

  // Records every remembered folder under its chosen name, given the
  // destinations the plan chose for the batch's items. Throws korva::Error.
  void remember(const std::vector<std::string>& destinations);

  // Whether the item's destination may already hold its bytes: it lies in a
  // folder taken again, and what is there is not another file of the user's.
  bool in_taken_folder(size_t index) const;
  // Whether the item's destination held exactly its bytes when the plan
  // looked (by digest, or by its stamp and then check_taken()).
  bool held(size_t index) const;
  // Whether the item changed at the sender, and its destination holds the
  // bytes saved for it before (until clear_superseded() removed them).
  bool superseded(size_t index) const;

  // After remember(): what to call once item `index` is saved, with where it
  // landed; it notes the file when that is its `destination` in a
  // remembered folder. Empty for any other item.
  std::function<void(const std::string&)> on_saved(size_t index,
                                                   const std::string& destination) const;

  // The transfer ended unfinished: the lines of the files saved so far are
  // written. Blocks; never fails.
  void keep_saved() noexcept;

  // The batch arrived whole: its records go. Never fails.
  void forget() noexcept;

 private:
  struct Below {
    std::string rest;  // below the top-level folder, "/"-joined native bytes
    bool is_folder = false;
    uint64_t size = 0;
    Sha256Digest sha256{};
  };
  // What the plan found at an item's place below a folder taken again:
  // nothing (or only its partial), its bytes by their stamp or read, the
  // bytes saved for an earlier version of it, or another file.
  enum class Found : uint8_t { Nothing, Stamped, Holds, Superseded, Other };
  // Items changed since the record: their places below the folder and the
  // digests the record has for them.
  using Changes = std::vector<std::pair<uint32_t, Sha256Digest>>;
  struct Taken {
    std::string candidate;
    std::vector<Found> found;
    Changes changes;
  };
  // What is at each item's place below `name` in `folder`, none when the
  // folder itself is not one to take again; `log` is the folder's
  // saved-files log as read.
  std::optional<std::vector<Found>> fits(const std::filesystem::path& folder,
                                         const std::string& name, std::span<const uint8_t> log,
                                         const Changes& changes) const;
  Found found_changed(const std::string& path, const Below& entry, const struct stat& at,
                      const Sha256Digest& recorded) const;
  // Removes the file at `path` while it holds what the record has for the
  // item, through `aside` in the partials folder. Whether nothing is there now.
  bool clear_superseded_file(const std::string& path, const Below& entry,
                             const Sha256Digest& recorded, const std::string& aside) const noexcept;
  Found found_at(size_t index) const;

  std::shared_ptr<const PartialsFolder> partials_;
  std::filesystem::path out_dir_;
  // The items changed since, when the record read for `name` is one of this
  // batch's folder; none when it is not.
  std::optional<Changes> record_changes(const std::string& name,
                                        std::span<const uint8_t> record) const;

  std::map<std::string, Sha256Digest> digests_;
  // Per top-level name: (path digest, item digest) of each item below it.
  std::map<std::string, std::vector<std::pair<Sha256Digest, Sha256Digest>>> item_digests_;
  std::map<std::string, std::vector<Below>> below_;
  std::map<std::string, size_t> folder_item_;  // top-level name -> its item
  std::vector<std::string> top_of_item_;       // each item's top-level name ("" for messages)
  // Each item's place in its folder's lists (item_digests_, below_).
  std::vector<uint32_t> place_of_item_;
  // The remembered folders' logs, and each top-level name's log among them.
  std::shared_ptr<SavedFiles> saved_;
  std::map<std::string, size_t> log_of_;
  std::set<std::string> taken_;
  // Per top-level name taken again.
  std::map<std::string, Taken> found_;
  std::vector<std::string> recorded_;
};

}  // namespace korva::engine::recv
