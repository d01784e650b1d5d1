// The public handles: each call hops onto the endpoint's strand, where the
// QUIC machinery lives, and back.
#include "p2p/endpoint.hpp"

#include <fmt/format.h>

#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "core/error.hpp"
#include "core/escaped_path.hpp"
#include "core/runtime_hop.hpp"
#include "p2p/errors.hpp"
#include "p2p/portmap_glue.hpp"
#include "p2p/quic/engine.hpp"

namespace korva::p2p {

namespace asio = boost::asio;
using quic::ConnCore;
using quic::EndpointCore;

namespace {

// Read once in bind(), so setting it has no effect on endpoints that are already bound.
std::atomic<bool> block_direct_for_tests{false};

// Through run_on, not co_spawn(..., use_awaitable): Asio 1.81's co_spawn can
// deliver a cancel after the operation ended (crash, or a stray cancel).
template <class F>
auto on_strand(const quic::Strand& strand, F f) -> decltype(f()) {
  using R = typename decltype(f())::value_type;
  // Calling `f` only creates the coroutine; its body starts when run_on drives it. The body
  // reaches its captures through the closure, so `f` must outlive the task, which awaiting it in
  // this same frame ensures.
  auto task = f();  // `f` lives in this frame while its coroutine runs
  // A void operation has no result to carry back, so it cannot share the branch that stores one.
  if constexpr (std::is_void_v<R>) {
    co_await run_on(strand, std::move(task));
  } else {
    auto result = co_await run_on(strand, std::move(task));
    co_return result;
  }
}

// Gives the errc values their text when they travel as std::error_code. The switch has no default,
// so a number outside the enum falls through to the general "p2p error".
class P2pCategory : public std::error_category {
 public:
  const char* name() const noexcept override { return "korva-p2p"; }
  std::string message(int c) const override {
    switch (static_cast<errc>(c)) {
      case errc::connection_lost:
        return "connection lost";
      case errc::connection_closed_locally:
        return "connection closed locally";
      case errc::stream_reset:
        return "stream reset by peer";
      case errc::stream_finished_early:
        return "stream finished early";
      case errc::stream_stopped:
        return "stream stopped by peer";
      case errc::stream_finished:
        return "stream already finished";
      case errc::handshake_failed:
        return "handshake failed";
      case errc::endpoint_closed:
        return "endpoint closed";
      case errc::no_route:
        return "no route to peer";
    }
    return "p2p error";
  }
};

}  // namespace

// std::error_category compares by address, so there must be a single instance. The function-local
// static is built on first use, and the language makes that safe across threads.
const std::error_category& p2p_category() noexcept {
  static const P2pCategory category;
  return category;
}

// ------------------------------------------------------------- small types

void EndpointConfig::set_bind_addr_v4(const UdpAddr& addr) {
  // An IPv4-mapped IPv6 address counts as IPv6 here and is refused too. On a throw, bind_addr_v4
  // keeps its earlier value.
  if (!addr.address().is_v4()) {
    throw Error("IPv4 bind address expected, got " + format_socket_addr(addr));
  }
  bind_addr_v4 = addr;
}

std::string path_id_text(uint32_t id) { return fmt::format("PathId({})", id); }

// Null when nothing is selected, or when the selected id is not in the list. The result points
// into `paths`, so it lasts only as long as this list stays alive and unchanged;
// Connection::paths() returns a copy, which has to be kept in a variable first.
const PathInfo* PathList::selected_path() const noexcept {
  if (!selected) return nullptr;
  for (const auto& p : paths) {
    if (p.id == *selected) return &p;
  }
  return nullptr;
}

std::string_view side_text(Side side) noexcept {
  return side == Side::Client ? "Client" : "Server";
}

std::string CloseReason::text() const {
  // The reason is the peer's bytes.
  const std::string r = escaped_path(reason);
  // Codes are shown only where they mean something to the reader: decimal for application closes,
  // hex for transport errors. Code 10 reads "code 10" in the first case and "0xa" in the second.
  switch (kind) {
    case Kind::ApplicationClosed:
      return fmt::format("closed by peer: {} (code {})", r, code);
    case Kind::LocallyClosed:
      return fmt::format("closed locally: {} (code {})", r, code);
    case Kind::TransportError:
      return fmt::format("aborted by peer: transport error 0x{:x}: {}", code, r);
    case Kind::LocalError:
      return fmt::format("connection error: {}", r);
    case Kind::TimedOut:
      return fmt::format("timed out: {}", r);
    case Kind::EndpointClosed:
      return fmt::format("endpoint closed: {}", r);
  }
  // Reached only when `kind` holds a value outside the enum.
  return r;
}

// ------------------------------------------------------------------ streams

asio::awaitable<void> SendStream::write_all(std::span<const uint8_t> bytes) {
  // The operations on both stream halves capture the stream pointer rather than `this`, so once
  // started they no longer touch the handle.
  auto s = half_->stream;
  // Captures the span, not the bytes: the caller's buffer must stay valid and unchanged until the
  // await completes.
  auto op = [s, bytes]() -> asio::awaitable<void> { co_await s->conn->write(*s, bytes); };
  co_await on_strand(s->conn->ep_strand(), std::move(op));
}

asio::awaitable<void> SendStream::write_shared(SharedBytes data) {
  auto s = half_->stream;
  // Hands the owner to write() together with the bytes, so here the caller need not keep the
  // buffer itself, unlike in write_all.
  auto op = [s, data = std::move(data)]() -> asio::awaitable<void> {
    co_await s->conn->write(*s, data.bytes, data.owner);
  };
  co_await on_strand(s->conn->ep_strand(), std::move(op));
}

void SendStream::post(std::vector<uint8_t> bytes) {
  // Takes the bytes by value and returns before they are written, so there is no buffer to keep
  // alive but also no result: a failure is not reported to this caller.
  auto s = half_->stream;
  asio::post(s->conn->ep_strand(),
             [s, bytes = std::move(bytes)]() mutable { s->conn->post_write(*s, std::move(bytes)); });
}

asio::awaitable<void> SendStream::finish() {
  auto s = half_->stream;
  // The co_return is what makes this lambda a coroutine, as on_strand needs; finish() itself is a
  // plain call. The await ends once that call has run on the strand.
  auto op = [s]() -> asio::awaitable<void> {
    s->conn->finish(*s);
    co_return;
  };
  co_await on_strand(s->conn->ep_strand(), std::move(op));
}

void SendStream::reset(uint64_t code) {
  auto s = half_->stream;
  // Posted, not awaited: the reset has not necessarily happened when this returns.
  asio::post(s->conn->ep_strand(), [s, code] { s->conn->reset(*s, code); });
}

int64_t SendStream::id() const noexcept { return half_->stream->id; }

asio::awaitable<std::optional<size_t>> RecvStream::read(std::span<uint8_t> buf) {
  auto s = half_->stream;
  // `buf` is written from the strand, so it must outlive the await. An empty optional means the
  // stream has ended, which is how fill() and read_exact() treat it.
  auto op = [s, buf]() -> asio::awaitable<std::optional<size_t>> {
    auto result = co_await s->conn->read(*s, buf);
    co_return result;
  };
  auto result = co_await on_strand(s->conn->ep_strand(), std::move(op));
  co_return result;
}

asio::awaitable<size_t> RecvStream::fill(std::span<uint8_t> buf,
                                         std::function<void(size_t)> on_bytes) {
  auto s = half_->stream;
  // The whole loop runs on the strand, saving a hop per chunk. This means `on_bytes` is called
  // there too, and must not block.
  auto op = [s, buf, on_bytes = std::move(on_bytes)]() -> asio::awaitable<size_t> {
    size_t got = 0;
    while (got < buf.size()) {
      auto n = co_await s->conn->read(*s, buf.subspan(got));
      // The end of the stream is not an error here; the caller sees it as a short count. With a
      // 10-byte buffer and reads of 4 and 3 before the end, the result is 7 and on_bytes got 4,
      // then 3.
      if (!n) break;
      got += *n;
      if (on_bytes) on_bytes(*n);
    }
    co_return got;
  };
  auto result = co_await on_strand(s->conn->ep_strand(), std::move(op));
  co_return result;
}

asio::awaitable<void> RecvStream::read_exact(std::span<uint8_t> buf) {
  auto s = half_->stream;
  // Like fill(), but an early end throws: 7 of 10 bytes fail with stream_finished_early, and the
  // count survives only in the message. An empty buffer succeeds without reading.
  auto op = [s, buf]() -> asio::awaitable<void> {
    size_t got = 0;
    while (got < buf.size()) {
      auto n = co_await s->conn->read(*s, buf.subspan(got));
      if (!n) {
        throw Error(fmt::format("stream finished early after {} of {} bytes", got, buf.size()),
                    errc::stream_finished_early);
      }
      got += *n;
    }
  };
  co_await on_strand(s->conn->ep_strand(), std::move(op));
}

void RecvStream::stop(uint64_t code) {
  auto s = half_->stream;
  asio::post(s->conn->ep_strand(), [s, code] { s->conn->stop(*s, code); });
}

int64_t RecvStream::id() const noexcept { return half_->stream->id; }

// --------------------------------------------------------------- connection

uint64_t Connection::stable_id() const noexcept { return core_->stable_id; }
// Needs a handle that has a core, as do the other calls on a Connection: a default-constructed one
// holds null, which operator bool tells.
EndpointId Connection::remote_id() const noexcept { return core_->remote_id; }
Side Connection::side() const noexcept { return core_->side; }
const std::string& Connection::alpn() const noexcept { return core_->alpn; }

asio::awaitable<BiStream> Connection::open_bi() {
  // This copy of the shared_ptr keeps the connection's core alive until the operation ends, even
  // if the handle is destroyed meanwhile.
  auto c = core_;
  auto op = [c]() -> asio::awaitable<BiStream> {
    auto result = co_await c->open_bi();
    co_return result;
  };
  auto result = co_await on_strand(c->ep_strand(), std::move(op));
  co_return result;
}

asio::awaitable<BiStream> Connection::accept_bi() {
  auto c = core_;
  auto op = [c]() -> asio::awaitable<BiStream> {
    auto result = co_await c->accept_bi();
    co_return result;
  };
  auto result = co_await on_strand(c->ep_strand(), std::move(op));
  co_return result;
}

void Connection::close(uint64_t code, std::string_view reason) {
  auto c = core_;
  // Recorded on the caller's thread before the hop, so that close_reason() reports the close as
  // soon as this returns. The real close follows on the strand.
  c->note_local_close(code, std::string(reason));
  // The reason is copied into the handler because the caller's string_view may be gone by the time
  // it runs.
  asio::post(c->ep_strand(), [c, code, r = std::string(reason)] { c->app_close(code, r); });
}

std::optional<CloseReason> Connection::close_reason() const { return core_->close_reason(); }

asio::awaitable<CloseReason> Connection::closed() {
  auto c = core_;
  auto op = [c]() -> asio::awaitable<CloseReason> {
    auto result = co_await c->wait_closed();
    co_return result;
  };
  auto result = co_await on_strand(c->ep_strand(), std::move(op));
  co_return result;
}

PathList Connection::paths() const { return core_->paths(); }

WatchReceiver<PathList> Connection::path_updates() const { return core_->path_updates(); }

std::string Connection::stats_text() const { return core_->stats_text(); }

// ----------------------------------------------------------------- endpoint

void block_direct_paths_for_tests() { block_direct_for_tests.store(true); }

std::shared_ptr<Endpoint> Endpoint::bind(asio::any_io_executor executor, EndpointConfig config) {
  if (block_direct_for_tests.load()) config.test.block_direct = true;
  // The key has to be taken before `config` is moved into the core on the next statement.
  SecretKey key = config.secret_key ? *config.secret_key : SecretKey::generate();
  auto core = std::make_shared<EndpointCore>(asio::make_strand(executor), std::move(config), key);
  core->start();
  std::shared_ptr<Endpoint> ep(new Endpoint(core));
  // Reads the core's copy, since the local `config` has been moved from. With port mapping off,
  // portmap_ stays null and the address calls below go to the core.
  if (core->config.port_mapping) {
    const auto& env = core->config.port_mapping_env;
    ep->portmap_ =
        PortMapGlue::start(core, env ? *env : portmap::PortMapEnvironment{}, env != nullptr);
  }
  return ep;
}

// A destructor cannot await close(), so the remaining work is handed to close_detached().
Endpoint::~Endpoint() {
  // Without an orderly close(), or after one given up half way: close what
  // is left and release the sockets.
  if (!core_->finished()) core_->close_detached();
}

EndpointId Endpoint::id() const { return core_->id; }
EndpointAddr Endpoint::addr() const { return portmap_ ? portmap_->addr() : core_->addr(); }

WatchReceiver<EndpointAddr> Endpoint::addr_updates() const {
  // Must choose the same source as addr(), or a watcher would see updates that disagree with the
  // address read directly.
  return portmap_ ? portmap_->addr_updates() : core_->addr_updates();
}

std::optional<NetReport> Endpoint::net_report() const { return core_->report_updates().borrow(); }

WatchReceiver<std::optional<NetReport>> Endpoint::net_report_updates() const {
  return core_->report_updates();
}

std::string Endpoint::addr_text() const {
  // Taken once, so the id and the addresses come from the same snapshot. Entries appear in set
  // order: relays, UDP addresses, then custom ones.
  const auto a = addr();
  std::string out = "EndpointAddr { id: " + a.id.to_hex() + ", addrs: [";
  bool first = true;
  for (const auto& t : a.addrs) {
    if (!first) out += ", ";
    first = false;
    out += debug_text(t);
  }
  return out + "] }";
}

asio::awaitable<void> Endpoint::online() {
  auto c = core_;
  if (c->relays->enabled()) {
    auto rx = c->relays->online_updates();
    // The current value is looked at before waiting, so an endpoint that is already online returns
    // without a change having to arrive.
    while (!rx.borrow()) {
      if (!co_await rx.changed()) break;  // closed: never online
    }
    // The loop also ends when the watch closes, so the value is tested again to tell the two cases
    // apart.
    if (rx.borrow()) co_return;
  }
  // No relay: never online. The caller abandons the wait.
  auto op = [c]() -> asio::awaitable<void> {
    // Local to this coroutine, so nobody else can notify it: the wait ends only when the caller
    // cancels it.
    quic::Notifier never;
    for (;;) co_await never.wait();
  };
  co_await on_strand(c->strand, std::move(op));
}

std::optional<UdpAddr> Endpoint::local_addr_v4() const { return core_->router->local_v4(); }
std::optional<UdpAddr> Endpoint::local_addr_v6() const { return core_->router->local_v6(); }

asio::awaitable<Connection> Endpoint::connect(const EndpointAddr& addr, std::string_view alpn) {
  auto c = core_;
  // Copies the address and protocol name for the strand. The copies are made when this coroutine
  // first runs, so the caller's arguments must last until it is awaited.
  auto op = [c, addr, a = std::string(alpn)]() -> asio::awaitable<std::shared_ptr<ConnCore>> {
    auto result = co_await c->connect(addr, a);
    co_return result;
  };
  auto conn = co_await on_strand(c->strand, std::move(op));
  Connection out(std::move(conn));
  co_return out;
}

asio::awaitable<std::optional<Connection>> Endpoint::accept() {
  auto c = core_;
  auto op = [c]() -> asio::awaitable<std::optional<std::shared_ptr<ConnCore>>> {
    auto result = co_await c->accept();
    co_return result;
  };
  auto conn = co_await on_strand(c->strand, std::move(op));
  std::optional<Connection> out;
  // No connection from the core is passed on as an empty optional, not as a Connection with a null
  // core.
  if (conn) out.emplace(std::move(*conn));
  co_return out;
}

asio::awaitable<bool> Endpoint::has_incoming() {
  auto c = core_;
  // Asked on the strand, where the core's state lives. The answer is a snapshot and may be out of
  // date by the time the caller resumes.
  auto op = [c]() -> asio::awaitable<bool> { co_return c->has_accepted(); };
  co_return co_await on_strand(c->strand, std::move(op));
}

asio::awaitable<void> Endpoint::close() {
  // Keeps the core alive through the shutdown. If the wait is given up before the core has
  // finished, the destructor takes over.
  auto c = core_;
  auto op = [c]() -> asio::awaitable<void> { co_await c->close(); };
  co_await on_strand(c->strand, std::move(op));
}

}  // namespace korva::p2p
