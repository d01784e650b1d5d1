#include "room/client.hpp"

#include "core/build_config.hpp"
#include "core/env.hpp"
#include "core/sha256.hpp"
#include "core/utf8.hpp"
#include "platform/machine_id.hpp"
#include "room/code.hpp"

namespace korva::room {

RoomClient new_room_client(const std::optional<std::string>& base_url,
                           const RequestPolicy& policy) {
  std::string url;
  if (base_url) {
    url = *base_url;
  } else if (auto env = env_var_unicode("KORVA_RENDEZVOUS_URL")) {
    url = *env;
  } else {
    url = build::default_rendezvous_url;
  }
  while (!url.empty() && url.back() == '/') url.pop_back();
  if (url.rfind("http://", 0) != 0 && url.rfind("https://", 0) != 0) {
    throw Error("rendezvous URL must start with http:// or https://: " + url);
  }
  RoomClient client;
  client.base_url = std::move(url);
  client.policy = policy;
  try {
    http::ClientOptions options;
    options.total_deadline = policy.deadline;
    options.extra_ca_pem = policy.extra_ca_pem;
    client.http = std::make_shared<const http::Client>(std::move(options));
  } catch (const std::exception& e) {
    throw Error::wrap("build HTTP client", e);
  }
  return client;
}

std::string rendezvous_url(const RoomClient& client, std::string_view path) {
  return client.base_url + std::string(path);
}

std::string normalize_identity_code(std::string_view code) {
  std::string normalized = normalize_code(code);
  if (normalized.size() != 10) throw Error("identity code must be exactly 10 letters or digits");
  return normalized;
}

bool is_secret_hex(std::string_view text) {
  if (text.size() != 48) return false;
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) {
      return false;
    }
  }
  return true;
}

namespace {

const char* reason_phrase(uint16_t status) {
  switch (status) {
    case 100:
      return "Continue";
    case 101:
      return "Switching Protocols";
    case 102:
      return "Processing";
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 202:
      return "Accepted";
    case 203:
      return "Non-Authoritative Information";
    case 204:
      return "No Content";
    case 205:
      return "Reset Content";
    case 206:
      return "Partial Content";
    case 207:
      return "Multi-Status";
    case 208:
      return "Already Reported";
    case 226:
      return "IM Used";
    case 300:
      return "Multiple Choices";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 303:
      return "See Other";
    case 304:
      return "Not Modified";
    case 305:
      return "Use Proxy";
    case 307:
      return "Temporary Redirect";
    case 308:
      return "Permanent Redirect";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 402:
      return "Payment Required";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 406:
      return "Not Acceptable";
    case 407:
      return "Proxy Authentication Required";
    case 408:
      return "Request Timeout";
    case 409:
      return "Conflict";
    case 410:
      return "Gone";
    case 411:
      return "Length Required";
    case 412:
      return "Precondition Failed";
    case 413:
      return "Payload Too Large";
    case 414:
      return "URI Too Long";
    case 415:
      return "Unsupported Media Type";
    case 416:
      return "Range Not Satisfiable";
    case 417:
      return "Expectation Failed";
    case 418:
      return "I'm a teapot";
    case 421:
      return "Misdirected Request";
    case 422:
      return "Unprocessable Entity";
    case 423:
      return "Locked";
    case 424:
      return "Failed Dependency";
    case 426:
      return "Upgrade Required";
    case 428:
      return "Precondition Required";
    case 429:
      return "Too Many Requests";
    case 431:
      return "Request Header Fields Too Large";
    case 451:
      return "Unavailable For Legal Reasons";
    case 500:
      return "Internal Server Error";
    case 501:
      return "Not Implemented";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    case 504:
      return "Gateway Timeout";
    case 505:
      return "HTTP Version Not Supported";
    case 506:
      return "Variant Also Negotiates";
    case 507:
      return "Insufficient Storage";
    case 508:
      return "Loop Detected";
    case 510:
      return "Not Extended";
    case 511:
      return "Network Authentication Required";
    default:
      return nullptr;
  }
}

// The first `n` Unicode scalar values of valid UTF-8 text.
std::string first_chars(std::string_view text, size_t n) {
  size_t i = 0;
  for (size_t count = 0; i < text.size() && count < n; ++count) {
    auto c = static_cast<unsigned char>(text[i]);
    i += c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
  }
  return std::string(text.substr(0, std::min(i, text.size())));
}

}  // namespace

std::string response_error_text(uint16_t status, std::string_view body) {
  const char* phrase = reason_phrase(status);
  std::string out = std::to_string(status) + " " + (phrase ? phrase : "<unknown status code>");
  Json j = Json::parse(body, nullptr, false);
  if (!j.is_discarded() && j.is_object()) {
    auto it = j.find("error");
    if (it != j.end() && it->is_string()) return out + " " + it->get<std::string>();
  }
  return out + " " + first_chars(utf8_lossy(body), 120);
}

void add_identity_common_fields(Json& body, const std::optional<std::string>& machine_id_hash,
                                std::string_view client_version) {
  if (machine_id_hash) {
    body["machineIdHash"] = *machine_id_hash;
  } else {
    body.erase("machineIdHash");
  }
  body["clientVersion"] = std::string(client_version);
  body["deviceType"] = "windows";
}

std::optional<std::string> machine_id_hash_of(const std::optional<std::string>& machine_id) {
  if (!machine_id) return std::nullopt;
  auto trimmed = trim_unicode_whitespace(*machine_id);
  if (trimmed.empty()) return std::nullopt;
  return sha256_hex(trimmed);
}

std::optional<std::string> machine_id_hash() {
  return machine_id_hash_of(platform::read_machine_id());
}

http::Request make_request(const RoomClient& client, http::Method method, std::string_view path,
                           const std::optional<Json>& body) {
  http::Request req;
  req.method = method;
  req.url = rendezvous_url(client, path);
  if (body) req.body = dump_compact(*body);
  return req;
}

Task<http::Response> send_once(const RoomClient& client, const http::Request& request) {
  co_return co_await client.http->send(request);
}

Task<http::Response> send_with_retries(const RoomClient& client, std::string_view label,
                                       const http::Request& request) {
  const int attempts = std::max(1, client.policy.attempts);
  std::optional<Error> last;
  for (int attempt = 0; attempt < attempts; ++attempt) {
    try {
      co_return co_await client.http->send(request);
    } catch (const http::TransportError& e) {
      last = e;
    }
    if (attempt + 1 < attempts && !client.policy.retry_sleeps.empty()) {
      const auto& sleeps = client.policy.retry_sleeps;
      co_await sleep_for(sleeps[std::min<size_t>(static_cast<size_t>(attempt), sleeps.size() - 1)]);
    }
  }
  throw last->context(std::string(label) + " failed after " + std::to_string(attempts) +
                      " attempts");
}

std::string answer_edit_token(const http::Response& response) {
  auto value = response.header("X-Edit-Token");
  if (!value) return {};
  for (unsigned char c : *value) {
    if (!((c >= 32 && c <= 126) || c == '\t')) return {};
  }
  return *value;
}

bool is_sendable_token(std::string_view token) { return http::is_safe_header_value(token); }

std::string body_or_empty(const http::Response& response) {
  return response.body_ok() ? response.body() : std::string();
}

}  // namespace korva::room
