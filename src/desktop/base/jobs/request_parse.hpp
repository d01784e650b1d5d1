#pragma once

// An incoming request line read into what the desktop keeps of it. A request
// of 100,000 items takes long enough to read that the window would stop
// drawing, so the child's output reader reads it before the line reaches the
// window's thread (`ChildLine::request`).

#include <map>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "desktop/base/records/job_records.hpp"

namespace korva::desktop {

struct ParsedRequest {
  // Without its job key.
  IncomingRequest request;
  std::vector<std::string> folder_names;
  // The items no folder covers.
  std::vector<RequestItem> outside;
  BatchCounts batch;
  // "batch", "folder" or the one item's kind word.
  std::string summary_word;
  // Item name -> kind word, for the folders and the items outside them.
  std::map<std::string, std::string, std::less<>> item_kinds;
  // The folders, then the items outside them.
  std::vector<std::string> requested_names;
};

// Why a payload could not be read: not base64url, or no JSON object.
enum class RequestParseError : uint8_t { Encoding, Json };

std::variant<ParsedRequest, RequestParseError> parse_request_payload(std::string_view payload);

// A request line read off the window's thread; its reader takes it over.
struct PreparedRequest {
  std::variant<ParsedRequest, RequestParseError> result;
};

// The request an output line carries (shown or refused), read; null for any
// other line.
std::shared_ptr<PreparedRequest> prepare_request_line(std::string_view line);

// The size on disk of what a saved-item line names, looked at by the reader
// too: a receive of 100,000 files would otherwise make the window's thread
// look at the disk 100,000 times. None for any other line and for a folder
// (its size is what the request announced).
std::optional<uint64_t> saved_item_size(std::string_view line);

}  // namespace korva::desktop
