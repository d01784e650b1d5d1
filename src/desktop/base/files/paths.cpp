/*
 * Derives comparison keys, coverage, sizes and counts from text, request JSON and file trees, and
 * hands paths to the file manager. Tree totals combine meta_no_follow, which describes one entry,
 * with walk_tree, which visits everything below a folder; count_nested_folders runs a similar loop
 * of its own. Entries that cannot be read are skipped, so a total covers what was readable at that
 * moment. The launch functions check the path before passing it on and report failures as error
 * codes, except reveal_in_explorer, which returns nothing.
 */
#include "desktop/base/files/paths.hpp"

#include <locale.h>
#include <wctype.h>

#include <limits>
#include <vector>

#include "core/number.hpp"
#include "core/utf8.hpp"
#include "desktop/base/util/launch.hpp"
#include "platform/file_meta.hpp"

namespace korva::desktop {

namespace fs = std::filesystem;

namespace {

// Decodes well-formed UTF-8 (as produced by utf8_lossy) into code points.
std::u32string decode(std::string_view text) {
  // Cleaning first ensures that each lead byte has its continuation bytes, so the read at i + k
  // stays inside the text.
  const std::string clean = utf8_lossy(text);
  std::u32string out;
  for (size_t i = 0; i < clean.size();) {
    const auto c = static_cast<unsigned char>(clean[i]);
    const size_t len = utf8_sequence_length(c);
    // The mask strips the length bits of the lead byte, and each continuation byte then adds six
    // bits. For C3 A9 the lead gives 3, and 3 * 64 + 41 is 233, the code point of "é".
    char32_t cp = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
    for (size_t k = 1; k < len; ++k)
      cp = (cp << 6) | (static_cast<unsigned char>(clean[i + k]) & 0x3F);
    out.push_back(cp);
    i += len;
  }
  return out;
}

// Made on first use and kept for the life of the process, independent of the locale the process
// has set. It is null when the system cannot provide "C.UTF-8", so callers have to test it.
locale_t utf8_locale() {
  static const locale_t loc = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  return loc;
}

// When ok is false the other members mean nothing. The size stays 0 for folders, links and files
// whose size could not be read.
struct Meta {
  bool ok = false;
  bool link = false;
  bool dir = false;
  uint64_t size = 0;
};

Meta meta_no_follow(const fs::path& p) {
  Meta m;
  try {
    const auto fm = platform::file_meta_no_follow(p);
    m.link = fm.is_name_surrogate;
    m.dir = fm.is_directory;
  } catch (const std::exception&) {
    return m;
  }
  m.ok = true;
  // file_size follows links, so it is asked only once the entry is known not to be one.
  if (!m.link && !m.dir) {
    std::error_code ec;
    const auto size = fs::file_size(p, ec);
    m.size = ec ? 0 : size;
  }
  return m;
}

// Walks a tree with an explicit stack (deep trees need no deep call stack);
// links are never followed. `on_entry` sees every entry below `root`.
template <class OnEntry>
void walk_tree(const fs::path& root, OnEntry&& on_entry) {
  // The root is neither reported to on_entry nor tested for being a link; callers decide about it
  // beforehand.
  std::vector<fs::path> stack{root};
  while (!stack.empty()) {
    const fs::path dir = std::move(stack.back());
    stack.pop_back();
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    // A folder that cannot be opened adds nothing from below it, but its parent has already
    // reported the folder itself.
    if (ec) continue;
    for (const fs::directory_iterator end; it != end; it.increment(ec)) {
      if (ec) break;
      const Meta m = meta_no_follow(it->path());
      // Skipping links before on_entry keeps them out of every total and keeps a link to a parent
      // folder from causing an endless walk.
      if (!m.ok || m.link) continue;
      on_entry(m);
      if (m.dir) stack.push_back(it->path());
    }
  }
}

bool blank(std::string_view text) { return trim_unicode_whitespace(text).empty(); }

}  // namespace

std::string unicode_lower(std::string_view text) {
  std::string out;
  const locale_t loc = utf8_locale();
  for (char32_t cp : decode(text)) {
    char32_t lower = cp;
    // Without the locale only A to Z are lowered and other letters stay as they are. Either way
    // one code point gives one code point.
    if (loc != static_cast<locale_t>(nullptr)) {
      lower = static_cast<char32_t>(towlower_l(static_cast<wint_t>(cp), loc));
    } else if (cp >= 'A' && cp <= 'Z') {
      lower = cp + 32;
    }
    append_utf8(out, lower);
  }
  return out;
}

bool is_uncovered_path(std::string_view path, std::span<const std::string> folders) {
  for (const auto& f : folders) {
    if (path == f) return false;
    // The separator test keeps "a/b" from covering "a/bc", where index 3 holds 'c', while "a/b/c"
    // is covered. The size comparison comes first so that the index is in range.
    if (path.size() > f.size() && path.starts_with(f) && path[f.size()] == '/') return false;
  }
  return true;
}

size_t count_uncovered_paths(const std::set<std::string>& paths,
                             std::span<const std::string> folders) {
  size_t n = 0;
  for (const auto& p : paths) n += is_uncovered_path(p, folders) ? 1 : 0;
  return n;
}

std::vector<RequestItem> request_items(const Json& request) {
  std::vector<RequestItem> out;
  if (!request.is_object()) return out;
  const auto items = request.find("items");
  if (items == request.end() || !items->is_array()) return out;
  for (const auto& e : *items) {
    // An element that is not an object still yields an item with these defaults, so the result has
    // one item per array element, in the same order.
    RequestItem item{"未命名文件", "file", 0};
    if (e.is_object()) {
      if (auto n = e.find("name"); n != e.end() && n->is_string())
        item.name = n->get<std::string>();
      if (auto k = e.find("kind"); k != e.end() && k->is_string())
        item.kind = k->get<std::string>();
      // A negative, fractional or textual size is not an unsigned number and leaves the size at 0.
      if (auto s = e.find("size"); s != e.end() && s->is_number_unsigned()) {
        item.size = s->get<uint64_t>();
      }
    }
    out.push_back(std::move(item));
  }
  return out;
}

size_t count_new_items(std::span<const RequestItem> items,
                       const std::map<std::string, std::string>& known) {
  std::vector<std::string> keys;
  // Only the keys matter, and they act as folders: a key "photos" covers an item named
  // "photos/a.jpg". They are copied because is_uncovered_path needs a contiguous span.
  for (const auto& [k, v] : known) keys.push_back(k);
  size_t n = 0;
  for (const auto& item : items) n += is_uncovered_path(item.name, keys) ? 1 : 0;
  return n;
}

size_t count_image_items(std::span<const RequestItem> items) {
  size_t n = 0;
  for (const auto& item : items) n += item.kind == "image" || item.kind == "clipboard-image";
  return n;
}

uint64_t total_text_bytes_of_items(std::span<const RequestItem> items) {
  uint64_t total = 0;
  for (const auto& item : items) {
    if (item.kind == "text") total = saturating_add(total, item.size);
  }
  return total;
}

uint64_t path_total_size(const fs::path& path) {
  const Meta root = meta_no_follow(path);
  if (!root.ok || root.link) return 0;
  if (!root.dir) return root.size;
  uint64_t total = 0;
  // Folders carry size 0 in Meta, so only files add to the total.
  walk_tree(path, [&](const Meta& m) { total = saturating_add(total, m.size); });
  return total;
}

uint64_t count_nested_folders(const fs::path& path) {
  std::error_code ec;
  // symlink_status looks at the entry itself, so a link to a folder gives 0 here, and in the loop
  // below it is neither counted nor entered.
  if (!fs::is_directory(fs::symlink_status(path, ec))) return 0;
  // A list of folders still to read, so a deep tree cannot exhaust the stack.
  uint64_t count = 0;
  std::vector<fs::path> pending{path};
  while (!pending.empty()) {
    const fs::path dir = std::move(pending.back());
    pending.pop_back();
    fs::directory_iterator it(dir, fs::directory_options::skip_permission_denied, ec);
    if (ec) continue;
    for (const fs::directory_iterator end; it != end; it.increment(ec)) {
      if (ec) break;
      std::error_code sec;
      if (fs::is_directory(it->symlink_status(sec)) && !sec) {
        ++count;
        pending.push_back(it->path());
      }
    }
  }
  return count;
}

uint64_t count_files(const fs::path& path) {
  const Meta root = meta_no_follow(path);
  if (!root.ok || root.link) return 0;
  if (!root.dir) return 1;
  uint64_t files = 0;
  walk_tree(path, [&](const Meta& m) {
    if (!m.dir) files = saturating_add(files, 1);
  });
  return files;
}

FolderCounts scan_folder_entries(const fs::path& path) {
  std::error_code ec;
  // Unlike path_total_size, this follows a link at the chosen path, so a link to a folder is
  // scanned; links below it are still skipped. A folder with one subfolder holding files of 10 and
  // 20 bytes gives 2 folders, 2 files and 30 bytes.
  if (!fs::is_directory(path, ec)) return {};
  FolderCounts counts{1, 0, 0};
  walk_tree(path, [&](const Meta& m) {
    if (m.dir) {
      counts.folders = saturating_add(counts.folders, 1);
    } else {
      counts.files = saturating_add(counts.files, 1);
      counts.bytes = saturating_add(counts.bytes, m.size);
    }
  });
  return counts;
}

std::string path_cache_key(const fs::path& path) {
  std::error_code ec;
  fs::path absolute = fs::absolute(path, ec);
  if (ec) absolute = path;
  // Normalising works on the text alone, so a path that does not exist gets a key too and links
  // are not resolved. "/home/A/../B/x.TXT" becomes "\home\b\x.txt".
  std::string text = path_to_utf8(absolute.lexically_normal());
  for (char& c : text) {
    if (c == '/') c = '\\';
  }
  return unicode_lower(text);
}

std::error_code open_in_explorer(std::string_view path_text) {
  if (blank(path_text)) return {};
  const fs::path path(std::string(trim_unicode_whitespace(path_text)));
  std::error_code ec;
  const auto st = fs::status(path, ec);
  if (ec) return ec;
  if (!fs::exists(st)) return std::make_error_code(std::errc::no_such_file_or_directory);
  open_with_desktop(path.string());
  return {};
}

void reveal_in_explorer(std::string_view path_text) {
  if (blank(path_text)) return;
  const fs::path path(std::string(trim_unicode_whitespace(path_text)));
  std::error_code ec;
  fs::path folder = path;
  // A path that is not an existing folder is replaced by its parent, so "/a/b.txt" opens "/a" and
  // no folder named "b.txt" is made. The last comparison handles the root, which is its own
  // parent.
  if (!fs::is_directory(path, ec) && path.has_parent_path() && path.parent_path() != path) {
    folder = path.parent_path();
  }
  fs::create_directories(folder, ec);
  open_with_desktop(folder.string());
}

std::error_code select_in_explorer(std::string_view path_text) {
  if (blank(path_text)) return {};
  const fs::path path{std::string(path_text)};
  std::error_code ec;
  const auto st = fs::status(path, ec);
  if (ec) return ec;
  if (!fs::exists(st)) return std::make_error_code(std::errc::no_such_file_or_directory);
  // An absolute path does not depend on the working directory of whoever receives it; if it cannot
  // be formed, the path is passed as given.
  fs::path absolute = fs::absolute(path, ec);
  if (ec) absolute = path;
  show_item_in_file_manager(absolute.string());
  return {};
}

std::error_code reveal_item(std::string_view path_text) {
  if (blank(path_text)) return {};
  const fs::path path(std::string(trim_unicode_whitespace(path_text)));
  std::error_code ec;
  const auto st = fs::status(path, ec);
  // A missing item is let through to the exists test below, which reports it; other errors, such
  // as denied access, are returned unchanged.
  if (ec && ec != std::errc::no_such_file_or_directory) return ec;
  if (!fs::exists(st)) return std::make_error_code(std::errc::no_such_file_or_directory);
  if (fs::is_directory(st)) {
    open_with_desktop(path.string());
    return {};
  }
  // The status is read again there, so a file that disappears in between still ends in an error.
  return select_in_explorer(path.string());
}

}  // namespace korva::desktop
