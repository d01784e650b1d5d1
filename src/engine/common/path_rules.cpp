#include "engine/common/path_rules.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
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

// The part of a name before its first ".", which a device name takes whole.
std::string_view device_stem(std::string_view component) {
  return component.substr(0, component.find('.'));
}

// Device names that Windows resolves whatever the folder or extension.
// Looked at for every name of a batch on both sides: nothing is made for the
// many that are too long or too short to be one.
bool is_reserved_device_name(std::string_view component) {
  const std::string_view stem = device_stem(component);
  if (stem.size() != 3 && stem.size() != 4) return false;
  char upper[4];
  for (size_t i = 0; i < stem.size(); ++i) {
    const char c = stem[i];
    upper[i] = c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
  }
  const std::string_view up(upper, stem.size());
  if (up.size() == 3) return up == "CON" || up == "PRN" || up == "AUX" || up == "NUL";
  return (up.starts_with("COM") || up.starts_with("LPT")) && up[3] >= '1' && up[3] <= '9';
}

// Refused anywhere in a received path, whatever its parts.
bool has_invalid_path_character(std::string_view path) {
  return path.find('\0') != std::string_view::npos || path.find(':') != std::string_view::npos;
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

// Characters in a name the receiver refuses, each offered as "_" instead;
// ":" it refuses in a whole path.
constexpr std::string_view kRefusedCharacters = "<>\"|?*:";

// Whether the sender offers `name` at all: a "\" the receiver reads as a
// folder's end, and control characters, are refused by name before anyone is
// dialled (check_send_name) rather than offered changed.
bool offered_changed_only(std::string_view name) {
  return name.find('\\') == std::string_view::npos && !has_control_character(name);
}

void replace_final_dot_or_space(std::string& name) {
  if (!name.empty() && (name.back() == '.' || name.back() == ' ')) name.back() = '_';
}

// `name` with what the receiver refuses in a name replaced: each refused
// character and a final dot or space as "_", and shortened within the name
// limit (a name not UTF-8 on disk grows when made UTF-8). A device name stays:
// it is numbered.
std::string offerable_name(std::string_view name, size_t limit) {
  std::string out(name);
  for (char& c : out) {
    if (kRefusedCharacters.find(c) != std::string_view::npos) c = '_';
  }
  if (out.size() > limit) {
    const auto dot = out.rfind('.');
    const size_t at = dot == std::string::npos || dot == 0 ? out.size() : dot;
    out = numbered_within(out, at, "", limit);
  }
  replace_final_dot_or_space(out);
  return out;
}

// How a name that must change is numbered: at the top of the batch as the
// sender always did ("a (1).txt"), inside a folder as the receiver numbers a
// taken name ("a(1).txt").
enum class NumberForm { Top, InFolder };

// `name` numbered `n` in `form`, as a name the receiver takes: a device name
// gets its number right after the device's part ("aux(1).h", "com1 (1).tar.gz"),
// which no other numbering would change.
std::string numbered_offer(std::string_view name, uint64_t n, NumberForm form, size_t limit) {
  const std::string number =
      (form == NumberForm::Top ? " (" : "(") + std::to_string(n) + ")";
  if (is_reserved_device_name(name)) {
    const std::string_view stem = device_stem(name);
    std::string out(stem);
    out += number;
    if (out.size() < limit) out += utf8_prefix_within(name.substr(stem.size()), limit - out.size());
    replace_final_dot_or_space(out);
    return out;
  }
  return form == NumberForm::Top ? numbered_send_name(name, n, limit)
                                 : numbered_receive_name(name, n, limit);
}

// Gives each name of one folder's listing, or of the batch's top level, in
// order, a name the receiver takes and that no other name there meets on the
// wire (the receiver takes two names that differ only in ASCII case, or two
// that became the same text, as one). A name the receiver takes keeps it,
// unless an earlier name took it first; any other is changed
// (offerable_name), then numbered in `form` where that still is not so, free
// of every name listed beside it and every name given. Names of different
// folders never meet once their folders' names do not, so a folder at a time
// is enough.
class ApartNames {
 public:
  explicit ApartNames(NumberForm form) : form_(form) {}

  void reserve(size_t names) {
    listed_.reserve(names);
    given_.reserve(names);
  }
  // Every name before any is offered.
  void list(std::string_view name) { listed_.insert(transfer_key_of(name)); }

  // Frees a name given, to offer its name again.
  void take_back(std::string_view given) {
    given_.erase(transfer_key_of(given));
    tried_.clear();
  }

  // `limit`: below the name limit where a folder's new name must leave room
  // for the paths below it.
  std::string offer(std::string_view name, size_t limit = kDefaultNameLimit) {
    if (!offered_changed_only(name)) {
      // Refused by name once the batch is listed.
      given_.insert(transfer_key_of(name));
      return std::string(name);
    }
    std::string offered = offerable_name(name, limit);
    const bool changed = offered != name;
    std::string key = transfer_key_of(offered);
    if (receiver_takes_name(offered) && offered.size() <= limit && !given_.contains(key) &&
        (!changed || !listed_.contains(key))) {
      given_.insert(std::move(key));
      return offered;
    }
    // The last number tried for a name: many names that meet one another do
    // not try the same numbers again each.
    uint64_t& n = tried_[key];
    std::string candidate;
    std::string candidate_key;
    do {
      candidate = numbered_offer(offered, ++n, form_, limit);
      candidate_key = transfer_key_of(candidate);
    } while (!receiver_takes_name(candidate) || candidate.size() > limit ||
             listed_.contains(candidate_key) ||
             given_.contains(candidate_key));
    given_.insert(std::move(candidate_key));
    return candidate;
  }

 private:
  NumberForm form_;
  std::unordered_set<std::string> listed_;
  std::unordered_set<std::string> given_;
  std::unordered_map<std::string, uint64_t> tried_;
};

// A folder offered under a longer name than its own makes every path below it
// longer too. Where one would pass the path limit, the batch is listed again
// with that folder's name held shorter.
struct RenamedFolders {
  // Each folder renamed: its path in the batch, its local path, and its new
  // name's length.
  struct Folder {
    std::string offered;
    std::string local;
    size_t name_bytes;
  };
  std::vector<Folder> folders;
  // By local path: the most bytes its new name may take.
  std::unordered_map<std::string, size_t> limits;

  size_t limit_of(const std::string& local) const {
    auto it = limits.find(local);
    return it == limits.end() ? kDefaultNameLimit : it->second;
  }
};

// A renamed folder's name is never held below this: room for its number.
constexpr size_t kShortestHeldName = 16;

// Holds the renamed folders above each path past the limit shorter by what
// it passes the limit by, the deepest first, no shorter than
// kShortestHeldName. Returns whether any is held shorter than before.
bool hold_renamed_folders_shorter(const std::vector<BatchEntry>& out, size_t first,
                                  RenamedFolders& folders) {
  if (folders.folders.empty()) return false;
  std::unordered_map<std::string_view, size_t> by_offered;
  for (size_t i = 0; i < folders.folders.size(); ++i) by_offered[folders.folders[i].offered] = i;
  bool held = false;
  for (size_t i = first; i < out.size(); ++i) {
    const std::string_view name = out[i].name;
    if (name.size() <= kMaxTransferPathBytes) continue;
    size_t excess = name.size() - kMaxTransferPathBytes;
    for (size_t end = name.size(); excess > 0;) {
      if (auto it = by_offered.find(name.substr(0, end)); it != by_offered.end()) {
        const auto& f = folders.folders[it->second];
        const size_t cut = std::min(excess, f.name_bytes - std::min(f.name_bytes, kShortestHeldName));
        const size_t limit = f.name_bytes - cut;
        excess -= cut;
        auto [at, fresh] = folders.limits.try_emplace(f.local, limit);
        if (fresh || limit < at->second) {
          at->second = limit;
          held = cut > 0 || held;
        }
      }
      const size_t slash = end == 0 ? std::string_view::npos : name.rfind('/', end - 1);
      if (slash == std::string_view::npos) break;
      end = slash;
    }
  }
  return held;
}

// Offers one folder's listing apart (ApartNames). Nearly every folder has no
// name to change: that is told from the names' hashes and the receiver's rule
// alone.
void offer_listing_apart(std::vector<ListedEntry>& entries, std::string_view local_folder,
                         std::string_view transfer_folder, std::vector<SendRename>* renamed,
                         RenamedFolders& folders) {
  std::vector<uint64_t> hashes;
  hashes.reserve(entries.size());
  bool all_taken = true;
  for (const auto& e : entries) {
    hashes.push_back(transfer_key_hash(e.name));
    all_taken = all_taken && receiver_takes_name(e.name);
  }
  std::sort(hashes.begin(), hashes.end());
  if (all_taken && std::adjacent_find(hashes.begin(), hashes.end()) == hashes.end()) return;

  ApartNames names(NumberForm::InFolder);
  names.reserve(entries.size());
  for (const auto& e : entries) names.list(e.name);
  for (auto& e : entries) {
    std::string local(local_folder);
    local += e.native;
    std::string offered = names.offer(e.name, folders.limit_of(local));
    if (offered == e.name) continue;
    std::string in_batch(transfer_folder);
    in_batch += '/';
    in_batch += offered;
    if (e.meta.is_directory) folders.folders.push_back({in_batch, local, offered.size()});
    if (renamed) renamed->push_back({std::move(local), std::move(in_batch)});
    e.name = std::move(offered);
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
  if (has_invalid_path_character(path)) throw Error(std::string(lines::kInvalidPathMarker));
  if (is_transfer_separator(path.front())) throw Error(std::string(lines::kAbsolutePathMarker));
  for_each_component(path, [](std::string_view c) {
    if (is_unsafe_component(c)) throw Error(std::string(lines::kUnsafePathMarker));
  });
}

bool receiver_takes_name(std::string_view name) {
  // check_transfer_path's rules, for a path of this one part.
  return name.size() <= kDefaultNameLimit && !has_invalid_path_character(name) &&
         std::none_of(name.begin(), name.end(), is_transfer_separator) &&
         !is_unsafe_component(name);
}

void check_send_name(std::string_view name) {
  // The receiver reads a "\" as a folder's end: "a\b.txt" would arrive as
  // b.txt in a folder a. One with a control character, or any path the
  // receiver's own check refuses (a folder's number past the path limit),
  // is refused here, before anyone is dialled.
  std::string refusal;
  if (name.find('\\') != std::string_view::npos || has_control_character(name)) {
    refusal = lines::kUnsafePathMarker;
  } else {
    try {
      check_transfer_path(name);
      return;
    } catch (const Error& e) {
      refusal = e.message();
    }
  }
  // Named, as the receiver names a path it refuses.
  throw Error(refusal + ": " + quoted_path(name));
}

std::vector<std::string> sanitize_transfer_path(std::string_view path) {
  check_transfer_path(path);
  std::vector<std::string> components;
  for_each_component(path, [&components](std::string_view c) { components.emplace_back(c); });
  return components;
}

std::string numbered_send_name(std::string_view name, uint64_t n, size_t limit) {
  const auto dot = name.rfind('.');
  const size_t at = dot == std::string_view::npos || dot == 0 ? name.size() : dot;
  return numbered_within(name, at, " (" + std::to_string(n) + ")", limit);
}

namespace {

// What the listing has found so far, held against what a receiver takes
// before anyone is dialled: a batch past the header's cap or the entry count
// stops the listing at once, rather than after gigabytes of paths.
class BatchTally {
 public:
  explicit BatchTally(uint64_t header_cap) : header_cap_(header_cap) {}

  void add(const BatchEntry& entry) {
    if (++entries_ > kMaxBatchEntries) {
      throw Error("a transfer must contain between 1 and 100000 entries");
    }
    header_bytes_ += header_entry_bytes(entry.name.size(), !entry.source);
    if (header_bytes_ > header_cap_) {
      throw Error(fmt::format(
          "transfer header is too large: the first {} entries' names already pass the {} bytes "
          "a receiver takes",
          entries_, header_cap_));
    }
  }

  // Links are not sent: the listing goes on past them, so that one error
  // names how many there are.
  void add_link(std::string_view path) {
    if (links_ < kLinksNamed) first_links_.emplace_back(path);
    ++links_;
  }
  void check_links() const {
    if (links_ == 0) return;
    std::string text = "folder transfer does not follow symbolic links: ";
    for (size_t i = 0; i < first_links_.size(); ++i) {
      if (i > 0) text += ", ";
      append_escaped_path(text, first_links_[i]);
    }
    if (links_ > first_links_.size()) text += fmt::format(" and {} more", links_ - kLinksNamed);
    if (links_ > 1) text += fmt::format(" ({} links)", links_);
    throw Error(std::move(text));
  }

 private:
  static constexpr size_t kLinksNamed = 3;
  uint64_t header_cap_;
  uint64_t header_bytes_ = 0;
  size_t entries_ = 0;
  size_t links_ = 0;
  std::vector<std::string> first_links_;
};

// Appends everything inside `folder` under the transfer name `name`. Walks
// with an explicit stack, so folder depth is not bounded by the thread's stack.
void walk_send_folder(const fs::path& folder, const std::string& name, std::vector<BatchEntry>& out,
                      std::vector<SendRename>* renamed, BatchTally& tally,
                      RenamedFolders& folders) {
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
  const auto listed_apart = [renamed, &folders](const fs::path& listed_folder,
                                                const std::string& local,
                                                const std::string& transfer) {
    auto listed = list_folder(listed_folder);
    offer_listing_apart(listed, local, transfer, renamed, folders);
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
      tally.add_link(path);
      continue;
    }
    std::string transfer_name = top.name + "/" + entry.name;
    if (entry.meta.is_directory) {
      out.push_back({transfer_name, std::nullopt, TransferItemKind::Directory});
      tally.add(out.back());
      // `top` may move when the stack grows; it is not used after this.
      std::string local = with_separator(path);
      auto listed = listed_apart(fs::path(path), local, transfer_name);
      make_room(listed.size());
      stack.push_back({std::move(listed), 0, std::move(transfer_name), std::move(local)});
    } else {
      out.push_back({std::move(transfer_name), std::move(path), TransferItemKind::File});
      tally.add(out.back());
    }
  }
}

}  // namespace

std::vector<BatchEntry> prepare_send_entries(const std::vector<SendEntry>& inputs,
                                             std::vector<SendRename>* renamed,
                                             uint64_t header_cap) {
  std::vector<BatchEntry> out;
  BatchTally tally(header_cap);
  // Text and image names meet the others' on the wire too.
  ApartNames top_names(NumberForm::Top);
  for (const auto& input : inputs) top_names.list(last_component(input.path));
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
    std::string chosen = top_names.offer(base);
    const size_t first_new = out.size();
    if (input.kind == TransferItemKind::File && meta.is_directory) {
      // Listed again, with renamed folders held shorter, while a path below
      // one passes the limit only for its new name.
      RenamedFolders folders;
      const BatchTally tally_before = tally;
      const size_t renamed_before = renamed ? renamed->size() : 0;
      for (;;) {
        if (chosen != base) {
          folders.folders.push_back({chosen, input.path.native(), chosen.size()});
          if (renamed) renamed->push_back({input.path.native(), chosen});
        }
        out.push_back({chosen, std::nullopt, TransferItemKind::Directory});
        tally.add(out.back());
        walk_send_folder(input.path, chosen, out, renamed, tally, folders);
        if (!hold_renamed_folders_shorter(out, first_new, folders)) break;
        out.resize(first_new);
        tally = tally_before;
        if (renamed) renamed->resize(renamed_before);
        folders.folders.clear();
        top_names.take_back(chosen);
        chosen = top_names.offer(base, folders.limit_of(input.path.native()));
      }
    } else {
      if (renamed && chosen != base) renamed->push_back({input.path.native(), chosen});
      if (input.kind != TransferItemKind::File && meta.is_directory) {
        throw Error("typed text/image inputs must be files: " + escaped_path(input.path.native()));
      }
      out.push_back({chosen, input.path, input.kind});
      tally.add(out.back());
    }
    for (size_t i = first_new; i < out.size(); ++i) check_send_name(out[i].name);
  }
  tally.check_links();
  if (out.empty()) throw Error("a transfer must contain between 1 and 100000 entries");
  return out;
}

}  // namespace korva::engine::common
