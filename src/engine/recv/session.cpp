#include "engine/recv/session.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <deque>
#include <mutex>
#include <set>
#include <unordered_map>

#include "core/attempt.hpp"
#include "core/base64.hpp"
#include "core/escaped_path.hpp"
#include "core/hex.hpp"
#include "core/json.hpp"
#include "core/number.hpp"
#include "core/output.hpp"
#include "core/utf8.hpp"
#include "core/utf8_decode.hpp"
#include "engine/common/close_markers.hpp"
#include "engine/common/local_folders.hpp"
#include "engine/common/outcome.hpp"
#include "engine/diagnostics/timing.hpp"
#include "engine/recv/body_store.hpp"
#include "engine/recv/destination_plan.hpp"
#include "engine/recv/folder_resume.hpp"
#include "engine/recv/held_bytes.hpp"
#include "engine/recv/peer_reason.hpp"
#include "engine/signals/control_stream.hpp"
#include "engine/signals/peer_signal.hpp"
#include "engine/transfer/background_job.hpp"
#include "engine/transfer/session_guard.hpp"
#include "lines/lines.hpp"
#include "p2p/errors.hpp"

namespace korva::engine::recv {

namespace {

using common::TransferItemKind;
using transfer::BackgroundJob;
using transfer::Tag;
using transfer::WireItem;
namespace fs = std::filesystem;

// Body bytes are read from the stream into blocks of the body store, which
// writes them out while the next ones are read.
constexpr size_t kBodyBlock = 1 << 20;
constexpr size_t kBodyBlocks = 8;
// Blocks of the current body queued to the store before the session waits
// for the oldest: the stream is read on meanwhile, and each block's progress
// frame goes out from the store as it is stored.
constexpr size_t kWritesAhead = kBodyBlocks - 2;
constexpr size_t kWireBuffer = 262144;
// Items whose partial files are prepared in one blocking job: a small first
// one, so the first body is asked for soon, then larger ones, several at
// once.
constexpr size_t kFirstPrepareBatch = 32;
constexpr size_t kPrepareBatch = 512;
constexpr size_t kPrepareJobs = 4;
// Items prepared and announced ahead of the one being read: the sender reads
// and sends their bodies meanwhile, so many small items flow without a round
// trip between them. A prepared item holds no open file.
constexpr size_t kPreparedAhead = 4096;
// Items read whole whose write and commit may still be running; once there
// are this many, the older half is settled. The blocks bound the bytes held;
// this bounds the items, whose lines wait until they are settled.
constexpr size_t kDeferredItems = 8192;
// Whole bodies saved by one job of the store. Deep and in large jobs: on a
// busy machine every hand-off between threads waits for a core, so fewer,
// larger ones carry many small items faster.
constexpr size_t kWholeJobItems = 512;
constexpr double kMiB = 1048576.0;

constexpr std::string_view kCancelledByReceiver = "transfer cancelled by receiver";
constexpr std::string_view kReasonCancelBeforeApproval = "receiver canceled before approval";
constexpr std::string_view kReasonCancelTransfer = "receiver canceled the transfer";
constexpr std::chrono::seconds kCancelSignalWait{1};

double seconds_since(Instant start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

std::string stall_message(std::chrono::milliseconds stall) {
  return fmt::format("no data from the sender for {} seconds",
                     std::chrono::duration_cast<std::chrono::seconds>(stall).count());
}

// When the last byte came, as a steady clock count: set on the endpoint's
// strand, read by the stall watchdog.
using LastByte = std::atomic<std::chrono::steady_clock::rep>;

std::chrono::steady_clock::rep steady_now() {
  return std::chrono::steady_clock::now().time_since_epoch().count();
}

// Ends once `stall` has passed since the last byte.
Task<void> watch_stall(std::shared_ptr<LastByte> last_byte, std::chrono::milliseconds stall) {
  for (;;) {
    const std::chrono::steady_clock::time_point last{
        std::chrono::steady_clock::duration(last_byte->load(std::memory_order_relaxed))};
    const auto deadline = last + stall;
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) co_return;
    co_await sleep_for(deadline - now);
  }
}

// The header's least rate: how long it may have taken by now.
struct HeaderPace {
  std::chrono::steady_clock::time_point start;
  std::chrono::milliseconds allowance;
  uint64_t least_rate;  // bytes a second
  uint64_t taken = 0;

  std::chrono::steady_clock::time_point deadline() const {
    // `taken` stays within the header's budget: no overflow.
    return start + allowance + std::chrono::milliseconds(taken * 1000 / least_rate);
  }
  Error too_slow() const {
    const auto took = std::chrono::duration_cast<std::chrono::seconds>(
        std::chrono::steady_clock::now() - start);
    return Error(fmt::format(
        "transfer header came too slowly: {} bytes in {} s, less than {} bytes a second after "
        "its first {} s",
        taken, took.count(), least_rate,
        std::chrono::duration_cast<std::chrono::seconds>(allowance).count()));
  }
};

// Reads through the stream's buffered reader with limits of its own: a read
// that gets no byte within `stall` fails, and the header may neither take in
// more than its budget of bytes nor come slower than its least rate.
class GuardedReader final : public transfer::WireReader {
 public:
  GuardedReader(transfer::StreamWireReader& inner, std::chrono::milliseconds stall)
      : inner_(inner), stall_(stall) {}

  Task<void> read_exact(std::span<uint8_t> buf) override {
    if (budget_ && buf.size() > *budget_) throw Error("transfer header is too large");
    if (budget_) *budget_ -= buf.size();
    while (!buf.empty()) {
      const size_t n = co_await read_some(buf);
      if (n == 0) {
        throw Error("stream ended early", p2p::make_error_code(p2p::errc::stream_finished_early));
      }
      buf = buf.subspan(n);
    }
  }

  // The header's budget counts these bytes as it counts those read.
  bool take_held(std::span<uint8_t> buf) override {
    if (inner_.buffered() < buf.size() || (budget_ && buf.size() > *budget_)) return false;
    if (budget_) *budget_ -= buf.size();
    if (pace_) pace_->taken += buf.size();
    return inner_.take_held(buf);
  }

  // Up to buf.size() bytes; 0 at the end of the stream.
  Task<size_t> read_some(std::span<uint8_t> buf) {
    size_t n = 0;
    if (inner_.buffered() > 0) {
      n = co_await inner_.read_some(buf);
    } else {
      // Within the header, its least rate may end the wait before the stall does.
      std::chrono::steady_clock::duration wait = stall_;
      bool pace_binds = false;
      if (pace_) {
        const auto left = pace_->deadline() - std::chrono::steady_clock::now();
        if (left <= std::chrono::steady_clock::duration::zero()) throw pace_->too_slow();
        pace_binds = left < wait;
        if (pace_binds) wait = left;
      }
      Task<size_t> read = inner_.read_some(buf);
      Task<void> stall = sleep_for(wait);
      auto r = co_await race(std::move(read), std::move(stall));
      if (r.index() == 1) throw pace_binds ? pace_->too_slow() : Error(stall_message(stall_));
      n = std::get<0>(r);
    }
    if (pace_) pace_->taken += n;
    co_return n;
  }

  // Fills `buf` as far as the stream allows (short only at its end), in one
  // trip to the endpoint. One watchdog covers the whole fill: it fails once
  // no byte came for `stall`, without a timer for every read.
  Task<size_t> fill(std::span<uint8_t> buf) {
    if (inner_.buffered() >= buf.size()) co_return co_await inner_.fill(buf, {});
    auto last_byte = std::make_shared<LastByte>(steady_now());
    auto on_bytes = [last_byte](size_t) {
      last_byte->store(steady_now(), std::memory_order_relaxed);
    };
    Task<size_t> reads = inner_.fill(buf, std::move(on_bytes));
    Task<void> watchdog = watch_stall(last_byte, stall_);
    auto r = co_await race(std::move(reads), std::move(watchdog));
    if (r.index() == 1) throw Error(stall_message(stall_));
    co_return std::get<0>(r);
  }

  size_t buffered() const noexcept { return inner_.buffered(); }
  void limit_header(const ReceiveLimits& limits) {
    budget_ = limits.max_header_bytes;
    if (limits.header_least_rate > 0) {
      pace_ = HeaderPace{std::chrono::steady_clock::now(), limits.header_allowance,
                         limits.header_least_rate};
    }
  }
  void end_header() {
    budget_.reset();
    pace_.reset();
  }

 private:
  transfer::StreamWireReader& inner_;
  std::chrono::milliseconds stall_;
  std::optional<uint64_t> budget_;
  std::optional<HeaderPace> pace_;
};

Task<void> write_tag(p2p::SendStream& send, const Tag& tag) {
  co_await send.write_all(transfer::tag_bytes(tag));
}

// The tag, with `context` over a write failure.
Task<void> write_tag_in(p2p::SendStream& send, Tag tag, const char* context) {
  co_await with_context(context, write_tag(send, tag));
}

// "receiver-declined: <reason>", short enough for a close frame.
std::string declined_close_reason(std::string_view reason) {
  std::string text;
  for (char c : reason.substr(0, std::min<size_t>(reason.size(), 200))) {
    text.push_back(static_cast<unsigned char>(c) < 0x20 ? ' ' : c);
  }
  return fmt::format("{}: {}", transfer::kCloseReceiverDeclined, utf8_lossy(text));
}

// A cancel line arrived: the sender hears of it, then the connection ends.
// The close says it too, so a sender too busy to take the signal at once
// does not hold the close back (the desktop kills a cancelled child after a
// few seconds, and then the sender learns nothing).
Task<void> tell_sender_cancelled(p2p::Connection connection, std::string_view reason) {
  emit_output_line(lines::kTransferCancelled);
  std::string text(reason);
  Task<void> signal = signals::send_peer_signal(
      connection, common::PeerSignalKind::ReceiverCancelled, std::move(text));
  (void)co_await attempt(with_timeout(kCancelSignalWait, std::move(signal)));
  connection.close(0, transfer::kCloseReceiverCancelled);
}

// What the session tells its caller when a cancel line arrived.
Task<void> cancel_by_receiver(p2p::Connection& connection, std::string_view reason) {
  co_await tell_sender_cancelled(connection, reason);
  throw Error(std::string(kCancelledByReceiver));
}

// The cancel watch's answer to what it took from the input.
Task<void> answer_input(p2p::Connection connection, CancelWatch::Taken taken, fs::path out_dir) {
  if (taken.cancel) {
    co_await tell_sender_cancelled(connection, kReasonCancelTransfer);
  } else if (taken.input_error) {
    co_await notify_receiver_failed(connection, *taken.input_error, out_dir);
  }
}

// The session's end as the watch saw it: a cancel or a failed input ends
// the transfer whatever the session itself ran into meanwhile.
void rethrow_taken(const CancelWatch::Taken& taken) {
  if (taken.cancel) throw Error(std::string(kCancelledByReceiver));
  if (taken.input_error) throw *taken.input_error;
}

struct Header {
  transfer::TransferHeader wire;
  uint8_t version = 0;   // as the stream gave it
  bool capable = false;  // confirmed mode
  uint64_t total_files = 0;
  uint64_t total_bytes = 0;
  uint64_t payloads = 0;
};

// A sender that cancels ends its stream and signals why; the end can come
// first, and the close that says so too can be lost. A failure from the
// sender's side therefore waits a moment for its signal, so that a cancel is
// taken as one and not answered with a failure of ours.
Task<std::exception_ptr> with_sender_reason(p2p::Connection conn, signals::HeardReceiver heard,
                                            std::exception_ptr failure) {
  const Error error = Error::from(failure);
  if (error.code().category() != p2p::p2p_category() ||
      common::is_closed_sender_cancelled(conn)) {
    co_return failure;
  }
  const auto signal =
      co_await signals::signal_heard_soon(conn, std::move(heard), std::chrono::seconds(2));
  if (!signal || signal->kind != common::PeerSignalKind::SenderCancelled) co_return failure;
  co_return std::make_exception_ptr(
      Error({"transfer cancelled by sender", std::string(transfer::kCloseSenderCancelled)},
            error.code()));
}

class Session {
 public:
  Session(ReceiveSettings& settings, Instant start)
      : s_(settings), conn_(settings.connection), start_(start) {}

  Task<ReceiveOutcome> run();

 private:
  // The steps of one transfer, in their order.
  Task<ReceiveOutcome> run_steps();
  Task<Header> read_header(GuardedReader& reader);
  Task<void> check_room(const Header& header);
  // Asks for approval where it must be asked; false when declined.
  Task<bool> accept_batch(p2p::SendStream& send, const Header& header);
  Task<void> begin_payload(const Header& header);
  // Plans every item's place and opens the body store.
  Task<std::vector<std::string>> plan_destinations(const Header& header);
  Task<void> receive_items(GuardedReader& reader, p2p::SendStream& send,
                           const std::vector<std::string>& destinations);
  Task<void> send_verdict(p2p::SendStream& send);
  Task<void> watch_sender_close(const Header& header);
  // Watches the input from the approval until the verdict.
  void start_cancel_watch();
  Task<void> stop_cancel_watch();
  // Accepts streams until the transfer stream; none when the connection
  // closed first without a cancel or failure of the sender.
  Task<std::optional<p2p::BiStream>> find_transfer_stream();
  Task<void> handle_signal_stream(p2p::BiStream& stream);
  Task<bool> await_approval(p2p::SendStream& send, const Header& header);
  // Who sent the header: its name, else the endpoint it came from.
  std::string sender_label(const Header& header) const;
  // A request refused before anyone is asked is told as it came, so the
  // receiving desktop can name its sender and items.
  void tell_refused(const Header& header, const Error& error) const;
  // `destinations` holds each item's planned place, as text: a path object
  // is made only where one is used, not for each of 100,000 small bodies.
  Task<void> receive_item(size_t index, GuardedReader& reader, p2p::SendStream& send,
                          const std::vector<std::string>& destinations);
  Task<void> receive_item_body(size_t index, GuardedReader& reader, p2p::SendStream& send,
                               const std::vector<std::string>& destinations);
  // The store's block to read into next, with room left.
  Task<void> next_block();
  // Reads until `buf` is full or the stream ends.
  Task<size_t> fill_chunk(GuardedReader& reader, std::span<uint8_t> buf, p2p::SendStream& send);
  // Frames to the sender are gathered and written together, at the latest
  // before the session waits for the sender's bytes.
  Task<void> flush_outbox(p2p::SendStream& send);
  void queue_progress_frame(uint32_t index, uint64_t bytes) {
    const auto frame = transfer::encode_progress_frame(index, bytes);
    outbox_.insert(outbox_.end(), frame.begin(), frame.end());
  }
  void print_item_lines(size_t index);
  void print_progress(const WireItem& item, uint64_t upto);
  void add_item_lines(std::string& out, size_t index) const;
  void add_progress_lines(std::string& out, const WireItem& item, uint64_t upto) const;
  // Items whose last bytes are still being written while the next ones are
  // read: their lines and final progress frames follow once the store is done.
  // Settles the oldest until at most `keep` remain; their lines leave in one
  // write.
  Task<void> settle_deferred(size_t keep = 0);
  // Settles those at the front whose store work is done already.
  Task<void> settle_ready();
  Task<void> settle_first_deferred(std::string& out);
  // Hands the whole bodies read so far to the store, as one job.
  void submit_whole();
  // Bytes of the bodies that follow in the stream, for the prepared and
  // announced items whose bodies fit whole in `room`.
  size_t read_ahead(size_t room) const;

  // Confirmed mode prepares the partial files of the next items ahead on the
  // blocking pool and sends their resume frames early, so that many small
  // items cost no round trip each.
  using PrepareBatch = BackgroundJob<std::vector<BodyStore::Opened>>;
  PrepareBatch start_preparation(const std::vector<std::string>& destinations);
  // Starts batches while few are in flight and the items prepared ahead of
  // `index` are not too many.
  void prepare_ahead(size_t index, const std::vector<std::string>& destinations);
  Task<std::shared_ptr<StoredItem>> take_prepared(size_t index,
                                                  const std::vector<std::string>& destinations,
                                                  p2p::SendStream& send);
  Task<void> report_folders_made_elsewhere(const std::vector<std::string>& destinations);

  ReceiveSettings& s_;
  p2p::Connection conn_;
  Instant start_;
  // Confirmed mode: the folders of the batch a retry may take again.
  std::optional<FolderResume> folders_;
  asio::any_io_executor executor_;
  const Header* header_ = nullptr;
  std::set<uint64_t> seen_signals_;
  // The signals the sender sends while the transfer stream runs.
  std::optional<signals::HeardReceiver> heard_;
  std::unique_ptr<CancelWatch> cancel_watch_;
  std::unique_ptr<BodyStore> store_;
  // The batch's planned names, and where folders landed instead.
  std::shared_ptr<const PlannedNames> planned_;
  BodyBlock block_;  // read into from block_used_ on
  size_t block_used_ = 0;
  // Bytes from block_used_ on read already, for the bodies that follow.
  size_t block_ahead_ = 0;
  std::deque<BodyStore::Opened> ready_;
  size_t ready_announced_ = 0;  // ready_'s first items whose resume frames went out
  // In item order. Once one ended at a failure, nothing after it is prepared.
  std::deque<PrepareBatch> preparing_;
  bool preparation_failed_ = false;
  size_t next_prepare_ = 0;
  bool capable_ = false;  // confirmed mode
  std::vector<uint8_t> outbox_;
  // The store's lanes send progress frames through it while the transfer
  // stream is the session's; closed before the stream goes.
  struct FrameTap {
    std::mutex mutex;
    p2p::SendStream* send = nullptr;
    void post(std::vector<uint8_t> frame) {
      std::lock_guard lock(mutex);
      if (send) send->post(std::move(frame));
    }
    void close() {
      std::lock_guard lock(mutex);
      send = nullptr;
    }
  };
  std::shared_ptr<FrameTap> tap_ = std::make_shared<FrameTap>();
  // Sends the item's progress frames as its blocks are stored.
  BodyStore::OnStored progress_frames(uint32_t index, uint64_t size, uint64_t from) const;
  // Whole bodies written and settled by one job of the store.
  struct WholeBatch {
    BackgroundJob<std::vector<BodyStore::WholeOutcome>> job;
    std::optional<std::vector<BodyStore::WholeOutcome>> outcomes;
    bool ready() const { return outcomes || job.ready(); }
  };
  struct Deferred {
    BackgroundJob<Settlement> job;      // an item written block by block
    std::shared_ptr<WholeBatch> batch;  // or one of a batch, at `slot`
    size_t slot = 0;
    size_t index = 0;
    bool had_body = false;
    bool header_printed = false;
    bool ready() const { return batch ? batch->ready() : job.ready(); }
  };
  // In item order.
  std::deque<Deferred> deferred_;
  // One body as it is read: where it goes and how far it got.
  struct BodyRead {
    size_t index = 0;
    const WireItem& item;
    std::shared_ptr<StoredItem> stored;
    uint64_t offset = 0;    // held before the body came
    uint64_t received = 0;  // taken from the stream, from the item's start
    // It spans blocks: its lines and progress go out as it is read.
    bool current = false;
    std::chrono::steady_clock::time_point last_line;
    // The current item's blocks being written and hashed while the next
    // ones are read.
    std::deque<BackgroundJob<void>> writing;
    BodyStore::OnStored on_stored;
    // Read whole: the store's job it goes with, and its place there.
    std::shared_ptr<WholeBatch> batch;
    size_t slot = 0;
  };
  Task<void> receive_folder(size_t index, const std::string& destination);
  Task<std::shared_ptr<StoredItem>> open_body(size_t index,
                                              const std::vector<std::string>& destinations,
                                              p2p::SendStream& send);
  // Settles the items before it and prints its lines.
  Task<void> become_current(BodyRead& body);
  // Gets the body's next bytes into the current block; returns how many.
  Task<size_t> read_into_block(BodyRead& body, GuardedReader& reader, p2p::SendStream& send);
  void add_whole(BodyRead& body, std::shared_ptr<StoredItem> stored, BodyBlock block, size_t at,
                 size_t n);
  Task<void> write_current(BodyRead& body, size_t at, size_t n, p2p::SendStream& send);
  // Hands the read item on to be settled in its turn.
  Task<void> defer_item(BodyRead& body);
  // Whole bodies not yet handed to the store, and the batch they will form.
  std::vector<BodyStore::Whole> whole_;
  std::shared_ptr<WholeBatch> whole_batch_;
  bool all_matched_ = true;
  uint64_t session_received_ = 0;
  Instant payload_start_;
};

Task<std::optional<p2p::BiStream>> Session::find_transfer_stream() {
  while (true) {
    auto event = co_await attempt(accept_stream_or_close(conn_));
    if (!event || std::holds_alternative<ConnectionClosed>(event.value())) {
      const bool closed = event.ok();
      std::string reason_text;
      if (closed) {
        reason_text = std::get<ConnectionClosed>(event.value()).reason.text();
      } else if (auto r = conn_.close_reason()) {
        reason_text = r->text();
      } else {
        reason_text = Error::from(event.error()).full_text();
      }
      if (common::is_closed_sender_cancelled(conn_)) {
        throw Error(closed ? "transfer cancelled by sender: " + reason_text
                           : std::string("transfer cancelled by sender"));
      }
      if (common::is_closed_sender_failed(conn_)) {
        throw Error(closed ? "sender failed before starting transfer: " + reason_text
                           : std::string("sender failed before starting transfer"));
      }
      emit_output_line(
          fmt::format("probe closed: conn={} reason={}", conn_.stable_id(), reason_text));
      co_return std::nullopt;
    }
    auto stream = std::get<p2p::BiStream>(std::move(event).value());
    Tag magic{};
    bool got = false;
    try {
      auto read = stream.recv.read_exact(
          std::span<uint8_t>(reinterpret_cast<uint8_t*>(magic.data()), magic.size()));
      co_await with_timeout(s_.limits.first_bytes, std::move(read));
      got = true;
    } catch (const std::exception&) {
    }
    if (!got) {
      emit_output_line("stream closed before transfer header");
      continue;
    }
    if (transfer::classify_stream_magic(magic) == transfer::StreamKind::PeerSignal) {
      co_await handle_signal_stream(stream);
      continue;
    }
    co_return stream;
  }
}

Task<void> Session::handle_signal_stream(p2p::BiStream& stream) {
  std::optional<signals::PeerSignal> signal;
  std::string problem;
  try {
    signal = co_await with_timeout(s_.limits.first_bytes,
                                   signals::read_peer_signal(stream.send, stream.recv));
  } catch (const Error& e) {
    problem = e.code() == std::errc::timed_out && e.message() == "timed out"
                  ? "timed out receiving peer signal before transfer"
                  : "invalid peer signal before transfer: " + e.full_text();
  } catch (const std::exception& e) {
    problem = "invalid peer signal before transfer: " + Error::from(e).full_text();
  }
  if (!signal) {
    emit_output_line(problem);
    co_return;
  }
  if (seen_signals_.insert(signal->id).second) {
    common::print_peer_outcome(signal->kind, signal->reason);
  }
}

std::string Session::sender_label(const Header& header) const {
  // Read from the wire: a header refused part-way has no cleaned name yet.
  const std::string name = header.wire.version == transfer::kHeaderVersion
                               ? clean_sender_name(header.wire.device_name)
                               : std::string();
  return !name.empty() ? name : to_hex(conn_.remote_id().bytes());
}

void Session::tell_refused(const Header& header, const Error& error) const {
  const lines::FailureKind kind = lines::classify_failure(error.full_text()).kind;
  if (kind != lines::FailureKind::NoSpace && kind != lines::FailureKind::RefusedName) return;
  const std::string request = incoming_request_summary(header.wire.items, sender_label(header));
  emit_output_line(lines::format_refused_request(request));
}

Task<bool> Session::await_approval(p2p::SendStream& send, const Header& header) {
  const auto& items = header.wire.items;
  // Numbered across the sessions of a looping receiver: an answer naming
  // another request is never this one's.
  static std::atomic<uint64_t> last_number{0};
  const uint64_t number = ++last_number;
  const std::string summary = incoming_request_summary(items, sender_label(header), number);
  // Lines typed before this request was shown answered an earlier one.
  if (s_.control_lines) drop_queued_lines(*s_.control_lines);
  emit_output_line(
      fmt::format("incoming request ready for UI after {:.2f}s; awaiting receiver decision",
                  seconds_since(start_)));
  emit_output_line(lines::format_incoming_request(summary));
  const bool v2 = header.wire.version == transfer::kHeaderVersion;
  asio::steady_timer keepalive(co_await asio::this_coro::executor);
  keepalive.expires_after(s_.limits.keepalive);
  while (true) {
    std::optional<ControlLines> lines = s_.control_lines;
    auto event = co_await wait_approval_event(std::move(lines), keepalive, v2, conn_);
    if (std::holds_alternative<KeepaliveTick>(event)) {
      keepalive.expires_after(s_.limits.keepalive);
      co_await write_tag_in(send, transfer::kTagPending, "keep approval request alive");
      continue;
    }
    if (auto* closed = std::get_if<ConnectionClosed>(&event)) {
      const std::string text = closed->reason.text();
      if (to_ascii_lower(text).find(transfer::kCloseSenderCancelled) != std::string::npos) {
        emit_output_line(lines::kIncomingRequestCancelledBySender);
      }
      throw Error("sender disconnected while waiting for receive approval: " + text);
    }
    auto& answer = std::get<ApprovalAnswer>(event);
    if (answer.error) throw *answer.error;
    const std::string& text = *answer.text;
    const auto parsed = lines::parse_answer(text);
    if (parsed && parsed->number && *parsed->number != number) {
      emit_output_line(fmt::format("ignored an answer to request {} (this is request {})",
                                   *parsed->number, number));
      continue;
    }
    if (parsed && parsed->accept) {
      emit_output_line(lines::kReceiverApproved);
      co_return true;
    }
    if (parsed) {
      const auto& reason = parsed->reason;
      if (v2) {
        co_await write_tag_in(send, transfer::kTagDecline, "send decline to sender");
        co_await with_context("finish decline response", send.finish());
      }
      // The sender reads why from the close, right behind the decline.
      std::string close_reason(transfer::kCloseReceiverDeclined);
      if (reason) close_reason = declined_close_reason(*reason);
      conn_.close(0, close_reason);
      if (reason) emit_output_line("declined: " + std::string(*reason));
      emit_output_line(lines::kReceiverDeclined);
      co_return false;
    }
    if (text == lines::kCancel) co_await cancel_by_receiver(conn_, kReasonCancelBeforeApproval);
    throw Error("invalid receive approval response: " + text);
  }
}

void Session::start_cancel_watch() {
  if (!s_.manual_approval) return;
  p2p::Connection connection = conn_;
  cancel_watch_ = std::make_unique<CancelWatch>(
      executor_, s_.control_lines,
      [connection, out_dir = s_.output_folder](const CancelWatch::Taken& taken) {
        return answer_input(connection, taken, out_dir);
      });
}

Task<void> Session::stop_cancel_watch() {
  if (!cancel_watch_) co_return;
  rethrow_taken(co_await cancel_watch_->stop());
}

Session::PrepareBatch Session::start_preparation(const std::vector<std::string>& destinations) {
  const auto& items = header_->wire.items;
  std::vector<BodyStore::Order> orders;
  const size_t batch = next_prepare_ == 0 ? kFirstPrepareBatch : kPrepareBatch;
  while (next_prepare_ < items.size() && orders.size() < batch) {
    const size_t i = next_prepare_++;
    const WireItem& item = items[i];
    if (item.kind == TransferItemKind::Directory) continue;
    const bool may_be_present = folders_ && folders_->in_taken_folder(i);
    orders.push_back({i, destinations[i], item.size, item.sha256, may_be_present,
                      folders_ ? folders_->on_saved(i, destinations[i]) : nullptr,
                      may_be_present && folders_->held(i)});
  }
  if (orders.empty()) return {};
  return store_->open_resumable(std::move(orders));
}

void Session::prepare_ahead(size_t index, const std::vector<std::string>& destinations) {
  while (!preparation_failed_ && preparing_.size() < kPrepareJobs &&
         next_prepare_ < index + kPreparedAhead) {
    PrepareBatch batch = start_preparation(destinations);
    if (!batch.valid()) return;
    preparing_.push_back(std::move(batch));
  }
}

Task<std::shared_ptr<StoredItem>> Session::take_prepared(size_t index,
                                                         const std::vector<std::string>& destinations,
                                                         p2p::SendStream& send) {
  // Collect finished batches without waiting, or wait when nothing is ready.
  for (;;) {
    if (!preparing_.empty() && (preparing_.front().ready() || ready_.empty())) {
      submit_whole();
      auto batch = co_await preparing_.front().wait();
      preparing_.pop_front();
      for (auto& p : batch) {
        const bool failed = p.error != nullptr;
        ready_.push_back(std::move(p));
        if (failed) {
          preparation_failed_ = true;
          preparing_.clear();  // items behind a failure wait until it is reached
          break;
        }
      }
      continue;
    }
    if (!ready_.empty()) break;
    prepare_ahead(index, destinations);
    if (preparing_.empty()) throw Error("no prepared item for the body");
  }
  prepare_ahead(index, destinations);
  if (ready_.front().index != index) throw Error("prepared items out of order");
  // Every prepared item gets its resume frame now, so the sender never waits
  // for one item's frame after the previous body.
  // Those announced are the first `ready_announced_`: only the rest are
  // looked at, not the whole list again for every item.
  const size_t before = ready_announced_;
  for (; ready_announced_ < ready_.size(); ++ready_announced_) {
    const auto& p = ready_[ready_announced_];
    if (p.error) break;
    const auto frame =
        transfer::encode_resume_frame(static_cast<uint32_t>(p.index), p.store->item.offset);
    outbox_.insert(outbox_.end(), frame.begin(), frame.end());
  }
  const bool announced = ready_announced_ > before;
  BodyStore::Opened front = std::move(ready_.front());
  ready_.pop_front();
  if (ready_announced_ > 0) --ready_announced_;
  if (front.error) std::rethrow_exception(front.error);
  if (announced) co_await flush_outbox(send);
  co_return std::move(front.store);
}

Task<void> Session::flush_outbox(p2p::SendStream& send) {
  if (outbox_.empty()) co_return;
  std::vector<uint8_t> frames = std::exchange(outbox_, {});
  const std::span<const uint8_t> bytes(frames);
  co_await send.write_all(bytes);
}

Task<size_t> Session::fill_chunk(GuardedReader& reader, std::span<uint8_t> buf,
                                 p2p::SendStream& send) {
  size_t got = 0;
  while (got < buf.size()) {
    // Frames held back go out before the session waits for the sender.
    if (reader.buffered() < buf.size() - got) co_await flush_outbox(send);
    size_t n = 0;
    std::exception_ptr read_failure;
    try {
      const std::span<uint8_t> rest = buf.subspan(got);
      n = co_await reader.fill(rest);
    } catch (...) {
      read_failure = std::current_exception();
    }
    if (read_failure) throw Error::wrap("read item body", read_failure);
    if (n == 0) break;
    got += n;
  }
  co_return got;
}

void Session::add_item_lines(std::string& out, size_t index) const {
  const WireItem& item = header_->wire.items[index];
  lines::add_item_header(out, index + 1, header_->wire.items.size(), item_kind_name(item.kind),
                         item.path);
  lines::add_item_file(out, lines::ItemSide::Receiving, item.path, item.size, to_hex(item.sha256));
  lines::add_item_size(out, item.size);
}

void Session::add_progress_lines(std::string& out, const WireItem& item,
                                 uint64_t upto) const {
  const double secs = std::max(seconds_since(payload_start_), 0.001);
  const double pct =
      100.0 * static_cast<double>(upto) / static_cast<double>(item.size == 0 ? 1 : item.size);
  lines::add_progress(out, {static_cast<double>(upto) / kMiB, static_cast<double>(item.size) / kMiB,
                            pct, static_cast<double>(session_received_) / kMiB / secs});
  lines::add_item_progress(out, upto, item.size);
}

void Session::print_item_lines(size_t index) {
  std::string out;
  add_item_lines(out, index);
  emit_output_text(out);
}

void Session::print_progress(const WireItem& item, uint64_t upto) {
  std::string out;
  add_progress_lines(out, item, upto);
  emit_output_text(out);
}

void Session::submit_whole() {
  if (whole_.empty()) return;
  whole_batch_->job = store_->save_whole(std::exchange(whole_, {}));
  whole_batch_.reset();
}

size_t Session::read_ahead(size_t room) const {
  size_t ahead = 0;
  for (size_t k = 0; k < ready_announced_; ++k) {
    const auto& p = ready_[k];
    if (p.error) break;
    const StoredItem& s = *p.store;
    const uint64_t rest = s.size - s.item.offset;
    if (rest > room - ahead) break;
    ahead += static_cast<size_t>(rest);
  }
  return ahead;
}

Task<void> Session::settle_deferred(size_t keep) {
  submit_whole();
  std::string out;
  while (deferred_.size() > keep) {
    auto settled = co_await attempt(settle_first_deferred(out));
    if (!settled) {
      emit_output_text(out);
      settled.rethrow();
    }
  }
  emit_output_text(out);
}

Task<void> Session::settle_ready() {
  std::string out;
  while (!deferred_.empty() && deferred_.front().ready()) {
    auto settled = co_await attempt(settle_first_deferred(out));
    if (!settled) {
      emit_output_text(out);
      settled.rethrow();
    }
  }
  emit_output_text(out);
}

Task<void> Session::settle_first_deferred(std::string& out) {
  submit_whole();
  Deferred d = std::move(deferred_.front());
  deferred_.pop_front();
  const WireItem& item = header_->wire.items[d.index];
  // The item's lines leave together with those of the items around it.
  if (!d.header_printed) add_item_lines(out, d.index);
  std::optional<Settlement> settled;
  std::exception_ptr failure;
  if (d.batch) {
    if (!d.batch->outcomes) {
      auto waited = co_await attempt(d.batch->job.wait());
      if (waited) {
        d.batch->outcomes = std::move(waited).value();
      } else {
        failure = waited.error();
      }
    }
    if (d.batch->outcomes) {
      // Each slot is settled once: its path is moved out, not copied.
      auto& outcome = (*d.batch->outcomes)[d.slot];
      if (outcome.error) {
        failure = outcome.error;
      } else {
        settled = std::move(outcome.settlement);
      }
    }
  } else {
    auto waited = co_await attempt(d.job.wait());
    if (waited) {
      settled = std::move(waited).value();
    } else {
      failure = waited.error();
    }
  }
  if (failure) std::rethrow_exception(failure);
  if (d.had_body) add_progress_lines(out, item, item.size);
  if (settled->settled == Settled::Saved) {
    if (capable_) queue_progress_frame(static_cast<uint32_t>(d.index), item.size);
    // Where it landed: a name taken since the plan was given a free one.
    lines::add_saved_item(out, item_kind_name(item.kind), item.path, settled->destination);
  } else {
    all_matched_ = false;
    out.append(lines::format_item_hash_mismatch(item.path)).push_back('\n');
  }
}

BodyStore::OnStored Session::progress_frames(uint32_t index, uint64_t size, uint64_t from) const {
  // One item's calls come one after another, so its count needs no lock.
  auto last = std::make_shared<uint64_t>(from);
  return [tap = tap_, index, size, last](uint64_t upto) {
    if (upto >= size || upto - *last < transfer::kProgressStepBytes) return;
    *last = upto;
    const auto frame = transfer::encode_progress_frame(index, upto);
    tap->post(std::vector<uint8_t>(frame.begin(), frame.end()));
  };
}

Task<void> Session::receive_item(size_t index, GuardedReader& reader, p2p::SendStream& send,
                                 const std::vector<std::string>& destinations) {
  const auto received = co_await attempt(receive_item_body(index, reader, send, destinations));
  if (!received) {
    // The item before it ends first, and its own failure comes first.
    co_await settle_deferred();
    std::rethrow_exception(received.error());
  }
}

Task<void> Session::next_block() {
  if (block_ && block_used_ < block_->size()) co_return;
  block_.reset();  // its bytes are the store's until written
  // The store may wait for a block that whole bodies not yet handed over hold.
  submit_whole();
  block_ = co_await store_->block();
  block_used_ = 0;
  block_ahead_ = 0;
}

// Every body takes one path: bytes go from the stream into the store's
// blocks (several small items share one), and the store writes, hashes and
// commits them in order while the next bytes are read. An item read whole in
// one go gets its lines once the items before it are settled; one that spans
// blocks becomes the current item, with its lines and progress at once.
Task<void> Session::receive_item_body(size_t index, GuardedReader& reader, p2p::SendStream& send,
                                      const std::vector<std::string>& destinations) {
  const WireItem& item = header_->wire.items[index];
  if (item.kind == TransferItemKind::Directory) {
    co_await receive_folder(index, destinations[index]);
    co_return;
  }
  BodyRead body{index, item};
  // An item that fails part-way keeps its partial file (resumable) and drops
  // its unverified temporary file (legacy): the store's last holder sees to it.
  body.stored = co_await open_body(index, destinations, send);
  body.offset = body.stored->item.offset;
  body.received = body.offset;
  body.last_line = std::chrono::steady_clock::now();
  // A resumed body says at once what it holds already: whoever reads the
  // lines starts its count there, not from nothing.
  if (body.offset > 0 && body.offset < item.size) {
    co_await become_current(body);
    print_progress(item, body.offset);
  }
  // The store sends the current item's progress frames as its blocks are stored.
  if (capable_) {
    body.on_stored = progress_frames(static_cast<uint32_t>(index), item.size, body.offset);
  }
  while (body.received < item.size) {
    const size_t n = co_await read_into_block(body, reader, send);
    const size_t at = block_used_;
    block_ahead_ -= n;
    block_used_ += n;
    body.received += n;
    session_received_ = saturating_add(session_received_, n);
    if (body.received < item.size && !body.current) co_await become_current(body);
    if (!body.current) {
      add_whole(body, body.stored, block_, at, n);
      continue;
    }
    co_await write_current(body, at, n, send);
  }
  // Nothing to read (empty, or whole already): it is settled with the bodies
  // read whole.
  if (!body.current && !body.batch) add_whole(body, std::move(body.stored), nullptr, 0, 0);
  co_await defer_item(body);
}

Task<void> Session::receive_folder(size_t index, const std::string& destination) {
  co_await settle_deferred();
  const WireItem& item = header_->wire.items[index];
  const fs::path landed = co_await store_->create_folder(fs::path(destination));
  emit_output_line(lines::format_saved_item(
      {std::string(item_kind_name(item.kind)), item.path, landed.native()}));
}

Task<std::shared_ptr<StoredItem>> Session::open_body(size_t index,
                                                     const std::vector<std::string>& destinations,
                                                     p2p::SendStream& send) {
  std::shared_ptr<StoredItem> stored;
  if (capable_) {
    stored = co_await take_prepared(index, destinations, send);
  } else {
    co_await settle_deferred();
    const WireItem& item = header_->wire.items[index];
    stored = co_await store_->open_legacy(fs::path(destinations[index]), item.size, item.sha256);
  }
  co_return stored;
}

Task<void> Session::become_current(BodyRead& body) {
  co_await settle_deferred();
  print_item_lines(body.index);
  body.current = true;
}

Task<size_t> Session::read_into_block(BodyRead& body, GuardedReader& reader,
                                      p2p::SendStream& send) {
  const uint64_t left = body.item.size - body.received;
  // A body that does not fit in what is left of the block starts a fresh
  // one: its blocks then end where its progress steps do. (Nothing is read
  // ahead past such a body.)
  if (!body.current && block_ && left > block_->size() - block_used_) block_.reset();
  co_await next_block();
  const size_t room = block_->size() - block_used_;
  const size_t want = static_cast<size_t>(std::min<uint64_t>(left, room));
  if (block_ahead_ >= want) co_return want;
  // The whole bodies that follow come in the same trip to the stream.
  const bool whole = !body.current && want == left;
  const size_t ahead = whole ? read_ahead(room - want) : 0;
  // The disk works and finished items report while the session waits.
  submit_whole();
  co_await settle_ready();
  std::span<uint8_t> buf(block_->data() + block_used_ + block_ahead_, want + ahead - block_ahead_);
  auto filled = co_await attempt(fill_chunk(reader, buf, send));
  const size_t got = block_ahead_ + (filled ? filled.value() : 0);
  if (!filled || got < want) {
    // A body begun keeps its partial file for a retry, even before a byte
    // of it was written, with what was written checkpointed.
    if (capable_) co_await store_->keep_partial(body.stored);
    // The lines of the items before it, then its own, as if read in turn.
    co_await settle_deferred();
    if (!body.current) print_item_lines(body.index);
    filled.rethrow();
    throw Error(fmt::format("stream ended early at {}/{} bytes for {}", body.received + got,
                            body.item.size, escaped_path(body.item.path)));
  }
  block_ahead_ = got;
  co_return want;
}

void Session::add_whole(BodyRead& body, std::shared_ptr<StoredItem> stored, BodyBlock block,
                        size_t at, size_t n) {
  if (!whole_batch_) whole_batch_ = std::make_shared<WholeBatch>();
  body.batch = whole_batch_;
  body.slot = whole_.size();
  whole_.push_back({std::move(stored), std::move(block), at, n});
}

Task<void> Session::write_current(BodyRead& body, size_t at, size_t n, p2p::SendStream& send) {
  // The frames of the items before it go first: the store sends this one's
  // as soon as its block is stored.
  if (!outbox_.empty()) co_await flush_outbox(send);
  body.writing.push_back(store_->write(body.stored, block_, at, n, body.on_stored));
  while (!body.writing.empty() &&
         (body.writing.front().ready() || body.writing.size() > kWritesAhead)) {
    co_await body.writing.front().wait();
    body.writing.pop_front();
  }
  // Progress counts what the store has written and hashed.
  const uint64_t upto = body.stored->stored.load(std::memory_order_acquire);
  const auto now = std::chrono::steady_clock::now();
  if (now - body.last_line >= std::chrono::seconds(1) && upto < body.item.size) {
    print_progress(body.item, upto);
    body.last_line = now;
  }
}

Task<void> Session::defer_item(BodyRead& body) {
  if (deferred_.size() >= kDeferredItems) co_await settle_deferred(kDeferredItems / 2);
  Deferred d;
  if (body.batch) {
    d.batch = std::move(body.batch);
    d.slot = body.slot;
  } else {
    d.job = store_->finish(std::move(body.stored));
  }
  d.index = body.index;
  d.had_body = body.item.size > body.offset;
  d.header_printed = body.current;
  deferred_.push_back(std::move(d));
  // Whole bodies go to the store a job's worth at a time, so that a long run
  // of small files is saved by several threads side by side.
  if (whole_.size() >= kWholeJobItems) submit_whole();
}

// A folder made before something took its place got a stand-in, where its
// items went: it is made there too, and its last saved line names it.
Task<void> Session::report_folders_made_elsewhere(const std::vector<std::string>& destinations) {
  const std::vector<std::string> moved = planned_->made_elsewhere();
  if (moved.empty()) co_return;
  const std::unordered_set<std::string> wanted(moved.begin(), moved.end());
  const auto& items = header_->wire.items;
  for (size_t i = 0; i < items.size(); ++i) {
    if (items[i].kind != TransferItemKind::Directory || !wanted.contains(destinations[i])) {
      continue;
    }
    const fs::path landed = co_await store_->create_folder(fs::path(destinations[i]));
    emit_output_line(lines::format_saved_item(
        {std::string(item_kind_name(items[i].kind)), items[i].path, landed.native()}));
  }
}

Task<ReceiveOutcome> Session::run() {
  auto outcome = co_await attempt(run_steps());
  // Unfinished (a finished batch forgot its folders): the lines of the files
  // saved so far are written for the retry.
  if (folders_) co_await run_blocking([this] { folders_->keep_saved(); });
  co_await stop_cancel_watch();
  if (!outcome && heard_) {
    std::rethrow_exception(co_await with_sender_reason(conn_, *heard_, outcome.error()));
  }
  co_return std::move(outcome).value();
}

Task<ReceiveOutcome> Session::run_steps() {
  auto found = co_await find_transfer_stream();
  if (!found) co_return NoTransfer{};
  p2p::BiStream stream = std::move(*found);
  transfer::StreamWireReader wire(stream.recv, kWireBuffer);
  GuardedReader reader(wire, s_.limits.stall);
  Header header = co_await read_header(reader);
  header_ = &header;
  co_await check_room(header);
  const bool accepted = co_await accept_batch(stream.send, header);
  if (!accepted) co_return NoTransfer{};
  co_await begin_payload(header);
  const std::vector<std::string> destinations = co_await plan_destinations(header);
  diagnostics::mark_timing("planned");
  tap_->send = &stream.send;
  struct CloseTap {
    FrameTap& tap;
    ~CloseTap() { tap.close(); }
  } close_tap{*tap_};
  co_await receive_items(reader, stream.send, destinations);
  co_await send_verdict(stream.send);
  co_await watch_sender_close(header);
  co_return ReceiveCompleted{all_matched_, nullptr};
}

Task<Header> Session::read_header(GuardedReader& reader) {
  reader.limit_header(s_.limits);
  const uint8_t version = co_await transfer::read_header_version(reader);
  auto ex = co_await asio::this_coro::executor;
  // Not aborted: it ends with the connection, which the session guard closes.
  auto [heard_tx, heard_rx] = make_watch<std::optional<signals::PeerSignal>>(std::nullopt);
  heard_.emplace(std::move(heard_rx));
  spawn_with_context(ex, signals::receive_control_stream(conn_, {}, std::move(heard_tx)));

  Header header;
  try {
    co_await transfer::read_header_rest_into(reader, version, header.wire);
  } catch (const Error& e) {
    tell_refused(header, e);
    throw;
  }
  reader.end_header();
  header.version = version;
  header.capable = header.wire.version == transfer::kHeaderVersion && header.wire.capability;
  for (const auto& item : header.wire.items) {
    if (item.kind == TransferItemKind::File) ++header.total_files;
    if (item.kind != TransferItemKind::Directory) ++header.payloads;
    header.total_bytes = saturating_add(header.total_bytes, item.size);
  }
  co_return header;
}

// A batch that cannot fit is refused before anyone is asked and before a
// byte is written, rather than filling the disk. A resume writes only what
// its partial files do not hold yet. So is one with a name its folder
// cannot hold, which would otherwise fail only once its bytes had come.
Task<void> Session::check_room(const Header& header) {
  try {
    co_await run_blocking([this, &header] {
      check_item_names(s_.output_folder, header.wire.items);
      check_free_space(s_.output_folder, header.total_bytes, [this, &header]() -> uint64_t {
        return header.capable ? bytes_already_held(s_.output_folder, header.wire.items) : 0;
      });
    });
  } catch (const Error& e) {
    tell_refused(header, e);
    throw;
  }
}

Task<bool> Session::accept_batch(p2p::SendStream& send, const Header& header) {
  if (s_.manual_approval) {
    const bool approved = co_await await_approval(send, header);
    if (!approved) co_return false;
  }
  if (header.version == transfer::kHeaderVersion) {
    const Tag reply = header.capable ? transfer::kTagAcceptConfirmed : transfer::kTagAccept;
    co_await write_tag_in(send, reply, "send approval to sender");
  }
  emit_output_line(lines::kDecisionProcessed);
  diagnostics::mark_timing("approved");
  co_return true;
}

Task<void> Session::begin_payload(const Header& header) {
  executor_ = co_await asio::this_coro::executor;
  start_cancel_watch();
  payload_start_ = std::chrono::steady_clock::now();
  session_received_ = 0;
  all_matched_ = true;
  emit_output_line(lines::format_batch_manifest(header.total_files, header.payloads,
                                                header.wire.items.size(), header.total_bytes));
}

Task<std::vector<std::string>> Session::plan_destinations(const Header& header) {
  const auto& items = header.wire.items;
  // Before anything is written: the partials folder must be a safe one.
  const bool resumable =
      header.capable && std::any_of(items.begin(), items.end(), [](const WireItem& item) {
        return item.kind != TransferItemKind::Directory;
      });
  auto plan = [this, &items, resumable] {
    return DestinationPlan(s_.output_folder, items, resumable).run();
  };
  PlannedBatch batch = co_await run_blocking(std::move(plan));
  capable_ = header.capable;
  folders_ = std::move(batch.folders);
  planned_ = batch.planned;
  BodyStore::Options store_options;
  store_options.out_dir = s_.output_folder;
  store_options.durable = s_.durable_writes;
  store_options.partials = std::move(batch.partials);
  store_options.listed_partials = std::move(batch.listed_partials);
  store_options.planned = std::move(batch.planned);
  // A small batch needs no more than its bytes per block.
  store_options.block_bytes =
      static_cast<size_t>(std::clamp<uint64_t>(header.total_bytes, 1, kBodyBlock));
  store_options.blocks = kBodyBlocks;
  store_ = std::make_unique<BodyStore>(executor_, std::move(store_options));
  co_return std::move(batch.destinations);
}

Task<void> Session::receive_items(GuardedReader& reader, p2p::SendStream& send,
                                  const std::vector<std::string>& destinations) {
  for (size_t i = 0; i < header_->wire.items.size(); ++i) {
    co_await receive_item(i, reader, send, destinations);
  }
  diagnostics::mark_timing("body_read");
  co_await settle_deferred();
  co_await report_folders_made_elsewhere(destinations);
  co_await flush_outbox(send);
  diagnostics::mark_timing("settled");
  block_.reset();
  if (all_matched_ && folders_) {
    auto forget = [this] { folders_->forget(); };
    co_await run_blocking(std::move(forget));
  }
}

Task<void> Session::send_verdict(p2p::SendStream& send) {
  // A cancel taken before the verdict still wins; after it, the transfer is
  // done and a late line waits for the next request.
  co_await stop_cancel_watch();
  co_await write_tag(send, all_matched_ ? transfer::kTagOkay : transfer::kTagFail);
  if (const auto finished = co_await attempt(send.finish()); !finished) {
    // A sender that read the verdict may close at once, before our finish
    // goes out: that close is no failure of a verified transfer.
    const auto reason = conn_.close_reason();
    const bool sender_done = reason && reason->kind == p2p::CloseReason::Kind::ApplicationClosed &&
                             !common::is_closed_sender_cancelled(conn_) &&
                             !common::is_closed_sender_failed(conn_);
    if (!sender_done) throw Error::wrap("finish verdict stream", finished.error());
  }
  diagnostics::mark_timing("verdict_sent");
}

Task<void> Session::watch_sender_close(const Header& header) {
  uint64_t all_bytes = 0;
  for (const auto& item : header.wire.items) all_bytes = saturating_add(all_bytes, item.size);
  const double secs = seconds_since(payload_start_);
  const double mib = static_cast<double>(all_bytes) / kMiB;
  emit_output_line(lines::format_receiver_done(mib, secs, all_matched_));
  emit_output_line("verdict sent; waiting for sender close (up to 600s, permits --observe-secs)");
  std::optional<p2p::CloseReason> closed;
  try {
    closed = co_await with_timeout(s_.limits.observation, conn_.closed());
  } catch (const std::exception&) {
  }
  diagnostics::mark_timing("sender_closed");
  if (closed) {
    emit_output_line(
        fmt::format("sender closed: conn={} reason={}", conn_.stable_id(), closed->text()));
  } else {
    emit_output_line(
        fmt::format("receiver observation safety limit reached: conn={}", conn_.stable_id()));
  }
}

}  // namespace

std::string clean_sender_name(std::string_view raw) {
  while (!raw.empty() && raw.back() == '\x1f') raw.remove_suffix(1);
  const std::string_view trimmed = trim_unicode_whitespace(raw);
  std::string out;
  size_t pos = 0;
  for (int taken = 0; taken < 64 && pos < trimmed.size(); ++taken) {
    const auto d = utf8_detail::decode_one(trimmed, pos);
    const char32_t c = d.code_point;
    const bool control = c <= 0x1F || (c >= 0x7F && c <= 0x9F);
    if (!control) append_utf8(out, c);
    pos += d.length;
  }
  return out;
}

namespace {

Json items_array(std::span<const WireItem> items) {
  Json arr = Json::array();
  for (const auto& item : items) {
    if (item.kind == TransferItemKind::Directory) continue;
    arr.push_back(
        Json{{"kind", item_kind_name(item.kind)}, {"name", item.path}, {"size", item.size}});
  }
  return arr;
}

Json folders_array(std::span<const WireItem> items) {
  // One pass: each entry counts toward the top-level folder named by its
  // first component, so a hostile batch cannot make this quadratic.
  std::unordered_map<std::string_view, size_t> index;
  std::vector<std::pair<uint64_t, uint64_t>> totals;  // item_count, total_bytes
  std::vector<const WireItem*> folders;
  for (const auto& item : items) {
    if (item.kind == TransferItemKind::Directory && item.path.find('/') == std::string::npos) {
      index.emplace(item.path, folders.size());
      folders.push_back(&item);
      totals.emplace_back(0, 0);
    }
  }
  for (const auto& item : items) {
    const size_t slash = item.path.find('/');
    if (slash == std::string::npos) continue;
    auto it = index.find(std::string_view(item.path).substr(0, slash));
    if (it == index.end()) continue;
    auto& [count, bytes] = totals[it->second];
    ++count;
    if (item.kind == TransferItemKind::File) bytes = saturating_add(bytes, item.size);
  }
  Json arr = Json::array();
  for (size_t i = 0; i < folders.size(); ++i) {
    arr.push_back(Json{{"item_count", totals[i].first},
                       {"name", folders[i]->path},
                       {"total_bytes", totals[i].second}});
  }
  return arr;
}

}  // namespace

std::string incoming_request_item_json(std::span<const WireItem> items) {
  return dump_compact(items_array(items));
}

std::string incoming_request_folder_json(std::span<const WireItem> items) {
  return dump_compact(folders_array(items));
}

std::string incoming_request_summary(std::span<const WireItem> items, const std::string& peer,
                                     std::optional<uint64_t> number) {
  uint64_t total_files = 0;
  uint64_t total_bytes = 0;
  for (const auto& item : items) {
    if (item.kind == TransferItemKind::File) ++total_files;
    total_bytes = saturating_add(total_bytes, item.size);
  }
  Json summary{{"folders", folders_array(items)},
               {"items", items_array(items)},
               {"peer", peer},
               {"total_bytes", total_bytes},
               {"total_files", total_files}};
  if (number) summary[std::string(lines::kRequestNumberKey)] = *number;
  return dump_compact(summary);
}

Task<void> write_progress_frame(p2p::SendStream& send, uint32_t index, uint64_t bytes) {
  const auto frame = transfer::encode_progress_frame(index, bytes);
  co_await send.write_all(std::span<const uint8_t>(frame.data(), 4));
  co_await send.write_all(std::span<const uint8_t>(frame.data() + 4, 4));
  co_await send.write_all(std::span<const uint8_t>(frame.data() + 8, 8));
}

Task<bool> notify_receiver_failed(p2p::Connection connection, const Error& error,
                                  fs::path out_dir) {
  const std::string text = error.full_text();
  const bool sender_cancelled =
      common::is_closed_sender_cancelled(connection) ||
      to_ascii_lower(text).find(transfer::kCloseSenderCancelled) != std::string::npos;
  if (sender_cancelled || common::is_closed_sender_failed(connection) ||
      connection.close_reason()) {
    co_return false;
  }
  // Our folders stay ours: the sender hears item names, not where they are.
  std::string reason = failure_text_for_peer(error, out_dir);
  co_await signals::send_peer_signal(connection, common::PeerSignalKind::ReceiverFailed,
                                     std::move(reason));
  connection.close(0, transfer::kCloseReceiverFailed);
  co_return true;
}

Task<ReceiveOutcome> receive_transfer(ReceiveSettings settings) {
  const Instant start = std::chrono::steady_clock::now();
  p2p::Connection connection = settings.connection;
  const fs::path out_dir = settings.output_folder;
  diagnostics::mark_timing("connected");
  emit_output_line(fmt::format("[{:>7.2f}s] connected from {}", seconds_since(settings.mode_start),
                               to_hex(connection.remote_id().bytes())));
  auto summary = std::make_shared<diagnostics::PathSummary>();
  auto ex = co_await asio::this_coro::executor;
  transfer::TransferSessionGuard guard(
      connection,
      spawn_with_context(ex, diagnostics::connection_observer(connection, start, summary)));
  std::exception_ptr failure;
  try {
    Session session(settings, start);
    auto outcome = co_await session.run();
    if (auto* done = std::get_if<ReceiveCompleted>(&outcome)) done->paths = summary;
    co_return outcome;
  } catch (...) {
    failure = std::current_exception();
  }
  // The sender hears of our failure before the guard ends the connection.
  co_await notify_receiver_failed(connection, Error::from(failure), out_dir);
  std::rethrow_exception(failure);
}

}  // namespace korva::engine::recv
