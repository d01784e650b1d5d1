// Every line kind: the format's exact text, and the parser reading back what
// the format wrote; then the lines a parser must turn down.
#include "lines/lines.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>

#include "core/escaped_path.hpp"
#include "core/utf8.hpp"

namespace korva::lines {
namespace {

// One row of the table in EveryKindRoundTrips. The printed line sits beside its exact expected
// text, and the row brings its own check of the parser, because the parsers return different types
// and no single expected value could hold them all.
struct RoundTrip {
  std::string name;
  std::string line;      // what the format printed
  std::string expected;  // byte for byte
  // Given the printed line, tells whether the parser got the right value. std::function lets a row
  // use a lambda, capturing or not, or name a predicate such as is_batch_result directly.
  std::function<bool(std::string_view)> reads_back;
};

// Every line that names a path shows it on one line of UTF-8, whatever its
// bytes, and its parser gives back those bytes: a saved item's destination is
// the file the desktop opens.
TEST(Lines, NamesInLinesReadBackToTheirBytes) {
  using namespace std::string_literals;
  // Each name attacks the line form in its own way: bytes that are not UTF-8, a line break, the
  // tab that separates fields, control characters, a NUL. The s suffix on "nul\0" keeps the NUL in
  // the string, since a plain literal would end before it. "back\\slash\\n" holds a real backslash
  // followed by n, which must not come back as a line break.
  const std::string names[] = {
      "photos/2024/a.jpg",
      "in\xff/caf\xe9.txt",
      "two\nlines",
      "tab\there",
      "\x1b[31mred\x07\x7f\xc2\x85",
      "nul\0"s,
      "back\\slash\\n",
      "out/" + std::string(246, 'n') + "\xfe.txt",  // a part of 255 bytes
  };
  for (const auto& name : names) {
    SCOPED_TRACE(name);
    // The checks below pick these lines by position, so a new format goes at the end. made[4] is
    // checked only for being one line of UTF-8, because parse_item_file_mib gives back the size
    // and not the name.
    const std::string made[] = {
        format_item_header({1, 2, "file", name}),
        format_saved_item({"file", name, "/home/u/" + name}),
        format_item_hash_mismatch(name),
        format_source_file_changed(name),
        format_item_file(ItemSide::Receiving, name, 1, "ab"),
    };
    for (const auto& line : made) {
      // The set is built as a std::string so that it can contain a NUL. Passed as a C string it
      // would end at the NUL, and a raw NUL in a line would go unnoticed.
      EXPECT_EQ(line.find_first_of("\n\r"s + '\0'), std::string::npos) << line;
      // Names such as "in\xff/caf\xe9.txt" are not UTF-8 themselves, so this holds only if the
      // format escapes their bad bytes instead of copying them.
      EXPECT_TRUE(is_valid_utf8(line)) << line;
    }
    // The saved item's two tabs are its own.
    EXPECT_EQ(std::count(made[1].begin(), made[1].end(), '\t'), 2) << made[1];
    // The arrow reads the optional unchecked, so a header that did not parse would be undefined
    // behaviour here and not a plain failed expectation.
    EXPECT_EQ(parse_item_header(made[0])->name, name);
    // parse_saved_item returns an optional inside an optional: the outer one says the line is a
    // saved item line, the inner one whether its fields could be read. The expected value is
    // wrapped once so that the comparison asks for both.
    EXPECT_EQ(parse_saved_item(made[1]),
              std::optional<SavedItem>({"file", name, "/home/u/" + name}));
    EXPECT_EQ(parse_item_hash_mismatch(made[2]), name);
    // Only said, never opened: shown as the other lines show it.
    EXPECT_EQ(parse_source_file_changed(made[3]), escaped_path(name));
  }
}

// Pins each format to a literal text and then feeds the printed line to its parser. The literals
// matter: if a format and its parser changed together they would still agree with each other, and
// only the expected text would show the change.
TEST(Lines, EveryKindRoundTrips) {
  // The name contains " | ", the same text that separates kind from name in the header. The parser
  // must split at the first one, giving "folder" and "photos/a | b.png".
  const ItemHeader header{2, 5, "folder", "photos/a | b.png"};
  // The destination contains a tab, which is also the field separator. The format writes it as a
  // backslash and t, so the line still has two real tabs and the parser restores the third.
  const SavedItem saved{"file", "docs/a.txt", "/home/u/Downloads/KorvaLine/docs/a.txt\twith tab"};
  // These values survive the printed precision, two decimals for sizes and speed and one for the
  // percentage. A value such as 1.555 would be rounded in the line, and the equality after parsing
  // would fail.
  const Progress progress{1.5, 10.25, 14.6, 3.75};
  // What reads back is not always what went in. The decline reason "too\nbig" prints and parses as
  // "too big", because a line break would end the line early, while the reason "a\tb" keeps its
  // tab, since only the first tab separates the reason from the answer.
  const RoundTrip cases[] = {
      {"cancel", std::string(format_control(Control::Cancel)), "CANCEL",
       [](auto l) { return parse_control(l) == Control::Cancel; }},
      {"accept", std::string(format_control(Control::Accept)), "ACCEPT",
       [](auto l) { return parse_control(l) == Control::Accept; }},
      {"decline", std::string(format_control(Control::Decline)), "DECLINE",
       [](auto l) { return parse_control(l) == Control::Decline; }},
      {"quit", std::string(format_control(Control::Quit)), "QUIT",
       [](auto l) { return parse_control(l) == Control::Quit; }},
      {"plan row", format_plan_row({"text", "/tmp/一.txt"}), "text\tL3RtcC_kuIAudHh0",
       [](auto l) {
         // The path travels as base64url without padding, so any byte fits in one field. The bytes
         // 70 2f e4, from "p/" and the first byte of 一, become "cC_k"; ordinary base64 would have
         // "/" where this has "_".
         return parse_plan_row(l) == PlanRow{"text", "/tmp/一.txt"};
       }},
      {"incoming request", format_incoming_request("{}"), "INCOMING_REQUEST\te30",
       [](auto l) { return parse_incoming_request(l) == "e30"; }},
      {"numbered incoming request", format_incoming_request(R"({"answer_number":42,"peer":"P"})"),
       "INCOMING_REQUEST\teyJhbnN3ZXJfbnVtYmVyIjo0MiwicGVlciI6IlAifQ",
       [](auto l) {
         // The two parsers stop at different depths. parse_request_number decodes far enough to
         // find 42, while parse_incoming_request returns the payload still encoded, just as "{}"
         // comes back as "e30" in the row above.
         return parse_request_number(l) == 42u &&
                parse_incoming_request(l) == "eyJhbnN3ZXJfbnVtYmVyIjo0MiwicGVlciI6IlAifQ";
       }},
      {"bare accept", format_answer({true, std::nullopt, std::nullopt}), "ACCEPT",
       [](auto l) { return parse_answer(l) == Answer{true, std::nullopt, std::nullopt}; }},
      {"numbered accept", format_answer({true, 7, std::nullopt}), "ACCEPT 7",
       [](auto l) { return parse_answer(l) == Answer{true, 7, std::nullopt}; }},
      {"numbered decline", format_answer({false, 12, std::nullopt}), "DECLINE 12",
       [](auto l) { return parse_answer(l) == Answer{false, 12, std::nullopt}; }},
      {"decline with reason", format_answer({false, std::nullopt, "too\nbig"}),
       "DECLINE\ttoo big",
       [](auto l) { return parse_answer(l) == Answer{false, std::nullopt, "too big"}; }},
      {"numbered decline with reason", format_answer({false, 3, "a\tb"}), "DECLINE 3\ta\tb",
       [](auto l) { return parse_answer(l) == Answer{false, 3, "a\tb"}; }},
      {"failed by sender", format_failed_by_peer({PeerSide::Sender, "disk full"}),
       "TRANSFER_FAILED_BY_PEER: sender: disk full",
       [](auto l) {
         // The reason is everything after the side's own ": ". The next row relies on that: its
         // reason "x: y" has a colon too and must come back whole.
         return parse_failed_by_peer(l) == PeerFailure{PeerSide::Sender, "disk full"};
       }},
      {"failed by receiver", format_failed_by_peer({PeerSide::Receiver, "x: y"}),
       "TRANSFER_FAILED_BY_PEER: receiver: x: y",
       [](auto l) {
         return parse_failed_by_peer(l) == PeerFailure{PeerSide::Receiver, "x: y"};
       }},
      {"manifest summary", format_manifest_summary(R"({"total_files":3})"),
       "sender-manifest-summary\t{\"total_files\":3}",
       [](auto l) { return parse_manifest_summary(l) == R"({"total_files":3})"; }},
      {"batch manifest", format_batch_manifest(3, 2, 4, 1000),
       "batch manifest: 3 files, 2 payloads, 4 entries, 1000 bytes",
       [](auto l) {
         // The fields follow the order of the format's arguments: files, payloads, entries, bytes.
         // The four numbers differ, so two swapped fields would be caught.
         return parse_batch_manifest(l) == BatchManifest{3, 2, 4, 1000};
       }},
      {"batch progress", format_batch_progress(4096), "sender-batch-progress-bytes: 4096",
       [](auto l) { return parse_batch_progress(l) == std::optional<uint64_t>(4096); }},
      {"items received", format_items_received(12), "sender-items-received: 12",
       [](auto l) { return parse_items_received(l) == std::optional<uint64_t>(12); }},
      {"waiting for approval", format_waiting_for_approval("Desk"),
       "waiting for receiver approval; sender device: Desk", is_waiting_for_approval},
      {"batch result", format_batch_result(true, false),
       "batch result: receiver verdict OK | ever_direct=true current_path=RELAY", is_batch_result},
      {"batch failed", format_batch_failed("boom"), "batch failed: boom", is_failure_line},
      {"error", format_error("no route"), "ERROR: no route",
       [](auto l) { return parse_error(l) == "no route" && is_failure_line(l); }},
      {"room code", format_room_code("ABC123"), "room code: ABC123",
       [](auto l) { return parse_room_code(l) == "ABC123"; }},
      {"room claimed", std::string(kRoomClaimed),
       "room claimed; expiry remains 10 minutes from sender creation", is_room_claimed},
      {"item header", format_item_header(header), "=== item #2/5: folder | photos/a | b.png ===",
       [&](auto l) { return parse_item_header(l) == header; }},
      {"item file (send)", format_item_file(ItemSide::Sending, "a (1).bin", 3 * 1048576, "ab"),
       "file: a (1).bin (3.00 MiB) sha256 ab",
       [](auto l) { return parse_item_file_mib(l) == 3.0; }},
      {"item file (receive)", format_item_file(ItemSide::Receiving, "b", 524288, "cd"),
       "receiving: b (0.50 MiB) sha256 cd", [](auto l) { return parse_item_file_mib(l) == 0.5; }},
      {"item size", format_item_size(77), "item-size-bytes: 77",
       [](auto l) { return parse_item_size(l) == std::optional<uint64_t>(77); }},
      {"item progress", format_item_progress(5, 9), "item-progress-bytes: 5/9",
       [](auto l) {
         return parse_item_progress(l) == std::pair<uint64_t, uint64_t>{5, 9};
       }},
      {"progress", format_progress(progress), "  progress: 1.50/10.25 MiB (14.6%) avg 3.75 MiB/s",
       [&](auto l) { return parse_progress(l) == progress; }},
      {"saved item", format_saved_item(saved),
       "saved item: file\tdocs/a.txt\t/home/u/Downloads/KorvaLine/docs/a.txt\\twith tab",
       [&](auto l) { return parse_saved_item(l) == std::optional<SavedItem>(saved); }},
      {"hash mismatch", format_item_hash_mismatch("a.txt"), "item hash mismatch: a.txt",
       [](auto l) { return parse_item_hash_mismatch(l) == "a.txt"; }},
      {"receiver done ok", format_receiver_done(1.0, 2.0, true),
       "done: 1.00 MiB in 2.0s (avg 0.50 MiB/s) all item hashes match -> OK (hash matches)",
       [](auto l) { return parse_receiver_done(l) == true; }},
      {"receiver done failed", format_receiver_done(1.0, 2.0, false),
       "done: 1.00 MiB in 2.0s (avg 0.50 MiB/s) one or more item hashes failed -> FAIL (hash "
       "mismatch)",
       [](auto l) { return parse_receiver_done(l) == false; }},
      {"direct path", format_path_line("[   1.25s]", "DIRECT 127.0.0.1:5000* | RELAY x"),
       "[   1.25s] path: DIRECT 127.0.0.1:5000* | RELAY x",
       [](auto l) { return parse_path_line(l) == PathKind::Direct; }},
      {"relay path", format_path_line("[   1.25s]", "RELAY https://r/ **"),
       "[   1.25s] path: RELAY https://r/ **",
       [](auto l) { return parse_path_line(l) == PathKind::Relay; }},
      {"announcement", format_announcement("{}"), "ANNOUNCEMENT_RECEIVED\te30",
       [](auto l) { return parse_announcement(l) == "e30"; }},
      {"source file changed", format_source_file_changed("/a/b"), "SOURCE_FILE_CHANGED\tL2EvYg",
       [](auto l) { return parse_source_file_changed(l) == "/a/b"; }},
      {"bind port fallback", format_bind_port_fallback(40000), "BIND_PORT_FALLBACK\t40000",
       [](auto l) { return parse_bind_port_fallback(l) == "40000"; }},
      {"identity token", format_identity_line({IdentityLineKind::Token, "abc"}),
       "REMOTE_IDENTITY_TOKEN\tabc",
       [](auto l) {
         // Besides parsing, a token line must be recognised by carries_secret. The room token row
         // below asks the same, and ParsersTurnDownWhatIsNotTheirs has a line that must not be.
         return parse_identity_line(l) == IdentityLine{IdentityLineKind::Token, "abc"} &&
                carries_secret(l);
       }},
      {"identity online", format_identity_line({IdentityLineKind::Online, ""}),
       "REMOTE_IDENTITY_ONLINE",
       [](auto l) { return parse_identity_line(l)->kind == IdentityLineKind::Online; }},
      {"identity offline", format_identity_line({IdentityLineKind::Offline, ""}),
       "REMOTE_IDENTITY_OFFLINE",
       [](auto l) { return parse_identity_line(l)->kind == IdentityLineKind::Offline; }},
      {"machine mismatch", format_identity_line({IdentityLineKind::MachineMismatch, ""}),
       "REMOTE_IDENTITY_MACHINE_MISMATCH",
       [](auto l) { return parse_identity_line(l)->kind == IdentityLineKind::MachineMismatch; }},
      {"identity failed", format_identity_line({IdentityLineKind::Failed, "409 Conflict"}),
       "REMOTE_IDENTITY_FAILED\t409 Conflict",
       [](auto l) {
         return parse_identity_line(l) == IdentityLine{IdentityLineKind::Failed, "409 Conflict"};
       }},
      {"room token", format_room_token("tok"), "REMOTE_ROOM_TOKEN\ttok",
       [](auto l) { return parse_room_token(l) == "tok" && carries_secret(l); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Computed figures are pinned here as well: 524288 bytes must print as 0.50 MiB, and 1.0 MiB
    // in 2.0 seconds must print an average of 0.50 MiB/s.
    EXPECT_EQ(c.line, c.expected);
    // The parser gets the line that was really printed, not the expected text, so a row can fail
    // on its format, its parser or both, and each failure is reported.
    EXPECT_TRUE(c.reads_back(c.line));
  }
}

// Four predicates are put to every line, including those expected to say no, so a predicate that
// grows too broad fails on a neighbour's line.
TEST(Lines, CancelAndDeclineTexts) {
  struct Case {
    std::string line;
    // The flags are independent. "ERROR: peer closed: receiver-cancelled" names the receiver as
    // the one who cancelled, yet is_cancel_line must not take it for a cancel line.
    bool cancel, declined, receiver_cancelled, sender_cancelled;
  };
  // A bare TRANSFER_CANCELLED names neither side, so both side flags stay false. The mixed-case
  // rows show that the wording inside an error is matched whatever its capitals.
  const Case cases[] = {
      {"TRANSFER_CANCELLED", true, false, false, false},
      {"TRANSFER_CANCELLED_BY_SENDER", true, false, false, true},
      {"TRANSFER_CANCELLED_BY_RECEIVER", true, false, true, false},
      {"ERROR: Transfer Cancelled By Sender", true, false, false, true},
      {"batch failed: Receiver Declined The Transfer", false, true, false, false},
      {"ERROR: peer closed: receiver-cancelled", false, false, true, false},
      {"ERROR: sender-cancelled", false, false, false, true},
      {"progress: 1/2", false, false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(is_cancel_line(c.line), c.cancel);
    EXPECT_EQ(says_receiver_declined(c.line), c.declined);
    EXPECT_EQ(says_receiver_cancelled(c.line), c.receiver_cancelled);
    EXPECT_EQ(says_sender_cancelled(c.line), c.sender_cancelled);
  }
}

TEST(Lines, ParsersTurnDownWhatIsNotTheirs) {
  // Control words must match the whole line: one trailing space or a change of case is enough to
  // turn them down.
  EXPECT_FALSE(parse_control("CANCEL "));
  EXPECT_FALSE(parse_control("cancel"));
  EXPECT_FALSE(parse_plan_row("file"));
  // The tab is there but "!!" is not base64url, so the whole row is refused instead of giving a
  // row with an empty or raw path.
  EXPECT_FALSE(parse_plan_row("file\t!!"));
  // This line starts with the same word as a request. The tab after INCOMING_REQUEST is what tells
  // them apart, so a test of the bare prefix would take it wrongly.
  EXPECT_FALSE(parse_incoming_request("INCOMING_REQUEST_CANCELLED_BY_SENDER"));
  // With the tab present and nothing after it, the line still is a request with an empty payload,
  // which is different from no result.
  EXPECT_EQ(parse_incoming_request("INCOMING_REQUEST\t"), "");
  // An answer's number is plain digits after exactly one space, up to the end of the line or the
  // tab before a reason. The last entry has 20 digits and is larger than 18446744073709551615, the
  // greatest 64-bit value, so it must be refused and not wrap round to some other request's
  // number.
  for (const char* answer : {"ACCEPT7", "ACCEPT x", "ACCEPT -1", "ACCEPT  1", "ACCEPT 1 ",
                             "DECLINE 3x\tr", "DECLINEx\tr", "accept 1", "CANCEL 1",
                             "ACCEPT 99999999999999999999"}) {
    EXPECT_FALSE(parse_answer(answer)) << answer;
  }
  // No number, or one the line's first bytes cut.
  EXPECT_FALSE(parse_request_number("INCOMING_REQUEST\te30"));
  // The number is taken only when it is the first key of the JSON. That is what allows it to be
  // read from the start of a line whose end is lost.
  EXPECT_FALSE(parse_request_number(format_incoming_request(R"({"peer":"P","answer_number":4})")));
  EXPECT_FALSE(parse_request_number(format_incoming_request(R"({"answer_number":"4"})")));
  const std::string cut =
      format_incoming_request(R"({"answer_number":123456789012345678,"peer":"P"})");
  EXPECT_EQ(parse_request_number(cut), 123456789012345678u);
  // Of 64 characters the prefix and tab take 17, leaving 47 of base64, which decode to 35 bytes:
  // 17 for {"answer_number": and 18 for the digits. All the digits are there but not the comma
  // after them, so the parser can't know that the number has ended and must give none. Accepting
  // it would risk a shortened number that names another request.
  EXPECT_FALSE(parse_request_number(cut.substr(0, 64)));
  // The two functions ask different things: is_failed_by_peer looks at the start of the line,
  // while parse_failed_by_peer also needs a side it knows, and "someone" is neither sender nor
  // receiver.
  EXPECT_TRUE(is_failed_by_peer("TRANSFER_FAILED_BY_PEER: someone: x"));
  EXPECT_FALSE(parse_failed_by_peer("TRANSFER_FAILED_BY_PEER: someone: x"));
  // A number that does not parse is none; the others still count.
  EXPECT_EQ(parse_batch_manifest("batch manifest: 3x files, 2 payloads, 4 entries, 9 bytes"),
            (BatchManifest{std::nullopt, 2, 4, 9}));
  // The outer optional is set and the inner one empty: the line is a progress line, but "12x" is
  // no number. A caller can thus tell a damaged line from one of another kind. parse_item_size
  // below keeps the same distinction.
  EXPECT_EQ(parse_batch_progress("sender-batch-progress-bytes: 12x"),
            std::optional<std::optional<uint64_t>>(std::optional<uint64_t>()));
  EXPECT_EQ(parse_item_size("item-size-bytes: 12x"),
            std::optional<std::optional<uint64_t>>(std::optional<uint64_t>()));
  EXPECT_FALSE(parse_item_size("item-size: 12"));
  EXPECT_FALSE(parse_item_progress("item-progress-bytes: 5 of 9"));
  // Item numbers are not checked; the name keeps its "/".
  EXPECT_EQ(parse_item_header("=== item #x/5: folder | a/b ==="),
            (ItemHeader{0, 5, "folder", "a/b"}));
  // Without the colon after "1/5" this is no item header, and the next line shows that the "==="
  // frame alone does not make one either.
  EXPECT_FALSE(parse_item_header("=== item #1/5 file | a ==="));
  EXPECT_FALSE(parse_item_header("=== waiting for transfer #2 ==="));
  EXPECT_FALSE(parse_progress("progress: 1/2 MiB"));
  // Done and total must both be there, joined by a slash; a single "12 MiB" is not enough even
  // though the percentage and the speed are well formed.
  EXPECT_FALSE(parse_progress("progress: 12 MiB (50.0%) avg 1.00 MiB/s"));
  // Text before "progress:" and a repeated unit at the end are tolerated, and a negative amount is
  // passed on unchanged, so users of the result can't count on it being positive.
  EXPECT_EQ(parse_progress("[recv] progress: -1.00/3.00 MiB (50.0%) avg 0.50 MiB/s MiB/s"),
            (Progress{-1.0, 3.0, 50.0, 0.5}));
  EXPECT_FALSE(parse_item_file_mib("file: a (x MiB) sha256 b"));
  // One tab gives two fields where three are needed: again the outer optional is set and the inner
  // one empty.
  EXPECT_EQ(parse_saved_item("saved item: file\tonly-two"),
            std::optional<std::optional<SavedItem>>(std::optional<SavedItem>{}));
  // The verdict text is right and "done:" occurs in the line, but not at its start, so the line
  // doesn't count as a result.
  EXPECT_FALSE(parse_receiver_done("not done: OK (hash matches)"));
  EXPECT_FALSE(parse_path_line("[1s] path: OTHER x"));
  // Spaces before the code are skipped and the code ends at the next space, so the words after it
  // never become part of it.
  EXPECT_EQ(parse_room_code("room code:    AB12 rest"), "AB12");
  // Text that is not base64url is its own path.
  EXPECT_EQ(parse_source_file_changed("SOURCE_FILE_CHANGED\t/plain path"), "/plain path");
  EXPECT_EQ(parse_bind_port_fallback("BIND_PORT_FALLBACK\t"), "");
  // The kinds without a value must match exactly. If a prefix were enough, the next line's
  // REMOTE_IDENTITY_ONLINEX would pass as online.
  EXPECT_FALSE(parse_identity_line("REMOTE_IDENTITY_ONLINE "));
  EXPECT_FALSE(parse_identity_line("REMOTE_IDENTITY_ONLINEX"));
  // A kind that carries a value is decided by its tab, so an empty token still gives a Token line
  // with empty text.
  EXPECT_EQ(parse_identity_line("REMOTE_IDENTITY_TOKEN\t"),
            (IdentityLine{IdentityLineKind::Token, ""}));
  EXPECT_FALSE(carries_secret("identity code ABC is online"));
}

// Lines whose meaning depends on the side that printed them, and lines a
// looser parser would take for another kind.
// The observer lists every path, the selected one marked "*" wherever it
// stands: with a relay configured the relay path comes first.
// A request line too long to read whole still names its request in its
// first bytes, wherever they are cut.
TEST(Lines, ARequestNumberReadsFromTheLinesStart) {
  // The thousand-byte name makes the line far longer than any of the cuts below, while the number
  // stays in its first bytes.
  const std::string line = format_incoming_request(
      R"({"answer_number":9,"folders":[],"items":[{"kind":"file","name":")" +
      std::string(1000, 'n') + R"(","size":1}],"peer":"P"})");
  // The cuts take each length in turn because base64 works in groups of four characters, and a cut
  // may leave a group incomplete. At 45 the 17 characters of prefix leave 28, which decode to 21
  // bytes, enough for {"answer_number":9 and its comma. At 46 one character dangles, which a
  // strict decoder would refuse.
  for (size_t cut = 45; cut <= 80; ++cut) {
    EXPECT_EQ(parse_request_number(line.substr(0, cut)), 9u) << cut;
  }
  EXPECT_EQ(parse_request_number(line), 9u);
}

// The star decides, wherever it stands; without one the first path counts. Looking for the word
// DIRECT anywhere in the line would fail the rows where a direct path is listed but not selected.
TEST(Lines, APathLineNamesTheKindOfItsSelectedPath) {
  struct Case {
    const char* name;
    std::string description;
    // Empty when the description names no path at all, as with "no paths yet".
    std::optional<PathKind> kind;
  };
  const Case cases[] = {
      {"relay first, then the selected direct path",
       "RELAY https://relay.example/ rtt 48ms | DIRECT 192.0.2.10:51820 rtt 3ms * | "
       "local=192.0.2.1:4000",
       PathKind::Direct},
      {"the selected relay first, a direct candidate after it",
       "RELAY https://relay.example/ rtt 2ms * | local=relay | DIRECT 192.0.2.10:51820 rtt 9ms",
       PathKind::Relay},
      {"only a relay", "RELAY https://relay.example/ rtt 48ms * | local=relay", PathKind::Relay},
      {"no star: the first, direct", "DIRECT 127.0.0.1:4000 | RELAY none", PathKind::Direct},
      {"no star: the first, relay", "RELAY relay.example | DIRECT none", PathKind::Relay},
      {"no paths yet", "no paths yet", std::nullopt},
      {"empty", "", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The description goes through format_path_line first, so the parser also has to find where it
    // begins after the time stamp and "path: ".
    EXPECT_EQ(parse_path_line(format_path_line("[   1.25s]", c.description)), c.kind);
  }
}

// The same text can mean different things depending on which child printed it, so each row gives
// the side too. TRANSFER_CANCELLED_BY_SENDER is news from the receiver's child, but from the
// sender's own child it is just Other.
TEST(Lines, ChildLinesBecomeOneEventBySide) {
  using S = ChildSide;
  struct Case {
    std::string line;
    S side;
    // Only the kind of event is compared. What an event holds is checked after the loop, for one
    // error line.
    size_t expected;  // index into ChildEvent
  };
  // Wraps an empty event in the variant to learn its index, so the table names types, and
  // reordering the alternatives of ChildEvent doesn't break it.
  const auto index = [](auto e) { return ChildEvent(e).index(); };
  // Several rows contain another kind's words, so the order of the parser's checks matters. "===
  // item #1/1: file | progress: x ===" must be an Item and not a speed, and an error that mentions
  // "waiting for receiver approval" must stay an error.
  const Case cases[] = {
      {"ERROR: receiver declined the transfer", S::Sender, index(event::DeclinedByReceiver{})},
      {"ERROR: receiver declined the transfer", S::Receiver, index(event::ErrorText{})},
      {"TRANSFER_CANCELLED_BY_RECEIVER", S::Sender, index(event::CancelledByReceiver{})},
      {"TRANSFER_CANCELLED_BY_SENDER", S::Receiver, index(event::CancelledBySender{})},
      {"TRANSFER_CANCELLED_BY_SENDER", S::Sender, index(event::Other{})},
      {"TRANSFER_CANCELLED", S::Receiver, index(event::CancelledHere{})},
      {"REFUSED_REQUEST\te30", S::Receiver, index(event::RequestRefused{})},
      {"REFUSED_REQUEST\te30", S::Sender, index(event::Other{})},
      {"ERROR: timed out waiting for receiver approval", S::Sender, index(event::ErrorText{})},
      {"waiting for receiver approval (Box)", S::Sender, index(event::WaitingForApproval{})},
      {"batch failed: stream reset", S::Sender, index(event::Failed{})},
      {"  progress: 1.00/2.00 MiB (50.0%) avg 1.00 MiB/s", S::Receiver, index(event::ItemSpeed{})},
      {"=== item #1/1: file | progress: x ===", S::Receiver, index(event::Item{})},
      {"item hash mismatch: a.txt", S::Receiver, index(event::HashMismatch{})},
      {"kv1.abc", S::Receiver, index(event::Ticket{})},
      {"sender-items-received: 7", S::Sender, index(event::ItemsReceived{})},
      {"sender-items-received: 7", S::Receiver, index(event::Other{})},
      {"something else", S::Other, index(event::Other{})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(parse_child_line(c.line, c.side).index(), c.expected);
  }
  const auto error = parse_child_line("ERROR: room AB12CD already claimed", S::Receiver);
  // This one is an assertion because std::get throws when the variant holds another type; stopping
  // here gives a readable failure instead.
  ASSERT_TRUE(std::holds_alternative<event::ErrorText>(error));
  // The event's text comes without "ERROR: ", and the failure kind is already worked out beside
  // it, so users of the event need not classify the text again.
  EXPECT_EQ(std::get<event::ErrorText>(error).text, "room AB12CD already claimed");
  EXPECT_EQ(std::get<event::ErrorText>(error).failure.kind, FailureKind::RoomClaimed);
}

// Classification rests on the wording of the messages, so rewording an error where it is raised
// can quietly turn its kind into Other. These rows hold the known wordings in place.
TEST(Lines, FailureKindsFromTheErrorsTheyName) {
  struct Case {
    std::string text;
    // The kind, and for the kinds about a file also its path; the other rows expect that text to
    // be empty.
    Failure failure;
  };
  using enum FailureKind;
  // The path must be cut out of the sentence exactly. "/home/u/a b.txt" keeps its inner space but
  // loses ": Permission denied", and "photos/x.jpg " loses its trailing space. Near twins are kept
  // apart too: "already claimed" is RoomClaimed, while "already exists" is CodeTaken.
  const Case cases[] = {
      {"ERROR: room AB12CD not found or expired (rooms live 10 minutes)", {RoomNotFound, ""}},
      {"ERROR: room AB12CD already claimed", {RoomClaimed, ""}},
      {"ERROR: bad room code x: expected 6–8 characters", {RoomCodeMalformed, ""}},
      {"ERROR: room AB12CD already exists", {CodeTaken, ""}},
      {"identity code X: HTTP 409 Conflict", {CodeTaken, ""}},
      {"ERROR: HTTP 400 bad_code", {BadCode, ""}},
      {"batch failed: input file unavailable: /home/u/a b.txt: Permission denied",
       {InputUnavailable, "/home/u/a b.txt"}},
      {"ERROR: prepared snapshot changed while sending: photos/x.jpg ", {SnapshotChanged, "photos/x.jpg"}},
      {"batch failed: connect: handshake failed: timed out: handshake timed out",
       {PeerUnreachable, ""}},
      {"ERROR: connect: no route to peer", {PeerUnreachable, ""}},
      {"ERROR: identity code ABCDE12345 is offline (last seen 40s ago)", {PeerUnreachable, ""}},
      {"ERROR: unsafe relative path in transfer: \"a|b\"", {RefusedName, ""}},
      {"ERROR: file name too long to write in /o (256 bytes, at most 255): \"x\"",
       {RefusedName, ""}},
      {"ERROR: stream reset", {Other, ""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // The texts start with "ERROR: ", "batch failed: " or neither, so the answer must not depend
    // on one particular prefix.
    EXPECT_EQ(classify_failure(c.text), c.failure);
  }
}

}  // namespace
}  // namespace korva::lines
