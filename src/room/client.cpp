/*
 * Prepares requests to the rendezvous service, sends them and reads what comes back. A client from
 * new_room_client carries the base URL, the policy and one HTTP client; make_request joins a path
 * to that URL, and the result goes out through send_once for a single try or send_retried for the
 * policy's attempts. The retry path returns error statuses as ordinary responses, so callers must
 * check the status themselves, and response_error_text turns such an answer into one printable
 * text. The remaining helpers check codes, secrets and tokens or fill in the identity fields of a
 * JSON body.
 */
#include "room/client.hpp"

#include "core/build_config.hpp"
#include "core/env.hpp"
#include "core/escaped_path.hpp"
#include "core/sha256.hpp"
#include "core/utf8.hpp"
#include "platform/machine_id.hpp"
#include "room/code.hpp"

namespace korva::room {

// An explicit base_url wins over the environment variable, which wins over the built-in default.
// An explicit empty string does not fall through to the next source; it fails the scheme check.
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

// Plain concatenation: the base has no trailing slash, so path must bring its own leading one.
std::string rendezvous_url(const RoomClient& client, std::string_view path) {
  return client.base_url + std::string(path);
}

// The length is measured on the normalized form, which is also what callers get back and should
// use from then on.
std::string normalize_identity_code(std::string_view code) {
  std::string normalized = normalize_code(code);
  if (normalized.size() != 10) throw Error("identity code must be exactly 10 letters or digits");
  return normalized;
}

// 48 digits encode 24 bytes; both letter cases are accepted.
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

struct StatusText {
  uint16_t status;
  std::string_view text;
};

// Beast's own table differs (no 418; nonstandard 444, 499 and 599), so ours.
constexpr StatusText kReasonPhrases[] = {
    {100, "Continue"},
    {101, "Switching Protocols"},
    {102, "Processing"},
    {200, "OK"},
    {201, "Created"},
    {202, "Accepted"},
    {203, "Non-Authoritative Information"},
    {204, "No Content"},
    {205, "Reset Content"},
    {206, "Partial Content"},
    {207, "Multi-Status"},
    {208, "Already Reported"},
    {226, "IM Used"},
    {300, "Multiple Choices"},
    {301, "Moved Permanently"},
    {302, "Found"},
    {303, "See Other"},
    {304, "Not Modified"},
    {305, "Use Proxy"},
    {307, "Temporary Redirect"},
    {308, "Permanent Redirect"},
    {400, "Bad Request"},
    {401, "Unauthorized"},
    {402, "Payment Required"},
    {403, "Forbidden"},
    {404, "Not Found"},
    {405, "Method Not Allowed"},
    {406, "Not Acceptable"},
    {407, "Proxy Authentication Required"},
    {408, "Request Timeout"},
    {409, "Conflict"},
    {410, "Gone"},
    {411, "Length Required"},
    {412, "Precondition Failed"},
    {413, "Payload Too Large"},
    {414, "URI Too Long"},
    {415, "Unsupported Media Type"},
    {416, "Range Not Satisfiable"},
    {417, "Expectation Failed"},
    {418, "I'm a teapot"},
    {421, "Misdirected Request"},
    {422, "Unprocessable Entity"},
    {423, "Locked"},
    {424, "Failed Dependency"},
    {426, "Upgrade Required"},
    {428, "Precondition Required"},
    {429, "Too Many Requests"},
    {431, "Request Header Fields Too Large"},
    {451, "Unavailable For Legal Reasons"},
    {500, "Internal Server Error"},
    {501, "Not Implemented"},
    {502, "Bad Gateway"},
    {503, "Service Unavailable"},
    {504, "Gateway Timeout"},
    {505, "HTTP Version Not Supported"},
    {506, "Variant Also Negotiates"},
    {507, "Insufficient Storage"},
    {508, "Loop Detected"},
    {510, "Not Extended"},
    {511, "Network Authentication Required"},
};

std::optional<std::string_view> reason_phrase(uint16_t status) {
  for (const auto& r : kReasonPhrases) {
    if (r.status == status) return r.text;
  }
  return std::nullopt;
}

}  // namespace

// Parsing runs with exceptions off, so a body that is not JSON takes the fallback at the end
// instead of throwing. A 410 with an "error" string gives "410 Gone " plus that string, uncut.
std::string response_error_text(uint16_t status, std::string_view body) {
  std::string out = std::to_string(status) + " ";
  out += reason_phrase(status).value_or("<unknown status code>");
  Json j = Json::parse(body, nullptr, false);
  if (!j.is_discarded() && j.is_object()) {
    auto it = j.find("error");
    // The service's words reach output lines: escaped.
    if (it != j.end() && it->is_string()) return out + " " + escaped_path(it->get<std::string>());
  }
  // Invalid UTF-8 is repaired before the cut, and escaping comes last so that the 120 limit cannot
  // split an escape sequence.
  return out + " " + escaped_path(utf8_prefix(utf8_lossy(body), 120));
}

// body must already be a JSON object, because erasing by key throws on a null value.
void add_identity_common_fields(Json& body, const std::optional<std::string>& machine_id_hash,
                                std::string_view client_version) {
  if (machine_id_hash) {
    body["machineIdHash"] = *machine_id_hash;
  } else {
    // Drops a hash left from earlier use of the same body, so the field is absent rather than
    // stale.
    body.erase("machineIdHash");
  }
  body["clientVersion"] = std::string(client_version);
  body["deviceType"] = "windows";
}

// Trimming first keeps a stray newline from changing the hash, and a blank id yields nothing
// instead of the hash of an empty string.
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

// Accepts whole seconds with an optional single plus sign, so "+5" gives 5. The date form of the
// header, a lone "+" and an empty value all give nullopt.
std::optional<uint64_t> retry_after_secs(const http::Response& r) {
  auto value = r.header("Retry-After");
  if (!value) return std::nullopt;
  std::string_view v = *value;
  if (!v.empty() && v.front() == '+') v.remove_prefix(1);
  if (v.empty()) return std::nullopt;
  uint64_t n = 0;
  for (char c : v) {
    if (c < '0' || c > '9') return std::nullopt;
    uint64_t d = static_cast<uint64_t>(c - '0');
    // Tests before multiplying, since unsigned overflow would wrap silently: with n at
    // 1844674407370955161, a next digit of 5 still fits and 6 is refused.
    if (n > (UINT64_MAX - d) / 10) return std::nullopt;
    n = n * 10 + d;
  }
  return n;
}

// Only transport errors use up attempts. The arguments are references and a view, so the caller
// must keep them alive until the task finishes.
Task<http::Response> send_with_retries(const RoomClient& client, std::string_view label,
                                       const http::Request& request) {
  const int attempts = std::max(1, client.policy.attempts);
  const auto max_wait =
      static_cast<uint64_t>(std::max<int64_t>(0, client.policy.max_rate_limit_wait.count()));
  bool waited_out_limit = false;
  std::optional<Error> last;
  for (int attempt = 0; attempt < attempts; ++attempt) {
    try {
      auto response = co_await client.http->send(request);
      const auto wait = response.status == 429 ? retry_after_secs(response) : std::nullopt;
      // At most one rate-limit wait per call. With a maximum of 30, Retry-After 20 is waited out,
      // while 31 returns the 429 at once; a maximum of 0 turns waiting off even for Retry-After 0.
      if (waited_out_limit || !wait || max_wait == 0 || *wait > max_wait) co_return response;
      waited_out_limit = true;
      co_await sleep_for(std::chrono::seconds(*wait));
      --attempt;  // the wait is not a failed attempt
      continue;
    } catch (const http::TransportError& e) {
      last = e;
    }
    // Sits outside the handler because co_await is not allowed inside a catch block. The last
    // pause repeats when attempts outnumber the list: pauses of 1 and 2 with four attempts give 1,
    // 2, 2, and none follows the final failure.
    if (attempt + 1 < attempts && !client.policy.retry_sleeps.empty()) {
      const auto& sleeps = client.policy.retry_sleeps;
      co_await sleep_for(sleeps[std::min<size_t>(static_cast<size_t>(attempt), sleeps.size() - 1)]);
    }
  }
  // last is always set here, since at least one attempt runs and the loop ends only after a
  // transport error.
  throw last->context(std::string(label) + " failed after " + std::to_string(attempts) +
                      " attempts");
}

// client and request are taken by value so the coroutine owns what send_with_retries refers to;
// label and unreachable are bare pointers and must outlive the task.
Task<http::Response> send_retried(RoomClient client, const char* label, const char* unreachable,
                                  http::Request request) {
  try {
    co_return co_await send_with_retries(client, label, request);
  } catch (const std::exception& e) {
    throw Error::wrap(unreachable, e);
  }
}

// A missing header and one with bytes outside printable ASCII and tab both give an empty string,
// so callers cannot tell them apart.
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
