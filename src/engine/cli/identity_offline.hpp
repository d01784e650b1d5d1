#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/runtime.hpp"

namespace korva::engine::cli {

// The argument that starts the hidden mode the desktop runs at its shutdown.
inline constexpr std::string_view kIdentityOfflineArg = "--internal-identity-offline";

// Tells the identity service that a code is offline: (base URL or none, code, token).
using SetIdentityOffline = std::function<Task<void>(std::optional<std::string> base_url,
                                                    std::string code, std::string token)>;

struct IdentityOfflineRequest {
  std::string code;
  std::string token;
  std::optional<std::string> base_url;
  bool operator==(const IdentityOfflineRequest&) const = default;
};

// Exactly a JSON array [code, token, base URL or null], white space around it
// allowed; anything else is nullopt.
std::optional<IdentityOfflineRequest> parse_identity_offline_input(std::string_view text);

// The mode on a given input: calls `set_offline` under `limit` and ignores
// every outcome (failure, timeout, malformed input). Never throws.
Task<void> run_identity_offline(std::string input, SetIdentityOffline set_offline,
                                std::chrono::milliseconds limit = std::chrono::seconds(1));

// The mode as the process runs it: reads all of standard input first.
Task<void> run_identity_offline_from_stdin(SetIdentityOffline set_offline);

}  // namespace korva::engine::cli
