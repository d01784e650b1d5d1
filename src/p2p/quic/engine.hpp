#pragma once

// The QUIC machinery behind Endpoint, Connection and the streams. Everything
// in here runs on the endpoint's strand, except what is marked as guarded by
// a mutex (the snapshots that the public handles read from any thread).

#include <ngtcp2/ngtcp2.h>
#include <ngtcp2/ngtcp2_crypto.h>

#include <atomic>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/debug_check.hpp"
#include "core/runtime.hpp"
#include "p2p/config.hpp"
#include "p2p/connection.hpp"
#include "p2p/net_report.hpp"
#include "p2p/path_probe.hpp"
#include "p2p/path_router.hpp"
#include "p2p/quic/conn_clock.hpp"
#include "p2p/quic/datagram_size.hpp"
#include "p2p/quic/tls.hpp"
#include "p2p/relay_hub.hpp"

// What the "strand only" members below require of their caller; checked in
// debug and sanitizer builds.
#define KORVA_ON_ENDPOINT_STRAND(strand) KORVA_DEBUG_CHECK((strand).running_in_this_thread())

namespace korva::p2p::quic {

namespace asio = boost::asio;
using Strand = asio::strand<asio::any_io_executor>;

// Wakes every coroutine waiting on it; waiters re-check their condition.
// Throws operation_aborted when the waiting operation was cancelled.
// Strand only. A woken waiter is queued on the strand behind the running
// handler: no timer, no hand-off through another thread.
class Notifier {
 public:
  Notifier() : st_(std::make_shared<State>()) {}
  ~Notifier();
  Notifier(const Notifier&) = delete;
  Notifier& operator=(const Notifier&) = delete;
  asio::awaitable<void> wait();
  void notify();

 private:
  struct State : korva::detail::WaiterIds {
    using Waiter = korva::detail::ParkedPtr<void(korva::detail::error_code)>;
    void on_cancel(uint64_t id, asio::cancellation_type_t);
    void abandon(uint64_t id);
    // The waiter `id` out of the list, or null when it is gone already.
    Waiter take(uint64_t id);
    std::mutex mutex;  // the strand, or the waiters' context shutting down
    std::vector<std::pair<uint64_t, Waiter>> waiters;
  };
  std::shared_ptr<State> st_;
};

class ConnCore;
class EndpointCore;

struct StreamCore {
  StreamCore(std::shared_ptr<ConnCore> conn, int64_t id);

  std::shared_ptr<ConnCore> conn;
  int64_t id;
  // Send side: chunks stay until acknowledged, ngtcp2 retransmits from them.
  // A chunk holds a copy of the written bytes, or the caller's own buffer,
  // kept alive by its owner.
  struct TxChunk {
    std::vector<uint8_t> copy;
    std::shared_ptr<const void> owner;
    const uint8_t* data = nullptr;
    size_t size = 0;
  };
  std::deque<TxChunk> tx;
  uint64_t tx_base = 0;  // stream offset of tx.front()
  uint64_t tx_sent = 0;  // handed to ngtcp2 at least once
  uint64_t tx_end = 0;
  bool fin = false, fin_sent = false, reset_sent = false;
  std::optional<uint64_t> stopped_by_peer;
  // Posted bytes wait here while a write waits for room, so that they
  // never land between the chunks of that write.
  int tx_writers_waiting = 0;
  std::vector<uint8_t> tx_posted;
  // Receive side: bytes received but not read (bounded by our window, since
  // credit goes back only as the application reads).
  std::vector<uint8_t> rx;
  size_t rx_pos = 0;
  bool rx_fin = false, rx_stopped = false;
  std::optional<uint64_t> rx_reset_code;
  bool closed = false;  // ngtcp2 is done with the stream
  Notifier rx_ev, tx_ev;

  bool has_unsent() const noexcept {
    return !reset_sent && !stopped_by_peer && (tx_sent < tx_end || (fin && !fin_sent));
  }
  size_t rx_available() const noexcept { return rx.size() - rx_pos; }
};

struct SendHalf {
  explicit SendHalf(std::shared_ptr<StreamCore> s) : stream(std::move(s)) {}
  ~SendHalf();
  std::shared_ptr<StreamCore> stream;
};

struct RecvHalf {
  explicit RecvHalf(std::shared_ptr<StreamCore> s) : stream(std::move(s)) {}
  ~RecvHalf();
  std::shared_ptr<StreamCore> stream;
};

class ConnCore : public std::enable_shared_from_this<ConnCore> {
 public:
  enum class State { Handshaking, Established, ClosePending, Closing, Draining, Closed };
  // The monotonic clock's points; the connection's clock has its own type.
  using Real = ConnClock::Real;
  using ConnTime = ConnClock::time_point;

  ConnCore(std::shared_ptr<EndpointCore> ep, Side side, std::string alpn);
  ~ConnCore();

  // Fixed once the handshake is done; readable from any thread after that.
  uint64_t stable_id;
  Side side;
  std::string alpn;
  EndpointId remote_id;

  // --- strand only ---
  void init_client(const EndpointAddr& addr);
  void init_server(const ngtcp2_pkt_hd& hd, const PathSource& from, const Arrival& arrival);
  void start(bool flush_now);
  void on_datagram(std::span<const uint8_t> data, const PathSource& from, const Arrival& arrival);
  void flush();
  void post_flush();
  asio::awaitable<BiStream> open_bi();
  asio::awaitable<BiStream> accept_bi();
  asio::awaitable<CloseReason> wait_closed();
  asio::awaitable<void> wait_established();
  asio::awaitable<void> wait_terminated();
  void app_close(uint64_t code, std::string reason);
  // The endpoint is closing: a draining connection ends now, a closing one
  // after one probe timeout at most.
  void on_endpoint_closing();
  void abort(CloseReason reason);  // endpoint shutdown or local failure, no grace
  void consumed(StreamCore& s, size_t n);
  void stream_touched() { post_flush(); }
  void maybe_finish_close();
  // Tests only, once established: the key its path probes carry.
  const std::optional<probe::Key>& probe_key() const noexcept { return probe_key_; }
  // A datagram that looks like a path probe for this connection.
  void on_probe(std::span<const uint8_t> data, const PathSource& from, const Arrival& arrival);
  State state() const noexcept { return state_; }
  bool touched = false;
  bool half_open = false;  // counted among the endpoint's handshaking connections

  // Stream operations (strand).
  // With an `owner`, the bytes are queued as they are, not copied; the owner
  // keeps them until they are acknowledged or the stream has ended.
  asio::awaitable<void> write(StreamCore& s, std::span<const uint8_t> bytes,
                              std::shared_ptr<const void> owner = {});
  // Queues small bytes without waiting for room; dropped when the stream
  // cannot take them (its writes and reads report why).
  void post_write(StreamCore& s, std::vector<uint8_t> bytes);
  void queue_copy(StreamCore& s, std::vector<uint8_t> bytes);
  void finish(StreamCore& s);
  void reset(StreamCore& s, uint64_t code);
  asio::awaitable<std::optional<size_t>> read(StreamCore& s, std::span<uint8_t> buf);
  void stop(StreamCore& s, uint64_t code);

  // --- any thread ---
  const Strand& ep_strand() const noexcept;
  // Records a local close at once, so close_reason() shows it before the
  // strand gets to app_close().
  void note_local_close(uint64_t code, std::string reason);
  std::optional<CloseReason> close_reason() const;
  PathList paths() const;
  WatchReceiver<PathList> path_updates() const;
  std::string stats_text() const;

 private:
  friend struct StreamCore;
  friend class EndpointCore;

  void init_tls();
  ngtcp2_settings make_settings() const;
  ngtcp2_transport_params make_params() const;
  static ngtcp2_callbacks make_callbacks(Side side);
  // The steps of flush().
  struct TxBatch {
    size_t pos = 0;      // bytes in txbuf_: packets of `segment` bytes, the last may be shorter
    size_t segment = 0;
    size_t packets = 0;  // written this flush
  };
  StreamCore* pick_stream(const std::vector<int64_t>& blocked);
  static uint32_t stream_data(const StreamCore& s, std::span<ngtcp2_vec> vec, size_t& nvec);
  bool write_packets(ConnTime ts);
  size_t send_budget(ConnTime ts) const;
  bool send_or_queue(TxBatch& batch, bool gso);
  // What became of a send of datagrams of `size` bytes.
  void note_sent(PathRouter::Sent sent, size_t size);
  void after_flush(ConnTime ts);
  // The connection runs at `now`: its clock takes a turn (which may find a
  // stall and leave it out), and the time on it comes back. True in
  // `stalled` when the turn found a stall.
  ConnTime turn_clock(Real now, bool* stalled = nullptr);
  std::chrono::nanoseconds smoothed_rtt() const;
  void schedule_timer();
  // When the peer counts as gone: silent for the idle timeout, or not heard
  // from us for that long; none before the handshake is done.
  Real silence_deadline() const;
  // Ends the connection with the idle error when `at` is past that; true then.
  bool idled_out(Real at);
  asio::awaitable<void> timer_loop(std::shared_ptr<ConnCore> self);
  asio::awaitable<void> writable_loop(std::shared_ptr<ConnCore> self);
  void on_timer();
  void release_unfinished();
  // The stream's send buffers go: ngtcp2 reads from them no more.
  static void drop_tx(StreamCore& s);
  void fail(int liberr);
  void start_closing();
  void enter_draining();
  std::chrono::nanoseconds closing_period() const;
  void terminate();
  void wake_all();
  void set_established();
  void start_probing();
  asio::awaitable<void> probe_loop(std::shared_ptr<ConnCore> self);
  void probe_round();
  void send_ping(size_t path);
  void announce_addrs();
  void ping_unproven_source(const PathSource& from);
  void ping_back(size_t path);
  uint8_t side_byte() const noexcept { return side == Side::Client ? 0 : 1; }
  void publish_close(const CloseReason& r);
  void update_snapshot(bool paths_changed);
  void send_close_packet();
  std::shared_ptr<StreamCore> add_stream(int64_t id);
  static BiStream make_bi(std::shared_ptr<StreamCore> s);

  static int cb_handshake_completed(ngtcp2_conn*, void*);
  static int cb_handshake_confirmed(ngtcp2_conn*, void*);
  static int cb_recv_stream_data(ngtcp2_conn*, uint32_t, int64_t, uint64_t, const uint8_t*, size_t,
                                 void*, void*);
  static int cb_acked_stream_data_offset(ngtcp2_conn*, int64_t, uint64_t, uint64_t, void*, void*);
  static int cb_stream_open(ngtcp2_conn*, int64_t, void*);
  static int cb_stream_close(ngtcp2_conn*, uint32_t, int64_t, uint64_t, void*, void*);
  static int cb_stream_reset(ngtcp2_conn*, int64_t, uint64_t, uint64_t, void*, void*);
  static int cb_extend_max_local_streams_bidi(ngtcp2_conn*, uint64_t, void*);
  static int cb_get_new_connection_id(ngtcp2_conn*, ngtcp2_cid*, uint8_t*, size_t, void*);
  static int cb_remove_connection_id(ngtcp2_conn*, const ngtcp2_cid*, void*);
  static int cb_verify_peer(gnutls_session_t);
  static ngtcp2_conn* cb_get_conn(ngtcp2_crypto_conn_ref*);

  std::shared_ptr<EndpointCore> ep_;
  State state_ = State::Handshaking;
  ngtcp2_conn* conn_ = nullptr;
  gnutls_session_t tls_ = nullptr;
  ngtcp2_crypto_conn_ref conn_ref_{};
  std::optional<EndpointId> expected_id_;
  bool peer_verified_ = false;
  PathRouter::Route route_;
  std::optional<probe::Key> probe_key_;
  asio::steady_timer probe_timer_;
  uint64_t probe_rounds_ = 0;
  std::vector<UdpAddr> announced_;
  ngtcp2_connection_close_error close_error_{};
  std::optional<CloseReason> reason_;  // strand copy
  std::vector<uint8_t> close_pkt_, txbuf_, blocked_pkt_;
  size_t blocked_segment_ = 0;
  DatagramSize size_;
  bool send_blocked_ = false, flush_posted_ = false;
  bool tx_idle_ = false;  // the last flush sent no stream data and had none left
  Real close_deadline_{};  // closing/draining period end, or grace end
  // When the latest datagram the peer sent arrived (not when it was read).
  Real last_heard_{};
  // A stall longer than the idle timeout: the peer heard nothing from us
  // for that long, so it has left.
  bool unheard_ = false;
  uint64_t closing_rx_ = 0;
  asio::steady_timer timer_;
  Real timer_armed_ = Real::max();
  ConnClock clock_;
  std::optional<ConnTime> paced_since_;  // when the last flush stopped at its budget
  Notifier state_ev_, accept_ev_, credit_ev_;
  // Path-list changes; the sender goes away when the connection has closed.
  std::optional<WatchSender<PathList>> paths_tx_;
  WatchReceiver<PathList> paths_rx_;
  std::map<int64_t, std::shared_ptr<StreamCore>> streams_;
  std::deque<std::shared_ptr<StreamCore>> incoming_;
  int64_t last_sent_stream_ = -1;
  std::vector<int64_t> blocked_streams_;  // flush scratch, kept for its capacity
  std::vector<std::vector<uint8_t>> chunk_pool_;  // acknowledged send chunks, reused
  std::vector<std::string> cids_;
  // Counters for the statistics (strand).
  uint64_t stream_frames_ = 0, congestion_events_ = 0, pto_events_ = 0;
  ngtcp2_tstamp last_recovery_ts_ = UINT64_MAX;
  size_t last_pto_count_ = 0;

  // Snapshots for other threads.
  mutable std::mutex snap_mutex_;
  std::optional<CloseReason> snap_reason_;
  PathList snap_paths_;
  ngtcp2_conn_stat snap_stat_{};
  size_t snap_udp_payload_ = 0;  // the size of a full datagram
  uint64_t snap_tx_packets_ = 0, snap_rx_packets_ = 0, snap_tx_bytes_ = 0, snap_rx_bytes_ = 0;
};

class EndpointCore : public std::enable_shared_from_this<EndpointCore> {
 public:
  EndpointCore(Strand strand, EndpointConfig config, SecretKey key);
  ~EndpointCore();
  void start();

  Strand strand;
  const EndpointConfig config;
  const SecretKey key;
  const EndpointId id;
  TlsCredentials credentials;
  std::unique_ptr<PathRouter> router;

  // --- strand only ---
  asio::awaitable<std::shared_ptr<ConnCore>> connect(EndpointAddr addr, std::string alpn);
  asio::awaitable<std::optional<std::shared_ptr<ConnCore>>> accept();
  // An established incoming connection waits for accept().
  bool has_accepted() const { return !accepted_.empty(); }
  asio::awaitable<void> close();
  void register_cid(const uint8_t* cid, size_t len, const std::shared_ptr<ConnCore>& c);
  void unregister_cid(const uint8_t* cid, size_t len);
  void on_established(const std::shared_ptr<ConnCore>& c);
  void on_terminated(ConnCore* c);
  // Drops every reference the endpoint holds to `c`. Only for a connection
  // whose tasks were destroyed unfinished, when nothing runs on the strand.
  void forget(ConnCore* c);
  void touch(const std::shared_ptr<ConnCore>& c);
  bool closed() const noexcept { return closed_.load(); }
  // close() has run to its end: sockets closed, no connection left.
  bool finished() const noexcept { return finished_.load(); }
  // Runs close() as a task of its own, for a last handle dropped without one.
  void close_detached();
  // Tests only: the connections that have not ended yet.
  size_t live_connections() const noexcept { return live_.size(); }
  void register_probe(const probe::ConnTag& tag, const std::shared_ptr<ConnCore>& c);
  void unregister_probe(const probe::ConnTag& tag);
  // Our direct addresses as announced to peers (interfaces, public ones and
  // the gateway's port mapping).
  std::vector<UdpAddr> announce_addrs() const;
  void set_mapped_addr(std::optional<UdpAddr> mapped) { mapped_ = mapped; }

  // The relay clients; set by start(), never reset.
  std::shared_ptr<RelayHub> relays;

  // --- any thread ---
  EndpointAddr addr() const;
  WatchReceiver<EndpointAddr> addr_updates() const;
  WatchReceiver<std::optional<NetReport>> report_updates() const;
  static uint64_t next_stable_id();

 private:
  void on_datagram(std::span<const uint8_t> data, const PathSource& from, const Arrival& arrival);
  void on_batch_end();
  void on_report(const NetReport& report);
  void publish_addr();
  void release_unfinished();

  std::map<probe::ConnTag, std::weak_ptr<ConnCore>> probe_conns_;
  std::optional<NetReport> report_;   // strand
  std::vector<UdpAddr> local_addrs_;  // strand: as last published
  std::optional<UdpAddr> mapped_;     // strand
  struct CidHash {
    using is_transparent = void;
    size_t operator()(std::string_view id) const noexcept {
      return std::hash<std::string_view>{}(id);
    }
  };
  std::unordered_map<std::string, std::shared_ptr<ConnCore>, CidHash, std::equal_to<>> by_cid_;
  std::vector<std::shared_ptr<ConnCore>> live_;  // every connection not yet terminated
  // Flushed at the end of a receive batch; the connections' owners are live_.
  std::vector<std::weak_ptr<ConnCore>> touched_;
  std::deque<std::shared_ptr<ConnCore>> accepted_;
  Notifier accept_ev_, terminated_ev_;
  size_t handshaking_ = 0;
  std::atomic<bool> closed_{false};
  std::atomic<bool> finished_{false};

  // Change streams; their senders go away when the endpoint has closed.
  std::optional<WatchSender<EndpointAddr>> addr_tx_;
  WatchReceiver<EndpointAddr> addr_rx_;
  std::optional<WatchSender<std::optional<NetReport>>> report_tx_;
  WatchReceiver<std::optional<NetReport>> report_rx_;
};

}  // namespace korva::p2p::quic
