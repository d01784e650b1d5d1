#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "room/client.hpp"

namespace korva::room {

// The answer of an identity lookup.
struct IdentityRecord {
  std::string state;
  std::string code;  // as the service wrote it
  std::string name;
  std::string endpoint_id;
  std::optional<std::string> ticket;
  bool online = false;
  uint64_t last_seen_secs = 0;
};

// Registers the code; returns the edit token.
Task<std::string> register_identity(RoomClient client, std::string code, std::string name,
                                    std::string endpoint_id, std::string ticket,
                                    std::optional<std::string> machine_id_hash,
                                    std::string client_version);

// The heartbeat: name, ticket and status "online".
Task<void> put_identity(RoomClient client, std::string code, std::string edit_token,
                        std::string name, std::string ticket,
                        std::optional<std::string> machine_id_hash, std::string client_version);

// Status "online" or "offline" only.
Task<void> set_identity_status(RoomClient client, std::string code, std::string edit_token,
                               std::string status, std::optional<std::string> machine_id_hash,
                               std::string client_version);

// Marks the code offline with a client of its own.
Task<void> set_identity_offline(std::optional<std::string> base_url, std::string code,
                                std::string edit_token, RequestPolicy policy = {});

Task<IdentityRecord> get_identity(RoomClient client, std::string code);

}  // namespace korva::room
