/*
 * Turns one history item into the row its details show, branching on the kind: text, image, then
 * folder or file. File facts come from a shared cache, pictures and icons from the image source,
 * and the builder itself remembers thumbnails and folder counts between calls. Text and image rows
 * return early, so the later steps see only folders and files.
 */
#include "desktop/base/refresh/content_rows.hpp"

#include "desktop/base/history/history_items.hpp"
#include "desktop/base/records/job_helpers.hpp"

namespace korva::desktop::refresh {

namespace fs = std::filesystem;

namespace {

// The absolute path as written (letter case matters on these file systems).
std::string cache_key(const fs::path& path) {
  // If the absolute path cannot be had, the path as given serves as key. Normalising is purely
  // textual: "/a/./b/../c" becomes "/a/c".
  std::error_code ec;
  const fs::path absolute = fs::absolute(path, ec);
  return (ec ? path : absolute).lexically_normal().native();
}

}  // namespace

ContentRow ContentRowBuilder::build(const Tr& tr, const HistoryItem& item,
                                    FileFactsCache::Clock::time_point now, bool look_now) {
  ContentRow row;
  row.kind = std::string(item_kind(item));
  row.name = item.name;
  row.path = item.path;
  row.title = item.kind == "image" || item.kind == "clipboard-image" ? tr.ui("图片") : item.name;
  const fs::path path(item.path);
  const FileFacts f = row.kind == "text" || item.path.empty() ? FileFacts{}
                      : look_now || row.kind == "image"       ? facts_.facts(path, now)
                                                              : facts_.facts_later(path, now);
  // Text has no file behind it, so `exists` stays false here and says nothing about a loss.
  if (row.kind == "text") {
    row.detail = tr.fill("文本内容 · {} 字节", {std::to_string(item.text.size())});
    row.text = item.text;
    return row;
  }
  row.exists = f.exists;
  if (row.kind == "image") {
    if (f.is_file) {
      const std::string key = cache_key(path);
      auto it = thumbnails_.find(key);
      // A changed modification time counts as a miss, and the new thumbnail replaces the old one
      // under the same key.
      if (it == thumbnails_.end() || it->second.modified_ns != f.modified_ns) {
        ++thumbnails_loaded_;
        it = thumbnails_.insert_or_assign(key, Thumb{f.modified_ns, images_.thumbnail(path)}).first;
      }
      row.thumbnail = it->second.image;
      row.detail = tr.fill("图片 · {}", {format_byte_size(f.size)});
    } else {
      row.detail = tr.ui("图片");
    }
    return row;
  }
  const bool folder = row.kind == "folder";
  if (!item.path.empty()) row.icon = images_.file_icon(path, folder);
  if (folder) {
    // The counts the transfer recorded; the disk only for entries without
    // them, which are counted once.
    Counts counts;
    // The recorded file count alone decides; a missing folder count then reads as 0.
    if (item.files) {
      counts = {item.folders.value_or(0), *item.files};
    } else {
      const std::string key = cache_key(path);
      auto it = folder_counts_.find(key);
      if (it == folder_counts_.end()) {
        // The check comes before the insert: with 64 folders held, the next new one empties the
        // map and is then the only entry.
        if (folder_counts_.size() >= kFolderCountLimit) folder_counts_.clear();
        ++folders_counted_;
        it = folder_counts_.emplace(key, Counts{count_nested_folders(path), count_files(path)})
                 .first;
      }
      counts = it->second;
    }
    row.detail = counts.folders == 0
                     ? tr.fill("文件 {0} 个", {std::to_string(counts.files)})
                     : tr.fill("{} 个文件夹，{} 个文件",
                               {std::to_string(counts.folders), std::to_string(counts.files)});
  } else {
    // The size appears only once the facts confirm a regular file, so a missing or not yet
    // examined one gets the bare word.
    row.detail = f.is_file ? tr.fill("文件 · {}", {format_byte_size(f.size)}) : tr.ui("文件");
  }
  return row;
}

}  // namespace korva::desktop::refresh
