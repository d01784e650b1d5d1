#include "engine/common/snapshot.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <limits>
#include <map>
#include <set>
#include <system_error>
#include <vector>

#include "core/base64.hpp"
#include "core/error.hpp"
#include "core/json_names.hpp"
#include "core/output.hpp"
#include "core/utf8.hpp"
#include "lines/lines.hpp"

namespace korva::engine::common {

namespace fs = std::filesystem;

namespace {

std::atomic<uint64_t> g_snapshot_counter{1};

std::string u128_to_string(unsigned __int128 v) {
  if (v == 0) return "0";
  std::string digits;
  while (v != 0) {
    digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(v % 10)));
    v /= 10;
  }
  return digits;
}

uint64_t saturating_add(uint64_t a, uint64_t b) {
  return a > std::numeric_limits<uint64_t>::max() - b ? std::numeric_limits<uint64_t>::max()
                                                      : a + b;
}

}  // namespace

uint64_t peek_snapshot_counter() noexcept { return g_snapshot_counter.load(); }

fs::path create_sender_snapshot_dir_in(const fs::path& parent, unsigned __int128 nanos) {
  const std::string prefix =
      "KorvaLine-send-" + std::to_string(::getpid()) + "-" + u128_to_string(nanos) + "-";
  for (int attempt = 0; attempt < 128; ++attempt) {
    const uint64_t counter = g_snapshot_counter.fetch_add(1);
    fs::path path = parent / (prefix + std::to_string(counter));
    // Typed texts and images may be private: owner only.
    if (::mkdir(path.c_str(), 0700) == 0) return path;
    if (errno == EEXIST) continue;
    std::error_code ec(errno, std::generic_category());
    throw Error({"create sender snapshot directory " + path_to_utf8(path), ec.message()}, ec);
  }
  throw Error("could not allocate a unique sender snapshot directory");
}

fs::path create_sender_snapshot_dir() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count();
  const unsigned __int128 nanos = ns < 0 ? 0 : static_cast<unsigned __int128>(ns);
  std::error_code ec;
  fs::path tmp = fs::temp_directory_path(ec);
  if (ec) tmp = "/tmp";
  return create_sender_snapshot_dir_in(tmp, nanos);
}

void create_private_file(const fs::path& path) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) {
    std::error_code ec(errno, std::generic_category());
    throw Error({"create snapshot file " + path_to_utf8(path), ec.message()}, ec);
  }
  ::close(fd);
}

OrderedJson manifest_summary(std::span<const ItemFacts> items) {
  uint64_t total_files = 0, total_bytes = 0, total_text_bytes = 0, total_images = 0;
  for (const auto& item : items) {
    total_bytes = saturating_add(total_bytes, item.size);
    if (item.kind == TransferItemKind::File) ++total_files;
    if (item.kind == TransferItemKind::Text) {
      total_text_bytes = saturating_add(total_text_bytes, item.size);
    }
    if (item.kind == TransferItemKind::Image) ++total_images;
  }

  // Top-level folders in item order; items are matched by their first component.
  struct Folder {
    std::string name;
    uint64_t item_count = 0;
    uint64_t total_bytes = 0;
  };
  std::vector<Folder> folders;
  std::multimap<std::string_view, size_t> by_name;
  for (const auto& item : items) {
    if (item.kind == TransferItemKind::Directory && item.path.find('/') == std::string::npos) {
      folders.push_back({item.path});
    }
  }
  for (size_t i = 0; i < folders.size(); ++i) by_name.emplace(folders[i].name, i);
  for (const auto& item : items) {
    auto slash = item.path.find('/');
    if (slash == std::string::npos) continue;
    auto [lo, hi] = by_name.equal_range(std::string_view(item.path).substr(0, slash));
    for (auto it = lo; it != hi; ++it) {
      Folder& f = folders[it->second];
      ++f.item_count;
      if (item.kind == TransferItemKind::File)
        f.total_bytes = saturating_add(f.total_bytes, item.size);
    }
  }
  std::vector<OrderedJson> folder_objects;
  for (const auto& f : folders) {
    OrderedJson o;
    o["item_count"] = f.item_count;
    o["name"] = f.name;
    o["total_bytes"] = f.total_bytes;
    folder_objects.push_back(std::move(o));
  }

  uint64_t total_projects = items.size();
  if (!folder_objects.empty()) {
    std::set<std::string> names;
    for (auto& n : collect_json_names(folder_objects)) names.insert(std::move(n));
    uint64_t loose = 0;
    for (const auto& item : items) {
      if (item.kind == TransferItemKind::Directory) continue;
      auto first = item.path.substr(0, item.path.find('/'));
      if (!names.contains(first)) ++loose;
    }
    total_projects = loose;
    for (const auto& o : folder_objects) {
      const auto& count = o["item_count"];
      if (count.is_number_unsigned()) {
        total_projects = saturating_add(total_projects, count.get<uint64_t>());
      }
    }
  }

  OrderedJson summary;
  summary["folders"] = OrderedJson::array();
  for (auto& o : folder_objects) summary["folders"].push_back(std::move(o));
  summary["total_bytes"] = total_bytes;
  summary["total_files"] = total_files;
  summary["total_images"] = total_images;
  summary["total_projects"] = total_projects;
  summary["total_text_bytes"] = total_text_bytes;
  return summary;
}

void print_manifest_summary(std::span<const ItemFacts> items) {
  emit_output_line(lines::format_manifest_summary(dump_compact(manifest_summary(items))));
}

void report_source_file_changed(const fs::path& path) {
  emit_output_line(lines::format_source_file_changed(path_to_utf8(path)));
}

}  // namespace korva::engine::common
