/*
 * Checks the transfer wire format from both ends: headers and feedback frames are encoded, or
 * built byte by byte, then read back through a BufferWireReader inside a coroutine on one static
 * Runtime. Table tests pin down which check fires first and what its error says, and how much of a
 * refused request is still readable. Seeded fuzz loops then feed damaged input to the same
 * readers, where an Error is the only failure allowed. Header decoding here starts at the version
 * byte, so encoder output must first lose its four magic bytes.
 */
#include "engine/transfer/stream_format.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <random>
#include <variant>

#include "core/error.hpp"
#include "core/escaped_path.hpp"
#include "core/runtime.hpp"
#include "p2p/errors.hpp"

namespace korva::engine::transfer {
namespace {

using common::TransferItemKind;

// Builds raw header bytes field by field, so malformed headers are easy to write.
struct Bytes {
  std::vector<uint8_t> b;
  Bytes& u8(uint8_t v) {
    b.push_back(v);
    return *this;
  }
  Bytes& u32(uint32_t v) {
    // Writes the most significant byte first, with shifts 24, 16, 8 and 0: 1025 is 0x00000401 and
    // becomes 00 00 04 01.
    for (int s = 24; s >= 0; s -= 8) b.push_back(static_cast<uint8_t>(v >> s));
    return *this;
  }
  Bytes& u64(uint64_t v) {
    for (int s = 56; s >= 0; s -= 8) b.push_back(static_cast<uint8_t>(v >> s));
    return *this;
  }
  Bytes& str(std::string_view s) {
    b.insert(b.end(), s.begin(), s.end());
    return *this;
  }
  // A filler digest is enough because reading a header does not compare it with any content; the
  // accepted cases below rely on that.
  Bytes& hash(uint8_t fill = 7) {
    b.insert(b.end(), 32, fill);
    return *this;
  }
  Bytes& name(std::string_view s) { return u32(static_cast<uint32_t>(s.size())).str(s); }
  // Writes one item in wire order: kind, path length, path, size, then the digest. Kind 2 is a
  // directory and ends at its size, so entry(2, "d", 0) takes 1+4+1+8 = 14 bytes while entry(1,
  // "a", 0) takes 46. The size is written as given, even for a directory, which lets a case break
  // that rule.
  Bytes& entry(uint8_t kind, std::string_view path, uint64_t size) {
    u8(kind).u32(static_cast<uint32_t>(path.size())).str(path).u64(size);
    if (kind != 2) hash();
    return *this;
  }
};

Runtime& runtime() {
  static Runtime rt(1);
  return rt;
}

// The header after "KRVL", decoded from `bytes`.
TransferHeader decode(const std::vector<uint8_t>& bytes) {
  // The bytes are a coroutine parameter, not a capture, so they live in the coroutine frame for as
  // long as the reader uses them.
  return runtime().block_on([](std::vector<uint8_t> data) -> Task<TransferHeader> {
    BufferWireReader reader(data);
    co_return co_await read_header_after_magic(reader);
  }(bytes));
}

// Success is turned into a text too, so one table can hold accepted and refused cases. Only Error
// is caught: another exception type escapes and fails the test.
std::string decode_error(const std::vector<uint8_t>& bytes) {
  try {
    decode(bytes);
  } catch (const Error& e) {
    return e.full_text();
  }
  return "<accepted>";
}

std::vector<uint8_t> after_magic(std::vector<uint8_t> full) {
  // Needs at least four bytes; both callers pass encode_header output, which starts with the
  // magic.
  full.erase(full.begin(), full.begin() + 4);
  return full;
}

TEST(StreamFormat, HeaderRoundTripKeepsItemsAndStripsMarker) {
  std::vector<WireItem> items = {
      {TransferItemKind::Directory, "A", 0, {}},
      {TransferItemKind::File, "A/x.txt", 3, sha256("abc")},
      {TransferItemKind::File, "empty", 0, sha256("")},
      {TransferItemKind::Text, "note.txt", 5, sha256("hello")},
      {TransferItemKind::Image, "pic.png", 1ull << 40, sha256("png")},
  };
  // The marker is appended to the name itself, so the decoder has to take it off again and report
  // it as the capability flag. The 1 << 40 size among the items would be lost if sizes were cut to
  // 32 bits.
  const auto bytes = encode_header(std::string("Laptop ünï") + common::kCapabilityMarker, items);
  ASSERT_EQ(std::string(bytes.begin(), bytes.begin() + 5), std::string("KRVL\x02"));
  const auto header = decode(after_magic(bytes));
  EXPECT_EQ(header.version, 2);
  EXPECT_EQ(header.device_name, "Laptop ünï");
  EXPECT_TRUE(header.capability);
  EXPECT_EQ(header.items, items);

  // Without the marker: legacy receiver behaviour (no capability).
  const auto plain = decode(after_magic(encode_header("Desk", items)));
  EXPECT_EQ(plain.device_name, "Desk");
  EXPECT_FALSE(plain.capability);
}

// The parts add up to 28 bytes; a 32-byte digest after the size would make it 60.
TEST(StreamFormat, DirectoryEntryHasNoHashOnTheWire) {
  const auto bytes =
      encode_header("n", std::vector<WireItem>{{TransferItemKind::Directory, "d", 0, {}}});
  // magic 4 + version 1 + name 4+1 + count 4 + kind 1 + len 4 + path 1 + size 8
  EXPECT_EQ(bytes.size(), 28u);
}

TEST(StreamFormat, VersionOneHeaderHasNoDeviceName) {
  // In version 1 the item count follows the version byte directly, so this u32(1) is a count and
  // not a name length.
  auto header = decode(Bytes{}.u8(1).u32(1).entry(1, "a.txt", 4).b);
  EXPECT_EQ(header.version, 1);
  EXPECT_EQ(header.device_name, "");
  EXPECT_FALSE(header.capability);
  ASSERT_EQ(header.items.size(), 1u);
  EXPECT_EQ(header.items[0].path, "a.txt");
}

// Most refused cases stop at or just after the field under test, so the error text proves the
// order of the checks. The 1025-byte name case holds a length and no name: a reader that fetched
// the name before checking the limit would report a cut read instead.
TEST(StreamFormat, HeaderChecksInReadingOrder) {
  const std::string long_name(1024, 'n');
  const std::string too_long_name(1025, 'n');
  const std::string path4096(4096, 'p');
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    std::string expected;  // prefix of the error text; "<accepted>" for success
  };
  // The name and path limits are tried on both sides: 1024 and 4096 bytes pass, 1025 and 4097
  // fail. Paths count as duplicates when they differ only in letter case or in slash against
  // backslash, so "Photos\\a" clashes with "photos/A", and the error names the later one. That
  // check comes before the size is read, as the case whose second entry ends after its path shows.
  const std::vector<Case> cases = {
      {"no version byte", {}, "read batch header: "},
      {"version 0", Bytes{}.u8(0).b, "unsupported transfer batch header"},
      {"version 3", Bytes{}.u8(3).b, "unsupported transfer batch header"},
      {"name 1025 bytes", Bytes{}.u8(2).u32(1025).b, "sender device name is too long (1025 bytes)"},
      {"name 1024 bytes", Bytes{}.u8(2).name(long_name).u32(1).entry(1, "a", 0).b, "<accepted>"},
      {"name with marker 1025", Bytes{}.u8(2).name(too_long_name).b,
       "sender device name is too long (1025 bytes)"},
      {"name length cut", Bytes{}.u8(2).u8(0).b, "read sender device name length: "},
      {"name cut", Bytes{}.u8(2).u32(5).str("ab").b, "read sender device name: "},
      {"name not UTF-8", Bytes{}.u8(2).name("\xff\xfe").b, "sender device name is not UTF-8"},
      {"count cut", Bytes{}.u8(2).name("n").b, "read item count: "},
      {"count 0", Bytes{}.u8(2).name("n").u32(0).b, "invalid transfer item count 0"},
      {"count 100001", Bytes{}.u8(2).name("n").u32(100001).b, "invalid transfer item count 100001"},
      {"count larger than entries", Bytes{}.u8(2).name("n").u32(2).entry(1, "a", 1).b,
       "read item kind: "},
      {"kind 0", Bytes{}.u8(2).name("n").u32(1).u8(0).b, "unknown transfer item kind 0"},
      {"kind 5", Bytes{}.u8(2).name("n").u32(1).u8(5).b, "unknown transfer item kind 5"},
      {"path length cut", Bytes{}.u8(2).name("n").u32(1).u8(1).u8(0).b, "read path length: "},
      {"path length 0", Bytes{}.u8(2).name("n").u32(1).u8(1).u32(0).b,
       "invalid transfer path length 0"},
      {"path length 4097", Bytes{}.u8(2).name("n").u32(1).u8(1).u32(4097).b,
       "invalid transfer path length 4097"},
      {"path 4096", Bytes{}.u8(2).name("n").u32(1).entry(1, path4096, 1).b, "<accepted>"},
      {"path cut", Bytes{}.u8(2).name("n").u32(1).u8(1).u32(9).str("abc").b, "read item path: "},
      {"path not UTF-8", Bytes{}.u8(2).name("n").u32(1).u8(1).u32(2).str("\xc0\xaf").b,
       "transfer path is not UTF-8"},
      {"absolute path", Bytes{}.u8(2).name("n").u32(1).entry(1, "/etc/passwd", 1).b,
       "absolute paths are not allowed in transfers"},
      {"parent path", Bytes{}.u8(2).name("n").u32(1).entry(1, "a/../../x", 1).b,
       "unsafe relative path in transfer"},
      {"case duplicate",
       Bytes{}.u8(2).name("n").u32(2).entry(1, "Photos/a.jpg", 1).entry(1, "photos/A.JPG", 1).b,
       "duplicate transfer path: photos/A.JPG"},
      {"separator duplicate",
       Bytes{}.u8(2).name("n").u32(2).entry(2, "Photos\\a", 0).entry(2, "photos/A", 0).b,
       "duplicate transfer path: photos/A"},
      {"duplicate before its size", Bytes{}.u8(2).name("n").u32(2).entry(1, "a", 1).u8(1).name("A").b,
       "duplicate transfer path: A"},
      {"size cut", Bytes{}.u8(2).name("n").u32(1).u8(1).u32(1).str("a").u32(0).b,
       "read item size: "},
      {"directory with size", Bytes{}.u8(2).name("n").u32(1).entry(2, "d", 5).b,
       "directory entry must have size 0"},
      {"hash cut", Bytes{}.u8(2).name("n").u32(1).u8(1).u32(1).str("a").u64(1).u32(0).b,
       "read item hash: "},
  };
  for (const auto& c : cases) {
    const auto text = decode_error(c.bytes);
    // Searching with rfind from position 0 can match only at the start, which makes this a prefix
    // test. The read errors need it, as text from the stream follows their prefix.
    EXPECT_EQ(text.rfind(c.expected, 0), 0u) << c.what << ": " << text;
  }
}

// A refused name is named, and the request is still read whole: the refused
// item and those around it keep their real sizes for the refusal shown to the
// user. The first name refused is the one named, even when what follows is
// malformed.
TEST(StreamFormat, ARefusedNameLeavesTheRequestWithItsRealSizes) {
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    std::string error;
    std::vector<std::pair<std::string, uint64_t>> items;  // as read
  };
  const auto header = [](uint32_t count) { return Bytes{}.u8(2).name("n").u32(count); };
  const std::string colon = "invalid transfer path: \"a:b.txt\"";
  // The first refusal decides the error, yet reading goes on. In the duplicate case "X" clashes
  // with "x" but is still listed, and the earlier colon error stands. In the cut case the second
  // path promises 5 bytes and has 1, so only the first item is kept and the read failure does not
  // replace the colon error.
  const Case cases[] = {
      {"refused first",
       header(2).entry(1, "a:b.txt", 25).entry(1, "c.txt", 30).b,
       colon,
       {{"a:b.txt", 25}, {"c.txt", 30}}},
      {"refused last",
       header(2).entry(1, "ok.txt", 20).entry(1, "a:b.txt", 22).b,
       colon,
       {{"ok.txt", 20}, {"a:b.txt", 22}}},
      {"in a folder",
       header(3).entry(2, "d", 0).entry(1, "d/../x", 26).entry(1, "d/y", 27).b,
       "unsafe relative path in transfer: \"d/../x\"",
       {{"d", 0}, {"d/../x", 26}, {"d/y", 27}}},
      {"two refused",
       header(2).entry(1, "a:b.txt", 21).entry(1, "/abs", 23).b,
       colon,
       {{"a:b.txt", 21}, {"/abs", 23}}},
      {"a duplicate after it",
       header(3).entry(1, "a:b.txt", 1).entry(1, "x", 2).entry(1, "X", 3).b,
       colon,
       {{"a:b.txt", 1}, {"x", 2}, {"X", 3}}},
      {"cut after it",
       header(2).entry(1, "a:b.txt", 24).u8(1).u32(5).str("c").b,
       colon,
       {{"a:b.txt", 24}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Lives outside the coroutine and is filled by reference, because a returned header would be
    // lost when the error is thrown.
    TransferHeader read;
    std::string error;
    try {
      runtime().block_on([](std::vector<uint8_t> data, TransferHeader& into) -> Task<void> {
        BufferWireReader reader(data);
        // The version is read on its own and handed on, since the rest of the header is laid out
        // according to it.
        const uint8_t version = co_await read_header_version(reader);
        co_await read_header_rest_into(reader, version, into);
      }(c.bytes, read));
    } catch (const Error& e) {
      error = e.full_text();
    }
    EXPECT_EQ(error, c.error);
    std::vector<std::pair<std::string, uint64_t>> items;
    for (const auto& item : read.items) items.emplace_back(item.path, item.size);
    EXPECT_EQ(items, c.items);
  }
}

// Thousands of paths, as a large folder sends them: each path once is taken,
// and a path met again (in either case or separator) is caught however far
// back it came.
TEST(StreamFormat, DuplicatesAreCaughtAmongThousandsOfPaths) {
  constexpr uint32_t kPaths = 5000;
  const auto header_with = [](std::optional<std::string> again) {
    Bytes b;
    // The declared count must match what follows: the folder plus files 1 to 4999 make 5000
    // entries, and a repeated path adds one.
    b.u8(2).name("n").u32(kPaths + (again ? 1 : 0)).entry(2, "Album", 0);
    for (uint32_t i = 1; i < kPaths; ++i) b.entry(1, "Album/IMG_" + std::to_string(i) + ".jpg", 1);
    if (again) b.entry(1, *again, 1);
    return b.b;
  };
  EXPECT_EQ(decode(header_with(std::nullopt)).items.size(), kPaths);
  // These repeat the first, a middle and the last file, so a lookup that covered only recent or
  // only early paths would miss one.
  for (const std::string again : {"album\\img_1.JPG", "ALBUM/IMG_2500.jpg", "Album/IMG_4999.jpg"}) {
    // Named as every line names a name: escaped.
    EXPECT_EQ(decode_error(header_with(again)), "duplicate transfer path: " + escaped_path(again));
  }
  // The loop stops at IMG_4999, so this path is new and the header is accepted with 5001 items.
  EXPECT_EQ(decode(header_with("Album/IMG_5000.jpg")).items.size(), kPaths + 1);
}

TEST(StreamFormat, ReadFailureKeepsTheStreamErrorCode) {
  try {
    // The bytes end after the item kind, so reading the path length runs out of data. The Error
    // has to carry the stream's code as well as its text, so that callers can still tell an early
    // end apart.
    decode(Bytes{}.u8(2).name("n").u32(1).u8(1).b);
    FAIL();
  } catch (const Error& e) {
    EXPECT_EQ(e.code(), p2p::make_error_code(p2p::errc::stream_finished_early));
  }
}

TEST(StreamFormat, MagicAndApprovalTags) {
  EXPECT_EQ(classify_stream_magic(make_tag("KRVL")), StreamKind::Transfer);
  EXPECT_EQ(classify_stream_magic(make_tag("KVS1")), StreamKind::PeerSignal);
  // Tags are matched exactly, so the lower-case spelling is an error.
  EXPECT_THROW(classify_stream_magic(make_tag("krvl")), Error);

  EXPECT_EQ(parse_approval_reply(make_tag("PEND")), ApprovalReply::Pending);
  EXPECT_EQ(parse_approval_reply(make_tag("ACPT")), ApprovalReply::Accepted);
  EXPECT_EQ(parse_approval_reply(make_tag("CAP3")), ApprovalReply::AcceptedConfirmed);
  EXPECT_EQ(parse_approval_reply(make_tag("DECL")), ApprovalReply::Declined);
  try {
    // The byte 0xFF can never occur in UTF-8. The message shows U+FFFD in its place, encoded as EF
    // BF BD, which keeps the error text valid UTF-8.
    parse_approval_reply(Tag{'O', 'K', '\xff', '!'});
    FAIL();
  } catch (const Error& e) {
    EXPECT_EQ(e.full_text(), "invalid receiver approval response: OK\xEF\xBF\xBD!");
  }
}

TEST(StreamFormat, SenderRefusesEmptyAndOverlongPaths) {
  // Starts with content already in it, as entries are appended to a header under construction.
  std::vector<uint8_t> out = {1, 2, 3};
  const Sha256Digest zero{};
  EXPECT_NO_THROW(append_item_entry(out, TransferItemKind::File, std::string(4096, 'a'), 0, zero));
  // Taken after the accepted 4096-byte path, so it is the length that both refusals below must
  // leave unchanged. A refused entry that had already written its kind or length would corrupt the
  // header for whatever is appended next.
  const auto size = out.size();
  try {
    append_item_entry(out, TransferItemKind::File, std::string(4097, 'a'), 0, zero);
    FAIL();
  } catch (const Error& e) {
    EXPECT_EQ(e.full_text(), "transfer path is too long: " + std::string(4097, 'a'));
  }
  EXPECT_THROW(append_item_entry(out, TransferItemKind::File, "", 0, zero), Error);
  EXPECT_EQ(out.size(), size);
}

TEST(StreamFormat, FeedbackFramesRoundTrip) {
  std::vector<uint8_t> bytes;
  auto add = [&](auto frame) { bytes.insert(bytes.end(), frame.begin(), frame.end()); };
  add(encode_resume_frame(3, 0x0102030405060708ull));
  // An index near the top of the 32-bit range shows that the field is read at full width and
  // unsigned.
  add(encode_progress_frame(0xfffffffe, 262144));
  add(tag_bytes(kTagOkay));
  add(tag_bytes(kTagFail));
  add(tag_bytes(make_tag("NOPE")));
  add(encode_resume_frame(1, 1));
  // A counted frame is 16 bytes: tag 4, index 4, value 8. Dropping one leaves 15, so the tag and
  // index are whole and the value is short.
  bytes.resize(bytes.size() - 1);  // the last frame is cut short

  runtime().block_on([](std::vector<uint8_t> data) -> Task<void> {
    // One reader serves all the reads, so each good frame must consume exactly its own bytes, 16
    // for a counted frame and 4 for a verdict, or the next tag would be misread.
    BufferWireReader reader(data);
    auto f1 = co_await read_feedback_frame(reader);
    EXPECT_EQ(std::get<common::ResumeFrame>(f1).index, 3u);
    EXPECT_EQ(std::get<common::ResumeFrame>(f1).offset, 0x0102030405060708ull);
    auto f2 = co_await read_feedback_frame(reader);
    EXPECT_EQ(std::get<common::ProgressFrame>(f2).index, 0xfffffffeu);
    EXPECT_EQ(std::get<common::ProgressFrame>(f2).bytes, 262144u);
    auto f3 = co_await read_feedback_frame(reader);
    EXPECT_EQ(std::get<common::VerdictFrame>(f3).tag, kTagOkay);
    auto f4 = co_await read_feedback_frame(reader);
    EXPECT_EQ(std::get<common::VerdictFrame>(f4).tag, kTagFail);
    bool unknown_failed = false;
    try {
      co_await read_feedback_frame(reader);
    } catch (const Error&) {
      unknown_failed = true;
    }
    EXPECT_TRUE(unknown_failed);
    bool cut_failed = false;
    try {
      co_await read_feedback_frame(reader);
    } catch (const Error&) {
      cut_failed = true;
    }
    EXPECT_TRUE(cut_failed);
  }(bytes));
}

// Decoded headers from hostile bytes: either an Error or a header that obeys
// every rule; never another exception, a crash or a huge allocation.
void check_fuzzed(const std::vector<uint8_t>& bytes) {
  // A failed ASSERT leaves only this helper, so the fuzz loops carry on with their next input. The
  // empty handler accepts Error as a proper outcome; other exceptions pass through and fail the
  // test.
  try {
    const auto header = decode(bytes);
    ASSERT_GE(header.items.size(), 1u);
    ASSERT_LE(header.items.size(), kMaxItemCount);
    ASSERT_LE(header.device_name.size(), kMaxDeviceNameBytes);
    for (const auto& item : header.items) {
      ASSERT_FALSE(item.path.empty());
      ASSERT_LE(item.path.size(), kMaxPathBytes);
      if (item.kind == TransferItemKind::Directory) {
        ASSERT_EQ(item.size, 0u);
      }
    }
  } catch (const Error&) {
  }
}

TEST(StreamFormat, FuzzedHeadersFailCleanly) {
  // The fixed seed gives the same inputs on each run, so a failure can be repeated.
  std::mt19937 rng(20240607);
  auto byte = [&] { return static_cast<uint8_t>(rng() & 0xff); };
  // Random bytes behind a plausible version byte.
  for (int i = 0; i < 2000; ++i) {
    std::vector<uint8_t> b(rng() % 64);
    for (auto& x : b) x = byte();
    // Odd rounds get a supported version so that they reach the later fields: i = 1 gives 1 + 0 =
    // 1, i = 3 gives 1 + 1 = 2. Even rounds keep their random first byte.
    if (!b.empty() && (i & 1)) b[0] = static_cast<uint8_t>(1 + (i & 2) / 2);
    check_fuzzed(b);
  }
  // Mutations of a valid header: flipped bytes, cuts, insertions.
  const auto valid = after_magic(
      encode_header(std::string("dev") + common::kCapabilityMarker,
                    std::vector<WireItem>{{TransferItemKind::Directory, "A", 0, {}},
                                          {TransferItemKind::File, "A/b.txt", 10, sha256("b")},
                                          {TransferItemKind::Text, "t.txt", 2, sha256("t")}}));
  for (int i = 0; i < 3000; ++i) {
    auto b = valid;
    const int edits = 1 + static_cast<int>(rng() % 4);
    for (int e = 0; e < edits; ++e) {
      switch (rng() % 3) {
        case 0:
          b[rng() % b.size()] = byte();
          break;
        case 1:
          // The + 1 lets the new length be anything from 0 to the current size, so a cut can empty
          // the buffer or change nothing.
          b.resize(rng() % (b.size() + 1));
          break;
        default:
          // Here the + 1 includes the end position, so a byte can also be appended.
          b.insert(b.begin() + static_cast<std::ptrdiff_t>(rng() % (b.size() + 1)), byte());
      }
      // Ends the edits for this input, since another flip would take a remainder by a size of
      // zero. The empty buffer is still checked.
      if (b.empty()) break;
    }
    check_fuzzed(b);
  }
}

TEST(StreamFormat, FuzzedFeedbackFramesFailCleanly) {
  std::mt19937 rng(77);
  const std::vector<Tag> tags = {kTagResume, kTagProgress, kTagOkay, kTagFail, make_tag("XXXX")};
  for (int i = 0; i < 2000; ++i) {
    std::vector<uint8_t> b;
    const auto& t = tags[rng() % tags.size()];
    b.insert(b.end(), t.begin(), t.end());
    // Adds 0 to 19 bytes where a counted frame needs 12 after its tag, so both short and overfull
    // frames occur.
    const size_t extra = rng() % 20;
    for (size_t k = 0; k < extra; ++k) b.push_back(static_cast<uint8_t>(rng()));
    if (rng() % 3 == 0) b.resize(rng() % (b.size() + 1));
    // What the bytes hold, read independently of the parser: a frame when
    // the tag is known and its fields are all there, else an Error.
    const auto be = [&b](size_t at, size_t n) {
      uint64_t v = 0;
      for (size_t k = 0; k < n; ++k) v = (v << 8) | b[at + k];
      return v;
    };
    Tag tag{};
    if (b.size() >= 4) std::copy_n(b.begin(), 4, tag.begin());
    const bool counted = tag == kTagResume || tag == kTagProgress;
    const bool verdict = tag == kTagOkay || tag == kTagFail;
    // Bytes beyond the frame do not matter. A resume tag with 11 bytes after it makes 15 and is
    // incomplete; with 12 or more it is complete, and a verdict needs its tag alone.
    const bool complete = b.size() >= 4 && ((counted && b.size() >= 16) || verdict);
    const auto frame = runtime().block_on(
        [](std::vector<uint8_t> data) -> Task<std::optional<common::ReceiverFeedback>> {
          BufferWireReader reader(data);
          try {
            co_return co_await read_feedback_frame(reader);
          } catch (const Error&) {
          }
          co_return std::nullopt;
        }(b));
    // Fails in both directions: when a cut or unknown frame is accepted, and when a complete one
    // is refused.
    ASSERT_EQ(frame.has_value(), complete) << i;
    if (!frame) continue;
    if (tag == kTagResume) {
      const auto* r = std::get_if<common::ResumeFrame>(&*frame);
      ASSERT_NE(r, nullptr) << i;
      EXPECT_EQ(r->index, be(4, 4));
      EXPECT_EQ(r->offset, be(8, 8));
    } else if (tag == kTagProgress) {
      const auto* p = std::get_if<common::ProgressFrame>(&*frame);
      ASSERT_NE(p, nullptr) << i;
      EXPECT_EQ(p->index, be(4, 4));
      EXPECT_EQ(p->bytes, be(8, 8));
    } else {
      const auto* v = std::get_if<common::VerdictFrame>(&*frame);
      ASSERT_NE(v, nullptr) << i;
      EXPECT_EQ(v->tag, tag);
    }
  }
}

}  // namespace
}  // namespace korva::engine::transfer
