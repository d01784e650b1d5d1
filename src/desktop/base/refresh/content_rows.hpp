#pragma once

// The rows that list what a history entry held, with the caches that keep
// them cheap while the details stay open.

#include <cstdint>
#include <filesystem>
#include <string>
#include <unordered_map>

#include "desktop/base/files/paths.hpp"
#include "desktop/base/history/history_file.hpp"
#include "desktop/base/refresh/file_facts.hpp"
#include "desktop/base/refresh/image_source.hpp"
#include "desktop/base/refresh/texts.hpp"

namespace korva::desktop::refresh {

// One content item of a history entry as its details show it.
struct ContentRow {
  std::string kind;  // "text", "image", "folder" or "file"
  std::string title;
  std::string detail;
  std::string name;
  std::string path;
  std::string text;
  RowImageRef thumbnail;
  RowImageRef icon;
  bool exists = false;
};

using korva::desktop::count_nested_folders;

// Builds content rows. Thumbnails are kept per path and modification time
// (a file that does not decode is remembered as such); folder counts per path,
// the whole memory emptied before a 65th folder is stored.
class ContentRowBuilder {
 public:
  static constexpr size_t kFolderCountLimit = 64;

  ContentRowBuilder(FileFactsCache& facts, ImageSource& images) : facts_(facts), images_(images) {}

  // Without `look_now` a file or folder seen for the first time is looked
  // at off this thread and shows as missing until a later refresh (a
  // picture is always looked at: the entry's strip shows it).
  ContentRow build(const Tr& tr, const HistoryItem& item, FileFactsCache::Clock::time_point now,
                   bool look_now = true);

  size_t folder_counts_held() const { return folder_counts_.size(); }
  // How many thumbnails and folder counts were computed (cache misses).
  uint64_t thumbnails_loaded() const { return thumbnails_loaded_; }
  uint64_t folders_counted() const { return folders_counted_; }

 private:
  struct Thumb {
    int64_t modified_ns = 0;
    RowImageRef image;
  };
  struct Counts {
    uint64_t folders = 0;
    uint64_t files = 0;
  };

  FileFactsCache& facts_;
  ImageSource& images_;
  std::unordered_map<std::string, Thumb> thumbnails_;
  std::unordered_map<std::string, Counts> folder_counts_;
  uint64_t thumbnails_loaded_ = 0;
  uint64_t folders_counted_ = 0;
};

}  // namespace korva::desktop::refresh
