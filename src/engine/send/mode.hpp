#pragma once

#include "engine/common/bind.hpp"

// The "send" mode: the manifest, the sender's endpoint around one batch, the
// outcome lines, and cancellation through "CANCEL" on standard input.

#include <optional>
#include <string>
#include <vector>

#include "core/runtime.hpp"
#include "engine/common/mode_options.hpp"
#include "engine/send/manifest.hpp"
#include "engine/send/session.hpp"
#include "p2p/addr.hpp"
#include "p2p/config.hpp"

namespace korva::engine::send {

// Knobs tests turn; the defaults are the product's.
struct SendModeTuning {
  std::optional<p2p::UdpAddr> bind_addr_v4;  // none: 0.0.0.0
  bool bind_ipv6 = true;
  bool port_mapping = true;
  SessionTuning session;
};

using common::relay_mode_of;

// Decodes the ticket (a bad one fails before anything is read), builds the
// manifest, runs the endpoint session.
Task<void> prepare_sender_manifest(const common::SendOptions& options, std::string ticket,
                                   std::vector<SendInput> inputs, ConnectionSlot slot,
                                   StopFlag stop = nullptr, SendModeTuning tuning = {});

// Binds the endpoint, runs the batch, prints its outcome lines, tells the
// receiver of a failure, closes the endpoint.
Task<void> sender_endpoint_session(const TransferManifest& manifest, std::string ticket,
                                   const common::SendOptions& options, ConnectionSlot slot,
                                   SendModeTuning tuning = {});

// Completes once the flag is true; a closed channel never counts.
Task<void> wait_for_cancel(WatchReceiver<bool> cancel);

// The "send" driver of the command line.
// Runs a sending mode ("send", "host") with its snapshot folders looked
// after: those of ended processes are removed first; SIGINT, SIGTERM and
// SIGHUP (and SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, which end a process as
// well) remove this process's before they end it as they always did; and
// whatever is left when the mode ends goes too.
Task<void> with_snapshot_cleanup(Task<void> mode);

Task<void> run_send_driver(common::SendOptions options);
Task<void> run_send_mode(common::SendOptions options, SendModeTuning tuning);

}  // namespace korva::engine::send
