#pragma once

// The transfer stream both ends speak: header, approval replies, resume and
// progress frames, verdicts and the close reasons each side reads as signals.
// Integers are big-endian; tags are four ASCII bytes compared byte for byte.

#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/runtime.hpp"
#include "core/sha256.hpp"
#include "engine/common/alpn.hpp"
#include "engine/common/kinds.hpp"
#include "engine/common/outcome.hpp"
#include "p2p/stream.hpp"

namespace korva::engine::transfer {

using Tag = std::array<char, 4>;

constexpr Tag make_tag(const char (&text)[5]) { return {text[0], text[1], text[2], text[3]}; }

using common::kTransferAlpn;
using common::transfer_alpn;

inline constexpr Tag kMagicTransfer = make_tag("KRVL");
inline constexpr Tag kMagicSignal = make_tag("KVS1");
inline constexpr Tag kTagPending = make_tag("PEND");
inline constexpr Tag kTagAccept = make_tag("ACPT");
inline constexpr Tag kTagAcceptConfirmed = make_tag("CAP3");
inline constexpr Tag kTagDecline = make_tag("DECL");
inline constexpr Tag kTagResume = make_tag("RSM3");
inline constexpr Tag kTagProgress = make_tag("PRG3");
inline constexpr Tag kTagOkay = make_tag("OKAY");
inline constexpr Tag kTagFail = make_tag("FAIL");

inline constexpr uint8_t kHeaderVersion = 2;
inline constexpr uint8_t kLegacyHeaderVersion = 1;
inline constexpr uint32_t kMaxDeviceNameBytes = 1024;
inline constexpr uint32_t kMaxItemCount = 100000;
inline constexpr uint32_t kMaxPathBytes = 4096;
// A progress frame once at least this much was written since the last one.
inline constexpr uint64_t kProgressStepBytes = 262144;

// Close reasons; a side finds the other's by a case-insensitive substring test.
inline constexpr std::string_view kCloseProbeRedraw = "probe-redraw";
inline constexpr std::string_view kCloseDone = "done";
inline constexpr std::string_view kCloseSenderCancelled = "sender-cancelled";
inline constexpr std::string_view kCloseSenderFailed = "sender-failed";
inline constexpr std::string_view kCloseReceiverCancelled = "receiver-cancelled";
inline constexpr std::string_view kCloseReceiverFailed = "receiver-failed";
inline constexpr std::string_view kCloseReceiverDeclined = "receiver-declined";

// The tag as text, ill-formed UTF-8 replaced.
std::string tag_text(const Tag& tag);

// One item entry of the header.
struct WireItem {
  common::TransferItemKind kind = common::TransferItemKind::File;
  std::string path;  // relative, "/"-joined, as received
  uint64_t size = 0;
  Sha256Digest sha256{};  // all zero for a directory (never on the wire)
  bool operator==(const WireItem&) const = default;
};

struct TransferHeader {
  uint8_t version = kHeaderVersion;
  std::string device_name;  // without the capability marker; empty for version 1
  bool capability = false;  // the name ended with the marker: confirmed mode
  std::vector<WireItem> items;
};

// ---- writing (sender) ----

// "KRVL", version 2, the name's length and bytes, the item count.
std::vector<uint8_t> encode_header_start(std::string_view wire_name, uint32_t item_count);
// One entry appended to `out`. Throws korva::Error "transfer path is too long:
// <path>" for a path of 0 or more than 4096 bytes, leaving `out` unchanged.
void append_item_entry(std::vector<uint8_t>& out, common::TransferItemKind kind,
                       std::string_view path, uint64_t size, const Sha256Digest& sha256);
// The whole header; the same check as append_item_entry.
std::vector<uint8_t> encode_header(std::string_view wire_name, std::span<const WireItem> items);

// ---- writing (receiver) ----

std::array<uint8_t, 16> encode_resume_frame(uint32_t index, uint64_t offset);
std::array<uint8_t, 16> encode_progress_frame(uint32_t index, uint64_t bytes);
std::span<const uint8_t, 4> tag_bytes(const Tag& tag);

// ---- reading ----

// Where decoders take their bytes from.
class WireReader {
 public:
  virtual ~WireReader() = default;
  // Exactly buf.size() bytes, else throws korva::Error (the stream's error,
  // or errc::stream_finished_early).
  virtual Task<void> read_exact(std::span<uint8_t> buf) = 0;
  // Takes exactly buf.size() bytes when the reader holds them already, without
  // a trip through the stream; false, having taken nothing, when it does not
  // (read_exact then reads them, and fails as it would have).
  virtual bool take_held(std::span<uint8_t> buf) {
    (void)buf;
    return false;
  }
};

// Over bytes in memory; running out fails like a stream that ended early.
class BufferWireReader final : public WireReader {
 public:
  explicit BufferWireReader(std::span<const uint8_t> data) : data_(data) {}
  Task<void> read_exact(std::span<uint8_t> buf) override;
  bool take_held(std::span<uint8_t> buf) override;
  size_t remaining() const noexcept { return data_.size() - pos_; }

 private:
  std::span<const uint8_t> data_;
  size_t pos_ = 0;
};

// Over a QUIC receive stream, reading ahead into a buffer of its own so that
// small fields do not cost one stream read each. Whoever uses it for a stream
// must take all further bytes through it (read_some), never the stream itself.
class StreamWireReader final : public WireReader {
 public:
  explicit StreamWireReader(p2p::RecvStream stream, size_t buffer_bytes = 65536);
  Task<void> read_exact(std::span<uint8_t> buf) override;
  bool take_held(std::span<uint8_t> buf) override;
  // Up to buf.size() bytes (buffered ones first); 0 at the end of the stream.
  Task<size_t> read_some(std::span<uint8_t> buf);
  // Fills `buf` (buffered bytes first, the rest in one trip to the endpoint);
  // short only at the end of the stream. `on_bytes` as in RecvStream::fill.
  Task<size_t> fill(std::span<uint8_t> buf, std::function<void(size_t)> on_bytes);
  size_t buffered() const noexcept { return end_ - pos_; }
  p2p::RecvStream& stream() noexcept { return stream_; }

 private:
  p2p::RecvStream stream_;
  std::vector<uint8_t> buf_;
  size_t pos_ = 0;
  size_t end_ = 0;
};

// The first 4 bytes of an accepted stream.
enum class StreamKind { PeerSignal, Transfer };
// Throws korva::Error "unsupported transfer batch header" for other bytes.
StreamKind classify_stream_magic(const Tag& magic);

// The version byte after "KRVL". Throws "read batch header: <cause>" when it
// cannot be read and "unsupported transfer batch header" unless it is 1 or 2.
Task<uint8_t> read_header_version(WireReader& reader);
// The rest of the header after the version byte, with every check in reading
// order. Throws korva::Error with the texts both ends agree on.
Task<TransferHeader> read_header_rest(WireReader& reader, uint8_t version);
// The same into `header`, which keeps what was read when it fails: the
// sender's name and the items before the one refused (that one too, with its
// kind and path only).
Task<void> read_header_rest_into(WireReader& reader, uint8_t version, TransferHeader& header);
// Version byte and the rest.
Task<TransferHeader> read_header_after_magic(WireReader& reader);

// The receiver's answer while the sender waits for approval.
enum class ApprovalReply { Pending, Accepted, AcceptedConfirmed, Declined };
// Throws "invalid receiver approval response: <tag>".
ApprovalReply parse_approval_reply(const Tag& tag);

// One confirmed-mode frame: resume, progress or verdict. Throws korva::Error
// for a tag that is none of those or a frame that cannot be read whole.
Task<common::ReceiverFeedback> read_feedback_frame(WireReader& reader);

Task<Tag> read_tag(WireReader& reader);

}  // namespace korva::engine::transfer
