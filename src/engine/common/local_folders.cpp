#include "engine/common/local_folders.hpp"

#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <map>
#include <set>
#include <system_error>

#include "core/env.hpp"
#include "core/error.hpp"
#include "core/escaped_path.hpp"
#include "core/hex.hpp"
#include "core/sha256.hpp"
#include "core/utf8.hpp"
#include "engine/common/device.hpp"
#include "engine/common/kinds.hpp"
#include "engine/common/path_rules.hpp"
#include "lines/lines.hpp"
#include "platform/user_dirs.hpp"

namespace korva::engine::common {

namespace fs = std::filesystem;

namespace {
constexpr const char* kMessagesFolderName = "Messages";
}  // namespace

std::string partial_file_key(const fs::path& destination, uint64_t size,
                             const std::array<uint8_t, 32>& sha256) {
  Sha256 h;
  h.update(path_to_utf8(destination));
  std::array<uint8_t, 8> le;
  for (size_t i = 0; i < 8; ++i) le[i] = static_cast<uint8_t>(size >> (8 * i));
  h.update(le);
  h.update(sha256);
  return to_hex(h.finish());
}

std::array<fs::path, 3> partial_file_path(const fs::path& out_dir, const fs::path& destination,
                                          uint64_t size, const std::array<uint8_t, 32>& sha256) {
  const std::string key = partial_file_key(destination, size, sha256);
  const fs::path folder = out_dir / kPartialsDirName;
  return {folder / (key + ".part"), folder / (key + ".meta0"), folder / (key + ".meta1")};
}

fs::path messages_dir() {
  fs::path base;
  if (auto v = env_var("LOCALAPPDATA")) {
    base = *v;
  } else if (auto profile = env_var("USERPROFILE")) {
    base = fs::path(*profile) / "AppData" / "Local";
  } else if (auto roaming = env_var("APPDATA")) {
    base = *roaming;
  } else if (auto local = platform::local_app_data_dir()) {
    // Linux has none of the Windows variables; its per-user data folder stands in.
    base = *local;
  } else {
    std::error_code ec;
    base = fs::temp_directory_path(ec);
    if (ec) base = "/tmp";
  }
  return base / kProductName / kMessagesFolderName;
}

bool is_message_destination(const fs::path& destination) {
  // Looked at for every received item: most are told apart by their text
  // alone, without taking the path apart.
  static const std::string folder_in_path = std::string(kMessagesFolderName) + "/";
  if (destination.native().find(folder_in_path) == std::string::npos) return false;
  const fs::path parent = destination.parent_path();
  // Most destinations are told apart by their folder's name, without
  // working out where the messages folder is.
  if (parent.filename() != kMessagesFolderName) return false;
  return parent == messages_dir();
}

void create_messages_dir() {
  const fs::path dir = messages_dir();
  std::error_code ec;
  fs::create_directories(dir.parent_path().parent_path(), ec);
  if (ec) throw Error(ec.message(), ec);
  for (const fs::path& folder : {dir.parent_path(), dir}) {
    if (::mkdir(folder.c_str(), 0700) != 0) {
      if (errno != EEXIST) {
        const std::error_code code(errno, std::generic_category());
        throw Error(code.message(), code);
      }
      struct stat st {};
      // Only a folder of ours is tightened; a link is not followed.
      if (::lstat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
          (st.st_mode & 077) != 0) {
        ::chmod(folder.c_str(), st.st_mode & 0700);
      }
    }
  }
}

namespace {

std::atomic<size_t> g_test_name_limit{0};

size_t asked_name_limit(const fs::path& folder) {
  fs::path at = folder.empty() ? fs::path(".") : folder;
  for (;;) {
    errno = 0;
    const long most = ::pathconf(at.c_str(), _PC_NAME_MAX);
    if (most > 0) return static_cast<size_t>(most);
    if (most == 0 || errno != ENOENT) return kDefaultNameLimit;
    fs::path up = at.parent_path();
    if (up.empty()) up = ".";
    if (up == at) return kDefaultNameLimit;
    at = std::move(up);
  }
}

}  // namespace

size_t name_limit(const fs::path& folder) {
  const size_t limit = asked_name_limit(folder);
  const size_t for_tests = g_test_name_limit.load(std::memory_order_relaxed);
  return for_tests > 0 ? std::min(limit, for_tests) : limit;
}

void limit_names_for_tests(size_t limit) noexcept {
  g_test_name_limit.store(limit, std::memory_order_relaxed);
}

namespace {

// Where a name's extension starts (its size when it has none): a compound
// one such as ".tar.gz" whole, else from the last "." that is neither the
// first nor the last character.
size_t extension_start(std::string_view name) {
  static constexpr std::string_view kCompound[] = {".tar.bz2", ".tar.lzma", ".tar.zst", ".tar.gz",
                                                   ".tar.xz",  ".tar.lz",   ".tar.br"};
  const std::string lower = to_ascii_lower(name);
  for (auto ext : kCompound) {
    if (lower.size() > ext.size() && lower.ends_with(ext)) return name.size() - ext.size();
  }
  auto dot = name.rfind('.');
  if (dot != std::string_view::npos && dot != 0 && dot != name.size() - 1) return dot;
  return name.size();
}

}  // namespace

std::string numbered_receive_name(std::string_view name, uint64_t n, size_t limit) {
  return numbered_within(name, extension_start(name), "(" + std::to_string(n) + ")", limit);
}

std::string numbered_within(std::string_view name, size_t at, std::string_view number,
                            size_t limit) {
  std::string_view stem = name.substr(0, at);
  std::string_view extension = name.substr(at);
  if (stem.size() + number.size() + extension.size() > limit) {
    // A stem with no room left at all (an "extension" nearly as long as the
    // limit) is no stem: the whole name is shortened instead.
    const size_t tail = number.size() + extension.size();
    std::string_view kept = tail < limit ? utf8_prefix_within(stem, limit - tail) : "";
    if (kept.empty()) {
      extension = {};
      kept = number.size() < limit ? utf8_prefix_within(name, limit - number.size()) : name;
    }
    stem = kept;
  }
  std::string out;
  out.reserve(stem.size() + number.size() + extension.size());
  out.append(stem).append(number).append(extension);
  return out;
}

void check_name_lengths(std::string_view path, const fs::path& folder, size_t limit) {
  // Nearly every path is shorter than the limit as a whole.
  if (path.size() <= limit) return;
  for (size_t start = 0; start <= path.size();) {
    size_t end = start;
    while (end < path.size() && !is_transfer_separator(path[end])) ++end;
    if (end - start > limit) {
      throw Error(fmt::format("{} in {} ({} bytes, at most {}): {}", lines::kNameTooLongMarker,
                              escaped_path(folder.native()), end - start, limit,
                              quoted_path(path)));
    }
    start = end + 1;
  }
}

namespace {

// A name is taken when anything of that name is there, a dangling link
// included: writing through a link could land outside the folder.
bool entry_exists(const fs::path& path) {
  std::error_code ec;
  auto status = fs::symlink_status(path, ec);
  return !ec && fs::exists(status);
}

struct FolderPlan {
  fs::path dir;
  size_t limit;
  std::set<std::string> used;
  // Each top-level name's chosen one, joined to the folder once: the items
  // below it (up to 100,000) only add their own parts.
  std::map<std::string, std::string, std::less<>> joined;
  TakeAgain take_again;

  bool free(const std::string& first, const std::string& candidate) const {
    if (used.contains(candidate)) return false;
    if (!entry_exists(dir / candidate)) return true;
    return take_again && take_again(first, candidate);
  }

  const std::string& choose(std::string_view top) {
    if (auto it = joined.find(top); it != joined.end()) return it->second;
    const std::string first(top);
    std::string candidate = first;
    for (uint64_t n = 1; !free(first, candidate); ++n) {
      candidate = numbered_receive_name(first, n, limit);
    }
    std::string at = (dir / candidate).native();
    used.insert(std::move(candidate));
    return joined.emplace(first, std::move(at)).first->second;
  }
};

}  // namespace

std::vector<std::string> plan_receive_paths(const fs::path& out_dir,
                                            const std::vector<std::string>& paths,
                                            const std::vector<uint8_t>& kinds,
                                            const TakeAgain& take_again) {
  if (paths.size() != kinds.size()) throw Error("transfer item paths and kinds do not match");
  FolderPlan output{out_dir,
                    name_limit(out_dir),
                    {std::string(kPartialsDirName), std::string(kReservedMessagesName)},
                    {},
                    take_again};
  const fs::path messages_at = messages_dir();
  FolderPlan messages{messages_at, name_limit(messages_at), {}, {}, {}};
  std::vector<std::string> out;
  out.reserve(paths.size());
  for (size_t i = 0; i < paths.size(); ++i) {
    const std::string_view path = paths[i];
    check_transfer_path(path);
    const bool is_message = kinds[i] == static_cast<uint8_t>(TransferItemKind::Text) ||
                            kinds[i] == static_cast<uint8_t>(TransferItemKind::Image);
    FolderPlan& plan = is_message ? messages : output;
    check_name_lengths(path, plan.dir, plan.limit);
    const size_t top_end =
        std::find_if(path.begin(), path.end(), is_transfer_separator) - path.begin();
    const std::string& top = plan.choose(path.substr(0, top_end));
    std::string dest;
    dest.reserve(top.size() + path.size() - top_end);
    dest.append(top);
    // The parts below it, each separator written as "/".
    for (size_t c = top_end; c < path.size(); ++c) {
      dest.push_back(is_transfer_separator(path[c]) ? '/' : path[c]);
    }
    out.push_back(std::move(dest));
  }
  return out;
}

void create_output_folder(const std::filesystem::path& dir) {
  // The system's words stay whole (the desktop tells failures apart by
  // them), after the folder they are about.
  const auto failed = [&dir](std::error_code code) {
    return Error({"create receive folder " + escaped_path(dir.native()), code.message()}, code);
  };
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) throw failed(ec);
  if (!std::filesystem::is_directory(dir, ec)) {
    throw failed(std::make_error_code(std::errc::not_a_directory));
  }
}

}  // namespace korva::engine::common
