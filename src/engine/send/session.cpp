#include "engine/send/session.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/post.hpp>
#include <cerrno>
#include <limits>
#include <mutex>
#include <variant>

#include "core/attempt.hpp"
#include "core/error.hpp"
#include "core/escaped_path.hpp"
#include "core/hex.hpp"
#include "core/number.hpp"
#include "core/output.hpp"
#include "engine/common/close_markers.hpp"
#include "engine/common/device.hpp"
#include "engine/common/outcome.hpp"
#include "engine/common/snapshot.hpp"
#include "engine/diagnostics/timing.hpp"
#include "engine/send/body_reader.hpp"
#include "engine/signals/control_stream.hpp"
#include "engine/transfer/background_job.hpp"
#include "engine/transfer/session_guard.hpp"
#include "engine/transfer/stream_format.hpp"
#include "lines/lines.hpp"
#include "p2p/endpoint.hpp"
#include "p2p/errors.hpp"
#include "p2p/quic/engine.hpp"

namespace korva::engine::send {

namespace {

using Clock = std::chrono::steady_clock;
using common::ReceiverFeedback;
using transfer::BackgroundJob;
using transfer::Tag;

constexpr uint64_t kU64Max = std::numeric_limits<uint64_t>::max();

double mib(uint64_t bytes) { return static_cast<double>(bytes) / 1048576.0; }

double secs_since(Clock::time_point t) {
  return std::chrono::duration<double>(Clock::now() - t).count();
}

bool is_timeout(const Error& e) { return e.code() == std::errc::timed_out; }

// A receiver that ends the transfer stream closes the connection right
// behind it; its reason (a cancel, say) explains the end better than the bare
// end of the stream, so give that close a moment to arrive.
Task<void> await_close_briefly(p2p::Connection conn) {
  if (conn.close_reason()) co_return;
  try {
    Task<p2p::CloseReason> closed = conn.closed();
    co_await with_timeout(std::chrono::seconds(2), std::move(closed));
  } catch (const std::exception&) {
  }
}

// The error the receiver's close reason explains, when it does.
std::optional<Error> receiver_cancel_error(const p2p::Connection& conn) {
  if (common::is_closed_receiver_cancelled(conn)) return Error("receiver cancelled transfer");
  return std::nullopt;
}

std::optional<Error> receiver_reason_error(const p2p::Connection& conn) {
  if (auto e = receiver_cancel_error(conn)) return e;
  if (common::is_closed_receiver_failed(conn)) return Error("receiver failed during transfer");
  return std::nullopt;
}

// A decline, with the receiver's reason when its close carries one.
Task<Error> decline_error(p2p::Connection conn) {
  constexpr std::string_view kDeclined = "receiver declined the transfer";
  co_await await_close_briefly(conn);
  const auto reason = conn.close_reason();
  const std::string prefix = std::string(transfer::kCloseReceiverDeclined) + ": ";
  if (reason && reason->kind == p2p::CloseReason::Kind::ApplicationClosed &&
      reason->reason.starts_with(prefix) && reason->reason.size() > prefix.size()) {
    co_return Error({std::string(kDeclined), escaped_path(reason->reason.substr(prefix.size()))},
                   {});
  }
  co_return Error(std::string(kDeclined));
}

std::string close_text(const p2p::Connection& conn) {
  auto reason = conn.close_reason();
  return reason ? reason->text() : std::string("open");
}

// ---- item bodies ----

// A write the receiver ended by cancelling fails with the receiver's cancel.
Task<void> write_body_bytes(const p2p::Connection& conn, p2p::SendStream& send,
                            std::span<const uint8_t> bytes) {
  const auto written = co_await attempt(send.write_all(bytes));
  if (written) co_return;
  co_await await_close_briefly(conn);
  if (auto peer = receiver_cancel_error(conn)) throw *peer;
  throw Error::wrap("write item body", written.error());
}

// Small bodies are gathered and written to the stream together; the wire
// bytes are the same, the trips to the endpoint fewer.
class Outgoing {
 public:
  static constexpr size_t kGatherItem = 65536;   // bodies up to this size are gathered
  static constexpr size_t kFlushBytes = 262144;  // written once this much is held

  void append(std::span<const uint8_t> bytes) {
    held_.insert(held_.end(), bytes.begin(), bytes.end());
  }
  size_t size() const noexcept { return held_.size(); }

  // Output lines of the items gathered (each with its end): they leave
  // together, before the bodies do or the session waits.
  std::string& held_lines() noexcept { return lines_; }
  void emit_lines() {
    emit_output_text(lines_);
    lines_.clear();
  }

  Task<void> flush(const p2p::Connection& conn, p2p::SendStream& send) {
    emit_lines();
    if (held_.empty()) co_return;
    co_await write_body_bytes(conn, send, held_);
    held_.clear();
  }

 private:
  std::vector<uint8_t> held_;
  std::string lines_;
};

// Sends one item's body from `offset`; `after_chunk(position)` runs after
// every write. With `gather`, small bodies wait in it for the next flush.
template <class AfterChunk>
Task<void> send_body(const p2p::Connection& conn, p2p::SendStream& send, BodyReader& reader,
                     size_t index, uint64_t offset, Outgoing* gather, AfterChunk after_chunk) {
  uint64_t position = offset;
  for (;;) {
    const Segment seg = co_await reader.next(index, position);
    if (seg.length > 0) {
      const std::span<const uint8_t> bytes = reader.bytes(seg);
      if (gather && seg.length <= Outgoing::kGatherItem) {
        gather->append(bytes);
        if (gather->size() >= Outgoing::kFlushBytes) co_await gather->flush(conn, send);
      } else {
        if (gather) co_await gather->flush(conn, send);
        co_await write_body_bytes(conn, send, bytes);
      }
    }
    position += seg.length;
    if (seg.length > 0) after_chunk(position);
    if (seg.item_end) {
      if (seg.changed_at_end) report_change(reader.item(index));
      co_return;
    }
  }
}

// ---- receiver feedback ----

Task<void> read_receiver_feedback(std::shared_ptr<transfer::StreamWireReader> reader,
                                  Channel<ReceiverFeedback> channel) {
  struct CloseOnExit {
    Channel<ReceiverFeedback>& channel;
    ~CloseOnExit() { channel.close(); }
  } close_on_exit{channel};
  for (;;) {
    const ReceiverFeedback frame = co_await transfer::read_feedback_frame(*reader);
    const bool verdict = std::holds_alternative<common::VerdictFrame>(frame);
    bool delivered = true;
    try {
      co_await channel.send(frame);
    } catch (const Error&) {
      delivered = false;  // the session has gone
    }
    if (!delivered || verdict) co_return;
  }
}

enum class WaitResult { Event, Closed, TimedOut };

Task<WaitResult> next_event(Channel<ReceiverFeedback>& channel, std::chrono::milliseconds limit,
                            std::optional<ReceiverFeedback>& out) {
  auto received = co_await attempt(with_timeout(limit, channel.receive()));
  if (!received && is_timeout(Error::from(received.error()))) co_return WaitResult::TimedOut;
  out = std::move(received).value();
  co_return out ? WaitResult::Event : WaitResult::Closed;
}

struct StreamState {
  const TransferManifest& manifest;
  std::vector<common::ItemFacts> facts;
  common::FeedbackState feedback;
  Clock::time_point started;
};

void handle_event(StreamState& st, const ReceiverFeedback& frame) {
  common::check_receiver_progress(frame, st.facts, st.started, st.feedback);
}

// The progress lines of the frames handled so far, in one write, with how
// many items the receiver has saved when that grew: one line per write,
// however many frames it tells.
void print_held_lines(StreamState& st) {
  common::FeedbackState& fb = st.feedback;
  if (fb.items_saved != fb.items_saved_told) {
    lines::add_items_received(fb.held_lines, fb.items_saved);
    fb.items_saved_told = fb.items_saved;
  }
  emit_output_text(fb.held_lines);
  fb.held_lines.clear();
}

// Snapshot files of items the receiver has saved, removed on the blocking
// pool by one job that drains what was released while the next bodies go
// out. Nobody waits for it: once the stream has ended the job stops after the
// file it is at, and what is left goes with the folder when the manifest
// does, after the connection has closed. Only for a manifest sent once.
class SavedSnapshots {
 public:
  SavedSnapshots(const TransferManifest& manifest, bool enabled) : manifest_(manifest) {
    if (!enabled) return;
    for (const auto& item : manifest.items) {
      if (!item.snapshot_dir) continue;
      const int fd = ::open(item.snapshot_dir->path().c_str(),
                            O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
      if (fd >= 0) queue_ = std::make_shared<Queue>(fd);
      break;
    }
  }
  ~SavedSnapshots() { stop(); }
  SavedSnapshots(const SavedSnapshots&) = delete;
  SavedSnapshots& operator=(const SavedSnapshots&) = delete;

  // The receiver reported `frame`; a whole item saved releases its snapshot.
  void note(const ReceiverFeedback& frame) {
    if (!queue_) return;
    const auto* progress = std::get_if<common::ProgressFrame>(&frame);
    if (!progress || progress->index >= manifest_.items.size()) return;
    const TransferItem& item = manifest_.items[progress->index];
    if (progress->bytes != item.size || !item.snapshot_dir || item.held_body) return;
    released_.push_back(item.snapshot_index);
  }

  // Hands what was released to the job, starting it unless it runs.
  void start() {
    if (!queue_ || released_.empty()) return;
    if (queue_->add(released_)) {
      asio::post(korva::detail::blocking_pool().get_executor(), [q = queue_] { q->drain(); });
    }
    released_.clear();
  }

  // The job takes nothing more and ends after the file it is at.
  void stop() {
    if (queue_) queue_->stop();
  }

 private:
  struct Queue {
    explicit Queue(int fd) : dir_fd(fd) {}
    ~Queue() { ::close(dir_fd); }

    // Whether a job must be started for what was added.
    bool add(const std::vector<uint32_t>& items) {
      std::lock_guard lock(mutex);
      if (stopped) return false;
      pending.insert(pending.end(), items.begin(), items.end());
      return !std::exchange(running, true);
    }
    void stop() {
      std::lock_guard lock(mutex);
      stopped = true;
      pending.clear();
    }
    void drain() {
      std::vector<uint32_t> taken;
      for (;;) {
        taken.clear();
        {
          std::lock_guard lock(mutex);
          if (stopped || pending.empty()) {
            running = false;
            return;
          }
          taken.swap(pending);
        }
        for (const uint32_t index : taken) {
          if (stopped_now()) break;
          ::unlinkat(dir_fd, snapshot_file_name(index).c_str(), 0);
        }
      }
    }
    bool stopped_now() {
      std::lock_guard lock(mutex);
      return stopped;
    }

    int dir_fd;
    std::mutex mutex;
    std::vector<uint32_t> pending;
    bool running = false;
    bool stopped = false;
  };

  const TransferManifest& manifest_;
  std::vector<uint32_t> released_;
  std::shared_ptr<Queue> queue_;
};

void add_item_lines(std::string& out, const TransferItem& item, size_t index, size_t count) {
  lines::add_item_header(out, index + 1, count, common::item_kind_name(item.kind), item.path);
  if (item.has_body()) {
    lines::add_item_file(out, lines::ItemSide::Sending, item.path, item.size, to_hex(item.sha256));
    lines::add_item_size(out, item.size);
  }
}

void print_done(uint64_t batch_bytes, Clock::time_point started) {
  const double secs = secs_since(started);
  emit_output_line(lines::format_batch_progress(batch_bytes));
  emit_output_line(
      fmt::format("done: {:.2f} MiB in {:.1f}s (avg {:.2f} MiB/s) receiver verdict: OK",
                  mib(batch_bytes), secs, mib(batch_bytes) / std::max(secs, 0.001)));
}

// Where the receiver's frames and verdict come from. Confirmed mode reads
// them on a task of their own (progress and resume frames arrive while bodies
// go out); legacy mode only reads the verdict tag at the end.
class ReceiverReplies {
 public:
  ReceiverReplies(const asio::any_io_executor& ex,
                  std::shared_ptr<transfer::StreamWireReader> reader,
                  const TransferManifest& manifest, Clock::time_point started, bool confirmed,
                  bool release_saved)
      : reader_(std::move(reader)),
        confirmed_(confirmed),
        channel_(ex, 0),
        st_{manifest, item_facts(manifest), common::FeedbackState(manifest.items.size()), started},
        saved_(manifest, release_saved && confirmed) {
    st_.feedback.hold_lines = true;
    if (confirmed_) feedback_ = spawn_with_context(ex, read_receiver_feedback(reader_, channel_));
  }
  // Whatever ends the session, the feedback task ends at its next frame.
  ~ReceiverReplies() { channel_.close(); }

  // The offset the receiver resumes `item` from (0 without resume).
  Task<uint64_t> resume_offset(size_t item, const p2p::Connection& conn,
                               const SessionTuning& tuning, Outgoing& outgoing,
                               p2p::SendStream& send) {
    if (!confirmed_) co_return 0;
    while (!st_.feedback.resume_offsets[item]) {
      // Frames that came meanwhile first, without a wait each.
      if (auto arrived = channel_.try_receive()) {
        handle(*arrived);
        if (st_.feedback.verdict) {
          throw Error("receiver returned an early verdict " +
                      transfer::tag_text(*st_.feedback.verdict));
        }
        continue;
      }
      // The receiver may need what is held back before it sends more.
      co_await outgoing.flush(conn, send);
      print_held_lines(st_);
      saved_.start();
      std::optional<ReceiverFeedback> frame;
      const auto result = co_await next_event(channel_, tuning.frame_limit, frame);
      if (result == WaitResult::Event) {
        handle(*frame);
        if (st_.feedback.verdict) {
          throw Error("receiver returned an early verdict " +
                      transfer::tag_text(*st_.feedback.verdict));
        }
        continue;
      }
      if (auto peer = receiver_reason_error(conn)) throw *peer;
      throw Error(result == WaitResult::Closed ? "receiver disconnected before sending resume state"
                                               : "timed out waiting for receiver resume state");
    }
    print_held_lines(st_);
    const uint64_t offset = *st_.feedback.resume_offsets[item];
    st_.feedback.resume_offsets[item].reset();
    co_return offset;
  }

  // Resume offsets known already, for reading ahead.
  std::optional<uint64_t> known_offset(size_t item) const {
    if (!confirmed_) return 0;
    return st_.feedback.resume_offsets[item];
  }

  // Frames that arrived while bodies went out.
  void take_arrived() {
    if (!confirmed_) return;
    while (auto frame = channel_.try_receive()) handle(*frame);
    print_held_lines(st_);
    saved_.start();
  }

  Task<Tag> verdict(const p2p::Connection& conn, const SessionTuning& tuning) {
    if (!confirmed_) co_return co_await legacy_verdict(conn, tuning);
    while (!st_.feedback.verdict) {
      // Frames that came meanwhile first, without a wait and a write each:
      // the frames of the last thousands of items saved come together.
      if (auto arrived = channel_.try_receive()) {
        handle(*arrived);
        continue;
      }
      print_held_lines(st_);
      std::optional<ReceiverFeedback> frame;
      const auto result = co_await next_event(channel_, tuning.frame_limit, frame);
      if (result == WaitResult::Event) {
        handle(*frame);
        continue;
      }
      // A receiver that failed at the end (a commit, say) ends its stream
      // first and closes with why right behind it.
      if (result == WaitResult::Closed) co_await await_close_briefly(conn);
      if (auto peer = receiver_reason_error(conn)) throw *peer;
      throw Error(result == WaitResult::Closed ? "receiver disconnected before final verification"
                                               : "timed out waiting for receiver verification");
    }
    print_held_lines(st_);
    const Tag verdict = *st_.feedback.verdict;
    st_.feedback.verdict.reset();
    co_return verdict;
  }

  // Lines of frames handled; the removal of saved items' snapshots stops.
  void settle() {
    print_held_lines(st_);
    saved_.stop();
  }

  Task<void> join() {
    if (!feedback_) co_return;
    try {
      co_await feedback_->join();
    } catch (const std::exception&) {
    }
  }

 private:
  Task<Tag> legacy_verdict(const p2p::Connection& conn, const SessionTuning& tuning) {
    Tag verdict{};
    std::optional<Error> read_error;
    try {
      verdict = co_await with_timeout(tuning.frame_limit, transfer::read_tag(*reader_));
    } catch (const Error& e) {
      read_error = e;
    }
    if (read_error) {
      if (is_timeout(*read_error)) throw Error("timed out waiting for receiver verdict");
      if (auto peer = receiver_cancel_error(conn)) throw *peer;
      throw Error::wrap("reading verdict failed", *read_error);
    }
    co_return verdict;
  }

  void handle(const ReceiverFeedback& frame) {
    handle_event(st_, frame);
    saved_.note(frame);
  }

  std::shared_ptr<transfer::StreamWireReader> reader_;
  bool confirmed_;
  Channel<ReceiverFeedback> channel_;
  StreamState st_;
  SavedSnapshots saved_;
  std::optional<JoinHandle<void>> feedback_;
};

// Sends every item's body in order. Confirmed mode starts each body where the
// receiver resumes it, gathers small bodies, and counts progress by the
// receiver's frames; legacy mode sends every body whole and prints what the
// stream accepted.
Task<void> send_items(const p2p::Connection& conn, p2p::SendStream& send,
                      std::shared_ptr<transfer::StreamWireReader> reader,
                      const TransferManifest& manifest, const SessionTuning& tuning,
                      Clock::time_point started, bool confirmed) {
  emit_output_line(
      confirmed ? "sender progress counts receiver-confirmed file writes; verified chunks can "
                  "resume after interruption"
                : "sender progress counts bytes accepted by the local QUIC stream; receiver "
                  "progress counts bytes written to the destination file");
  auto ex = co_await asio::this_coro::executor;
  ReceiverReplies replies(ex, std::move(reader), manifest, started, confirmed,
                          tuning.release_saved_snapshots);
  const size_t count = manifest.items.size();
  uint64_t batch_bytes = 0;  // legacy: accepted by the stream
  BodyReader bodies(manifest, ex, [&replies](size_t j) { return replies.known_offset(j); });
  Outgoing outgoing;
  std::exception_ptr failure;
  try {
    for (size_t i = 0; i < count; ++i) {
      const auto& item = manifest.items[i];
      // A small body waits in `outgoing`, and its lines with it.
      if (confirmed && item.size <= Outgoing::kGatherItem) {
        add_item_lines(outgoing.held_lines(), item, i, count);
      } else {
        outgoing.emit_lines();
        std::string text;
        add_item_lines(text, item, i, count);
        emit_output_text(text);
      }
      if (!item.has_body()) continue;
      const uint64_t offset = co_await replies.resume_offset(i, conn, tuning, outgoing, send);
      auto last_progress = Clock::now();
      uint64_t previous = offset;
      auto after_chunk = [&](uint64_t position) {
        if (confirmed) {
          replies.take_arrived();
          return;
        }
        batch_bytes = saturating_add(batch_bytes, position - previous);
        previous = position;
        if (Clock::now() - last_progress >= std::chrono::seconds(1) || position == item.size) {
          const double rate = mib(batch_bytes) / std::max(secs_since(started), 0.001);
          const double pct = static_cast<double>(position) * 100.0 /
                             static_cast<double>(std::max<uint64_t>(item.size, 1));
          emit_output_line(lines::format_progress({mib(position), mib(item.size), pct, rate}));
          emit_output_line(lines::format_item_progress(position, item.size));
          emit_output_line(lines::format_batch_progress(batch_bytes));
          last_progress = Clock::now();
        }
      };
      co_await send_body(conn, send, bodies, i, offset, confirmed ? &outgoing : nullptr,
                         after_chunk);
    }
    co_await outgoing.flush(conn, send);
  } catch (...) {
    failure = std::current_exception();
  }
  outgoing.emit_lines();
  // A read job still running reads the manifest: let it end first.
  co_await bodies.drain();
  if (failure) {
    replies.settle();
    std::rethrow_exception(failure);
  }

  if (const auto finished = co_await attempt(send.finish()); !finished) {
    if (!confirmed) {
      if (auto peer = receiver_cancel_error(conn)) throw *peer;
    }
    throw Error::wrap("finish stream", finished.error());
  }
  diagnostics::mark_timing("body_sent");

  const Tag verdict = co_await replies.verdict(conn, tuning);
  diagnostics::mark_timing("verdict");
  replies.settle();
  if (verdict != transfer::kTagOkay) {
    throw Error("receiver reported failure (verdict " + transfer::tag_text(verdict) + ")");
  }
  if (confirmed) {
    for (const auto& item : manifest.items) batch_bytes = saturating_add(batch_bytes, item.size);
    co_await replies.join();
  }
  print_done(batch_bytes, started);
}

// A receiver that fails tells why in its failure signal, which may come just
// after its stream ended: a failure that came from the peer's side waits a
// moment for it, so that the receiver's reason is reported rather than the
// bare end of a stream.
Task<std::exception_ptr> with_receiver_reason(p2p::Connection conn, signals::HeardReceiver heard,
                                              std::exception_ptr failure) {
  const Error error = Error::from(failure);
  const bool from_peer =
      error.code().category() == p2p::p2p_category() || common::is_closed_receiver_failed(conn);
  if (!from_peer || common::is_closed_sender_cancelled(conn)) co_return failure;
  const auto signal =
      co_await signals::signal_heard_soon(conn, std::move(heard), std::chrono::seconds(2));
  if (!signal || signal->kind != common::PeerSignalKind::ReceiverFailed) co_return failure;
  co_return std::make_exception_ptr(Error({"receiver failed during transfer", signal->reason}, {}));
}

}  // namespace

Task<void> close_and_release(std::shared_ptr<p2p::Endpoint> endpoint) {
  if (!endpoint) co_return;
  co_await endpoint->close();
  auto core = endpoint->core();
  const bool last = endpoint.use_count() == 1;
  endpoint.reset();
  if (last) co_await asio::post(asio::bind_executor(core->strand, asio::use_awaitable));
}

DialAttempt dial_attempt_record(const diagnostics::PathSummary& summary, uint32_t attempt,
                                bool kept) {
  DialAttempt d;
  d.attempt = attempt;
  d.kept = kept;
  d.direct = summary.ever_direct.load();
  d.direct_ms = summary.first_direct_ms.load();
  d.rtt_ms = summary.first_relay_rtt_ms.load();
  return d;
}

std::string format_probe_dial_result(const DialAttempt& a) {
  if (a.direct) return fmt::format("#{}:DIRECT@{}ms", a.attempt, a.direct_ms);
  if (a.kept) return fmt::format("#{}:relay-kept(rtt {}ms)", a.attempt, a.rtt_ms);
  return fmt::format("#{}:relay(rtt {}ms,closed)", a.attempt, a.rtt_ms);
}

Task<void> run_transfer_stream(p2p::Connection conn, const TransferManifest& manifest,
                               SessionTuning tuning) {
  p2p::BiStream stream = co_await with_context("open stream", conn.open_bi());

  const std::string plain_name = common::device_name();
  const std::string wire_name = common::append_capability_marker();
  const size_t count = manifest.items.size();
  auto header = transfer::encode_header_start(wire_name, static_cast<uint32_t>(count));
  std::optional<Error> entry_error;
  for (const auto& item : manifest.items) {
    try {
      transfer::append_item_entry(header, item.kind, item.path, item.size, item.sha256);
    } catch (const Error& e) {
      entry_error = e;  // the entries before it still go out
      break;
    }
  }
  co_await stream.send.write_all(header);
  if (entry_error) throw *entry_error;

  emit_output_line(lines::format_waiting_for_approval(plain_name));
  const auto approval_start = Clock::now();
  const auto deadline = approval_start + tuning.approval_limit;
  auto reader = std::make_shared<transfer::StreamWireReader>(stream.recv);
  bool keepalive_seen = false;
  bool confirmed = false;
  for (;;) {
    const auto left = deadline - Clock::now();
    Tag tag{};
    std::optional<Error> read_error;
    if (left <= Clock::duration::zero()) {
      read_error = Error("timed out", std::make_error_code(std::errc::timed_out));
    } else {
      try {
        tag = co_await with_timeout(left, transfer::read_tag(*reader));
      } catch (const Error& e) {
        read_error = e;
      }
    }
    if (read_error) {
      if (!is_timeout(*read_error)) co_await await_close_briefly(conn);
      if (auto peer = receiver_cancel_error(conn)) throw *peer;
      if (is_timeout(*read_error)) throw Error("timed out waiting for receiver approval");
      throw Error::wrap("receiver disconnected while waiting for approval", *read_error);
    }
    const auto reply = transfer::parse_approval_reply(tag);
    if (reply == transfer::ApprovalReply::Pending) {
      if (!keepalive_seen) {
        keepalive_seen = true;
        emit_output_line(fmt::format(
            "receiver has received the request and is awaiting approval (first keepalive after "
            "{:.2f}s)",
            secs_since(approval_start)));
      }
      continue;
    }
    if (reply == transfer::ApprovalReply::Declined) {
      const Error declined = co_await decline_error(conn);
      throw declined;
    }
    confirmed = reply == transfer::ApprovalReply::AcceptedConfirmed;
    break;
  }

  emit_output_line(lines::kSenderApproved);
  diagnostics::mark_timing("approved");
  if (!confirmed) {
    emit_output_line(
        "receiver supports legacy transfer only; progress confirmation and resume are "
        "unavailable");
  }
  const auto started = Clock::now();
  co_await send_items(conn, stream.send, reader, manifest, tuning, started, confirmed);
}

Task<bool> notify_sender_failed(p2p::Connection conn, std::string reason,
                                signals::PeerSignalTiming timing) {
  // A connection closed already, by the receiver's cancel or failure or by a
  // cancel of ours, keeps its reason and gets no signal.
  if (conn.close_reason()) co_return false;
  co_await signals::send_peer_signal(conn, common::PeerSignalKind::SenderFailed, std::move(reason),
                                     timing);
  conn.close(0, transfer::kCloseSenderFailed);
  co_return true;
}

Task<SendOutcome> send_session(std::shared_ptr<p2p::Endpoint> endpoint, p2p::EndpointAddr receiver,
                               SessionLimits limits, const TransferManifest& manifest,
                               ConnectionSlot slot, SessionTuning tuning) {
  auto ex = co_await asio::this_coro::executor;
  const auto session_start = Clock::now();
  const std::string peer_hex = receiver.id.to_hex();
  SendOutcome outcome;
  uint32_t attempt = 0;
  p2p::Connection conn;
  Clock::time_point connect_instant;
  std::shared_ptr<diagnostics::PathSummary> summary;
  // Closes the current connection ("session-end" unless it was closed with
  // a reason of its own) and stops its observer however the session ends.
  std::optional<transfer::TransferSessionGuard> guard;
  std::optional<WatchReceiver<std::optional<signals::PeerSignal>>> heard;
  std::exception_ptr failure;
  try {
    for (;;) {
      ++attempt;
      emit_output_line(
          fmt::format("dial #{}/{}: connecting to {} ...", attempt, limits.tries, peer_hex));
      const auto dial_start = Clock::now();
      conn = co_await with_context("connect", endpoint->connect(receiver, transfer::kTransferAlpn));
      slot->set(conn);
      auto [heard_tx, heard_rx] = make_watch<std::optional<signals::PeerSignal>>(std::nullopt);
      heard.emplace(std::move(heard_rx));
      spawn_with_context(ex, signals::receive_control_stream(conn, {}, std::move(heard_tx)));
      connect_instant = Clock::now();
      diagnostics::mark_timing("connected");
      emit_output_line(fmt::format("[{:>7.2f}s] connected", secs_since(session_start)));
      summary = std::make_shared<diagnostics::PathSummary>();
      guard.emplace(conn, spawn_with_context(
                              ex, diagnostics::connection_observer(conn, dial_start, summary)));

      const auto probe_deadline = Clock::now() + std::chrono::seconds(limits.probe_secs);
      // The selected path is direct, as the observer recorded it or as the
      // connection tells now: a path change wakes the probe at once.
      auto path_updates = conn.path_updates();
      const auto direct_selected = [&] {
        if (summary->current_direct.load()) return true;
        const p2p::PathList paths = conn.paths();
        const p2p::PathInfo* selected = paths.selected_path();
        return selected && selected->is_direct();
      };
      bool closed = false;
      while (Clock::now() < probe_deadline && !direct_selected()) {
        if (conn.close_reason()) {
          closed = true;
          break;
        }
        auto woke = co_await race(sleep_for(tuning.probe_poll), path_updates.changed());
        // No more changes to wait for: the close shows at the next check.
        if (woke.index() == 1 && !std::get<1>(woke)) co_await sleep_for(tuning.probe_poll);
      }
      if (!closed && conn.close_reason()) closed = true;

      if (closed) {
        if (common::is_closed_sender_cancelled(conn)) throw Error("transfer cancelled by sender");
        if (common::is_closed_receiver_cancelled(conn)) throw Error("receiver cancelled transfer");
        if (common::is_closed_receiver_failed(conn)) throw Error("receiver failed during probe");
        outcome.attempts.push_back(dial_attempt_record(*summary, attempt, false));
        slot->clear();
        guard.reset();
        const std::string reason = close_text(conn);
        if (attempt < limits.tries) {
          emit_output_line(fmt::format("dial #{}: connection closed during probe ({}) - redialing",
                                       attempt, reason));
          co_await sleep_for(tuning.redial_pause);
          continue;
        }
        throw Error(
            fmt::format("connection closed during probe on final dial #{}: {}", attempt, reason));
      }
      if (direct_selected()) {
        emit_output_line(
            fmt::format("dial #{}: DIRECT path selected - using this connection", attempt));
        outcome.attempts.push_back(dial_attempt_record(*summary, attempt, true));
        break;
      }
      if (attempt < limits.tries) {
        emit_output_line(fmt::format("dial #{}: relay only after {}s - closing and redrawing",
                                     attempt, limits.probe_secs));
        outcome.attempts.push_back(dial_attempt_record(*summary, attempt, false));
        conn.close(0, transfer::kCloseProbeRedraw);
        guard.reset();
        co_await sleep_for(tuning.redial_pause);
        continue;
      }
      emit_output_line(
          fmt::format("dial #{}: no DIRECT after {}s - last dial, transferring on the current path",
                      attempt, limits.probe_secs));
      outcome.attempts.push_back(dial_attempt_record(*summary, attempt, true));
      break;
    }

    diagnostics::mark_timing("path_selected");
    size_t files = 0, payloads = 0;
    uint64_t bytes = 0;
    for (const auto& item : manifest.items) {
      if (item.kind == TransferItemKind::File) ++files;
      if (item.has_body()) ++payloads;
      bytes = saturating_add(bytes, item.size);
    }
    emit_output_line(fmt::format("batch manifest: {} files, {} payloads, {} entries, {} bytes",
                                 files, payloads, manifest.items.size(), bytes));
    emit_output_line(
        fmt::format("sending batch: {} entries ({:.2f} MiB)", manifest.items.size(), mib(bytes)));

    co_await run_transfer_stream(conn, manifest, tuning);

    const auto observe_until = connect_instant + std::chrono::seconds(limits.observe_secs);
    if (Clock::now() < observe_until) {
      emit_output_line(
          fmt::format("post-transfer observation: conn={} keep until connection age {}s (file size "
                      "independent)",
                      conn.stable_id(), limits.observe_secs));
      auto result = co_await race(sleep_for(observe_until - Clock::now()), conn.closed());
      if (result.index() == 1) {
        emit_output_line("peer closed during observation: " + std::get<1>(result).text());
      }
    }
    diagnostics::format_connection_paths(conn.paths(), *summary);
    outcome.attempts.back() = dial_attempt_record(*summary, attempt, true);
    emit_output_line(
        fmt::format("connection final: id={} age={:.2f}s ever_direct={} current_direct={} stats={}",
                    conn.stable_id(), secs_since(connect_instant), summary->ever_direct.load(),
                    summary->current_direct.load(), conn.stats_text()));
    conn.close(0, transfer::kCloseDone);
    outcome.summary = summary;
    outcome.item_count = manifest.items.size();
    co_return outcome;
  } catch (...) {
    failure = std::current_exception();
  }
  if (conn && heard) failure = co_await with_receiver_reason(conn, *heard, failure);
  // The receiver hears of our failure before the guard ends the connection.
  if (conn) co_await notify_sender_failed(conn, Error::from(failure).full_text(), tuning.signal);
  std::rethrow_exception(failure);
}

}  // namespace korva::engine::send
