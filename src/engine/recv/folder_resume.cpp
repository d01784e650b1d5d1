#include "engine/recv/folder_resume.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <system_error>

#include "core/error.hpp"
#include "core/hex.hpp"
#include "core/utf8.hpp"
#include "engine/common/path_rules.hpp"

namespace korva::engine::recv {

namespace fs = std::filesystem;
using common::TransferItemKind;
using transfer::WireItem;

namespace {

constexpr size_t kRecordBytes = 8 + 32;

bool is_message(TransferItemKind kind) {
  return kind == TransferItemKind::Text || kind == TransferItemKind::Image;
}

void put_le(Sha256& h, uint64_t v) {
  std::array<uint8_t, 8> le;
  for (size_t i = 0; i < 8; ++i) le[i] = static_cast<uint8_t>(v >> (8 * i));
  h.update(le);
}

std::string join_rest(const std::vector<std::string>& components) {
  std::string rest;
  for (size_t c = 1; c < components.size(); ++c) {
    if (c > 1) rest += '/';
    rest += components[c];
  }
  return rest;
}

}  // namespace

std::map<std::string, Sha256Digest> folder_digests(std::span<const WireItem> items) {
  std::map<std::string, Sha256> hashers;
  std::map<std::string, bool> has_body;
  for (const auto& item : items) {
    if (item.kind != TransferItemKind::Directory) continue;
    const auto components = common::sanitize_transfer_path(item.path);
    if (components.size() == 1) hashers.try_emplace(components.front());
  }
  for (const auto& item : items) {
    if (is_message(item.kind)) continue;
    const auto components = common::sanitize_transfer_path(item.path);
    if (components.size() < 2) continue;
    auto it = hashers.find(components.front());
    if (it == hashers.end()) continue;
    Sha256& h = it->second;
    const std::string rest = join_rest(components);
    const uint8_t kind = static_cast<uint8_t>(item.kind);
    h.update(std::span<const uint8_t>(&kind, 1));
    put_le(h, rest.size());
    h.update(rest);
    put_le(h, item.size);
    h.update(item.sha256);
    if (item.kind != TransferItemKind::Directory) has_body[components.front()] = true;
  }
  std::map<std::string, Sha256Digest> out;
  for (auto& [name, h] : hashers) {
    if (has_body[name]) out.emplace(name, h.finish());
  }
  return out;
}

std::string folder_record_name(const std::string& folder_name) {
  Sha256 h;
  h.update(std::string_view("folder\0", 7));
  h.update(folder_name);
  return to_hex(h.finish()) + ".folder";
}

FolderResume::FolderResume(std::shared_ptr<const PartialsFolder> partials, fs::path out_dir,
                           std::span<const WireItem> items)
    : partials_(std::move(partials)),
      out_dir_(std::move(out_dir)),
      digests_(folder_digests(items)) {
  top_of_item_.resize(items.size());
  for (size_t i = 0; i < items.size(); ++i) {
    const WireItem& item = items[i];
    if (is_message(item.kind)) continue;
    const auto components = common::sanitize_transfer_path(item.path);
    const std::string& top = components.front();
    if (!digests_.contains(top)) continue;
    top_of_item_[i] = top;
    if (components.size() == 1) {
      if (item.kind == TransferItemKind::Directory) folder_item_.try_emplace(top, i);
      continue;
    }
    fs::path rest;
    for (size_t c = 1; c < components.size(); ++c) rest /= components[c];
    below_[top].push_back({rest, item.kind == TransferItemKind::Directory, item.size});
  }
}

bool FolderResume::fits(const fs::path& folder, const std::vector<Below>& entries) const {
  struct stat st;
  if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) {
    return false;
  }
  for (const auto& entry : entries) {
    const fs::path path = folder / entry.rest;
    if (::lstat(path.c_str(), &st) != 0) {
      if (errno == ENOENT) continue;
      return false;
    }
    if (entry.is_folder ? !S_ISDIR(st.st_mode)
                        : !S_ISREG(st.st_mode) || static_cast<uint64_t>(st.st_size) != entry.size) {
      return false;
    }
  }
  return true;
}

bool FolderResume::take_again(const std::string& name, const std::string& candidate) {
  auto digest = digests_.find(name);
  if (digest == digests_.end() || !folder_item_.contains(name) || taken_.contains(name)) {
    return false;
  }
  const int fd = ::openat(partials_->fd(), folder_record_name(candidate).c_str(),
                          O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return false;
  std::array<uint8_t, kRecordBytes + 1> record{};
  size_t got = 0;
  while (got < record.size()) {
    const ssize_t n = ::read(fd, record.data() + got, record.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  ::close(fd);
  if (got != kRecordBytes || std::memcmp(record.data(), kFolderRecordMagic.data(), 8) != 0 ||
      std::memcmp(record.data() + 8, digest->second.data(), 32) != 0) {
    return false;
  }
  if (!fits(out_dir_ / candidate, below_[name])) return false;
  taken_.insert(name);
  return true;
}

void FolderResume::remember(const std::vector<fs::path>& destinations) {
  for (const auto& [name, index] : folder_item_) {
    const std::string chosen = path_to_utf8(destinations.at(index).filename());
    const std::string record_name = folder_record_name(chosen);
    const std::string tmp_name = record_name + ".tmp";
    const int dir = partials_->fd();
    std::array<uint8_t, kRecordBytes> record;
    std::memcpy(record.data(), kFolderRecordMagic.data(), 8);
    std::memcpy(record.data() + 8, digests_.at(name).data(), 32);
    with_context("remember folder " + chosen, [&] {
      const int fd = ::openat(dir, tmp_name.c_str(),
                              O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
      if (fd < 0) {
        std::error_code ec(errno, std::generic_category());
        throw Error(ec.message(), ec);
      }
      ItemFile file(fd);
      file.write_all(record);
      file.close();
      if (::renameat(dir, tmp_name.c_str(), dir, record_name.c_str()) != 0) {
        std::error_code ec(errno, std::generic_category());
        throw Error(ec.message(), ec);
      }
    });
    recorded_.push_back(record_name);
  }
}

bool FolderResume::in_taken_folder(size_t index) const {
  return index < top_of_item_.size() && !top_of_item_[index].empty() &&
         taken_.contains(top_of_item_[index]);
}

void FolderResume::forget() noexcept {
  for (const auto& name : recorded_) ::unlinkat(partials_->fd(), name.c_str(), 0);
  recorded_.clear();
}

}  // namespace korva::engine::recv
