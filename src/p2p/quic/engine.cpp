#include "p2p/quic/engine.hpp"

#include <fmt/format.h>
#include <gnutls/crypto.h>
#include <netinet/in.h>
#include <ngtcp2/ngtcp2_crypto_gnutls.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cstring>
#include <utility>

#include "core/error.hpp"
#include "p2p/errors.hpp"
#include "p2p/relay_hub.hpp"
#include "p2p/ticket.hpp"

namespace korva::p2p::quic {

namespace {

constexpr size_t kCidLen = 16;  // every id we issue; short headers need a fixed length
constexpr size_t kTxBufSize = 64 * 1024;
// What one flush may write when it catches up after a late wake-up.
constexpr size_t kMaxBurst = 256 * 1024;
constexpr uint64_t kStreamWindow = 1 << 20;
constexpr uint64_t kConnWindow = 2 << 20;
constexpr uint64_t kMaxStreamWindow = 16 << 20;
constexpr uint64_t kMaxConnWindow = 24 << 20;
constexpr uint64_t kSendBuffer = 16 << 20;  // unacknowledged bytes buffered per stream
constexpr size_t kChunk = 256 * 1024;
constexpr uint64_t kMaxBidiStreams = 128;
constexpr size_t kMaxHandshaking = 256;  // half-open connections an endpoint keeps
constexpr std::chrono::nanoseconds kCloseGrace = std::chrono::seconds(3);
constexpr std::chrono::nanoseconds kTimerSlack = std::chrono::microseconds(250);

// QUIC only ever sees this path; the router decides where datagrams go.
sockaddr_in6 make_virtual(uint16_t port) {
  sockaddr_in6 a{};
  a.sin6_family = AF_INET6;
  a.sin6_port = htons(port);
  a.sin6_addr.s6_addr[15] = 1;
  return a;
}
sockaddr_in6 g_virtual_local = make_virtual(1);
sockaddr_in6 g_virtual_remote = make_virtual(2);

ngtcp2_path virtual_path() {
  return ngtcp2_path{
      {reinterpret_cast<ngtcp2_sockaddr*>(&g_virtual_local), sizeof g_virtual_local},
      {reinterpret_cast<ngtcp2_sockaddr*>(&g_virtual_remote), sizeof g_virtual_remote},
      nullptr};
}

std::string cid_key(const uint8_t* p, size_t n) {
  return std::string(reinterpret_cast<const char*>(p), n);
}

void random_bytes(uint8_t* p, size_t n) {
  if (gnutls_rnd(GNUTLS_RND_RANDOM, p, n) != 0) throw Error("secure random source failed");
}

void rand_cb(uint8_t* dest, size_t len, const ngtcp2_rand_ctx*) {
  gnutls_rnd(GNUTLS_RND_RANDOM, dest, len);
}

std::chrono::steady_clock::time_point steady_now() { return std::chrono::steady_clock::now(); }

[[noreturn]] void throw_closed(const std::optional<CloseReason>& reason) {
  if (reason && reason->kind == CloseReason::Kind::LocallyClosed) {
    throw Error("connection closed locally: " + reason->text(), errc::connection_closed_locally);
  }
  throw Error("connection lost: " + (reason ? reason->text() : std::string("closed")),
              errc::connection_lost);
}

}  // namespace

// Like a timer going away: whoever still waits wakes up.
Notifier::~Notifier() { notify(); }

void Notifier::notify() {
  decltype(st_->waiters) woken;
  {
    std::lock_guard lock(st_->mutex);
    if (st_->waiters.empty()) return;
    woken.swap(st_->waiters);
  }
  for (auto& [id, w] : woken) w->resume({});
}

Notifier::State::Waiter Notifier::State::take(uint64_t id) {
  std::lock_guard lock(mutex);
  auto it = std::find_if(waiters.begin(), waiters.end(),
                         [id](const auto& p) { return p.first == id; });
  if (it == waiters.end()) return nullptr;
  Waiter w = std::move(it->second);
  waiters.erase(it);
  return w;
}

void Notifier::State::on_cancel(uint64_t id, asio::cancellation_type_t) {
  if (Waiter w = take(id)) w->resume(asio::error::operation_aborted);
}

void Notifier::State::abandon(uint64_t id) {
  take(id);  // dropped after the lock is released
}

asio::awaitable<void> Notifier::wait() {
  auto st = st_;
  auto reg = [st](State::Waiter w, uint64_t id) {
    std::lock_guard lock(st->mutex);
    st->waiters.emplace_back(id, std::move(w));
  };
  co_await korva::detail::park<void(korva::detail::error_code)>(st, std::move(reg));
  auto cs = co_await asio::this_coro::cancellation_state;
  if (cs.cancelled() != asio::cancellation_type::none) {
    throw boost::system::system_error(asio::error::operation_aborted);
  }
}

// ------------------------------------------------------------------ streams

StreamCore::StreamCore(std::shared_ptr<ConnCore> c, int64_t stream_id)
    : conn(std::move(c)), id(stream_id) {
  rx.reserve(256 * 1024);  // regrowing from empty after each read halves throughput
}

SendHalf::~SendHalf() {
  auto s = std::move(stream);
  if (!s) return;
  // Dropping the sender finishes the stream, as if finish() had been called.
  auto strand = s->conn->ep_strand();
  asio::post(strand, [s] {
    if (s->closed || s->fin || s->reset_sent) return;
    s->fin = true;
    s->conn->stream_touched();
  });
}

RecvHalf::~RecvHalf() {
  auto s = std::move(stream);
  if (!s) return;
  // Dropping the reader tells the peer to stop sending.
  auto strand = s->conn->ep_strand();
  asio::post(strand, [s] {
    if (!s->rx_fin && !s->rx_reset_code) s->conn->stop(*s, 0);
  });
}

// --------------------------------------------------------------- connection

ConnCore::ConnCore(std::shared_ptr<EndpointCore> ep, Side s, std::string protocol)
    : stable_id(EndpointCore::next_stable_id()),
      side(s),
      alpn(std::move(protocol)),
      ep_(std::move(ep)),
      probe_timer_(ep_->strand),
      timer_(ep_->strand, asio::steady_timer::time_point::max()),
      paths_rx_(nullptr, 0) {
  auto [tx, rx] = make_watch(PathList{});
  paths_tx_.emplace(std::move(tx));
  paths_rx_ = std::move(rx);
  ngtcp2_connection_close_error_default(&close_error_);
  txbuf_.resize(kTxBufSize);
}

ConnCore::~ConnCore() {
  if (conn_) ngtcp2_conn_del(conn_);
  if (tls_) gnutls_deinit(tls_);
}

ngtcp2_callbacks ConnCore::make_callbacks(Side side) {
  ngtcp2_callbacks cb{};
  if (side == Side::Server) {
    cb.recv_client_initial = ngtcp2_crypto_recv_client_initial_cb;
  } else {
    cb.client_initial = ngtcp2_crypto_client_initial_cb;
    cb.recv_retry = ngtcp2_crypto_recv_retry_cb;
  }
  cb.recv_crypto_data = ngtcp2_crypto_recv_crypto_data_cb;
  cb.encrypt = ngtcp2_crypto_encrypt_cb;
  cb.decrypt = ngtcp2_crypto_decrypt_cb;
  cb.hp_mask = ngtcp2_crypto_hp_mask_cb;
  cb.update_key = ngtcp2_crypto_update_key_cb;
  cb.delete_crypto_aead_ctx = ngtcp2_crypto_delete_crypto_aead_ctx_cb;
  cb.delete_crypto_cipher_ctx = ngtcp2_crypto_delete_crypto_cipher_ctx_cb;
  cb.get_path_challenge_data = ngtcp2_crypto_get_path_challenge_data_cb;
  cb.version_negotiation = ngtcp2_crypto_version_negotiation_cb;
  cb.rand = rand_cb;
  cb.get_new_connection_id = cb_get_new_connection_id;
  cb.remove_connection_id = cb_remove_connection_id;
  cb.handshake_completed = cb_handshake_completed;
  cb.handshake_confirmed = cb_handshake_confirmed;
  cb.recv_stream_data = cb_recv_stream_data;
  cb.acked_stream_data_offset = cb_acked_stream_data_offset;
  cb.stream_open = cb_stream_open;
  cb.stream_close = cb_stream_close;
  cb.stream_reset = cb_stream_reset;
  cb.extend_max_local_streams_bidi = cb_extend_max_local_streams_bidi;
  return cb;
}

ngtcp2_settings ConnCore::make_settings() const {
  ngtcp2_settings s;
  ngtcp2_settings_default(&s);
  s.initial_ts = ConnClock::to_ngtcp2(clock_.at(steady_now()));
  s.cc_algo = NGTCP2_CC_ALGO_CUBIC;
  s.max_window = kMaxConnWindow;  // turns on window auto-tuning
  s.max_stream_window = kMaxStreamWindow;
  DatagramSize::configure(s);
  s.handshake_timeout =
      static_cast<ngtcp2_duration>(ep_->config.handshake_timeout.count()) * NGTCP2_MILLISECONDS;
  return s;
}

ngtcp2_transport_params ConnCore::make_params() const {
  ngtcp2_transport_params p;
  ngtcp2_transport_params_default(&p);
  p.initial_max_stream_data_bidi_local = kStreamWindow;
  p.initial_max_stream_data_bidi_remote = kStreamWindow;
  p.initial_max_stream_data_uni = kStreamWindow;
  p.initial_max_data = kConnWindow;
  p.initial_max_streams_bidi = kMaxBidiStreams;
  p.initial_max_streams_uni = 0;
  p.max_idle_timeout =
      static_cast<ngtcp2_duration>(ep_->config.idle_timeout.count()) * NGTCP2_MILLISECONDS;
  p.active_connection_id_limit = 4;
  // Paths change under QUIC's feet only through the router.
  p.disable_active_migration = 1;
  return p;
}

void ConnCore::init_tls() {
  const unsigned flags = (side == Side::Server ? GNUTLS_SERVER : GNUTLS_CLIENT) |
                         GNUTLS_NO_TICKETS | GNUTLS_ENABLE_RAWPK;
  if (int rv = gnutls_init(&tls_, flags); rv < 0) {
    throw Error(std::string("TLS session: ") + gnutls_strerror(rv));
  }
  const char* err = nullptr;
  if (int rv = gnutls_priority_set_direct(tls_, kTlsPriority, &err); rv < 0) {
    throw Error(std::string("TLS priority: ") + gnutls_strerror(rv));
  }
  const int rv = side == Side::Server ? ngtcp2_crypto_gnutls_configure_server_session(tls_)
                                      : ngtcp2_crypto_gnutls_configure_client_session(tls_);
  if (rv != 0) throw Error("TLS session for QUIC could not be configured");
  conn_ref_.get_conn = cb_get_conn;
  conn_ref_.user_data = this;
  gnutls_session_set_ptr(tls_, &conn_ref_);  // the crypto helper and our verify find us here
  gnutls_credentials_set(tls_, GNUTLS_CRD_CERTIFICATE, ep_->credentials.get());
  std::vector<gnutls_datum_t> protos;
  if (side == Side::Client) {
    protos.push_back(
        {reinterpret_cast<unsigned char*>(alpn.data()), static_cast<unsigned>(alpn.size())});
  } else {
    for (const auto& a : ep_->config.alpns) {
      protos.push_back({reinterpret_cast<unsigned char*>(const_cast<char*>(a.data())),
                        static_cast<unsigned>(a.size())});
    }
  }
  if (!protos.empty()) {
    gnutls_alpn_set_protocols(tls_, protos.data(), static_cast<unsigned>(protos.size()),
                              GNUTLS_ALPN_MANDATORY);
  }
  // Runs once the peer's CertificateVerify has been checked.
  gnutls_session_set_verify_function(tls_, cb_verify_peer);
  if (side == Side::Server) gnutls_certificate_server_set_request(tls_, GNUTLS_CERT_REQUIRE);
}

// Every address a dial tries can stay as one of the route's direct paths.
static_assert(kMaxDialAddrs <= PathRouter::kMaxDirectPaths);

void ConnCore::init_client(const EndpointAddr& addr) {
  KORVA_ON_ENDPOINT_STRAND(ep_->strand);
  expected_id_ = addr.id;
  remote_id = addr.id;
  route_.remote = addr.id;
  const auto broadcasts = PathRouter::subnet_broadcasts();
  for (const auto& a : dial_addrs(addr).addrs) {
    if (ep_->router->can_reach(a, broadcasts)) route_.dial_candidates.push_back(a);
  }
  const auto relay_urls = addr.relay_urls();
  if (ep_->relays && ep_->relays->enabled() && !relay_urls.empty()) {
    // The peer's relay; one of ours when it names several.
    RelayUrl relay = relay_urls.front();
    for (const auto& u : relay_urls) {
      if (ep_->relays->is_ours(u)) {
        relay = u;
        break;
      }
    }
    ep_->relays->ensure_client(relay);
    ep_->router->add_relay_path(route_, relay);
  }
  if (route_.dial_candidates.empty() && route_.paths.empty()) {
    throw Error("no usable direct address for " + addr.id.fmt_short(), errc::no_route);
  }
  ngtcp2_cid dcid, scid;
  dcid.datalen = 18;
  random_bytes(dcid.data, dcid.datalen);
  scid.datalen = kCidLen;
  random_bytes(scid.data, scid.datalen);
  auto path = virtual_path();
  auto cb = make_callbacks(Side::Client);
  auto settings = make_settings();
  auto params = make_params();
  if (int rv = ngtcp2_conn_client_new(&conn_, &dcid, &scid, &path, NGTCP2_PROTO_VER_V1, &cb,
                                      &settings, &params, nullptr, this);
      rv != 0) {
    throw Error(std::string("QUIC connection: ") + ngtcp2_strerror(rv));
  }
  init_tls();
  ngtcp2_conn_set_tls_native_handle(conn_, tls_);
  if (ep_->config.keep_alive_interval.count() > 0) {
    ngtcp2_conn_set_keep_alive_timeout(
        conn_, static_cast<ngtcp2_duration>(ep_->config.keep_alive_interval.count()) *
                   NGTCP2_MILLISECONDS);
  }
  ep_->register_cid(scid.data, scid.datalen, shared_from_this());
}

void ConnCore::init_server(const ngtcp2_pkt_hd& hd, const PathSource& from,
                           const Arrival& arrival) {
  KORVA_ON_ENDPOINT_STRAND(ep_->strand);
  ngtcp2_cid scid;
  scid.datalen = kCidLen;
  random_bytes(scid.data, scid.datalen);
  auto params = make_params();
  params.original_dcid = hd.dcid;
  params.stateless_reset_token_present = 1;
  random_bytes(params.stateless_reset_token, sizeof params.stateless_reset_token);
  auto path = virtual_path();
  auto cb = make_callbacks(Side::Server);
  auto settings = make_settings();
  if (int rv = ngtcp2_conn_server_new(&conn_, &hd.scid, &scid, &path, hd.version, &cb, &settings,
                                      &params, nullptr, this);
      rv != 0) {
    throw Error(std::string("QUIC connection: ") + ngtcp2_strerror(rv));
  }
  init_tls();
  ngtcp2_conn_set_tls_native_handle(conn_, tls_);
  if (ep_->config.keep_alive_interval.count() > 0) {
    ngtcp2_conn_set_keep_alive_timeout(
        conn_, static_cast<ngtcp2_duration>(ep_->config.keep_alive_interval.count()) *
                   NGTCP2_MILLISECONDS);
  }
  if (const auto* relay = std::get_if<RelaySource>(&from)) route_.remote = relay->from;
  // Replies, a refusal included, go back where the Initial came from.
  ep_->router->note_received(route_, from, arrival, 0);
  auto self = shared_from_this();
  ep_->register_cid(scid.data, scid.datalen, self);
  // The dialler keeps using its random id until it has learnt ours.
  ep_->register_cid(hd.dcid.data, hd.dcid.datalen, self);
}

void ConnCore::start(bool flush_now) {
  KORVA_ON_ENDPOINT_STRAND(ep_->strand);
  asio::co_spawn(ep_->strand, timer_loop(shared_from_this()), asio::detached);
  if (flush_now) flush();
}

void ConnCore::on_datagram(std::span<const uint8_t> data, const PathSource& from,
                           const Arrival& arrival) {
  KORVA_ON_ENDPOINT_STRAND(ep_->strand);
  if (state_ == State::Closing) {
    // Answer with our CONNECTION_CLOSE, at exponentially spaced packets.
    ++closing_rx_;
    if ((closing_rx_ & (closing_rx_ - 1)) == 0) send_close_packet();
    return;
  }
  if (state_ >= State::Draining) return;
  const ConnTime ts = turn_clock(steady_now());
  // Arrived after the peer had gone silent for good, or read after a stall
  // that outlasted the peer's patience: either way it has left.
  if (idled_out(arrival.at)) return;
  auto path = virtual_path();
  ngtcp2_pkt_info pi{};
  if (int rv = ngtcp2_conn_read_pkt(conn_, &path, &pi, data.data(), data.size(),
                                    ConnClock::to_ngtcp2(ts));
      rv != 0) {
    fail(rv);
    return;
  }
  last_heard_ = std::max(last_heard_, arrival.at);
  if (ep_->router->note_received(route_, from, arrival, data.size()) &&
      state_ != State::Handshaking) {
    update_snapshot(true);
  }
  if (probe_key_ && std::holds_alternative<UdpAddr>(from)) ping_unproven_source(from);
  if (!touched) ep_->touch(shared_from_this());  // once per batch, not per datagram
}

// Packets from the peer on a direct path we have not proven yet: its NAT is
// open for us now, so a ping there need not wait for the next round.
void ConnCore::ping_unproven_source(const PathSource& from) {
  if (route_.selected) {
    const auto& cur = route_.paths[*route_.selected];
    if (cur.validated) return;  // the common case, and the hot path: nothing to do
  }
  if (auto i = ep_->router->find_path(route_, from)) ping_back(*i);
}

void ConnCore::ping_back(size_t index) {
  auto& p = route_.paths[index];
  const auto now = steady_now();
  if (p.validated || now - p.pinged_back < std::chrono::milliseconds(50)) return;
  p.pinged_back = now;
  send_ping(index);
}

void ConnCore::post_flush() {
  if (flush_posted_ || state_ >= State::Closing) return;
  flush_posted_ = true;
  asio::post(ep_->strand, [self = shared_from_this()] {
    self->flush_posted_ = false;
    self->flush();
  });
}

// Writes packets until ngtcp2 has nothing more or is limited by congestion or
// pacing, at most one send quantum per call (pacing is part of the expiry).
// The steps follow ngtcp2's examples: pick a stream, write packets into the
// batch, send the batch (or queue it when the socket is full), re-arm the timer.
void ConnCore::flush() {
  if (state_ >= State::Closing || send_blocked_ || !conn_) return;
  const Real now = steady_now();
  const ConnTime ts = turn_clock(now);
  if (idled_out(now) || !write_packets(ts)) return;
  after_flush(ts);
}

// Round robin, so concurrent streams share the connection.
StreamCore* ConnCore::pick_stream(const std::vector<int64_t>& blocked) {
  if (state_ != State::Established && state_ != State::ClosePending) return nullptr;
  auto it = streams_.upper_bound(last_sent_stream_);
  for (size_t n = 0; n < streams_.size(); ++n, ++it) {
    if (it == streams_.end()) it = streams_.begin();
    auto* s = it->second.get();
    if (s->has_unsent() && std::find(blocked.begin(), blocked.end(), s->id) == blocked.end()) {
      return s;
    }
  }
  return nullptr;
}

// The stream's unsent bytes as vectors over its chunks, and the write flags.
uint32_t ConnCore::stream_data(const StreamCore& s, std::span<ngtcp2_vec> vec, size_t& nvec) {
  nvec = 0;
  uint64_t off = s.tx_base;
  uint64_t covered = s.tx_sent;
  for (const auto& chunk : s.tx) {
    const uint64_t chunk_end = off + chunk.size;
    if (s.tx_sent < chunk_end) {
      const size_t skip = s.tx_sent > off ? static_cast<size_t>(s.tx_sent - off) : 0;
      vec[nvec].base = const_cast<uint8_t*>(chunk.data) + skip;
      vec[nvec].len = chunk.size - skip;
      covered += vec[nvec].len;
      if (++nvec == vec.size()) break;
    }
    off = chunk_end;
  }
  uint32_t flags = NGTCP2_WRITE_STREAM_FLAG_MORE;
  // FIN only when the buffers passed reach the stream's end.
  if (s.fin && covered == s.tx_end) flags |= NGTCP2_WRITE_STREAM_FLAG_FIN;
  return flags;
}

// Fills and sends GSO batches; false when the connection failed.
bool ConnCore::write_packets(ConnTime ts) {
  const size_t full = size_.full(ngtcp2_conn_get_path_max_tx_udp_payload_size(conn_));
  const size_t max_pkts = std::max<size_t>(send_budget(ts) / full, 1);
  const bool gso = ep_->router->gso_enabled();
  ngtcp2_path_storage ps;
  ngtcp2_path_storage_zero(&ps);
  ngtcp2_pkt_info pi{};
  TxBatch batch;
  blocked_streams_.clear();  // streams refused by flow control this round
  std::array<ngtcp2_vec, 16> vec;
  tx_idle_ = false;
  bool sent_data = false;
  for (;;) {
    StreamCore* s = pick_stream(blocked_streams_);
    size_t nvec = 0;
    const uint32_t flags = s ? stream_data(*s, vec, nvec) : NGTCP2_WRITE_STREAM_FLAG_MORE;
    const int64_t sid = s ? s->id : -1;
    // Asked for each packet: a refused send may have lowered it.
    const size_t room = size_.room(ConnClock::to_ngtcp2(ts));
    ngtcp2_ssize ndatalen = -1;
    const auto n =
        ngtcp2_conn_writev_stream(conn_, &ps.path, &pi, txbuf_.data() + batch.pos, room,
                                  &ndatalen, flags, sid, vec.data(), nvec,
                                  ConnClock::to_ngtcp2(ts));
    if (s && ndatalen >= 0) {
      s->tx_sent += static_cast<uint64_t>(ndatalen);
      if ((flags & NGTCP2_WRITE_STREAM_FLAG_FIN) && s->tx_sent == s->tx_end) s->fin_sent = true;
      ++stream_frames_;
      last_sent_stream_ = s->id;
      sent_data = true;
    }
    if (n < 0) {
      if (n == NGTCP2_ERR_WRITE_MORE) continue;  // room left in the packet: coalesce more
      if (n == NGTCP2_ERR_STREAM_SHUT_WR && s && !s->reset_sent && !s->stopped_by_peer) {
        // The peer asked us to stop sending (ngtcp2 has reset the stream).
        s->stopped_by_peer = 0;
        s->tx_ev.notify();
      }
      if (n == NGTCP2_ERR_STREAM_DATA_BLOCKED || n == NGTCP2_ERR_STREAM_SHUT_WR ||
          n == NGTCP2_ERR_STREAM_NOT_FOUND) {
        blocked_streams_.push_back(sid);
        continue;
      }
      fail(static_cast<int>(n));
      return false;
    }
    if (n == 0) {
      tx_idle_ = !s && !sent_data;
      break;
    }
    const auto len = static_cast<size_t>(n);
    if (batch.pos > 0 && len > batch.segment) {
      // Larger than the batch's datagrams (a size probe): those leave first,
      // and it starts the next batch. Should they block, it is lost.
      const size_t at = batch.pos;
      if (!send_or_queue(batch, gso)) {
        paced_since_.reset();
        return true;
      }
      std::memmove(txbuf_.data(), txbuf_.data() + at, len);
    }
    ++batch.packets;
    if (batch.pos == 0) batch.segment = len;
    batch.pos += len;
    const bool batch_done = !gso || len < batch.segment ||
                            batch.pos + DatagramSize::kMax > txbuf_.size() ||
                            batch.packets >= max_pkts;
    if (batch_done && (!send_or_queue(batch, gso) || batch.packets >= max_pkts)) {
      paced_since_.reset();
      if (batch.packets >= max_pkts) paced_since_ = ts;
      return true;
    }
  }
  paced_since_.reset();
  send_or_queue(batch, gso);
  return true;
}

// One send quantum; or, when the last flush stopped at its budget and this
// one comes later than pacing asked, what the pacing rate allowed since then.
// A wake-up that comes late on a busy machine thus does not lower the rate,
// and the pacer still sees every byte (the next wait grows with the burst).
size_t ConnCore::send_budget(ConnTime ts) const {
  const size_t quantum = ngtcp2_conn_get_send_quantum(conn_);
  if (!paced_since_ || ts <= *paced_since_) return quantum;
  ngtcp2_conn_stat st;
  ngtcp2_conn_get_conn_stat(conn_, &st);
  double rate = st.pacing_rate;  // bytes per nanosecond
  if (rate <= 0 && st.smoothed_rtt > 0) {
    // ngtcp2's own fallback when the controller sets no rate.
    rate = static_cast<double>(st.cwnd) * 1.25 / static_cast<double>(st.smoothed_rtt);
  }
  const double allowed = rate * static_cast<double>((ts - *paced_since_).count());
  return std::clamp<size_t>(static_cast<size_t>(allowed), quantum, std::max(quantum, kMaxBurst));
}

// Hands the batch to the router; a full socket keeps it for writable_loop.
bool ConnCore::send_or_queue(TxBatch& batch, bool gso) {
  if (batch.pos == 0) return true;
  const size_t segment = gso && batch.pos > batch.segment ? batch.segment : 0;
  const auto sent = ep_->router->send(route_, txbuf_.data(), batch.pos, segment);
  note_sent(sent, batch.segment);
  const bool ok = sent != PathRouter::Sent::blocked;
  if (!ok) {
    blocked_pkt_.assign(txbuf_.data(), txbuf_.data() + batch.pos);
    blocked_segment_ = segment;
    send_blocked_ = true;
    asio::co_spawn(ep_->strand, writable_loop(shared_from_this()), asio::detached);
  }
  batch.pos = 0;
  return ok;
}

void ConnCore::note_sent(PathRouter::Sent sent, size_t size) {
  if (sent == PathRouter::Sent::too_large &&
      size_.refused(size, ngtcp2_conn_get_path_max_tx_udp_payload_size(conn_),
                    ConnClock::to_ngtcp2(turn_clock(steady_now())))) {
    update_snapshot(true);
  }
}

void ConnCore::after_flush(ConnTime ts) {
  // Pacing before the first RTT sample would use the 333 ms initial RTT and
  // stall the handshake; pace only once it is done. A flush that only
  // acknowledged, with no stream data waiting, has nothing to pace: its
  // pacing deadline would just wake the timer to find nothing to send (a
  // receiver did so once per acknowledgement). Its bytes count at the next
  // flush that sends data.
  if (ngtcp2_conn_get_handshake_completed(conn_) && !tx_idle_) {
    ngtcp2_conn_update_pkt_tx_time(conn_, ConnClock::to_ngtcp2(ts));
  }
  update_snapshot(false);
  if (state_ == State::ClosePending) maybe_finish_close();
  schedule_timer();
}

asio::awaitable<void> ConnCore::writable_loop(std::shared_ptr<ConnCore> self) {
  (void)self;  // alive while waiting
  while (state_ < State::Closing) {
    co_await ep_->router->wait_writable(route_);
    if (state_ >= State::Closing) break;
    const auto sent =
        ep_->router->send(route_, blocked_pkt_.data(), blocked_pkt_.size(), blocked_segment_);
    note_sent(sent, blocked_segment_ ? blocked_segment_ : blocked_pkt_.size());
    if (sent != PathRouter::Sent::blocked) {
      send_blocked_ = false;
      flush();
      co_return;
    }
  }
  send_blocked_ = false;
}

// One steady timer at ngtcp2's expiry, re-armed only when the deadline moves
// earlier by more than kTimerSlack; a later deadline is found when it fires
// early. Each re-arm cancels the waiting coroutine and resets the kernel
// timer, which under load costs more than firing a little late.
void ConnCore::schedule_timer() {
  if (state_ >= State::Closing || !conn_) return;
  const Real quic = clock_.real(ConnClock::from_ngtcp2(ngtcp2_conn_get_expiry(conn_)));
  const Real expiry = std::min(quic, silence_deadline());
  const Real exp = state_ == State::ClosePending ? std::min(expiry, close_deadline_) : expiry;
  if (exp >= timer_armed_ || (timer_armed_ != Real::max() && timer_armed_ - exp < kTimerSlack)) {
    return;
  }
  timer_armed_ = exp;
  timer_.expires_at(exp);
}

// ngtcp2 stretches the idle timeout to three probe timeouts, and it counts
// on the connection's clock, which leaves out local stalls: either would
// keep for minutes a connection whose peer idled out and left while this
// process was stopped. The peer keeps to the negotiated timeout on its own
// clock, never longer than ours, and a live one answers our keep-alives:
// silence that long, stall or not, means it is gone. Silence counts from
// when the peer's datagrams arrived: those queued during a stall are old
// news when read.
ConnCore::Real ConnCore::silence_deadline() const {
  const std::chrono::nanoseconds idle = ep_->config.idle_timeout;
  if (state_ != State::Established || idle.count() <= 0 || last_heard_ == Real{}) {
    return Real::max();
  }
  if (unheard_) return Real{};  // long past
  return last_heard_ + idle;
}

bool ConnCore::idled_out(Real at) {
  if (at < silence_deadline()) return false;
  fail(NGTCP2_ERR_IDLE_CLOSE);
  return true;
}

std::chrono::nanoseconds ConnCore::smoothed_rtt() const {
  ngtcp2_conn_stat st;
  ngtcp2_conn_get_conn_stat(conn_, &st);
  return std::chrono::nanoseconds(st.smoothed_rtt);
}

ConnCore::ConnTime ConnCore::turn_clock(Real now, bool* stalled) {
  const Real last = clock_.last_turn();
  const bool found = conn_ && clock_.turn(now, timer_armed_, [this] { return smoothed_rtt(); });
  if (stalled) *stalled = found;
  // Nothing left while the connection did not run, so the peer, which has
  // not heard from us since (our last datagram at most a round trip on its
  // way), idled out if that outlasted the idle timeout.
  const std::chrono::nanoseconds idle = ep_->config.idle_timeout;
  if (state_ == State::Established && !unheard_ && idle.count() > 0 && now - last > idle &&
      now - last > idle + smoothed_rtt()) {
    unheard_ = true;
    timer_armed_ = now;  // ends it at once, unless whoever runs next does
    timer_.expires_at(now);
  }
  return clock_.at(now);
}

asio::awaitable<void> ConnCore::timer_loop(std::shared_ptr<ConnCore> self) {
  (void)self;  // alive while waiting
  // Destroyed before the connection has ended: the runtime is going away with
  // this task still waiting, so terminate() never runs. The endpoint's tables
  // and the streams would then keep the connection, and through it the
  // endpoint, alive for good.
  struct Unfinished {
    ConnCore* c;
    ~Unfinished() {
      if (c->state_ != State::Closed) c->release_unfinished();
    }
  } unfinished{this};
  while (state_ != State::Closed) {
    boost::system::error_code ec;
    co_await timer_.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    if (state_ == State::Closed) break;
    if (ec == asio::error::operation_aborted) continue;  // re-armed
    bool stalled = false;
    turn_clock(steady_now(), &stalled);
    if (stalled) {
      // What arrived during the stall is read first: the acknowledgements
      // queued meanwhile must not come after a probe or a loss they answer.
      co_await asio::post(ep_->strand, asio::use_awaitable);
      if (state_ == State::Closed) break;
    }
    timer_armed_ = Real::max();
    on_timer();
  }
}

void ConnCore::drop_tx(StreamCore& s) {
  s.tx.clear();
  s.tx_base = s.tx_end;
}

void ConnCore::release_unfinished() {
  for (auto& [id, s] : streams_) {
    s->closed = true;
    drop_tx(*s);
  }
  streams_.clear();
  incoming_.clear();
  cids_.clear();
  ep_->forget(this);
}

void ConnCore::on_timer() {
  const Real now = steady_now();
  if (state_ == State::Closing || state_ == State::Draining) {
    if (now >= close_deadline_) {
      terminate();
    } else {
      timer_.expires_at(close_deadline_);
    }
    return;
  }
  if (state_ == State::ClosePending && now >= close_deadline_) {
    start_closing();
    return;
  }
  const uint64_t ts = ConnClock::to_ngtcp2(turn_clock(now));
  if (idled_out(now)) return;
  if (ngtcp2_conn_get_expiry(conn_) > ts) {
    schedule_timer();
    return;
  }
  if (int rv = ngtcp2_conn_handle_expiry(conn_, ts); rv != 0) {
    fail(rv);
    return;
  }
  ngtcp2_conn_stat st;
  ngtcp2_conn_get_conn_stat(conn_, &st);
  if (size_.timed_out(st.pto_count, ngtcp2_conn_get_path_max_tx_udp_payload_size(conn_), ts)) {
    update_snapshot(true);
  }
  flush();
}

void ConnCore::publish_close(const CloseReason& r) {
  std::lock_guard lock(snap_mutex_);
  if (!snap_reason_) snap_reason_ = r;
  reason_ = snap_reason_;
}

void ConnCore::fail(int rv) {
  switch (rv) {
    case NGTCP2_ERR_CLOSING:
      return;
    case NGTCP2_ERR_DRAINING:
      enter_draining();
      return;
    case NGTCP2_ERR_IDLE_CLOSE:
      publish_close({CloseReason::Kind::TimedOut, 0, "idle timeout"});
      terminate();
      return;
    case NGTCP2_ERR_HANDSHAKE_TIMEOUT:
      publish_close({CloseReason::Kind::TimedOut, 0, "handshake timed out"});
      terminate();
      return;
    case NGTCP2_ERR_DROP_CONN:
    case NGTCP2_ERR_RETRY:
      publish_close({CloseReason::Kind::LocalError, 0, ngtcp2_strerror(rv)});
      terminate();
      return;
    case NGTCP2_ERR_CRYPTO:
      ngtcp2_connection_close_error_set_transport_error_tls_alert(
          &close_error_, ngtcp2_conn_get_tls_alert(conn_), nullptr, 0);
      break;
    default:
      ngtcp2_connection_close_error_set_transport_error_liberr(&close_error_, rv, nullptr, 0);
  }
  if (!reason_) {
    publish_close({CloseReason::Kind::LocalError, close_error_.error_code,
                   rv == NGTCP2_ERR_CRYPTO && ngtcp2_conn_get_tls_alert(conn_) == 0
                       ? std::string("TLS handshake failed")
                       : std::string(ngtcp2_strerror(rv))});
  }
  start_closing();
}

void ConnCore::send_close_packet() {
  if (!close_pkt_.empty()) ep_->router->send(route_, close_pkt_.data(), close_pkt_.size(), 0);
}

void ConnCore::start_closing() {
  if (state_ >= State::Closing) return;
  const bool was_handshaking = state_ == State::Handshaking;
  close_pkt_.resize(NGTCP2_MAX_UDP_PAYLOAD_SIZE * 2);
  ngtcp2_path_storage ps;
  ngtcp2_path_storage_zero(&ps);
  ngtcp2_pkt_info pi{};
  const auto n = ngtcp2_conn_write_connection_close(
      conn_, &ps.path, &pi, close_pkt_.data(), close_pkt_.size(), &close_error_,
      ConnClock::to_ngtcp2(turn_clock(steady_now())));
  if (n <= 0) {
    close_pkt_.clear();
    terminate();
    return;
  }
  close_pkt_.resize(static_cast<size_t>(n));
  send_close_packet();
  state_ = State::Closing;
  (void)was_handshaking;
  close_deadline_ = steady_now() + closing_period();
  timer_.expires_at(close_deadline_);
  wake_all();
}

// Three probe timeouts, but not the seconds that the initial RTT guess gives
// before any sample: an endpoint close waits for this. Once the endpoint
// itself is closing (the process is ending) one is enough: it answers a peer
// that missed the close and is still sending, and keeps nobody waiting.
std::chrono::nanoseconds ConnCore::closing_period() const {
  const ngtcp2_duration ptos = ep_->closed() ? 1 : 3;
  return std::chrono::nanoseconds(
      std::min<ngtcp2_duration>(ptos * ngtcp2_conn_get_pto(conn_), NGTCP2_SECONDS));
}

void ConnCore::on_endpoint_closing() {
  KORVA_ON_ENDPOINT_STRAND(ep_->strand);
  if (state_ == State::Draining) {
    // Draining sends nothing more; with the endpoint going, nothing is left
    // to wait for.
    terminate();
    return;
  }
  if (state_ == State::Closing) {
    close_deadline_ = std::min(close_deadline_, steady_now() + closing_period());
    timer_.expires_at(close_deadline_);
  }
}

void ConnCore::enter_draining() {
  if (state_ >= State::Closing) return;
  ngtcp2_connection_close_error ce;
  ngtcp2_conn_get_connection_close_error(conn_, &ce);
  CloseReason r;
  r.kind = ce.type == NGTCP2_CONNECTION_CLOSE_ERROR_CODE_TYPE_APPLICATION
               ? CloseReason::Kind::ApplicationClosed
               : CloseReason::Kind::TransportError;
  r.code = ce.error_code;
  r.reason.assign(reinterpret_cast<const char*>(ce.reason), ce.reasonlen);
  publish_close(r);
  state_ = State::Draining;
  if (ep_->closed()) {
    terminate();
    return;
  }
  close_deadline_ = steady_now() + closing_period();
  timer_.expires_at(close_deadline_);
  wake_all();
}

void ConnCore::terminate() {
  if (state_ == State::Closed) return;
  if (!reason_) publish_close({CloseReason::Kind::EndpointClosed, 0, "connection dropped"});
  const bool was_handshaking = state_ == State::Handshaking;
  state_ = State::Closed;
  auto self = shared_from_this();  // the id map may hold the last reference
  const auto ids = std::move(cids_);
  cids_.clear();
  for (const auto& k : ids)
    ep_->unregister_cid(reinterpret_cast<const uint8_t*>(k.data()), k.size());
  timer_.cancel();
  probe_timer_.cancel();
  if (probe_key_) ep_->unregister_probe(probe_key_->tag);
  wake_all();
  for (auto& [id, s] : streams_) {
    s->closed = true;
    drop_tx(*s);  // a handle kept by its writer holds no buffer of the caller's
  }
  streams_.clear();  // breaks the stream <-> connection cycles
  incoming_.clear();
  update_snapshot(true);
  paths_tx_.reset();  // ends the path-update streams
  (void)was_handshaking;
  ep_->on_terminated(this);
}

void ConnCore::wake_all() {
  state_ev_.notify();
  accept_ev_.notify();
  credit_ev_.notify();
  for (auto& [id, s] : streams_) {
    s->rx_ev.notify();
    s->tx_ev.notify();
  }
}

void ConnCore::app_close(uint64_t code, std::string reason) {
  KORVA_ON_ENDPOINT_STRAND(ep_->strand);
  if (state_ >= State::ClosePending) return;
  publish_close({CloseReason::Kind::LocallyClosed, code, std::move(reason)});
  if (reason_->kind == CloseReason::Kind::LocallyClosed) {
    ngtcp2_connection_close_error_set_application_error(
        &close_error_, code, reinterpret_cast<const uint8_t*>(reason_->reason.data()),
        reason_->reason.size());
  }
  if (state_ == State::Handshaking) {
    start_closing();
    return;
  }
  // Let what was written reach the peer before the close does.
  state_ = State::ClosePending;
  close_deadline_ = steady_now() + kCloseGrace;
  wake_all();
  timer_armed_ = Real::max();
  schedule_timer();
  maybe_finish_close();
}

void ConnCore::maybe_finish_close() {
  KORVA_ON_ENDPOINT_STRAND(ep_->strand);
  if (state_ != State::ClosePending) return;
  bool pending = false;
  for (auto& [id, s] : streams_) {
    if (s->has_unsent() || (s->tx_base < s->tx_end && !s->reset_sent && !s->stopped_by_peer)) {
      pending = true;
      break;
    }
  }
  if (!pending) {
    ngtcp2_conn_stat st;
    ngtcp2_conn_get_conn_stat(conn_, &st);
    pending = st.bytes_in_flight > 0;
  }
  if (!pending || steady_now() >= close_deadline_) start_closing();
}

void ConnCore::abort(CloseReason reason) {
  KORVA_ON_ENDPOINT_STRAND(ep_->strand);
  if (state_ >= State::Closing) return;
  publish_close(reason);
  ngtcp2_connection_close_error_set_application_error(
      &close_error_, reason_->code, reinterpret_cast<const uint8_t*>(reason_->reason.data()),
      reason_->reason.size());
  if (!conn_) {
    terminate();
    return;
  }
  start_closing();
}

void ConnCore::set_established() {
  if (state_ != State::Handshaking) return;
  state_ = State::Established;
  state_ev_.notify();
  update_snapshot(true);
  ep_->on_established(shared_from_this());
  start_probing();
}

// ---- path probes: both ends ping every known address of the other at
// once (the hole punch) and keep doing so while the connection lives.

void ConnCore::start_probing() {
  static constexpr char kLabel[] = "EXPORTER-korva-line path probe";
  std::array<uint8_t, probe::kExporterBytes> out{};
  if (gnutls_prf_rfc5705(tls_, sizeof kLabel - 1, kLabel, 0, nullptr, out.size(),
                         reinterpret_cast<char*>(out.data())) < 0) {
    return;  // no probes: the path chosen by the handshake stays
  }
  probe_key_ = probe::Key::from_exporter(out);
  ep_->register_probe(probe_key_->tag, shared_from_this());
  for (const auto& a : route_.dial_candidates) ep_->router->add_candidate(route_, a);
  asio::co_spawn(ep_->strand, probe_loop(shared_from_this()), asio::detached);
}

asio::awaitable<void> ConnCore::probe_loop(std::shared_ptr<ConnCore> self) {
  (void)self;  // alive while probing
  const auto interval = ep_->config.probe_interval;
  while (state_ < State::Closing) {
    probe_round();
    probe_timer_.expires_after(interval);
    boost::system::error_code ec;
    co_await probe_timer_.async_wait(asio::redirect_error(asio::use_awaitable, ec));
  }
}

void ConnCore::probe_round() {
  if (!probe_key_ || state_ >= State::Closing) return;
  bool changed = false;
  for (size_t i = 0; i < route_.paths.size(); ++i) {
    const auto& p = route_.paths[i];
    // Packets from the peer on that path since the ping left count as a
    // sign of life: a busy path may lose a probe or two, never the path.
    if (p.ping_tx && p.rx_packets == p.rx_at_ping) {
      changed |= ep_->router->note_probe_missed(route_, i);
    }
    send_ping(i);
  }
  // Our addresses go out at the start, then now and then, and when they change.
  const auto mine = ep_->announce_addrs();
  if (probe_rounds_ < 5 || probe_rounds_ % 10 == 0 || mine != announced_) {
    announced_ = mine;
    announce_addrs();
  }
  ++probe_rounds_;
  if (changed) update_snapshot(true);
}

void ConnCore::send_ping(size_t index) {
  probe::Message m;
  m.kind = probe::Kind::Ping;
  m.sender_side = side_byte();
  m.tx = probe::new_tx_id();
  const auto bytes = probe::encode(*probe_key_, m);
  // A ping the socket could not take is no unanswered ping.
  if (!ep_->router->send_on_path(route_, index, bytes)) return;
  auto& sent = route_.paths[index];
  sent.ping_tx = m.tx;
  sent.ping_sent = turn_clock(steady_now());
  sent.rx_at_ping = sent.rx_packets;
}

void ConnCore::announce_addrs() {
  probe::Message m;
  m.kind = probe::Kind::Addrs;
  m.sender_side = side_byte();
  m.tx = probe::new_tx_id();
  m.addrs = announced_;
  if (m.addrs.size() > probe::kMaxAddrs) m.addrs.resize(probe::kMaxAddrs);
  const auto bytes = probe::encode(*probe_key_, m);
  // Through the relay, which always reaches the peer, and on the selected path.
  for (size_t i = 0; i < route_.paths.size(); ++i) {
    const bool selected = route_.selected && *route_.selected == i;
    if (std::holds_alternative<RelayUrl>(route_.paths[i].remote) || selected)
      ep_->router->send_on_path(route_, i, bytes);
  }
}

void ConnCore::on_probe(std::span<const uint8_t> data, const PathSource& from,
                        const Arrival& arrival) {
  KORVA_ON_ENDPOINT_STRAND(ep_->strand);
  if (!probe_key_ || state_ >= State::Closing) return;
  auto m = probe::decode(*probe_key_, data);
  if (!m || m->sender_side == side_byte()) return;  // forged, or our own reflected
  auto& router = *ep_->router;
  if (const auto* r = std::get_if<RelaySource>(&from)) {
    if (r->from != remote_id) return;
    // The peer reaches us through this relay: our way back when direct dies.
    if (!router.find_path(route_, from)) router.add_relay_path(route_, r->relay);
  }
  switch (m->kind) {
    case probe::Kind::Ping: {
      probe::Message pong;
      pong.kind = probe::Kind::Pong;
      pong.sender_side = side_byte();
      pong.tx = m->tx;
      const auto bytes = probe::encode(*probe_key_, pong);
      router.send_to_source(from, arrival, bytes);
      if (const auto* u = std::get_if<UdpAddr>(&from)) {
        // Where the peer's pings come from is worth a ping back at once:
        // that is what opens both NATs.
        // (Our earlier ping there may have been dropped by our peer's NAT
        // before this ping opened it.)
        if (auto i = router.add_candidate(route_, *u)) {
          // From the address of ours the ping came to, which its NAT expects.
          auto& local = route_.paths[*i].local;
          if (!local) local = arrival.local;
          ping_back(*i);
        }
      }
      return;
    }
    case probe::Kind::Pong: {
      auto i = router.find_path(route_, from);
      if (!i) return;
      auto& p = route_.paths[*i];
      if (!p.ping_tx || *p.ping_tx != m->tx) return;
      const auto rtt = turn_clock(steady_now()) - p.ping_sent;
      if (router.note_probe_answer(route_, *i, rtt)) update_snapshot(true);
      return;
    }
    case probe::Kind::Addrs:
      for (const auto& a : m->addrs) {
        const size_t before = route_.paths.size();
        auto i = router.add_candidate(route_, a);
        if (i && *i >= before) send_ping(*i);
      }
      return;
  }
}

void ConnCore::consumed(StreamCore& s, size_t n) {
  KORVA_ON_ENDPOINT_STRAND(ep_->strand);
  if (n == 0 || state_ >= State::Closing || !conn_) return;
  ngtcp2_conn_extend_max_stream_offset(conn_, s.id, n);
  ngtcp2_conn_extend_max_offset(conn_, n);
  // MAX_STREAM_DATA / MAX_DATA go out. Readers run on the strand outside
  // ngtcp2's callbacks, so this flushes now rather than one strand round later.
  flush();
}

std::shared_ptr<StreamCore> ConnCore::add_stream(int64_t id) {
  auto s = std::make_shared<StreamCore>(shared_from_this(), id);
  streams_.emplace(id, s);
  return s;
}

asio::awaitable<void> ConnCore::write(StreamCore& s, std::span<const uint8_t> bytes,
                                      std::shared_ptr<const void> owner) {
  KORVA_ON_ENDPOINT_STRAND(ep_->strand);
  auto keep = s.conn;
  // What was queued goes out before the coroutine waits or returns (never
  // inside ngtcp2's callbacks): no strand round for a posted flush.
  bool queued = false;
  for (;;) {
    if (s.stopped_by_peer) {
      throw Error("stream stopped by peer: error code " + std::to_string(*s.stopped_by_peer),
                  errc::stream_stopped);
    }
    if (state_ >= State::ClosePending || s.closed) throw_closed(reason_);
    if (s.fin || s.reset_sent) throw Error("stream already finished", errc::stream_finished);
    if (bytes.empty()) break;
    const uint64_t buffered = s.tx_end - s.tx_base;
    if (buffered >= kSendBuffer) {
      if (std::exchange(queued, false)) flush();
      struct Waiting {
        int& count;
        explicit Waiting(int& c) : count(++c) {}
        ~Waiting() { --count; }
      } waiting(s.tx_writers_waiting);
      co_await s.tx_ev.wait();  // back-pressure: wait for acknowledgements
      continue;
    }
    const size_t n = std::min<size_t>({bytes.size(), kChunk, kSendBuffer - buffered});
    StreamCore::TxChunk chunk;
    if (owner) {
      chunk.owner = owner;
      chunk.data = bytes.data();
    } else {
      if (!chunk_pool_.empty()) {
        chunk.copy = std::move(chunk_pool_.back());
        chunk_pool_.pop_back();
      }
      chunk.copy.assign(bytes.begin(), bytes.begin() + static_cast<ptrdiff_t>(n));
      chunk.data = chunk.copy.data();
    }
    chunk.size = n;
    s.tx.push_back(std::move(chunk));
    s.tx_end += n;
    bytes = bytes.subspan(n);
    queued = true;
  }
  if (s.tx_writers_waiting == 0 && !s.tx_posted.empty()) {
    queue_copy(s, std::exchange(s.tx_posted, {}));
    queued = true;
  }
  if (queued) flush();
}

void ConnCore::queue_copy(StreamCore& s, std::vector<uint8_t> bytes) {
  const size_t n = bytes.size();
  StreamCore::TxChunk chunk;
  chunk.copy = std::move(bytes);
  chunk.data = chunk.copy.data();
  chunk.size = n;
  s.tx.push_back(std::move(chunk));
  s.tx_end += n;
}

void ConnCore::post_write(StreamCore& s, std::vector<uint8_t> bytes) {
  KORVA_ON_ENDPOINT_STRAND(ep_->strand);
  if (bytes.empty() || s.stopped_by_peer || state_ >= State::ClosePending || s.closed || s.fin ||
      s.reset_sent) {
    return;
  }
  if (s.tx_writers_waiting > 0) {
    s.tx_posted.insert(s.tx_posted.end(), bytes.begin(), bytes.end());
    return;
  }
  // Held for a write that ended without taking them: they still go first.
  if (!s.tx_posted.empty()) queue_copy(s, std::exchange(s.tx_posted, {}));
  queue_copy(s, std::move(bytes));
  post_flush();
}

void ConnCore::finish(StreamCore& s) {
  KORVA_ON_ENDPOINT_STRAND(ep_->strand);
  if (s.stopped_by_peer) {
    throw Error("stream stopped by peer: error code " + std::to_string(*s.stopped_by_peer),
                errc::stream_stopped);
  }
  if (state_ >= State::ClosePending || s.closed) throw_closed(reason_);
  if (s.reset_sent) throw Error("stream was reset", errc::stream_finished);
  s.fin = true;
  post_flush();
}

void ConnCore::reset(StreamCore& s, uint64_t code) {
  KORVA_ON_ENDPOINT_STRAND(ep_->strand);
  if (s.closed || s.reset_sent || state_ >= State::Closing || !conn_) return;
  s.reset_sent = true;
  ngtcp2_conn_shutdown_stream_write(conn_, s.id, code);
  s.tx_ev.notify();
  post_flush();
}

asio::awaitable<std::optional<size_t>> ConnCore::read(StreamCore& s, std::span<uint8_t> buf) {
  KORVA_ON_ENDPOINT_STRAND(ep_->strand);
  auto keep = s.conn;
  for (;;) {
    if (s.rx_available() > 0) {
      if (buf.empty()) co_return size_t{0};
      const size_t n = std::min(buf.size(), s.rx_available());
      std::memcpy(buf.data(), s.rx.data() + s.rx_pos, n);
      s.rx_pos += n;
      if (s.rx_pos == s.rx.size()) {
        s.rx.clear();  // keeps the capacity
        s.rx_pos = 0;
      }
      consumed(s, n);  // hands flow-control credit back
      co_return n;
    }
    if (s.rx_fin) co_return std::nullopt;
    if (s.rx_reset_code) {
      throw Error("stream reset by peer: error code " + std::to_string(*s.rx_reset_code),
                  errc::stream_reset);
    }
    if (s.rx_stopped) throw Error("stream was stopped", errc::stream_finished);
    if (state_ >= State::ClosePending || s.closed) throw_closed(reason_);
    co_await s.rx_ev.wait();
  }
}

void ConnCore::stop(StreamCore& s, uint64_t code) {
  KORVA_ON_ENDPOINT_STRAND(ep_->strand);
  if (s.rx_stopped) return;
  s.rx_stopped = true;
  const size_t unread = s.rx_available();
  s.rx.clear();
  s.rx_pos = 0;
  s.rx_ev.notify();
  // Once closing, the close ends the stream: a stop sent ahead of it would
  // reach the peer first and turn its last write into a failure.
  if (s.closed || state_ >= State::ClosePending || !conn_) return;
  ngtcp2_conn_shutdown_stream_read(conn_, s.id, code);
  if (unread > 0) {
    ngtcp2_conn_extend_max_offset(conn_, unread);
    post_flush();
  }
}

// Built outside the coroutines: g++ 12 may destroy temporaries inside a
// co_return expression twice, which here would stop the stream at once.
BiStream ConnCore::make_bi(std::shared_ptr<StreamCore> s) {
  auto send_half = std::make_shared<SendHalf>(s);
  auto recv_half = std::make_shared<RecvHalf>(std::move(s));
  BiStream bi;
  bi.send = SendStream(std::move(send_half));
  bi.recv = RecvStream(std::move(recv_half));
  return bi;
}

asio::awaitable<BiStream> ConnCore::open_bi() {
  KORVA_ON_ENDPOINT_STRAND(ep_->strand);
  auto self = shared_from_this();
  for (;;) {
    if (state_ == State::Handshaking) {
      co_await state_ev_.wait();
      continue;
    }
    if (state_ != State::Established) throw_closed(reason_);
    int64_t sid;
    const int rv = ngtcp2_conn_open_bidi_stream(conn_, &sid, nullptr);
    if (rv == 0) {
      co_return make_bi(add_stream(sid));
    }
    if (rv != NGTCP2_ERR_STREAM_ID_BLOCKED) {
      throw Error(std::string("open stream: ") + ngtcp2_strerror(rv));
    }
    co_await credit_ev_.wait();  // extend_max_local_streams_bidi
  }
}

asio::awaitable<BiStream> ConnCore::accept_bi() {
  KORVA_ON_ENDPOINT_STRAND(ep_->strand);
  auto self = shared_from_this();
  while (incoming_.empty() && state_ <= State::Established) co_await accept_ev_.wait();
  if (incoming_.empty()) throw_closed(reason_);
  auto s = std::move(incoming_.front());
  incoming_.pop_front();
  co_return make_bi(std::move(s));
}

asio::awaitable<CloseReason> ConnCore::wait_closed() {
  KORVA_ON_ENDPOINT_STRAND(ep_->strand);
  auto self = shared_from_this();
  while (state_ < State::Closing) co_await state_ev_.wait();
  co_return *reason_;
}

asio::awaitable<void> ConnCore::wait_established() {
  KORVA_ON_ENDPOINT_STRAND(ep_->strand);
  auto self = shared_from_this();
  while (state_ == State::Handshaking) co_await state_ev_.wait();
}

asio::awaitable<void> ConnCore::wait_terminated() {
  KORVA_ON_ENDPOINT_STRAND(ep_->strand);
  auto self = shared_from_this();
  while (state_ != State::Closed) co_await state_ev_.wait();
}

void ConnCore::update_snapshot(bool paths_changed) {
  ngtcp2_conn_stat st{};
  if (conn_) ngtcp2_conn_get_conn_stat(conn_, &st);
  if (st.congestion_recovery_start_ts != UINT64_MAX &&
      st.congestion_recovery_start_ts != last_recovery_ts_) {
    last_recovery_ts_ = st.congestion_recovery_start_ts;
    ++congestion_events_;
  }
  if (st.pto_count > last_pto_count_) pto_events_ += st.pto_count - last_pto_count_;
  last_pto_count_ = st.pto_count;
  auto fill_stats = [&](PathInfo& info, const PathRouter::Path& p, bool selected) {
    info.stats.sent_packets = p.tx_packets;
    info.stats.sent_bytes = p.tx_bytes;
    info.stats.tx_udp_bytes = p.tx_bytes;
    info.stats.rx_udp_bytes = p.rx_bytes;
    if (!selected) {
      info.stats.rtt = p.probe_rtt;
      return;
    }
    info.stats.rtt = std::chrono::nanoseconds(st.smoothed_rtt);
    // ngtcp2 does not count lost packets; each congestion event and each
    // probe timeout stands for at least one.
    info.stats.lost_packets = congestion_events_ + pto_events_;
    info.stats.lost_bytes = info.stats.lost_packets * st.max_tx_udp_payload_size;
    info.stats.stream_frames = stream_frames_;
    info.stats.cwnd = st.cwnd;
    info.stats.bandwidth_estimate_bps.reset();
    if (st.delivery_rate_sec > 0) info.stats.bandwidth_estimate_bps = st.delivery_rate_sec * 8;
    info.stats.congestion_events = congestion_events_;
    info.stats.black_holes = size_.black_holes();
  };
  std::optional<PathList> rebuilt;
  if (paths_changed) {
    PathList list;
    if (state_ != State::Closed) {
      for (size_t i = 0; i < route_.paths.size(); ++i) {
        const auto& p = route_.paths[i];
        if (!p.received) continue;
        const bool selected = route_.selected && *route_.selected == i;
        PathInfo info;
        info.id = p.id;
        info.remote = p.remote;
        info.local = ep_->router->local_text(p);
        fill_stats(info, p, selected);
        if (selected) list.selected = p.id;
        list.paths.push_back(std::move(info));
      }
    }
    if (paths_tx_) paths_tx_->send_replace(list);
    rebuilt = std::move(list);
  }
  uint64_t tx_p = 0, rx_p = 0, tx_b = 0, rx_b = 0;
  for (const auto& p : route_.paths) {
    tx_p += p.tx_packets;
    rx_p += p.rx_packets;
    tx_b += p.tx_bytes;
    rx_b += p.rx_bytes;
  }
  std::lock_guard lock(snap_mutex_);
  snap_stat_ = st;
  if (rebuilt) {
    snap_paths_ = std::move(*rebuilt);
  } else {
    // Counters only, in place: this runs after every flush.
    for (auto& info : snap_paths_.paths) {
      for (size_t i = 0; i < route_.paths.size(); ++i) {
        if (route_.paths[i].id != info.id) continue;
        fill_stats(info, route_.paths[i], route_.selected && *route_.selected == i);
        break;
      }
    }
  }
  snap_udp_payload_ = conn_ ? size_.full(ngtcp2_conn_get_path_max_tx_udp_payload_size(conn_)) : 0;
  snap_tx_packets_ = tx_p;
  snap_rx_packets_ = rx_p;
  snap_tx_bytes_ = tx_b;
  snap_rx_bytes_ = rx_b;
}

const Strand& ConnCore::ep_strand() const noexcept { return ep_->strand; }

void ConnCore::note_local_close(uint64_t code, std::string reason) {
  std::lock_guard lock(snap_mutex_);
  if (!snap_reason_)
    snap_reason_ = CloseReason{CloseReason::Kind::LocallyClosed, code, std::move(reason)};
}

std::optional<CloseReason> ConnCore::close_reason() const {
  std::lock_guard lock(snap_mutex_);
  return snap_reason_;
}

PathList ConnCore::paths() const {
  std::lock_guard lock(snap_mutex_);
  return snap_paths_;
}

WatchReceiver<PathList> ConnCore::path_updates() const { return paths_rx_; }

std::string ConnCore::stats_text() const {
  std::lock_guard lock(snap_mutex_);
  return fmt::format(
      "rtt={}us min_rtt={}us cwnd={} bytes_in_flight={} udp_payload={} tx_packets={} "
      "tx_bytes={} rx_packets={} rx_bytes={} stream_frames={} congestion_events={}",
      snap_stat_.smoothed_rtt / 1000, snap_stat_.min_rtt / 1000, snap_stat_.cwnd,
      snap_stat_.bytes_in_flight, snap_udp_payload_, snap_tx_packets_,
      snap_tx_bytes_, snap_rx_packets_, snap_rx_bytes_, stream_frames_, congestion_events_);
}

// ---- callbacks: run inside read_pkt / writev_stream / handle_expiry and
// must not write packets themselves; the caller flushes afterwards.

ngtcp2_conn* ConnCore::cb_get_conn(ngtcp2_crypto_conn_ref* ref) {
  return static_cast<ConnCore*>(ref->user_data)->conn_;
}

int ConnCore::cb_verify_peer(gnutls_session_t session) {
  auto* ref = static_cast<ngtcp2_crypto_conn_ref*>(gnutls_session_get_ptr(session));
  auto* c = static_cast<ConnCore*>(ref->user_data);
  auto id = peer_endpoint_id(session);
  if (!id) {
    c->publish_close({CloseReason::Kind::LocalError, 0, "peer presented no Ed25519 key"});
    return -1;
  }
  if (c->expected_id_ && *c->expected_id_ != *id) {
    c->publish_close(
        {CloseReason::Kind::LocalError, 0,
         "peer is " + id->to_hex() + ", not the dialled " + c->expected_id_->to_hex()});
    return -1;
  }
  c->remote_id = *id;
  c->route_.remote = *id;
  c->peer_verified_ = true;
  return 0;
}

int ConnCore::cb_handshake_completed(ngtcp2_conn*, void* ud) {
  auto* c = static_cast<ConnCore*>(ud);
  if (!c->peer_verified_) return NGTCP2_ERR_CALLBACK_FAILURE;  // never without a checked key
  gnutls_datum_t proto{};
  if (gnutls_alpn_get_selected_protocol(c->tls_, &proto) != 0) {
    c->publish_close({CloseReason::Kind::LocalError, 0, "no protocol (ALPN) agreed"});
    return NGTCP2_ERR_CALLBACK_FAILURE;
  }
  c->alpn.assign(reinterpret_cast<const char*>(proto.data), proto.size);
  // TLS 1.3: the dialler finishes before the acceptor has judged its key, so
  // the dialler waits for HANDSHAKE_DONE (confirmed) before it calls it connected.
  if (c->side == Side::Server) c->set_established();
  return 0;
}

int ConnCore::cb_handshake_confirmed(ngtcp2_conn*, void* ud) {
  auto* c = static_cast<ConnCore*>(ud);
  if (c->side == Side::Client) c->set_established();
  return 0;
}

int ConnCore::cb_recv_stream_data(ngtcp2_conn* conn, uint32_t flags, int64_t sid, uint64_t,
                                  const uint8_t* data, size_t len, void* ud, void*) {
  auto* c = static_cast<ConnCore*>(ud);
  auto it = c->streams_.find(sid);
  if (it == c->streams_.end() || it->second->rx_stopped || it->second->rx_reset_code) {
    // Nobody will read it: hand the credit back at once.
    ngtcp2_conn_extend_max_stream_offset(conn, sid, len);
    ngtcp2_conn_extend_max_offset(conn, len);
    return 0;
  }
  auto& s = *it->second;
  if (s.rx_pos > 0 && s.rx.size() + len > s.rx.capacity()) {
    s.rx.erase(s.rx.begin(), s.rx.begin() + static_cast<ptrdiff_t>(s.rx_pos));
    s.rx_pos = 0;
  }
  s.rx.insert(s.rx.end(), data, data + len);  // ngtcp2 delivers in order
  if (flags & NGTCP2_STREAM_DATA_FLAG_FIN) s.rx_fin = true;
  s.rx_ev.notify();
  return 0;
}

int ConnCore::cb_acked_stream_data_offset(ngtcp2_conn*, int64_t sid, uint64_t offset,
                                          uint64_t datalen, void* ud, void*) {
  auto* c = static_cast<ConnCore*>(ud);
  auto it = c->streams_.find(sid);
  if (it == c->streams_.end()) return 0;
  auto& s = *it->second;
  const uint64_t acked = offset + datalen;
  while (!s.tx.empty() && s.tx_base + s.tx.front().size <= acked) {
    auto& front = s.tx.front();
    s.tx_base += front.size;
    if (!front.owner && c->chunk_pool_.size() < 64) c->chunk_pool_.push_back(std::move(front.copy));
    s.tx.pop_front();
  }

  s.tx_ev.notify();
  return 0;
}

int ConnCore::cb_stream_open(ngtcp2_conn*, int64_t sid, void* ud) {
  auto* c = static_cast<ConnCore*>(ud);
  auto s = c->add_stream(sid);
  c->incoming_.push_back(std::move(s));
  c->accept_ev_.notify();
  return 0;
}

int ConnCore::cb_stream_close(ngtcp2_conn* conn, uint32_t flags, int64_t sid,
                              uint64_t app_error_code, void* ud, void*) {
  auto* c = static_cast<ConnCore*>(ud);
  if (auto it = c->streams_.find(sid); it != c->streams_.end()) {
    auto s = it->second;
    // Our side was neither finished nor reset: the peer asked us to stop
    // sending, and ended its own side before a write of ours could see it.
    // The connection itself is fine, so a later write says so.
    if (!s->fin && !s->reset_sent && !s->stopped_by_peer) {
      s->stopped_by_peer =
          (flags & NGTCP2_STREAM_CLOSE_FLAG_APP_ERROR_CODE_SET) != 0 ? app_error_code : 0;
    }
    s->closed = true;
    drop_tx(*s);
    s->rx_ev.notify();
    s->tx_ev.notify();
    c->streams_.erase(it);
  }
  if (!ngtcp2_conn_is_local_stream(conn, sid) && ngtcp2_is_bidi_stream(sid)) {
    ngtcp2_conn_extend_max_streams_bidi(conn, 1);  // the peer may open another
  }
  return 0;
}

int ConnCore::cb_stream_reset(ngtcp2_conn* conn, int64_t sid, uint64_t, uint64_t code, void* ud,
                              void*) {
  auto* c = static_cast<ConnCore*>(ud);
  if (auto it = c->streams_.find(sid); it != c->streams_.end()) {
    auto& s = *it->second;
    if (!s.rx_fin || s.rx_available() > 0) {
      s.rx_reset_code = code;
      // What was received but not read is dropped; its credit goes back.
      ngtcp2_conn_extend_max_offset(conn, s.rx_available());
      s.rx.clear();
      s.rx_pos = 0;
    }
    s.rx_ev.notify();
  }
  return 0;
}

int ConnCore::cb_extend_max_local_streams_bidi(ngtcp2_conn*, uint64_t, void* ud) {
  static_cast<ConnCore*>(ud)->credit_ev_.notify();
  return 0;
}

int ConnCore::cb_get_new_connection_id(ngtcp2_conn*, ngtcp2_cid* cid, uint8_t* token, size_t cidlen,
                                       void* ud) {
  auto* c = static_cast<ConnCore*>(ud);
  cid->datalen = cidlen;
  if (gnutls_rnd(GNUTLS_RND_RANDOM, cid->data, cidlen) != 0 ||
      gnutls_rnd(GNUTLS_RND_RANDOM, token, NGTCP2_STATELESS_RESET_TOKENLEN) != 0) {
    return NGTCP2_ERR_CALLBACK_FAILURE;
  }
  c->ep_->register_cid(cid->data, cidlen, c->shared_from_this());
  return 0;
}

int ConnCore::cb_remove_connection_id(ngtcp2_conn*, const ngtcp2_cid* cid, void* ud) {
  static_cast<ConnCore*>(ud)->ep_->unregister_cid(cid->data, cid->datalen);
  return 0;
}

// ----------------------------------------------------------------- endpoint

uint64_t EndpointCore::next_stable_id() {
  static std::atomic<uint64_t> next{1};
  return next.fetch_add(1, std::memory_order_relaxed);
}

EndpointCore::EndpointCore(Strand s, EndpointConfig cfg, SecretKey secret)
    : strand(std::move(s)),
      config(std::move(cfg)),
      key(secret),
      id(secret.public_key()),
      credentials(secret),
      addr_rx_(nullptr, 0),
      report_rx_(nullptr, 0) {
  router = std::make_unique<PathRouter>(
      strand, config,
      [this](std::span<const uint8_t> d, const PathSource& from, const Arrival& arrival) {
        on_datagram(d, from, arrival);
      },
      [this] { on_batch_end(); });
  EndpointAddr a(id);
  local_addrs_ = router->direct_addresses();
  for (const auto& d : local_addrs_) a.addrs.insert(d);
  auto [tx, rx] = make_watch(std::move(a));
  addr_tx_.emplace(std::move(tx));
  addr_rx_ = std::move(rx);
  auto [rtx, rrx] = make_watch(std::optional<NetReport>());
  report_tx_.emplace(std::move(rtx));
  report_rx_ = std::move(rrx);
}

EndpointCore::~EndpointCore() = default;

void EndpointCore::start() {
  auto self = shared_from_this();
  std::weak_ptr<EndpointCore> weak = self;
  router->set_relay_sender([this](const RelayUrl& relay, const EndpointId& to,
                                  std::span<const uint8_t> d) { relays->send(relay, to, d); });
  RelayHub::Options o;
  o.secret = key;
  o.ours = relay_urls_of(config.relay_mode);
  o.extra_ca_pem = config.relay_extra_ca_pem;
  o.report_interval = config.net_report_interval;
  RelayHub::Hooks h;
  h.on_datagram = [weak](const RelayUrl& relay, const EndpointId& from,
                         std::span<const uint8_t> d) {
    if (auto c = weak.lock()) c->router->receive_relay_datagram(relay, from, d);
  };
  auto stun_sender = [weak](const UdpAddr& to, std::span<const uint8_t> d) {
    auto c = weak.lock();
    return c && c->router->send_raw(to, d);
  };
  h.stun_v4 = stun_sender;
  if (router->local_v6()) h.stun_v6 = stun_sender;
  h.on_report = [weak](const NetReport& r) {
    if (auto c = weak.lock()) c->on_report(r);
  };
  h.on_home_changed = [weak] {
    if (auto c = weak.lock()) c->publish_addr();
  };
  h.network_changed = [weak] {
    auto c = weak.lock();
    if (!c || c->router->direct_addresses() == c->local_addrs_) return false;
    c->publish_addr();
    return true;
  };
  // Set before the sockets receive: their datagrams may be STUN answers.
  relays = std::make_shared<RelayHub>(strand, std::move(o), std::move(h));
  router->start(self);
  asio::post(strand, [self] { self->relays->start(); });
}

void EndpointCore::on_report(const NetReport& r) {
  report_ = r;
  if (report_tx_) report_tx_->send_replace(std::optional<NetReport>(r));
  publish_addr();
}

std::vector<UdpAddr> EndpointCore::announce_addrs() const {
  std::vector<UdpAddr> out = router->direct_addresses();
  auto add = [&](const std::optional<UdpAddr>& a) {
    if (a && std::find(out.begin(), out.end(), *a) == out.end()) out.push_back(*a);
  };
  if (report_) {
    add(report_->global_v4);
    add(report_->global_v6);
  }
  add(mapped_);
  return out;
}

void EndpointCore::publish_addr() {
  if (!addr_tx_) return;
  local_addrs_ = router->direct_addresses();
  EndpointAddr a(id);
  for (const auto& d : announce_addrs()) a.addrs.insert(d);
  if (auto home = relays ? relays->home() : std::nullopt) a.addrs.insert(*home);
  if (a != addr_tx_->borrow()) addr_tx_->send_replace(std::move(a));
}

void EndpointCore::register_probe(const probe::ConnTag& tag, const std::shared_ptr<ConnCore>& c) {
  KORVA_ON_ENDPOINT_STRAND(strand);
  probe_conns_[tag] = c;
}

void EndpointCore::unregister_probe(const probe::ConnTag& tag) {
  KORVA_ON_ENDPOINT_STRAND(strand);
  probe_conns_.erase(tag);
}

EndpointAddr EndpointCore::addr() const { return addr_rx_.borrow(); }
WatchReceiver<EndpointAddr> EndpointCore::addr_updates() const { return addr_rx_; }
WatchReceiver<std::optional<NetReport>> EndpointCore::report_updates() const { return report_rx_; }

void EndpointCore::register_cid(const uint8_t* cid, size_t len,
                                const std::shared_ptr<ConnCore>& c) {
  KORVA_ON_ENDPOINT_STRAND(strand);
  auto k = cid_key(cid, len);
  by_cid_[k] = c;
  c->cids_.push_back(std::move(k));
}

void EndpointCore::unregister_cid(const uint8_t* cid, size_t len) {
  KORVA_ON_ENDPOINT_STRAND(strand);
  auto k = cid_key(cid, len);
  if (auto it = by_cid_.find(k); it != by_cid_.end()) {
    auto& v = it->second->cids_;
    v.erase(std::remove(v.begin(), v.end(), k), v.end());
    by_cid_.erase(it);
  }
}

void EndpointCore::touch(const std::shared_ptr<ConnCore>& c) {
  KORVA_ON_ENDPOINT_STRAND(strand);
  if (c->touched) return;
  c->touched = true;
  touched_.push_back(c);
}

void EndpointCore::on_batch_end() {
  auto touched = std::move(touched_);
  touched_.clear();
  for (auto& w : touched) {
    if (auto c = w.lock()) {
      c->touched = false;
      c->flush();
    }
  }
}

void EndpointCore::on_datagram(std::span<const uint8_t> data, const PathSource& from,
                               const Arrival& arrival) {
  KORVA_ON_ENDPOINT_STRAND(strand);
  if (data.empty()) return;
  if (data[0] == probe::kMagic[0]) {
    // The magic's version bytes are no QUIC version we speak.
    if (auto tag = probe::tag_of(data)) {
      if (auto it = probe_conns_.find(*tag); it != probe_conns_.end()) {
        if (auto c = it->second.lock()) c->on_probe(data, from, arrival);
      }
      return;
    }
  }
  // STUN has the two top bits clear; so may a greased QUIC packet, hence
  // only answers to our own requests are taken.
  if ((data[0] & 0xc0) == 0 && relays && std::holds_alternative<UdpAddr>(from) &&
      relays->handle_stun(data)) {
    return;
  }
  ngtcp2_version_cid vc;
  if (ngtcp2_pkt_decode_version_cid(&vc, data.data(), data.size(), kCidLen) != 0) return;
  // Looked up by view: the ids are longer than a short string holds inline.
  const std::string_view dcid(reinterpret_cast<const char*>(vc.dcid), vc.dcidlen);
  if (auto it = by_cid_.find(dcid); it != by_cid_.end()) {
    auto c = it->second;  // alive across the call
    c->on_datagram(data, from, arrival);
    return;
  }
  if (closed_ || config.alpns.empty() || handshaking_ >= kMaxHandshaking) return;
  ngtcp2_pkt_hd hd;
  if (ngtcp2_accept(&hd, data.data(), data.size()) != 0) return;  // not a first Initial
  auto c = std::make_shared<ConnCore>(shared_from_this(), Side::Server, std::string());
  try {
    c->init_server(hd, from, arrival);
  } catch (const std::exception&) {
    return;
  }
  ++handshaking_;
  c->half_open = true;
  live_.push_back(c);
  c->start(false);
  c->on_datagram(data, from, arrival);
}

void EndpointCore::on_established(const std::shared_ptr<ConnCore>& c) {
  KORVA_ON_ENDPOINT_STRAND(strand);
  if (c->half_open) {
    c->half_open = false;
    --handshaking_;
  }
  if (c->side == Side::Server) {
    accepted_.push_back(c);
    accept_ev_.notify();
  }
}

void EndpointCore::on_terminated(ConnCore* c) {
  KORVA_ON_ENDPOINT_STRAND(strand);
  if (c->half_open) {
    c->half_open = false;
    --handshaking_;
  }
  std::erase_if(live_, [c](const auto& p) { return p.get() == c; });
  terminated_ev_.notify();
}

void EndpointCore::forget(ConnCore* c) {
  auto is_c = [c](const auto& p) { return p.get() == c; };
  std::erase_if(by_cid_, [c](const auto& kv) { return kv.second.get() == c; });
  std::erase_if(probe_conns_, [c](const auto& kv) {
    auto p = kv.second.lock();
    return !p || p.get() == c;
  });
  std::erase_if(live_, is_c);
  std::erase_if(touched_, [c](const auto& w) {
    auto p = w.lock();
    return !p || p.get() == c;
  });
  std::erase_if(accepted_, is_c);
  if (c->half_open) {
    c->half_open = false;
    --handshaking_;
  }
}

asio::awaitable<std::shared_ptr<ConnCore>> EndpointCore::connect(EndpointAddr addr,
                                                                 std::string alpn) {
  KORVA_ON_ENDPOINT_STRAND(strand);
  if (closed_) throw Error("endpoint is closed", errc::endpoint_closed);
  auto c = std::make_shared<ConnCore>(shared_from_this(), Side::Client, std::move(alpn));
  c->init_client(addr);
  live_.push_back(c);
  c->start(true);  // the first Initial leaves now
  co_await c->wait_established();
  if (c->state() != ConnCore::State::Established) {
    auto r = c->close_reason();
    throw Error("handshake failed: " + (r ? r->text() : std::string("connection closed")),
                errc::handshake_failed);
  }
  co_return c;
}

asio::awaitable<std::optional<std::shared_ptr<ConnCore>>> EndpointCore::accept() {
  KORVA_ON_ENDPOINT_STRAND(strand);
  auto self = shared_from_this();
  for (;;) {
    while (accepted_.empty() && !closed_) co_await accept_ev_.wait();
    if (accepted_.empty()) co_return std::nullopt;
    auto c = std::move(accepted_.front());
    accepted_.pop_front();
    // A connection that already ended before anyone took it is still handed
    // out: its close reason tells what happened.
    co_return c;
  }
}

asio::awaitable<void> EndpointCore::close() {
  auto self = shared_from_this();
  if (!closed_) {
    closed_ = true;
    accept_ev_.notify();
    for (auto& c : std::vector(live_)) {
      c->on_endpoint_closing();
      c->app_close(0, "endpoint closed");
    }
  }
  while (!live_.empty()) co_await terminated_ev_.wait();
  if (relays) relays->close();
  router->close();
  accepted_.clear();
  addr_tx_.reset();  // ends the change streams
  report_tx_.reset();
  finished_ = true;
}

void EndpointCore::close_detached() {
  // The task holds the core: a member coroutine alone would only hold `this`.
  // Destroyed before close() has run to its end, the task is the runtime
  // going away with it unfinished or never started. The connections the
  // endpoint still holds then hold the endpoint in turn (one that ended
  // before anyone accepted it waits in the accept queue), so it lets them go.
  // On the strand it would be close() failing, with the connections running.
  struct Unfinished {
    std::shared_ptr<EndpointCore> c;
    explicit Unfinished(std::shared_ptr<EndpointCore> core) : c(std::move(core)) {}
    Unfinished(Unfinished&&) noexcept = default;
    Unfinished& operator=(Unfinished&&) = delete;
    ~Unfinished() {
      if (c && !c->finished() && !c->strand.running_in_this_thread()) c->release_unfinished();
    }
  };
  auto op = [u = Unfinished(shared_from_this())]() -> asio::awaitable<void> {
    co_await u.c->close();
  };
  asio::co_spawn(strand, std::move(op), asio::detached);
}

// Only when nothing runs on the strand any more; the caller holds the core.
void EndpointCore::release_unfinished() {
  accepted_.clear();
  live_.clear();
  by_cid_.clear();
  touched_.clear();
  probe_conns_.clear();
  handshaking_ = 0;
}

}  // namespace korva::p2p::quic
