#pragma once

#include <string>
#include <system_error>

namespace korva::p2p {

// Root causes callers tell apart (korva::Error::code() keeps them under any
// added context).
enum class errc {
  connection_lost = 1,        // the peer closed it, it timed out, or it failed
  connection_closed_locally,  // we closed it
  stream_reset,               // the peer reset the stream it was sending
  stream_finished_early,      // the stream ended before the bytes asked for
  stream_stopped,             // the peer no longer reads what we send
  stream_finished,            // write after finish or reset
  handshake_failed,
  endpoint_closed,
  no_route,  // no address of the peer is usable from here
};

const std::error_category& p2p_category() noexcept;
inline std::error_code make_error_code(errc e) noexcept {
  return {static_cast<int>(e), p2p_category()};
}

}  // namespace korva::p2p

template <>
struct std::is_error_code_enum<korva::p2p::errc> : std::true_type {};
