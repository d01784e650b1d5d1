/*
 * Turns transfer headers, resume and progress frames and reply tags into bytes and back. Decoding
 * runs over a WireReader, which serves either a block of memory or a buffered network stream. A
 * header is read strictly in order: version, sender name where the version has one, item count,
 * then the items, with limits checked before memory is sized from them. Small fields are copied
 * directly when the reader already holds them, and a coroutine read is only the fallback. Input
 * that breaks the format ends in a thrown Error.
 */
#include "engine/transfer/stream_format.hpp"

#include <algorithm>
#include <cstring>
#include <optional>
#include <random>

#include "core/attempt.hpp"
#include "core/error.hpp"
#include "core/escaped_path.hpp"
#include "core/utf8.hpp"
#include "engine/common/path_rules.hpp"
#include "p2p/errors.hpp"

namespace korva::engine::transfer {

using common::TransferItemKind;

namespace {

// Appends the high byte first, so 300 becomes 00 00 01 2c.
void put_u32(std::vector<uint8_t>& out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(v >> shift));
}

void put_u64(std::vector<uint8_t>& out, uint64_t v) {
  for (int shift = 56; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(v >> shift));
}

void put_bytes(std::vector<uint8_t>& out, std::string_view bytes) {
  out.insert(out.end(), bytes.begin(), bytes.end());
}

// Writes in place, unlike put_u32: the caller must have four bytes of room at `p`.
void store_u32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}

void store_u64(uint8_t* p, uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<uint8_t>(v >> (56 - 8 * i));
}

// Each byte is widened to 32 unsigned bits before its shift; as a plain int, a byte of 0x80 or
// more shifted by 24 would reach the sign bit.
uint32_t load_u32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}

uint64_t load_u64(const uint8_t* p) {
  uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v = (v << 8) | p[i];
  return v;
}

// Reads one field; a failure carries the field's context.
Task<void> read_field(WireReader& reader, std::span<uint8_t> buf, const char* context) {
  co_await with_context(context, reader.read_exact(buf));
}

Task<uint32_t> read_u32(WireReader& reader, const char* context) {
  uint8_t b[4];
  co_await read_field(reader, b, context);
  co_return load_u32(b);
}

Task<uint64_t> read_u64(WireReader& reader, const char* context) {
  uint8_t b[8];
  co_await read_field(reader, b, context);
  co_return load_u64(b);
}

Task<uint8_t> read_u8(WireReader& reader, const char* context) {
  uint8_t b[1];
  co_await read_field(reader, b, context);
  co_return b[0];
}

// The header's fields, many thousands of them, are taken from what the reader
// holds where they are all there: a coroutine (and its frame) for each would
// cost more than the field. Only one the reader has yet to fetch is read.
std::optional<uint8_t> take_u8(WireReader& reader) {
  uint8_t b[1];
  // Taking is all or nothing: on false no byte has been consumed, so the caller can read the same
  // field again from its first byte.
  if (!reader.take_held(b)) return std::nullopt;
  return b[0];
}

std::optional<uint32_t> take_u32(WireReader& reader) {
  uint8_t b[4];
  if (!reader.take_held(b)) return std::nullopt;
  return load_u32(b);
}

std::optional<uint64_t> take_u64(WireReader& reader) {
  uint8_t b[8];
  if (!reader.take_held(b)) return std::nullopt;
  return load_u64(b);
}

}  // namespace

std::string tag_text(const Tag& tag) { return utf8_lossy(std::string_view(tag.data(), 4)); }

// The count is written before any item, so exactly `item_count` entries must be appended after it;
// the reader loops on that number.
std::vector<uint8_t> encode_header_start(std::string_view wire_name, uint32_t item_count) {
  std::vector<uint8_t> out;
  // The exact size of this part: a 10-byte name gives 23 bytes.
  out.reserve(4 + 1 + 4 + wire_name.size() + 4);
  put_bytes(out, std::string_view(kMagicTransfer.data(), 4));
  out.push_back(kHeaderVersion);
  put_u32(out, static_cast<uint32_t>(wire_name.size()));
  put_bytes(out, wire_name);
  put_u32(out, item_count);
  return out;
}

void append_item_entry(std::vector<uint8_t>& out, TransferItemKind kind, std::string_view path,
                       uint64_t size, const Sha256Digest& sha256) {
  // These are the bounds the reader applies to a path length. The check comes before the first
  // append, so `out` is unchanged when it throws.
  if (path.empty() || path.size() > kMaxPathBytes) {
    throw Error("transfer path is too long: " + escaped_path(path));
  }
  out.push_back(static_cast<uint8_t>(kind));
  put_u32(out, static_cast<uint32_t>(path.size()));
  put_bytes(out, path);
  put_u64(out, size);
  // A directory entry ends at its size. For a 3-byte path that makes 16 bytes, against 48 for an
  // entry with its 32-byte digest.
  if (kind != TransferItemKind::Directory) out.insert(out.end(), sha256.begin(), sha256.end());
}

std::vector<uint8_t> encode_header(std::string_view wire_name, std::span<const WireItem> items) {
  auto out = encode_header_start(wire_name, static_cast<uint32_t>(items.size()));
  for (const auto& item : items)
    append_item_entry(out, item.kind, item.path, item.size, item.sha256);
  return out;
}

// The tag fills bytes 0 to 3, the index 4 to 7 and the offset 8 to 15. Index 2 at offset 4096
// gives 00 00 00 02, then six zero bytes and 10 00.
std::array<uint8_t, 16> encode_resume_frame(uint32_t index, uint64_t offset) {
  std::array<uint8_t, 16> out{};
  std::memcpy(out.data(), kTagResume.data(), 4);
  store_u32(out.data() + 4, index);
  store_u64(out.data() + 8, offset);
  return out;
}

std::array<uint8_t, 16> encode_progress_frame(uint32_t index, uint64_t bytes) {
  std::array<uint8_t, 16> out{};
  std::memcpy(out.data(), kTagProgress.data(), 4);
  store_u32(out.data() + 4, index);
  store_u64(out.data() + 8, bytes);
  return out;
}

std::span<const uint8_t, 4> tag_bytes(const Tag& tag) {
  return std::span<const uint8_t, 4>(reinterpret_cast<const uint8_t*>(tag.data()), 4);
}

Task<void> BufferWireReader::read_exact(std::span<uint8_t> buf) {
  if (buf.size() > remaining()) {
    // What was left counts as consumed, so a later read of even one byte fails as well instead of
    // starting in the middle of a field.
    pos_ = data_.size();
    throw Error("stream ended early", p2p::make_error_code(p2p::errc::stream_finished_early));
  }
  std::copy_n(data_.begin() + static_cast<std::ptrdiff_t>(pos_), buf.size(), buf.begin());
  pos_ += buf.size();
  co_return;
}

bool BufferWireReader::take_held(std::span<uint8_t> buf) {
  // Unlike read_exact, a shortage here is no error and leaves the position where it was.
  if (buf.size() > remaining()) return false;
  std::copy_n(data_.begin() + static_cast<std::ptrdiff_t>(pos_), buf.size(), buf.begin());
  pos_ += buf.size();
  return true;
}

bool StreamWireReader::take_held(std::span<uint8_t> buf) {
  // Also false when only part of the field is held; read_exact then starts with that part and
  // fetches the rest.
  if (buf.size() > end_ - pos_) return false;
  // An empty span may carry a null pointer, which memcpy must not be given even for zero bytes.
  if (!buf.empty()) std::memcpy(buf.data(), buf_.data() + pos_, buf.size());
  pos_ += buf.size();
  return true;
}

// The floor of 16 bytes keeps the integer fields and tags going through the buffer, however small
// a size is asked for.
StreamWireReader::StreamWireReader(p2p::RecvStream stream, size_t buffer_bytes)
    : stream_(std::move(stream)), buf_(std::max<size_t>(buffer_bytes, 16)) {}

// May return fewer bytes than asked: with 5 held and 100 wanted it returns 5 without touching the
// stream. For a non-empty `buf`, 0 means that the stream gave nothing more.
Task<size_t> StreamWireReader::read_some(std::span<uint8_t> buf) {
  if (buf.empty()) co_return 0;
  // The stream is read only when the buffer is used up; reading it earlier would hand out later
  // bytes before the held ones.
  if (pos_ == end_) {
    // Large reads go straight into the caller's buffer.
    if (buf.size() >= buf_.size()) {
      auto n = co_await stream_.read(buf);
      co_return n.value_or(0);
    }
    auto n = co_await stream_.read(buf_);
    if (!n || *n == 0) co_return 0;
    // Set only once bytes have arrived, so at the end of the stream the buffer still counts as
    // empty.
    pos_ = 0;
    end_ = *n;
  }
  const size_t take = std::min(buf.size(), end_ - pos_);
  std::memcpy(buf.data(), buf_.data() + pos_, take);
  pos_ += take;
  co_return take;
}

// Hands over the held bytes first, then lets the stream fill the rest. With 300 held and 1000
// wanted, the stream is asked for 700. `on_bytes` goes to the stream's part only: held bytes count
// in the result but are not reported through it.
Task<size_t> StreamWireReader::fill(std::span<uint8_t> buf, std::function<void(size_t)> on_bytes) {
  const size_t take = std::min(buf.size(), end_ - pos_);
  std::memcpy(buf.data(), buf_.data() + pos_, take);
  pos_ += take;
  if (take == buf.size()) co_return take;
  co_return take + co_await stream_.fill(buf.subspan(take), std::move(on_bytes));
}

Task<void> StreamWireReader::read_exact(std::span<uint8_t> buf) {
  size_t done = 0;
  while (done < buf.size()) {
    const size_t n = co_await read_some(buf.subspan(done));
    // The remaining span is not empty here, so 0 can only mean the end of the stream. Bytes copied
    // before that stay consumed.
    if (n == 0) {
      throw Error("stream ended early", p2p::make_error_code(p2p::errc::stream_finished_early));
    }
    done += n;
  }
}

StreamKind classify_stream_magic(const Tag& magic) {
  if (magic == kMagicSignal) return StreamKind::PeerSignal;
  if (magic == kMagicTransfer) return StreamKind::Transfer;
  throw Error("unsupported transfer batch header");
}

// Both versions pass; the returned number later decides whether a sender name is expected.
Task<uint8_t> read_header_version(WireReader& reader) {
  const uint8_t version = co_await read_u8(reader, "read batch header");
  if (version != kHeaderVersion && version != kLegacyHeaderVersion) {
    throw Error("unsupported transfer batch header");
  }
  co_return version;
}

namespace {

constexpr uint32_t kItemsBeforeRoom = 4096;

// What two paths are compared by: the rule the sender keeps its names apart by.
constexpr char path_key_char(char c) { return common::transfer_key_char(c); }

// The paths read so far, as their items' places in one open table: a set of
// 100,000 strings cost an allocation each and most of the header's reading.
// The hash starts from a number drawn for each process: paths picked to land
// together in one process do not in another.
class PathKeys {
 public:
  // Keeps a reference and no copies of the paths, so the list must outlive this table. An item
  // must also be stored at its index before the next insert, which may compare against it.
  explicit PathKeys(const std::vector<WireItem>& items) : items_(items) {}

  // False when an earlier item has the same path; else `path` is kept as
  // the path of the item `index`, next in the list.
  bool insert(uint32_t index, std::string_view path) {
    // Grows before the table would be more than three quarters full: 64 slots take 48 paths, and
    // the 49th doubles them. The first insert finds no slots and makes the 64. A free slot
    // therefore always remains, which is what ends the probing below.
    if ((count_ + 1) * 4 > slots_.size() * 3) grow();
    const uint64_t h = hash(path);
    // Works as a mask because the size is a power of two: 64, doubled each time.
    const size_t mask = slots_.size() - 1;
    for (size_t i = h & mask;; i = (i + 1) & mask) {
      if (slots_[i] == 0) {
        slots_[i] = index + 1;
        hashes_[i] = h;
        ++count_;
        return true;
      }
      // The full hashes are compared first, so the characters are looked at only when all 64 bits
      // agree.
      if (hashes_[i] == h && same(items_[slots_[i] - 1].path, path)) return false;
    }
  }

 private:
  static uint64_t seed() {
    // Drawn once, on first use. It must not change afterwards, since stored hashes are compared
    // with new ones and reused when the table grows.
    static const uint64_t drawn = std::random_device{}() * 0x9E3779B97F4A7C15ULL ^
                                  std::random_device{}();
    return drawn;
  }

  static uint64_t hash(std::string_view path) {
    uint64_t h = 0xcbf29ce484222325ULL ^ seed();
    // Hashes the key characters, so two paths that same() calls equal also hash equally. The cast
    // keeps a negative char from spreading its sign over the high bits.
    for (const char c : path) h = (h ^ static_cast<unsigned char>(path_key_char(c))) * 0x100000001b3ULL;
    // Spread into the low bits the table uses.
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdULL;
    return h ^ (h >> 33);
  }

  static bool same(std::string_view a, std::string_view b) {
    // Keys are made character by character, so paths of different length cannot match.
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
      if (path_key_char(a[i]) != path_key_char(b[i])) return false;
    }
    return true;
  }

  void grow() {
    const size_t size = std::max<size_t>(64, slots_.size() * 2);
    std::vector<uint32_t> slots(size);
    std::vector<uint64_t> hashes(size);
    // Entries are placed anew from their stored hashes, without reading a path. They are known to
    // differ, so the first free slot will do.
    for (size_t k = 0; k < slots_.size(); ++k) {
      if (slots_[k] == 0) continue;
      for (size_t i = hashes_[k] & (size - 1);; i = (i + 1) & (size - 1)) {
        if (slots[i] != 0) continue;
        slots[i] = slots_[k];
        hashes[i] = hashes_[k];
        break;
      }
    }
    slots_ = std::move(slots);
    hashes_ = std::move(hashes);
  }

  const std::vector<WireItem>& items_;
  std::vector<uint32_t> slots_;  // an item's place + 1; 0 is free
  std::vector<uint64_t> hashes_;
  size_t count_ = 0;
};

}  // namespace

Task<TransferHeader> read_header_rest(WireReader& reader, uint8_t version) {
  TransferHeader header;
  co_await read_header_rest_into(reader, version, header);
  co_return header;
}

// Fills the caller's header as it goes, so after a throw the fields and items read so far can
// still be shown. `header.items` must be empty on entry, because the loop counter is used as an
// item's place in it.
Task<void> read_header_rest_into(WireReader& reader, uint8_t version, TransferHeader& header) {
  header.version = version;
  // Only this version carries a name; for the other, the device name and capability are left as
  // they were.
  if (version == kHeaderVersion) {
    const uint32_t name_len = co_await read_u32(reader, "read sender device name length");
    if (name_len > kMaxDeviceNameBytes) {
      throw Error("sender device name is too long (" + std::to_string(name_len) + " bytes)");
    }
    std::string name(name_len, '\0');
    co_await read_field(reader,
                        std::span<uint8_t>(reinterpret_cast<uint8_t*>(name.data()), name.size()),
                        "read sender device name");
    if (!is_valid_utf8(name)) throw Error("sender device name is not UTF-8");
    // The marker is the last character of the name on the wire and says something about the
    // sender. One is removed, so the stored name does not show it.
    if (!name.empty() && name.back() == common::kCapabilityMarker) {
      header.capability = true;
      name.pop_back();
    }
    header.device_name = std::move(name);
  }

  const uint32_t count = co_await read_u32(reader, "read item count");
  if (count < 1 || count > kMaxItemCount) {
    throw Error("invalid transfer item count " + std::to_string(count));
  }
  // Grown as entries arrive: a count alone never reserves memory. Once a few
  // thousand have come, the rest are room made at once: growing a list of
  // 100,000 step by step moved it a dozen times.
  PathKeys seen(header.items);
  // The first name refused. The items after it are still read, each with its
  // size, so that the refused request is shown as it was; anything else that
  // fails after it ends the reading with that refusal.
  std::optional<std::string> refused;
  try {
    for (uint32_t i = 0; i < count; ++i) {
      // True at most once, when 4096 items have really arrived; a shorter list never gets here.
      if (i == kItemsBeforeRoom) header.items.reserve(count);
      WireItem item;
      std::optional<uint8_t> kind_byte = take_u8(reader);
      if (!kind_byte) kind_byte = co_await read_u8(reader, "read item kind");
      item.kind = common::map_transfer_item_kind(*kind_byte);
      std::optional<uint32_t> held_len = take_u32(reader);
      if (!held_len) held_len = co_await read_u32(reader, "read path length");
      const uint32_t path_len = *held_len;
      // Refused before the string is sized, so a length read from the wire cannot allocate more
      // than the limit.
      if (path_len < 1 || path_len > kMaxPathBytes) {
        throw Error("invalid transfer path length " + std::to_string(path_len));
      }
      item.path.assign(path_len, '\0');
      const std::span<uint8_t> path_bytes(reinterpret_cast<uint8_t*>(item.path.data()), path_len);
      if (!reader.take_held(path_bytes)) co_await read_field(reader, path_bytes, "read item path");
      if (!is_valid_utf8(item.path)) throw Error("transfer path is not UTF-8");
      // Only the first refusal is kept; the names after it are no longer checked against the path
      // rules.
      if (!refused) {
        try {
          common::check_transfer_path(item.path);
        } catch (const Error& e) {
          // Named, so that both sides learn which name was refused.
          refused = e.full_text() + ": " + quoted_path(item.path);
        }
      }
      // Skipped once a name is refused, as the outcome is settled. Until then every earlier item
      // has been inserted and stored, so `i` is the place this one is about to take.
      if (!refused && !seen.insert(i, item.path)) {
        throw Error("duplicate transfer path: " + escaped_path(item.path));
      }
      std::optional<uint64_t> held_size = take_u64(reader);
      if (!held_size) held_size = co_await read_u64(reader, "read item size");
      item.size = *held_size;
      // No digest follows a directory, so reading one here would swallow the start of the next
      // entry.
      if (item.kind == TransferItemKind::Directory) {
        if (item.size != 0) throw Error("directory entry must have size 0");
      } else if (!reader.take_held(item.sha256)) {
        co_await read_field(reader, item.sha256, "read item hash");
      }
      // Stored only when all its fields are in, so the list never holds a half-read item.
      header.items.push_back(std::move(item));
    }
  } catch (...) {
    if (!refused) throw;
  }
  // Reached whether the remaining items were read or failed on the way; the refusal is what the
  // caller gets in both cases.
  if (refused) throw Error(std::move(*refused));
}

Task<TransferHeader> read_header_after_magic(WireReader& reader) {
  const uint8_t version = co_await read_header_version(reader);
  co_return co_await read_header_rest(reader, version);
}

// Pending is a reply like the others here; waiting for a further one is left to the caller.
ApprovalReply parse_approval_reply(const Tag& tag) {
  if (tag == kTagPending) return ApprovalReply::Pending;
  if (tag == kTagAccept) return ApprovalReply::Accepted;
  if (tag == kTagAcceptConfirmed) return ApprovalReply::AcceptedConfirmed;
  if (tag == kTagDecline) return ApprovalReply::Declined;
  throw Error("invalid receiver approval response: " + tag_text(tag));
}

Task<Tag> read_tag(WireReader& reader) {
  Tag tag{};
  co_await reader.read_exact(std::span<uint8_t>(reinterpret_cast<uint8_t*>(tag.data()), 4));
  co_return tag;
}

Task<common::ReceiverFeedback> read_feedback_frame(WireReader& reader) {
  // A frame for every item: taken from what the reader holds where it can be.
  Tag tag{};
  const std::span<uint8_t> tag_span(reinterpret_cast<uint8_t*>(tag.data()), tag.size());
  if (!reader.take_held(tag_span)) co_await reader.read_exact(tag_span);
  if (tag == kTagResume || tag == kTagProgress) {
    // The rest of the 16-byte frame: four bytes of index, then eight of offset or byte count, as
    // the encoders lay them out.
    uint8_t b[12];
    if (!reader.take_held(b)) co_await reader.read_exact(b);
    const uint32_t index = load_u32(b);
    const uint64_t value = load_u64(b + 4);
    if (tag == kTagResume) co_return common::ReceiverFeedback(common::ResumeFrame{index, value});
    co_return common::ReceiverFeedback(common::ProgressFrame{index, value});
  }
  // These frames are the tag alone, so nothing more is read; the tag is passed on to tell the two
  // verdicts apart.
  if (tag == kTagOkay || tag == kTagFail) {
    co_return common::ReceiverFeedback(common::VerdictFrame{tag});
  }
  throw Error("unexpected receiver feedback frame " + tag_text(tag));
}

}  // namespace korva::engine::transfer
