/*
 * Checks the verdict on a looked-up identity code: which kind it is, what the user reads and what
 * is logged. Generated key pairs supply matching endpoint ids and tickets, and each case bends one
 * part of a good answer. The table covers kind, text and log line; the checks after it cover the
 * cleaned values handed on for a new device.
 */
#include "desktop/base/workers/remote_identity.hpp"

#include <gtest/gtest.h>

#include "core/hex.hpp"
#include "p2p/key.hpp"
#include "p2p/ticket.hpp"

namespace korva::desktop {
namespace {

using Kind = RemoteIdentityVerdict::Kind;

// The key must stay the first member, because the endpoint and ticket initialisers read it and
// members are initialised in declaration order.
struct Peer {
  p2p::SecretKey key = p2p::SecretKey::generate();
  std::string endpoint = key.public_key().to_hex();
  std::string ticket = p2p::encode_ticket(p2p::EndpointAddr(key.public_key()));
};

// Builds a successful lookup. The spaces around the name and endpoint id are deliberate: the
// verdict has to trim them before comparing or returning them.
IdentityCodeChecked answer(const Peer& peer, bool online, std::optional<std::string> ticket,
                           std::string name = " Laptop ") {
  IdentityInfo info;
  info.state = "registered";
  info.code = "CODE123456";
  info.name = std::move(name);
  info.endpoint_id = " " + peer.endpoint + " ";
  info.ticket = std::move(ticket);
  info.online = online;
  return {"CODE123456", info, std::nullopt};
}

TEST(RemoteIdentity, VerdictsInTheirOrder) {
  const Peer peer, other, me;
  // The own device is recognised from the secret key in hex, from which its endpoint can be
  // derived.
  const std::string my_secret = to_hex(me.key.to_bytes());
  FavoriteMap favorites;
  favorites["k"] = {"FAVCODE001", "Old", "k", std::nullopt, false};
  // This entry has another code but the same endpoint as the peer, so it can match just by
  // endpoint.
  FavoriteMap known;
  known[peer.endpoint] = {"OLDCODE001", "Laptop", peer.endpoint, std::nullopt, false};

  struct Case {
    std::string name;
    IdentityCodeChecked event;
    const FavoriteMap* favorites;
    Kind kind;
    std::string text;
    std::string log;
  };
  IdentityCodeChecked already = answer(peer, true, peer.ticket);
  // Just the code that was asked for changes; the answer inside still describes a valid new peer,
  // so the favourites must be searched by code first.
  already.code = "FAVCODE001";
  // A ticket has to be present and lead to the answered endpoint when the device is online.
  // Offline, the same foreign ticket is no obstacle and the device counts as new. A lookup without
  // answer or error still fails, with a log reason of its own.
  const Case cases[] = {
      {"code of a favourite, before the answer", already, &favorites, Kind::already_favorite,
       "此设备已在常用设备中。", ""},
      {"lookup failed", {"CODE123456", std::nullopt, "identity code CODE123456 not found"},
       &favorites, Kind::lookup_failed,
       "添加远程设备失败：请确认对方身份码已注册，再核对身份码和网络后重试。",
       "identity code lookup failed for CODE123456: identity code CODE123456 not found"},
      {"no answer and no error", {"CODE123456", std::nullopt, std::nullopt}, &favorites,
       Kind::lookup_failed, "添加远程设备失败：请确认对方身份码已注册，再核对身份码和网络后重试。",
       "identity code lookup failed for CODE123456: identity was not found or returned no valid "
       "device identity"},
      {"own device", answer(me, true, me.ticket), &favorites, Kind::own_device,
       "不能添加本机身份码。", ""},
      {"online, ticket to another endpoint", answer(peer, true, other.ticket), &favorites,
       Kind::invalid_identity, "添加远程设备失败：身份服务返回的设备身份无效，请查看日志后重试。",
       "identity lookup for CODE123456 returned an invalid endpoint identity or ticket"},
      {"online without ticket", answer(peer, true, std::nullopt), &favorites,
       Kind::invalid_identity, "添加远程设备失败：身份服务返回的设备身份无效，请查看日志后重试。",
       "identity lookup for CODE123456 returned an invalid endpoint identity or ticket"},
      {"offline, ticket to another endpoint", answer(peer, false, other.ticket), &favorites,
       Kind::new_device, "身份码已验证，设备离线；请设置名称。", ""},
      {"known endpoint", answer(peer, true, peer.ticket), &known, Kind::known_endpoint,
       "此设备已在常用设备中。", ""},
      {"new device", answer(peer, true, peer.ticket), &favorites, Kind::new_device,
       "身份码已验证，请设置名称。", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto v = judge_identity_code_checked(c.event, *c.favorites, my_secret);
    EXPECT_EQ(v.kind, c.kind);
    EXPECT_EQ(v.text, c.text);
    // An absent log line is compared as empty text, so a case with "" expects nothing to be
    // logged.
    EXPECT_EQ(v.log_line.value_or(""), c.log);
  }

  const auto fresh = judge_identity_code_checked(answer(peer, true, peer.ticket), favorites, "");
  EXPECT_EQ(fresh.endpoint_id, peer.endpoint);
  EXPECT_EQ(fresh.ticket, peer.ticket);
  EXPECT_EQ(fresh.name, "Laptop");
  const auto offline =
      judge_identity_code_checked(answer(peer, false, other.ticket, "  "), favorites, "");
  // The foreign ticket of an offline device is dropped, not passed on with the verdict.
  EXPECT_FALSE(offline.ticket);
  // A name of just spaces is empty after trimming and is replaced by a general one.
  EXPECT_EQ(offline.name, "远程设备");
}

}  // namespace
}  // namespace korva::desktop
