#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/runtime.hpp"
#include "p2p/key.hpp"
#include "p2p/path.hpp"
#include "p2p/stream.hpp"

namespace korva::p2p {

namespace quic {
class ConnCore;
}

// Why a connection ended.
struct CloseReason {
  enum class Kind {
    ApplicationClosed,  // the peer closed it with a code and reason
    LocallyClosed,      // we closed it with a code and reason
    TransportError,     // the peer aborted it for a protocol reason
    LocalError,         // we aborted it (protocol error, handshake refused)
    TimedOut,           // no sign of life from the peer
    EndpointClosed,     // our endpoint shut down
  };
  Kind kind = Kind::LocallyClosed;
  uint64_t code = 0;
  std::string reason;  // the reason bytes as sent

  // One line for output lines and logs; the reason shown escaped (`escaped_path`).
  std::string text() const;
  bool operator==(const CloseReason&) const = default;
};

enum class Side { Client, Server };
// "Client" (we dialled) or "Server" (we accepted).
std::string_view side_text(Side side) noexcept;

// A shared handle to one QUIC connection with a peer endpoint.
class Connection {
 public:
  Connection() = default;
  explicit Connection(std::shared_ptr<quic::ConnCore> core) : core_(std::move(core)) {}

  // Differs between connections of this process; fixed for the connection.
  uint64_t stable_id() const noexcept;
  EndpointId remote_id() const noexcept;
  Side side() const noexcept;
  const std::string& alpn() const noexcept;

  boost::asio::awaitable<BiStream> open_bi();
  // The next stream the peer opened; fails once the connection has closed.
  boost::asio::awaitable<BiStream> accept_bi();

  // Closes with an application code and reason. Data already written (and
  // finished) is delivered before the close reaches the peer. Does not wait.
  void close(uint64_t code, std::string_view reason);
  // None while open; set at once by a local close().
  std::optional<CloseReason> close_reason() const;
  // Completes once the connection has closed (by either side, or lost).
  boost::asio::awaitable<CloseReason> closed();

  PathList paths() const;
  // Delivers the path list each time it changes (starting with the current
  // one); changed() turns false once the connection has closed.
  WatchReceiver<PathList> path_updates() const;
  std::string stats_text() const;

  explicit operator bool() const noexcept { return core_ != nullptr; }
  const std::shared_ptr<quic::ConnCore>& core() const noexcept { return core_; }

 private:
  std::shared_ptr<quic::ConnCore> core_;
};

}  // namespace korva::p2p
