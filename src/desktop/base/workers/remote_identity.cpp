/*
 * Turns the answer of an identity lookup into one verdict with its text, an optional log line and
 * the device data to keep. The tests run in a fixed order and the first that matches decides:
 * known code, failed lookup, own device, unusable identity, known endpoint, new device. Nothing is
 * stored or shown here; the caller acts on the verdict.
 */
#include "desktop/base/workers/remote_identity.hpp"

#include <algorithm>

#include "core/hex.hpp"
#include "core/utf8.hpp"
#include "p2p/key.hpp"
#include "p2p/ticket.hpp"

namespace korva::desktop {

namespace {

constexpr std::string_view kAlreadyFavorite = "此设备已在常用设备中。";
constexpr std::string_view kLookupFailed =
    "添加远程设备失败：请确认对方身份码已注册，再核对身份码和网络后重试。";
constexpr std::string_view kOwnDevice = "不能添加本机身份码。";
constexpr std::string_view kInvalidIdentity =
    "添加远程设备失败：身份服务返回的设备身份无效，请查看日志后重试。";
constexpr std::string_view kVerifiedOnline = "身份码已验证，请设置名称。";
constexpr std::string_view kVerifiedOffline = "身份码已验证，设备离线；请设置名称。";
constexpr std::string_view kDefaultRemoteName = "远程设备";

}  // namespace

std::optional<std::string> endpoint_id_of_secret(std::string_view secret_hex) {
  const std::string_view text = trim_unicode_whitespace(secret_hex);
  // 64 hex digits make 32 bytes, so after this check and the decoding the copy fills the seed
  // exactly.
  if (text.size() != 64) return std::nullopt;
  const auto bytes = from_hex(text);
  if (!bytes) return std::nullopt;
  std::array<uint8_t, 32> seed;
  std::copy(bytes->begin(), bytes->end(), seed.begin());
  try {
    return p2p::SecretKey::from_bytes(seed).public_key().to_hex();
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

RemoteIdentityVerdict judge_identity_code_checked(const IdentityCodeChecked& event,
                                                  const FavoriteMap& favorites,
                                                  std::string_view remote_receive_secret) {
  using Kind = RemoteIdentityVerdict::Kind;
  RemoteIdentityVerdict v;
  // Tested before the lookup result, so a favourite's code is reported as known even when the
  // service could not be reached.
  const bool is_favorite = std::any_of(favorites.begin(), favorites.end(), [&](const auto& f) {
    return f.second.code == event.code;
  });
  if (is_favorite) {
    v.kind = Kind::already_favorite;
    v.text = kAlreadyFavorite;
    return v;
  }
  if (!event.identity) {
    v.kind = Kind::lookup_failed;
    v.text = kLookupFailed;
    v.log_line = "identity code lookup failed for " + event.code + ": " +
                 event.error.value_or("identity was not found or returned no valid device identity");
    return v;
  }
  const IdentityInfo& identity = *event.identity;
  const std::string endpoint(trim_unicode_whitespace(identity.endpoint_id));
  // An unusable secret gives an empty optional, which equals no string, so it cannot make a device
  // look like this one.
  if (endpoint_id_of_secret(remote_receive_secret) == endpoint) {
    v.kind = Kind::own_device;
    v.text = kOwnDevice;
    return v;
  }
  std::optional<std::string> ticket;
  // An offline device's ticket is dropped even if it names the right endpoint.
  if (identity.online && identity.ticket &&
      p2p::endpoint_id_of_ticket(*identity.ticket) == endpoint) {
    ticket = identity.ticket;
  }
  // Offline without a ticket passes; online with a ticket for another endpoint does not, because
  // the ticket was left empty above.
  if (endpoint.empty() || (identity.online && !ticket)) {
    v.kind = Kind::invalid_identity;
    v.text = kInvalidIdentity;
    v.log_line =
        "identity lookup for " + event.code + " returned an invalid endpoint identity or ticket";
    return v;
  }
  v.endpoint_id = endpoint;
  v.ticket = std::move(ticket);
  v.online = identity.online;
  // The code is new but the endpoint is a favourite already. The endpoint and ticket are set
  // before this return so the caller can update that favourite.
  if (favorites.contains(endpoint)) {
    v.kind = Kind::known_endpoint;
    v.text = kAlreadyFavorite;
    return v;
  }
  v.kind = Kind::new_device;
  const std::string_view name = trim_unicode_whitespace(identity.name);
  // A name of nothing but whitespace is empty after trimming and gets the default.
  v.name = name.empty() ? std::string(kDefaultRemoteName) : std::string(name);
  v.text = identity.online ? kVerifiedOnline : kVerifiedOffline;
  return v;
}

}  // namespace korva::desktop
