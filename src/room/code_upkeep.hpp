#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "core/runtime.hpp"
#include "p2p/addr.hpp"
#include "room/client.hpp"

namespace korva::room {

// How the long-running tasks wait: whole seconds, through this function so
// tests can shorten or record the waits.
using SleepSeconds = std::function<Task<void>(uint64_t seconds)>;
SleepSeconds real_sleep();

// Keeps the receiver's current ticket under one fixed pairing code: publishes
// it into a fresh empty room, holds the room for 570 seconds, deletes it and
// starts over, retrying every 15 seconds while the service fails.
struct PersistentRoomConfig {
  std::string code;  // normalized and checked by the caller
  std::optional<std::string> base_url;
  std::optional<std::string> saved_token;  // first cycle only
  WatchReceiver<p2p::EndpointAddr> address;
  RequestPolicy policy = {};
  SleepSeconds sleep = real_sleep();
};

// Runs until dropped; returns only when the client cannot be built.
Task<void> persistent_receive_room(PersistentRoomConfig config);

// Keeps this device's identity code registered and online: registers (or
// refreshes with a known token), then sends a heartbeat every 60 seconds with
// the current ticket, registering again when the service forgot the code.
struct IdentityHostConfig {
  WatchReceiver<p2p::EndpointAddr> address;
  std::optional<std::string> base_url;
  std::string code;                       // normalized by the caller
  std::optional<std::string> edit_token;  // an empty text counts as none
  std::string device_name;
  uint16_t bind_port = 0;
  RequestPolicy policy = {};
  SleepSeconds sleep = real_sleep();
  std::function<std::optional<std::string>()> machine_hash = machine_id_hash;
};

// Reports only through lines; ends on the conditions retrying cannot help.
Task<void> run_identity_host(IdentityHostConfig config);

}  // namespace korva::room
