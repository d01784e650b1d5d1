#include "p2p/portmap_glue.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "p2p/quic/engine.hpp"

namespace korva::p2p {

namespace asio = boost::asio;

namespace {

// How long a deactivated client is kept so its release can reach the gateway
// (every gateway request has its own, shorter deadline).
constexpr std::chrono::seconds kReleaseGrace{3};

}  // namespace

PortMapGlue::PortMapGlue(std::shared_ptr<quic::EndpointCore> core, portmap::PortMapEnvironment env)
    : strand_(core->strand), core_(core), base_(core->addr()), rx_(nullptr, 0) {
  client_.emplace(strand_, portmap::PortMapConfig{}, std::move(env));
  auto [tx, rx] = make_watch(base_);
  tx_.emplace(std::move(tx));
  rx_ = std::move(rx);
}

std::shared_ptr<PortMapGlue> PortMapGlue::start(const std::shared_ptr<quic::EndpointCore>& core,
                                                portmap::PortMapEnvironment env, bool given_env) {
  const auto v4 = core->router->local_v4();
  if (!v4 || v4->port() == 0) return nullptr;
  // A gateway cannot forward to a loopback socket: mapping one would only
  // bother the real gateway. Only a given gateway environment maps it.
  if (v4->address().is_loopback() && !given_env) return nullptr;
  auto glue = std::make_shared<PortMapGlue>(core, std::move(env));
  auto endpoint_rx = core->addr_updates();
  const std::uint16_t port = v4->port();
  asio::post(glue->strand_, [glue, endpoint_rx, port]() mutable {
    glue->run(port);
    auto a = glue->follow_endpoint(std::move(endpoint_rx));
    asio::co_spawn(glue->strand_, std::move(a), asio::detached);
  });
  return glue;
}

void PortMapGlue::run(std::uint16_t port) {
  client_->update_local_port(port);
  client_->procure_mapping();
  auto m = follow_mapping(client_->watch_external_address());
  asio::co_spawn(strand_, std::move(m), asio::detached);
}

Task<void> PortMapGlue::follow_endpoint(WatchReceiver<EndpointAddr> rx) {
  auto self = shared_from_this();
  while (co_await rx.changed()) {
    base_ = rx.borrow();
    publish();
  }
  stop();  // the endpoint has closed
}

Task<void> PortMapGlue::follow_mapping(portmap::ExternalAddressWatch watch) {
  auto self = shared_from_this();
  while (co_await watch.changed()) {
    if (stopped_) continue;
    const auto ext = watch.borrow();
    mapped_.reset();
    if (ext) mapped_.emplace(ext->ip, ext->port);
    // Peers learn it through the connections' address announcements too.
    if (auto core = core_.lock()) core->set_mapped_addr(mapped_);
    publish();
  }
}

void PortMapGlue::publish() {
  if (!tx_) return;
  EndpointAddr a = base_;
  if (mapped_) a.addrs.insert(*mapped_);
  if (a != tx_->borrow()) tx_->send(std::move(a));
}

void PortMapGlue::stop() {
  if (stopped_) return;
  stopped_ = true;
  tx_.reset();  // ends our change stream, as the endpoint's has ended
  if (!client_) return;
  client_->deactivate();
  // Keep the client a moment so the release goes out; dropping it ends the
  // service and with it follow_mapping().
  auto timer = std::make_shared<asio::steady_timer>(strand_, kReleaseGrace);
  timer->async_wait([self = shared_from_this(), timer](const boost::system::error_code&) {
    self->client_.reset();
  });
}

}  // namespace korva::p2p
