#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace korva::engine::common {

// Folder of resumable partial files inside the output folder.
inline constexpr std::string_view kPartialsDirName = ".korvaline-partials";
// Name kept free at the top of the output folder.
inline constexpr std::string_view kReservedMessagesName = "KorvaLine Messages";

// The partial data file and its two side files for one item: named by the
// SHA-256 of its destination, size and digest, so a retry finds them again.
std::array<std::filesystem::path, 3> partial_file_path(const std::filesystem::path& out_dir,
                                                       const std::filesystem::path& destination,
                                                       uint64_t size,
                                                       const std::array<uint8_t, 32>& sha256);
// The name those files share, before their extensions.
std::string partial_file_key(const std::filesystem::path& destination, uint64_t size,
                             const std::array<uint8_t, 32>& sha256);

// Where received texts and images go: <local app data>/KorvaLine/Messages.
std::filesystem::path messages_dir();
// Whether a planned destination is a received text or image: these are the
// user's private data and are stored 0600 in 0700 folders.
bool is_message_destination(const std::filesystem::path& destination);
// Creates the messages folder and the product folder around it, closed to
// other users (0700), tightening folders an earlier version left open.
// Throws korva::Error.
void create_messages_dir();

// Creates the receive output folder with its parents; throws korva::Error
// "create receive folder <escaped path>: <system's words>" when it cannot be
// made or names something that is not a folder.
void create_output_folder(const std::filesystem::path& dir);

// The longest name, in bytes, that `folder` takes (asked of its nearest
// existing parent while it is missing); kDefaultNameLimit where the system
// cannot tell.
inline constexpr size_t kDefaultNameLimit = 255;
size_t name_limit(const std::filesystem::path& folder);
// Tests: every folder takes names of at most `limit` bytes, as a file system
// with short names would (0: as the system says).
void limit_names_for_tests(size_t limit) noexcept;

// "report(1).pdf", "backup(1).tar.gz": a number before the (compound)
// extension. Where that would be longer than `limit` bytes, the stem is
// shortened, never inside a character, so that the number and the extension
// still fit; a name that fits is as it always was.
std::string numbered_receive_name(std::string_view name, uint64_t n,
                                  size_t limit = kDefaultNameLimit);

// `name` with `number` put in at byte `at` (where its extension starts),
// within `limit` bytes: the part before `at` shortened, never inside a
// character, so that the number and the extension still fit; where the
// extension leaves no room, the whole name is shortened and the number ends it.
std::string numbered_within(std::string_view name, size_t at, std::string_view number,
                            size_t limit);

// Refuses a received path with a part longer than `limit` bytes, which
// `folder` (where it goes) could never hold: throws korva::Error "file name
// too long to write in {folder} ({n} bytes, at most {limit}): {path}".
void check_name_lengths(std::string_view path, const std::filesystem::path& folder, size_t limit);

// Whether the existing entry `candidate` of the output folder may be used
// again for the incoming top-level name `name` instead of a numbered name.
using TakeAgain = std::function<bool(const std::string& name, const std::string& candidate)>;

// The destination of every item of an incoming batch. A top-level name that is
// taken (on disk, by an earlier item, or reserved) gets a number, unless
// `take_again` accepts what is on disk; items under one top-level folder
// follow that folder's chosen name; every name fits its folder's name limit
// (a path with a part that cannot is refused). Only looks at the disk. Throws
// korva::Error.
// The paths' native bytes: a batch holds up to 100,000 items, and a
// std::filesystem::path keeps every component apart too.
std::vector<std::string> plan_receive_paths(const std::filesystem::path& out_dir,
                                            const std::vector<std::string>& paths,
                                            const std::vector<uint8_t>& kinds,
                                            const TakeAgain& take_again = {});

}  // namespace korva::engine::common
