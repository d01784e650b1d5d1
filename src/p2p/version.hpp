#pragma once

#include <string>

namespace korva::p2p {

// The names and versions of the endpoint layer and of its QUIC library, for
// the start-up banner: "korva-p2p 1.0.4, ngtcp2 0.12.1".
std::string p2p_library_versions();

}  // namespace korva::p2p
