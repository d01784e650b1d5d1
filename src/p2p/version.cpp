#include "p2p/version.hpp"

#include <ngtcp2/ngtcp2.h>

#include "core/build_config.hpp"

namespace korva::p2p {

std::string p2p_library_versions() {
  std::string text = "korva-p2p ";
  text += build::version;
  text += ", ngtcp2 ";
  // The library actually loaded, not the headers we were built against.
  const ngtcp2_info* info = ngtcp2_version(0);
  text += info && info->version_str ? info->version_str : NGTCP2_VERSION;
  return text;
}

}  // namespace korva::p2p
