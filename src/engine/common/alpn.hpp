#pragma once

// The protocol name a transfer endpoint offers and a sender dials: the
// transfer stream (engine/transfer/stream_format), whose header re-exports it.

#include <string>
#include <string_view>

namespace korva::engine::common {

inline constexpr std::string_view kTransferAlpn = "korva-line/0";
inline std::string transfer_alpn() { return std::string(kTransferAlpn); }

}  // namespace korva::engine::common
