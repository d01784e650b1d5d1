/*
 * Decodes a request payload in two steps, base64url and then JSON, and derives from that one
 * object both the request to show and the summary fields a job keeps. The two line readers below
 * it take a raw output line, trim it and return nothing when it is of another sort. None of them
 * touches the app's state, so their results can be handed over to whoever applies the line.
 */
#include "desktop/base/jobs/request_parse.hpp"

#include "core/base64.hpp"
#include "core/json.hpp"
#include "core/utf8.hpp"
#include "desktop/base/files/paths.hpp"
#include "desktop/base/jobs/job_batch.hpp"
#include "lines/lines.hpp"

namespace korva::desktop {

std::variant<ParsedRequest, RequestParseError> parse_request_payload(std::string_view payload) {
  std::string json_text;
  try {
    const auto bytes = base64url_decode(payload);
    json_text.assign(bytes.begin(), bytes.end());
  } catch (const std::exception&) {
    return RequestParseError::Encoding;
  }
  // Exceptions are off here: malformed text gives a discarded value instead of a throw. Valid JSON
  // that is no object, such as `[1]`, is refused the same way.
  const Json request = Json::parse(json_text, nullptr, false);
  if (request.is_discarded() || !request.is_object()) return RequestParseError::Json;
  ParsedRequest p;
  IncomingRequest& r = p.request;
  const auto peer = request.find("peer");
  r.peer_name = peer != request.end() && peer->is_string() ? peer->get<std::string>() : "未知设备";
  r.items = request_items(request);
  r.total_files = unsigned_or_zero(request, "total_files");
  r.total_bytes = unsigned_or_zero(request, "total_bytes");
  const auto number = request.find(lines::kRequestNumberKey);
  if (number != request.end() && number->is_number_unsigned()) {
    r.child_number = number->get<uint64_t>();
  }
  // A folder announced without counts is left out of `r.folders`, and so out of `folder_names`,
  // which decides below which items count as outside.
  for (auto& f : announced_folders(request)) {
    if (f.counted) r.folders.push_back({std::move(f.name), f.items, f.bytes});
  }
  for (const auto& f : r.folders) p.folder_names.push_back(f.name);
  for (const auto& item : r.items) {
    if (is_uncovered_path(item.name, p.folder_names)) p.outside.push_back(item);
  }
  p.batch = announced_request_batch(r.items, r.folders.size(), r.total_bytes);
  // Two items outside the folders give "batch" even beside a folder; one folder and one outside
  // item give "folder"; a lone text gives its own kind word; an empty request gives "file".
  p.summary_word = p.outside.size() >= 2 ? "batch"
                   : !r.folders.empty()  ? "folder"
                   : !r.items.empty()    ? r.items.front().kind
                                         : "file";
  for (const auto& f : p.folder_names) p.item_kinds[f] = "folder";
  for (const auto& item : p.outside) p.item_kinds[item.name] = item.kind;
  p.requested_names = p.folder_names;
  for (const auto& item : p.outside) p.requested_names.push_back(item.name);
  return p;
}

std::shared_ptr<PreparedRequest> prepare_request_line(std::string_view line) {
  const std::string_view t = trim_ascii_whitespace(line);
  auto payload = lines::parse_incoming_request(t);
  if (!payload) payload = lines::parse_refused_request(t);
  if (!payload) return nullptr;
  // An unreadable payload still gives a non-null result that holds the error, so null keeps
  // meaning "not a request line".
  return std::make_shared<PreparedRequest>(PreparedRequest{parse_request_payload(*payload)});
}

std::optional<uint64_t> saved_item_size(std::string_view line) {
  const auto saved = lines::parse_saved_item(trim_ascii_whitespace(line));
  // Both levels can be empty, the parse result and the item in it, so both are tested before the
  // kind is read.
  if (!saved || !*saved || parse_item_kind((*saved)->kind_word) == ItemKind::Folder) return {};
  return path_total_size(std::filesystem::path((*saved)->destination));
}

}  // namespace korva::desktop
