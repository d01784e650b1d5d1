/*
 * Turns an error into text for the sender that names files relative to the receive or messages
 * folder. failure_text_for_peer spells both folders as error messages do, then runs the text
 * through relative_under once per folder, the second pass working on the first one's output.
 * Folders are found by plain text search, so the characters around a match decide whether it is a
 * whole path.
 */
#include "engine/recv/peer_reason.hpp"

#include <algorithm>
#include <string_view>
#include <utility>
#include <vector>

#include "core/escaped_path.hpp"
#include "core/utf8.hpp"
#include "engine/common/local_folders.hpp"

namespace korva::engine::recv {

namespace {

namespace fs = std::filesystem;

// Ends a path where the text goes on: ": reason", " (...)", end of text.
bool ends_path_here(std::string_view text, size_t at) {
  return at == text.size() || text[at] == ':' || text[at] == ' ' || text[at] == ',' ||
         text[at] == ')' || text[at] == ']' || text[at] == '\'' || text[at] == '"';
}

// Keeps a match inside a longer path from counting: in "/mnt/srv/in" the base "/srv/in" follows a
// "t" and is left alone.
bool starts_path_here(std::string_view text, size_t at) {
  if (at == 0) return true;
  const char before = text[at - 1];
  return before == ' ' || before == '(' || before == '[' || before == '\'' || before == '"' ||
         before == '\t';
}

// Rewrites every path under `base` in `text` relative to it, and `base`
// itself as `itself`.
std::string relative_under(std::string_view text, const std::string& base,
                           std::string_view itself) {
  std::string out;
  size_t from = 0;
  for (size_t at = text.find(base); at != std::string_view::npos;
       at = text.find(base, at + 1)) {
    // The search resumes one character on, so a match can overlap a base already dropped; `from`
    // is where uncopied text begins.
    if (at < from || !starts_path_here(text, at)) continue;
    const size_t end = at + base.size();
    // With base "/srv/in", "open /srv/in/a.txt: denied" matches at 5 and copying resumes at 13,
    // giving "open a.txt: denied"; "/srv/inbox" fits neither branch and stays.
    if (end < text.size() && text[end] == '/' && end + 1 < text.size() &&
        !ends_path_here(text, end + 1)) {
      out.append(text.substr(from, at - from));
      from = end + 1;
    } else if (ends_path_here(text, end)) {
      out.append(text.substr(from, at - from));
      out.append(itself);
      from = end;
    }
  }
  out.append(text.substr(from));
  return out;
}

std::string folder_text(const fs::path& folder) {
  // As the errors name it.
  std::string text = escaped_path(folder.lexically_normal().native());
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

}  // namespace

std::string failure_text_for_peer(const Error& error, const fs::path& out_dir) {
  std::vector<std::pair<std::string, std::string_view>> folders;
  if (!out_dir.empty()) folders.emplace_back(folder_text(out_dir), "the receive folder");
  folders.emplace_back(folder_text(common::messages_dir()), "the messages folder");
  // The longer folder first: one may lie inside the other.
  std::sort(folders.begin(), folders.end(),
            [](const auto& a, const auto& b) { return a.first.size() > b.first.size(); });
  std::string text = error.full_text();
  for (const auto& [base, itself] : folders) {
    // An empty base would match at every position, and a lone "/" or "." in the message would read
    // as the folder.
    if (base.empty() || base == "/" || base == ".") continue;
    text = relative_under(text, base, itself);
  }
  return text;
}

}  // namespace korva::engine::recv
