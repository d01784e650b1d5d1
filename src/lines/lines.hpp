#pragma once

// The line protocol between a transfer child and the desktop that started
// it: every line kind the child prints or reads, its format and its parser
// side by side. The engine prints through the formats, the desktop reads
// through the parsers; a table test round-trips every kind.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

namespace korva::lines {

// ---- Control lines on a child's standard input (written without "\n") ----

enum class Control : uint8_t { Cancel, Accept, Decline, Quit };
inline constexpr std::string_view kCancel = "CANCEL";
inline constexpr std::string_view kAccept = "ACCEPT";
inline constexpr std::string_view kDecline = "DECLINE";
inline constexpr std::string_view kQuit = "QUIT";
std::string_view format_control(Control c);
// The exact word; none for anything else.
std::optional<Control> parse_control(std::string_view line);
// An answer to one request: "ACCEPT", "DECLINE" or "DECLINE\t<reason>" (a
// decline whose reason the sender is told; line breaks in it become blanks),
// the word optionally followed by " <n>", the number the request line carried.
// A numbered answer answers only that request: one written just as the child
// moved on to the next request must not answer it.
struct Answer {
  bool accept = false;
  std::optional<uint64_t> number;
  std::optional<std::string> reason;
  bool operator==(const Answer&) const = default;
};
std::string format_answer(const Answer& answer);
// None for any other line (a bare word stays numberless).
std::optional<Answer> parse_answer(std::string_view line);

// The longest line a child prints that its parent reads whole: room for the
// request line of a batch of 100,000 entries with names of a usual length,
// while a hostile sender cannot make the parent hold more.
inline constexpr size_t kMaxLineBytes = 64u << 20;

// A "host" child's sender plan: rows "<kind>\t<base64url path>", then ".".
inline constexpr std::string_view kPlanEnd = ".";
struct PlanRow {
  std::string kind_word;  // "file", "text" or "image"
  std::string path;       // UTF-8
  bool operator==(const PlanRow&) const = default;
};
std::string format_plan_row(const PlanRow& row);
// None without a tab or when the path is not base64url of UTF-8; the kind
// word is not checked here.
std::optional<PlanRow> parse_plan_row(std::string_view line);

// ---- Lines a child prints ----

// Peer events.
inline constexpr std::string_view kIncomingRequest = "INCOMING_REQUEST";
inline constexpr std::string_view kIncomingRequestCancelledBySender =
    "INCOMING_REQUEST_CANCELLED_BY_SENDER";
inline constexpr std::string_view kRefusedRequest = "REFUSED_REQUEST";
inline constexpr std::string_view kTransferCancelled = "TRANSFER_CANCELLED";
inline constexpr std::string_view kTransferCancelledBySender = "TRANSFER_CANCELLED_BY_SENDER";
inline constexpr std::string_view kTransferCancelledByReceiver = "TRANSFER_CANCELLED_BY_RECEIVER";
inline constexpr std::string_view kTransferFailedByPeer = "TRANSFER_FAILED_BY_PEER:";

// "INCOMING_REQUEST\t<base64url of the request's JSON>"; the payload is the
// text after the tab, still encoded.
std::string format_incoming_request(std::string_view request_json);
std::optional<std::string_view> parse_incoming_request(std::string_view line);
// The request's number, for its answer, is a key of the JSON that sorts
// first: readers that do not know it skip it, and it can be read from the
// first bytes of a line too long to read whole.
inline constexpr std::string_view kRequestNumberKey = "answer_number";
// The number of a request line, or of the start of one; none without it.
std::optional<uint64_t> parse_request_number(std::string_view line);
// "REFUSED_REQUEST\t<base64url of the request's JSON>": a request the
// receiver refused before asking anyone (its disk cannot hold it, a name is
// unsafe), told in the same form, just before the failure that says why.
std::string format_refused_request(std::string_view request_json);
std::optional<std::string_view> parse_refused_request(std::string_view line);

enum class PeerSide : uint8_t { Sender, Receiver };
struct PeerFailure {
  PeerSide side = PeerSide::Sender;
  std::string reason;
  bool operator==(const PeerFailure&) const = default;
};
// "TRANSFER_FAILED_BY_PEER: sender: <reason>" (or receiver).
std::string format_failed_by_peer(const PeerFailure& failure);
// Any line that starts with the token; side and reason when they are there.
bool is_failed_by_peer(std::string_view line);
std::optional<PeerFailure> parse_failed_by_peer(std::string_view line);

// Starts with "TRANSFER_CANCELLED", or names a peer's cancel in an error text
// (ASCII case ignored).
bool is_cancel_line(std::string_view line);
// Error texts that tell a peer's cancel or decline (ASCII case ignored).
bool says_receiver_declined(std::string_view line);
bool says_receiver_cancelled(std::string_view line);
bool says_sender_cancelled(std::string_view line);

// Sender progress and results.
// The sender hashes (and copies) what it sends before it dials; the
// receiver is asked only once that is done.
inline constexpr std::string_view kPreparingManifest = "preparing sender manifest";
bool is_preparing_manifest(std::string_view line);
inline constexpr std::string_view kManifestPrepared = "sender manifest prepared: ";
std::string format_manifest_prepared(size_t entries, double secs);
bool is_manifest_prepared(std::string_view line);

// Names the sender offers under other names, so that the receiver takes each
// and keeps them apart: "renamed so that the receiver takes every name and no
// two meet: <local> as <offered>; ..." (each escaped), the first
// kMaxRenamesNamed of them, then "; and N more".
inline constexpr std::string_view kRenamedPrefix =
    "renamed so that the receiver takes every name and no two meet: ";
inline constexpr size_t kMaxRenamesNamed = 1000;
struct Renamed {
  std::string local;
  std::string offered;
};
std::string format_renamed(std::span<const Renamed> renamed);

inline constexpr std::string_view kManifestSummary = "sender-manifest-summary";
std::string format_manifest_summary(std::string_view json);
std::optional<std::string_view> parse_manifest_summary(std::string_view line);

// "batch manifest: {} files, {} payloads, {} entries, {} bytes". A number that
// does not parse is none.
struct BatchManifest {
  std::optional<uint64_t> files;
  std::optional<uint64_t> payloads;
  std::optional<uint64_t> entries;
  std::optional<uint64_t> bytes;
  bool operator==(const BatchManifest&) const = default;
};
std::string format_batch_manifest(uint64_t files, uint64_t payloads, uint64_t entries,
                                  uint64_t bytes);
std::optional<BatchManifest> parse_batch_manifest(std::string_view line);

inline constexpr std::string_view kBatchProgressPrefix = "sender-batch-progress-bytes: ";
std::string format_batch_progress(uint64_t bytes);
// Prefix present: the number, or none when it does not parse.
std::optional<std::optional<uint64_t>> parse_batch_progress(std::string_view line);

// "sender-items-received: N": how many items (folders aside) the receiver
// has confirmed saved whole, in order. Printed with the progress lines of
// the frames that told it, once per write and only when it grew.
inline constexpr std::string_view kItemsReceivedPrefix = "sender-items-received: ";
std::string format_items_received(uint64_t count);
void add_items_received(std::string& text, uint64_t count);
// Prefix present and a number after it: the count.
std::optional<uint64_t> parse_items_received(std::string_view line);

inline constexpr std::string_view kWaitingForApproval = "waiting for receiver approval";
std::string format_waiting_for_approval(std::string_view sender_device);
bool is_waiting_for_approval(std::string_view line);

inline constexpr std::string_view kSenderApproved = "receiver approved; starting file transfer";
inline constexpr std::string_view kReceiverApproved = "receiver approved incoming transfer";
inline constexpr std::string_view kReceiverDeclined = "receiver declined incoming transfer";
inline constexpr std::string_view kDecisionProcessed =
    "receiver decision processed; starting payload transfer";

// "batch result: receiver verdict OK | ever_direct=true current_path=DIRECT"
inline constexpr std::string_view kBatchResultPrefix = "batch result:";
std::string format_batch_result(bool ever_direct, bool current_direct);
bool is_batch_result(std::string_view line);
inline constexpr std::string_view kBatchFailedPrefix = "batch failed: ";
std::string format_batch_failed(std::string_view error);

// "ERROR: <text>"; the failure tests also accept "ERROR:" alone or
// "batch failed:" anywhere.
inline constexpr std::string_view kErrorPrefix = "ERROR: ";
std::string format_error(std::string_view text);
std::optional<std::string_view> parse_error(std::string_view line);
bool is_failure_line(std::string_view line);

// Why a child failed, where the desktop tells the cases apart. The markers
// are the texts the room client and the engine put into their errors.
enum class FailureKind : uint8_t {
  Other,
  RoomNotFound,       // the pairing code names no room (or it expired)
  RoomClaimed,        // another receiver took the room
  RoomCodeMalformed,  // the code has the wrong length
  CodeTaken,          // a room or identity code of that name exists
  BadCode,            // the rendezvous service refused the code's form
  InputUnavailable,   // a file to send cannot be read
  SnapshotChanged,    // a prepared copy changed while it was sent
  NoSpace,            // the receiving side's disk is full
  PeerUnreachable,    // the other device is offline or cannot be reached
  RefusedName,        // the receiver refused an item's name as unsafe or too long
};
inline constexpr std::string_view kRoomNotFoundMarker = "not found or expired";
inline constexpr std::string_view kRoomClaimedMarker = "already claimed";
inline constexpr std::string_view kRoomCodeMalformedMarker = "expected 6–8 characters";
inline constexpr std::string_view kCodeTakenMarker = "already exists";
inline constexpr std::string_view kConflictMarker = "409 Conflict";
inline constexpr std::string_view kBadCodeMarker = "bad_code";
inline constexpr std::string_view kInputUnavailableMarker = "input file unavailable: ";
inline constexpr std::string_view kSnapshotChangedMarker =
    "prepared snapshot changed while sending: ";
inline constexpr std::string_view kNoSpaceMarker = "not enough free space in ";
inline constexpr std::string_view kDiskFullMarker = "No space left on device";
// What a dial to a device that is gone, or a lookup of it, ends with.
inline constexpr std::string_view kHandshakeFailedMarker = "connect: handshake failed";
inline constexpr std::string_view kNoRouteMarker = "no route to peer";
inline constexpr std::string_view kPeerOfflineMarker = " is offline (last seen";
// How the receiver refuses a name it will not write.
inline constexpr std::string_view kUnsafePathMarker = "unsafe relative path in transfer";
inline constexpr std::string_view kInvalidPathMarker = "invalid transfer path";
inline constexpr std::string_view kAbsolutePathMarker = "absolute paths are not allowed in transfers";
// A received name longer than the receiving folder's file system allows.
inline constexpr std::string_view kNameTooLongMarker = "file name too long to write";
// What a sender's failure says when the receiver's side failed.
inline constexpr std::string_view kReceiverFailedMarker = "receiver failed during transfer";
struct Failure {
  FailureKind kind = FailureKind::Other;
  // The file an input or snapshot failure names (trimmed), else empty.
  std::string path;
  bool operator==(const Failure&) const = default;
};
// The first marker found, in the order of the kinds above.
Failure classify_failure(std::string_view text);

// A looping receiver's failed connection: "connection failed: <error> (still
// listening)"; the error text.
inline constexpr std::string_view kConnectionFailedPrefix = "connection failed: ";
inline constexpr std::string_view kStillListeningSuffix = " (still listening)";
std::string format_connection_failed(std::string_view error);
std::optional<std::string_view> parse_connection_failed(std::string_view line);

// Rooms and tickets.
inline constexpr std::string_view kRoomCodePrefix = "room code: ";
std::string format_room_code(std::string_view code);
// The first word after the prefix.
std::optional<std::string_view> parse_room_code(std::string_view line);
inline constexpr std::string_view kRoomClaimedPrefix = "room claimed;";
inline constexpr std::string_view kRoomClaimed =
    "room claimed; expiry remains 10 minutes from sender creation";
bool is_room_claimed(std::string_view line);
// A ticket on a line of its own.
inline constexpr std::string_view kTicketPrefix = "kv1.";
bool is_ticket_line(std::string_view line);

// Items.
struct ItemHeader {
  uint64_t number = 0;
  uint64_t count = 0;
  std::string kind_word;
  std::string name;
  bool operator==(const ItemHeader&) const = default;
};
// A name or path in a line is shown escaped (core/escaped_path.hpp): never
// split across lines or fields, whatever its bytes. The parsers of names the
// desktop matches or opens give back their exact bytes.

// "=== item #{}/{}: {} | {} ==="; the numbers are not checked (0 when they
// do not parse), the kind is trimmed, trailing " ===" leave the name.
std::string format_item_header(const ItemHeader& header);
// The add_* functions add their line and its end to `text`: the lines of
// 100,000 items, one string each, cost more than writing them.
void add_item_header(std::string& text, uint64_t number, uint64_t count,
                     std::string_view kind_word, std::string_view name);
std::optional<ItemHeader> parse_item_header(std::string_view line);

// "file: {} ({:.2f} MiB) sha256 {}" (sender) and "receiving: ..." (receiver).
enum class ItemSide : uint8_t { Sending, Receiving };
std::string format_item_file(ItemSide side, std::string_view path, uint64_t size,
                             std::string_view sha256_hex);
void add_item_file(std::string& text, ItemSide side, std::string_view path, uint64_t size,
                   std::string_view sha256_hex);
// The size in MiB of a line that holds "file: " or "receiving: " followed
// later by " (", a number and " MiB)".
std::optional<double> parse_item_file_mib(std::string_view line);

inline constexpr std::string_view kItemSizePrefix = "item-size-bytes: ";
std::string format_item_size(uint64_t size);
void add_item_size(std::string& text, uint64_t size);
std::optional<std::optional<uint64_t>> parse_item_size(std::string_view line);

inline constexpr std::string_view kItemProgressPrefix = "item-progress-bytes: ";
std::string format_item_progress(uint64_t done, uint64_t size);
void add_item_progress(std::string& text, uint64_t done, uint64_t size);
std::optional<std::pair<uint64_t, uint64_t>> parse_item_progress(std::string_view line);

// "  progress: {:.2f}/{:.2f} MiB ({:.1f}%) avg {:.2f} MiB/s"; the parser finds
// "progress: " anywhere and drops trailing " MiB/s" from the speed.
struct Progress {
  double done_mib = 0;
  double size_mib = 0;
  double percent = 0;
  double avg_mib_per_sec = 0;
  bool operator==(const Progress&) const = default;
};
std::string format_progress(const Progress& p);
void add_progress(std::string& text, const Progress& p);
std::optional<Progress> parse_progress(std::string_view line);

// "saved item: <kind>\t<relative path>\t<destination>", both paths escaped
// (no tab is left in them); the parser gives back their bytes, the
// destination with any further tab.
struct SavedItem {
  std::string kind_word;
  std::string relative_path;
  std::string destination;
  bool operator==(const SavedItem&) const = default;
};
inline constexpr std::string_view kSavedItemPrefix = "saved item: ";
std::string format_saved_item(const SavedItem& item);
void add_saved_item(std::string& text, std::string_view kind_word, std::string_view relative_path,
                    std::string_view destination);
// Prefix present: the three fields, or none when there are fewer.
std::optional<std::optional<SavedItem>> parse_saved_item(std::string_view line);

inline constexpr std::string_view kItemHashMismatch = "item hash mismatch:";
std::string format_item_hash_mismatch(std::string_view name);
// The name (trimmed) of a line that contains the marker.
std::optional<std::string> parse_item_hash_mismatch(std::string_view line);

// The receiver's batch verdict: "done: ... -> OK (hash matches)" or
// "... -> FAIL (hash mismatch)". The sender's own "done:" line reads as
// failed (it never carries the receiver's hash words).
inline constexpr std::string_view kDonePrefix = "done:";
std::string format_receiver_done(double mib, double secs, bool all_matched);
// Prefix present: whether the hashes matched.
std::optional<bool> parse_receiver_done(std::string_view line);

// The connection observer's path line: "[{:>7.2f}s] path: <description>".
enum class PathKind : uint8_t { Direct, Relay };
std::string format_path_line(std::string_view stamp, std::string_view description);
// The kind of the selected path: the first element (" | " between them)
// that ends in "*", else the first; DIRECT or RELAY at its start, none for
// anything else or a line without the marker.
std::optional<PathKind> parse_path_line(std::string_view line);

// Events for the parent only (never in the log file).
inline constexpr std::string_view kAnnouncementReceived = "ANNOUNCEMENT_RECEIVED";
std::string format_announcement(std::string_view announcement_json);
// The payload after the tab, still encoded.
std::optional<std::string_view> parse_announcement(std::string_view line);

inline constexpr std::string_view kSourceFileChanged = "SOURCE_FILE_CHANGED";
// "SOURCE_FILE_CHANGED\t<base64url of the escaped path>".
std::string format_source_file_changed(std::string_view path);
// The path as shown (still escaped: it is only said), decoded when it is
// base64url of UTF-8, else the text as it came.
std::optional<std::string> parse_source_file_changed(std::string_view line);

inline constexpr std::string_view kBindPortFallback = "BIND_PORT_FALLBACK";
std::string format_bind_port_fallback(uint16_t port);
// The port text after the tab, not checked.
std::optional<std::string_view> parse_bind_port_fallback(std::string_view line);

// The identity service of the always-on receive child.
enum class IdentityLineKind : uint8_t { Token, Online, Offline, MachineMismatch, Failed };
struct IdentityLine {
  IdentityLineKind kind = IdentityLineKind::Online;
  // The token or the failure reason.
  std::string payload;
  bool operator==(const IdentityLine&) const = default;
};
inline constexpr std::string_view kRemoteIdentityToken = "REMOTE_IDENTITY_TOKEN";
inline constexpr std::string_view kRemoteIdentityOnline = "REMOTE_IDENTITY_ONLINE";
inline constexpr std::string_view kRemoteIdentityOffline = "REMOTE_IDENTITY_OFFLINE";
inline constexpr std::string_view kRemoteIdentityMachineMismatch =
    "REMOTE_IDENTITY_MACHINE_MISMATCH";
inline constexpr std::string_view kRemoteIdentityFailed = "REMOTE_IDENTITY_FAILED";
std::string format_identity_line(const IdentityLine& line);
std::optional<IdentityLine> parse_identity_line(std::string_view line);

// The persistent receive room's edit token.
inline constexpr std::string_view kRemoteRoomToken = "REMOTE_ROOM_TOKEN";
std::string format_room_token(std::string_view token);
std::optional<std::string_view> parse_room_token(std::string_view line);

// Whether a line carries a secret and must never be logged or shown.
bool carries_secret(std::string_view line);

// ---- Every line a child prints, as one typed event ----

// Who printed the line: a few texts mean something on one side only.
enum class ChildSide : uint8_t { Sender, Receiver, Other };

namespace event {
struct RequestWithdrawn {};           // the sender withdrew its pending request
struct ManifestSummary {              // sender: what the batch holds
  std::string json;
};
struct DeclinedByReceiver {};         // sender: the receiver said no
struct CancelledByReceiver {};        // sender: the receiver cancelled
struct CancelledHere {};              // receiver: our "CANCEL" took effect
struct CancelledBySender {};          // receiver: the sender cancelled
struct FailedByPeer {                 // the peer reported its failure
  std::optional<PeerFailure> failure;
};
struct RoomClaimed {};
struct Request {                      // the request's payload, still encoded
  std::string payload;
};
struct RequestRefused {               // receiver: a request refused unasked, still encoded
  std::string payload;
};
struct DecisionProcessed {};
struct RequestApproved {};
struct RequestDeclined {};
struct Manifest {
  BatchManifest manifest;
};
struct BatchBytes {                   // sender: bytes of the batch sent so far
  std::optional<uint64_t> bytes;
};
struct ItemsReceived {                // sender: items the receiver has saved
  uint64_t count = 0;
};
struct Preparing {};                  // sender: hashing what it sends
struct Prepared {};                   // sender: done; it dials next
struct WaitingForApproval {};
struct SenderApproved {};
struct ErrorText {                    // "ERROR: <text>", a failure as well
  std::string text;
  Failure failure;
};
struct Failed {                       // any other failure line
  Failure failure;
};
struct ConnectionFailed {             // receiver: a connection failed, it listens on
  std::string text;
  Failure failure;
};
struct RoomCode {
  std::string code;
};
struct Ticket {
  std::string ticket;
};
struct Item {
  ItemHeader header;
};
struct ItemFileMib {
  double mib = 0;
};
struct ItemSizeBytes {
  std::optional<uint64_t> size;
};
struct ItemProgress {
  uint64_t done = 0;
  uint64_t size = 0;
};
struct ItemSpeed {                    // the "progress:" line
  Progress progress;
};
struct Saved {                        // none when the line lacks a field
  std::optional<SavedItem> item;
};
struct ReceiverDone {
  bool all_matched = false;
};
struct BatchResult {};
struct PathChanged {
  PathKind path = PathKind::Direct;
};
struct HashMismatch {
  std::string name;
};
struct Other {};
}  // namespace event

using ChildEvent =
    std::variant<event::Other, event::RequestWithdrawn, event::ManifestSummary,
                 event::DeclinedByReceiver, event::CancelledByReceiver, event::CancelledHere,
                 event::CancelledBySender, event::FailedByPeer, event::RoomClaimed,
                 event::Request, event::DecisionProcessed, event::RequestApproved,
                 event::RequestDeclined, event::Manifest, event::BatchBytes,
                 event::WaitingForApproval, event::SenderApproved, event::ErrorText,
                 event::Failed, event::RoomCode, event::Ticket, event::Item, event::ItemFileMib,
                 event::ItemSizeBytes, event::ItemProgress, event::ItemSpeed, event::Saved,
                 event::ReceiverDone, event::BatchResult, event::PathChanged,
                 event::HashMismatch, event::Preparing, event::Prepared,
                 event::ConnectionFailed, event::RequestRefused, event::ItemsReceived>;

// The event of one trimmed line of a transfer child (announcements, identity
// lines, source-file and port notices are read by their own parsers first).
ChildEvent parse_child_line(std::string_view line, ChildSide side);

}  // namespace korva::lines
