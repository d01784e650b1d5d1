/*
 * Takes one offline request from standard input and hands it to a supplied call, swallowing
 * whatever goes wrong. The input is read to its end, parsed into code, token and optional base
 * URL, and passed on under a time limit; input that does not parse ends the run before the call.
 */
#include "engine/cli/identity_offline.hpp"

#include <unistd.h>

#include <cerrno>
#include <nlohmann/json.hpp>

#include "core/utf8.hpp"

namespace korva::engine::cli {

namespace {

// What was read before end of input or a read error.
std::string read_all_stdin() {
  std::string data;
  char buf[8192];
  for (;;) {
    ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    data.append(buf, static_cast<size_t>(n));
  }
  return data;
}

}  // namespace

std::optional<IdentityOfflineRequest> parse_identity_offline_input(std::string_view text) {
  if (!is_valid_utf8(text)) return std::nullopt;
  // With exceptions off, malformed text yields a discarded value, which is no array and so fails
  // the next check. That check also has to precede the indexing below.
  nlohmann::json j = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (!j.is_array() || j.size() != 3) return std::nullopt;
  if (!j[0].is_string() || !j[1].is_string()) return std::nullopt;
  if (!j[2].is_string() && !j[2].is_null()) return std::nullopt;
  IdentityOfflineRequest r;
  r.code = j[0].get<std::string>();
  r.token = j[1].get<std::string>();
  if (j[2].is_string()) r.base_url = j[2].get<std::string>();
  return r;
}

Task<void> run_identity_offline(std::string input, SetIdentityOffline set_offline,
                                std::chrono::milliseconds limit) {
  auto request = parse_identity_offline_input(input);
  if (!request || !set_offline) co_return;
  // Best effort at shutdown: whatever the call ends with is dropped here, so
  // only the time limit can end it early.
  auto quiet = [](SetIdentityOffline call, IdentityOfflineRequest r) -> Task<void> {
    try {
      co_await call(std::move(r.base_url), std::move(r.code), std::move(r.token));
    } catch (...) {
    }
  };
  try {
    // The limit covers the call alone, not the reading of standard input, which lasts until the
    // writer closes it.
    co_await with_timeout(limit, quiet(std::move(set_offline), std::move(*request)));
  } catch (...) {
  }
}

Task<void> run_identity_offline_from_stdin(SetIdentityOffline set_offline) {
  std::string input;
  try {
    input = co_await run_blocking([] { return read_all_stdin(); });
  } catch (...) {
  }
  co_await run_identity_offline(std::move(input), std::move(set_offline));
}

}  // namespace korva::engine::cli
