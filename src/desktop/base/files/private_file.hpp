#pragma once

#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>

namespace korva::desktop {

// Creates `dir` with its missing parents and makes `dir` itself private to
// the user (0700): it holds the endpoint secret and the identity token.
std::error_code ensure_private_dir(const std::filesystem::path& dir);

// Like ensure_private_dir, but `dir` must also be a real folder (no link)
// owned by this user: an error when someone else made it.
std::error_code ensure_own_private_dir(const std::filesystem::path& dir);

// Replaces `path` with `content` so that a crash at any moment leaves either
// the old or the new file, never a truncated one: a temporary file beside it
// (mode 0600) is written, synced and renamed over it, then the folder is synced.
std::error_code replace_file_atomically(const std::filesystem::path& path,
                                        std::string_view content);
// The same, the content given as chunks written one after another.
std::error_code replace_file_atomically(const std::filesystem::path& path,
                                        std::span<const std::string_view> chunks);
// The same, the content made as it is written: `make` hands the chunks to
// `put` in order, and may let each go once it is put.
using PutChunk = std::function<void(std::string_view)>;
std::error_code replace_file_atomically_made(const std::filesystem::path& path,
                                             const std::function<void(const PutChunk&)>& make);

// Removes the temporary files of replace_file_atomically that a process
// killed between writing and renaming left beside `path`. Only for start-up,
// while no other process of this user writes the file.
void remove_stale_replacements(const std::filesystem::path& path);

// The text with every line that is not valid UTF-8 emptied; the line ends stay,
// so one damaged line costs that line alone.
std::string blank_invalid_utf8_lines(std::string_view text);

}  // namespace korva::desktop
