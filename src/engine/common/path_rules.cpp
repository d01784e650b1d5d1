#include "engine/common/path_rules.hpp"

#include <algorithm>
#include <array>
#include <set>
#include <system_error>
#include <unordered_map>
#include <unordered_set>

#include "core/display_text.hpp"
#include "core/error.hpp"
#include "core/escaped_path.hpp"
#include "core/utf8.hpp"
#include "core/utf8_decode.hpp"
#include "engine/common/local_folders.hpp"
#include "lines/lines.hpp"
#include "platform/file_meta.hpp"

namespace korva::engine::common {

namespace fs = std::filesystem;

namespace {

bool has_control_character(std::string_view text) {
  for (size_t pos = 0; pos < text.size();) {
    auto d = utf8_detail::decode_one(text, pos);
    if (d.valid && is_control_character(d.code_point)) return true;
    pos += d.length;
  }
  return false;
}

// Device names that Windows resolves whatever the folder or extension.
bool is_reserved_device_name(std::string_view component) {
  const std::string stem = to_ascii_upper(component.substr(0, component.find('.')));
  static constexpr std::array<std::string_view, 4> kFixed = {"CON", "PRN", "AUX", "NUL"};
  for (auto name : kFixed) {
    if (stem == name) return true;
  }
  return stem.size() == 4 && (stem.starts_with("COM") || stem.starts_with("LPT")) &&
         stem[3] >= '1' && stem[3] <= '9';
}

bool is_unsafe_component(std::string_view c) {
  if (c.empty() || c == "." || c == "..") return true;
  if (c.back() == ' ' || c.back() == '.') return true;
  if (has_control_character(c)) return true;
  if (c.find_first_of("<>\"|?*") != std::string_view::npos) return true;
  return is_reserved_device_name(c);
}

Error unavailable(const fs::path& path, const Error& cause) {
  return Error::wrap("input file unavailable: " + escaped_path(path.native()), cause);
}

struct ListedEntry {
  std::string name;    // UTF-8, lossy
  std::string native;  // the file name's own bytes
  platform::FileMeta meta;
};

// The first eight bytes of `text` as a number that orders as the bytes do.
uint64_t order_prefix(std::string_view text) {
  uint64_t key = 0;
  for (size_t i = 0; i < 8; ++i) {
    key = key << 8 | (i < text.size() ? static_cast<unsigned char>(text[i]) : 0u);
  }
  return key;
}

// Reads the whole listing first, then orders it by the names' UTF-8 bytes
// (two names the same once made UTF-8 by their own bytes). The order is
// found on small keys (the name's first bytes and the entry's place), the
// names compared in full only where those bytes agree: sorting the entries
// themselves cost more than the listing.
std::vector<ListedEntry> list_folder(const fs::path& folder) {
  std::vector<platform::ListedName> listed;
  try {
    listed = platform::list_folder_no_follow(folder);
  } catch (const Error& e) {
    throw unavailable(folder, e);
  }
  std::vector<ListedEntry> entries;
  entries.reserve(listed.size());
  for (auto& l : listed) entries.push_back({utf8_lossy(l.native), std::move(l.native), l.meta});

  struct Key {
    uint64_t prefix;
    size_t at;
  };
  std::vector<Key> keys;
  keys.reserve(entries.size());
  for (size_t i = 0; i < entries.size(); ++i) keys.push_back({order_prefix(entries[i].name), i});
  std::sort(keys.begin(), keys.end(), [&entries](const Key& a, const Key& b) {
    if (a.prefix != b.prefix) return a.prefix < b.prefix;
    const ListedEntry& x = entries[a.at];
    const ListedEntry& y = entries[b.at];
    const int by_name = x.name.compare(y.name);
    return by_name != 0 ? by_name < 0 : x.native < y.native;
  });
  std::vector<ListedEntry> sorted;
  sorted.reserve(entries.size());
  for (const Key& k : keys) sorted.push_back(std::move(entries[k.at]));
  return sorted;
}

std::string transfer_key_of(std::string_view name) {
  std::string key(name);
  for (char& c : key) c = transfer_key_char(c);
  return key;
}

uint64_t transfer_key_hash(std::string_view name) {
  uint64_t h = 0xcbf29ce484222325ULL;
  for (const char c : name)
    h = (h ^ static_cast<unsigned char>(transfer_key_char(c))) * 0x100000001b3ULL;
  return h;
}

// Gives each entry of one folder's listing a name no sibling's meets on the
// wire (the receiver takes two names that differ only in ASCII case, or two
// that became the same text, as one): the first in order keeps its name,
// each later one the first free number in the receiver's form, free of every
// sibling's name. Names of different folders never meet once their folders'
// names do not, so a folder at a time is enough. Nearly every folder has no
// such names: that is told from the names' hashes alone.
void number_meeting_names(std::vector<ListedEntry>& entries, std::string_view local_folder,
                          std::string_view transfer_folder, std::vector<SendRename>* renamed) {
  if (entries.size() < 2) return;
  std::vector<uint64_t> hashes;
  hashes.reserve(entries.size());
  for (const auto& e : entries) hashes.push_back(transfer_key_hash(e.name));
  std::sort(hashes.begin(), hashes.end());
  if (std::adjacent_find(hashes.begin(), hashes.end()) == hashes.end()) return;

  std::unordered_set<std::string> listed;
  listed.reserve(entries.size());
  for (const auto& e : entries) listed.insert(transfer_key_of(e.name));
  std::unordered_set<std::string> given;
  given.reserve(entries.size());
  // The last number tried for a name: many names that meet one another do
  // not try the same numbers again each.
  std::unordered_map<std::string, uint64_t> tried;
  for (auto& e : entries) {
    std::string key = transfer_key_of(e.name);
    if (given.insert(key).second) continue;
    uint64_t& n = tried[key];
    std::string candidate;
    std::string candidate_key;
    do {
      candidate = numbered_receive_name(e.name, ++n, kDefaultNameLimit);
      candidate_key = transfer_key_of(candidate);
    } while (listed.contains(candidate_key) || given.contains(candidate_key));
    given.insert(std::move(candidate_key));
    if (renamed) {
      std::string local(local_folder);
      local += e.native;
      std::string offered(transfer_folder);
      offered += '/';
      offered += candidate;
      renamed->push_back({std::move(local), std::move(offered)});
    }
    e.name = std::move(candidate);
  }
}

// The name the path ends in, ignoring trailing separators and "." ("dir/" and
// "dir/." give "dir"); empty for "/", ".", ".." or "a/..".
std::string last_component(const fs::path& path) {
  std::string text = path_to_utf8(path);
  while (true) {
    if (text.ends_with("/")) {
      text.pop_back();
    } else if (text == "." || text.ends_with("/.")) {
      text.pop_back();
    } else {
      break;
    }
  }
  auto name = std::string_view(text).substr(text.rfind('/') + 1);
  if (name == "..") return {};
  return std::string(name);
}

// Calls `take(component)` for each component of a received path, in order.
template <class Take>
void for_each_component(std::string_view path, Take take) {
  for (size_t start = 0;;) {
    size_t end = start;
    while (end < path.size() && !is_transfer_separator(path[end])) ++end;
    take(path.substr(start, end - start));
    if (end == path.size()) return;
    start = end + 1;
  }
}

}  // namespace

void check_transfer_path(std::string_view path) {
  // The desktop tells these refusals apart by their words.
  if (path.empty() || path.size() > kMaxTransferPathBytes) {
    throw Error(std::string(lines::kInvalidPathMarker));
  }
  if (path.find('\0') != std::string_view::npos || path.find(':') != std::string_view::npos) {
    throw Error(std::string(lines::kInvalidPathMarker));
  }
  if (is_transfer_separator(path.front())) throw Error(std::string(lines::kAbsolutePathMarker));
  for_each_component(path, [](std::string_view c) {
    if (is_unsafe_component(c)) throw Error(std::string(lines::kUnsafePathMarker));
  });
}

void check_send_name(std::string_view name) {
  // The receiver reads a "\" as a folder's end: "a\b.txt" would arrive as
  // b.txt in a folder a. Names it refuses outright it names in its refusal;
  // one with a control character is refused here, before anyone is dialled.
  if (name.find('\\') != std::string_view::npos || has_control_character(name)) {
    // Named, as the receiver names a path it refuses.
    throw Error(std::string(lines::kUnsafePathMarker) + ": " + quoted_path(name));
  }
}

std::vector<std::string> sanitize_transfer_path(std::string_view path) {
  check_transfer_path(path);
  std::vector<std::string> components;
  for_each_component(path, [&components](std::string_view c) { components.emplace_back(c); });
  return components;
}

std::string numbered_send_name(std::string_view name, uint64_t n) {
  const std::string number = " (" + std::to_string(n) + ")";
  auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::string(name) + number;
  return std::string(name.substr(0, dot)) + number + std::string(name.substr(dot));
}

void walk_send_folder(const fs::path& folder, const std::string& name, std::vector<BatchEntry>& out,
                      std::vector<SendRename>* renamed) {
  // One frame per open folder level: its sorted listing and the next entry.
  // Paths are joined as text: a path object for each of 100,000 files cost
  // more than listing them.
  struct Frame {
    std::vector<ListedEntry> entries;
    size_t next = 0;
    std::string name;
    std::string folder;  // ends in a separator
  };
  const auto with_separator = [](std::string path) {
    if (!path.ends_with('/')) path.push_back('/');
    return path;
  };
  const auto make_room = [&out](size_t more) {
    if (out.capacity() - out.size() < more)
      out.reserve(std::max(out.size() + more, 2 * out.size()));
  };
  // `local` ends in a separator.
  const auto listed_apart = [renamed](const fs::path& listed_folder, const std::string& local,
                                      const std::string& transfer) {
    auto listed = list_folder(listed_folder);
    number_meeting_names(listed, local, transfer, renamed);
    return listed;
  };
  std::vector<Frame> stack;
  const std::string top_folder = with_separator(folder.native());
  stack.push_back({listed_apart(folder, top_folder, name), 0, name, top_folder});
  make_room(stack.back().entries.size());
  while (!stack.empty()) {
    Frame& top = stack.back();
    if (top.next == top.entries.size()) {
      stack.pop_back();
      continue;
    }
    ListedEntry entry = std::move(top.entries[top.next++]);
    std::string path = top.folder + entry.native;
    if (entry.meta.is_name_surrogate) {
      throw Error("folder transfer does not follow symbolic links: " + escaped_path(path));
    }
    std::string transfer_name = top.name + "/" + entry.name;
    if (entry.meta.is_directory) {
      out.push_back({transfer_name, std::nullopt, TransferItemKind::Directory});
      // `top` may move when the stack grows; it is not used after this.
      std::string local = with_separator(path);
      auto listed = listed_apart(fs::path(path), local, transfer_name);
      make_room(listed.size());
      stack.push_back({std::move(listed), 0, std::move(transfer_name), std::move(local)});
    } else {
      out.push_back({std::move(transfer_name), std::move(path), TransferItemKind::File});
    }
  }
}

std::vector<BatchEntry> prepare_send_entries(const std::vector<SendEntry>& inputs,
                                             std::vector<SendRename>* renamed) {
  std::vector<BatchEntry> out;
  // Text and image names meet the others' on the wire too.
  std::set<std::string> top_keys;
  for (const auto& input : inputs) {
    platform::FileMeta meta;
    try {
      meta = platform::file_meta_no_follow(input.path);
    } catch (const Error& e) {
      throw unavailable(input.path, e);
    }
    if (meta.is_name_surrogate) {
      throw Error("symbolic links cannot be sent: " + escaped_path(input.path.native()));
    }
    const std::string base = last_component(input.path);
    if (base.empty()) throw Error("send path has no file name");
    std::string chosen = base;
    for (uint64_t n = 1; top_keys.contains(transfer_key_of(chosen)); ++n) {
      chosen = numbered_send_name(base, n);
    }
    top_keys.insert(transfer_key_of(chosen));
    if (renamed && chosen != base) renamed->push_back({input.path.native(), chosen});

    const size_t first_new = out.size();
    if (input.kind == TransferItemKind::File) {
      if (meta.is_directory) {
        out.push_back({chosen, std::nullopt, TransferItemKind::Directory});
        walk_send_folder(input.path, chosen, out, renamed);
      } else {
        out.push_back({chosen, input.path, TransferItemKind::File});
      }
    } else {
      if (meta.is_directory) {
        throw Error("typed text/image inputs must be files: " + escaped_path(input.path.native()));
      }
      out.push_back({chosen, input.path, input.kind});
    }
    for (size_t i = first_new; i < out.size(); ++i) check_send_name(out[i].name);
  }
  if (out.empty() || out.size() > kMaxBatchEntries) {
    throw Error("a transfer must contain between 1 and 100000 entries");
  }
  return out;
}

}  // namespace korva::engine::common
