/*
 * Turns transfer events into single lines of text and reads such lines back, mostly in matching
 * format and parse functions that must agree on prefixes and separators. The add_ functions append
 * a line with its line end to a caller's buffer, and line_of makes the format_ versions from them.
 * Parsers answer nullopt for a line that is not theirs, and many return views into the line, which
 * must outlive the result. parse_child_line tries them in a fixed order and yields one event;
 * classify_failure sorts error text by markers. Nothing here keeps state between calls.
 */
#include "lines/lines.hpp"

#include <fmt/compile.h>
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <iterator>
#include <utility>

#include "core/base64.hpp"
#include "core/escaped_path.hpp"
#include "core/utf8.hpp"

namespace korva::lines {

namespace {

// One line made by its add_* function, without the line end.
template <class Add, class... Args>
std::string line_of(Add add, const Args&... args) {
  // pop_back removes exactly one character, so the add function must end its text with a single
  // "\n".
  std::string text;
  add(text, args...);
  text.pop_back();
  return text;
}

constexpr std::string_view kSpaces = " \t\r\n\f\v";

// Returns a view into s, empty when s is blank throughout.
std::string_view trim(std::string_view s) {
  const auto first = s.find_first_not_of(kSpaces);
  if (first == std::string_view::npos) return {};
  const auto last = s.find_last_not_of(kSpaces);
  return s.substr(first, last - first + 1);
}

bool starts(std::string_view s, std::string_view prefix) { return s.starts_with(prefix); }

// `needle` is lower case. Searched in place: a request line can be tens of
// megabytes, and every line is asked several times.
bool contains_lower(std::string_view line, std::string_view needle) {
  // Folds ASCII letters of the line only. The needle is compared as it is, so a capital in it
  // would never match.
  const auto lower = [](char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  };
  return std::search(line.begin(), line.end(), needle.begin(), needle.end(),
                     [&](char a, char b) { return lower(a) == b; }) != line.end();
}

// Trimmed, one optional "+", then decimal digits that fit.
std::optional<uint64_t> parse_u64(std::string_view s) {
  // " +7 " gives 7. A lone "+", "++7", "-1" and "12x" give nullopt, as does a number too large for
  // 64 bits.
  s = trim(s);
  if (starts(s, "+")) s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  uint64_t value = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return value;
}

// Plain digits only, nothing around them.
std::optional<uint64_t> parse_digits(std::string_view s) {
  // Stricter than parse_u64: "+7" and " 7" are refused here. That leaves overflow as the one
  // failure from_chars can report below.
  if (s.empty() || s.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
  uint64_t value = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec != std::errc()) return std::nullopt;
  return value;
}

// from_chars takes "." as the decimal point whatever the locale, and accepts neither a leading "+"
// nor blanks, so callers trim first where blanks may occur. Text left over after the number means
// nullopt.
std::optional<double> parse_double(std::string_view s) {
  if (s.empty()) return std::nullopt;
  double value = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return value;
}

// The text after "<token>\t" when the line starts with it.
std::optional<std::string_view> after_tab_token(std::string_view line, std::string_view token) {
  // The length test comes first so that line[token.size()] exists. Asking for the tab keeps a
  // longer word with the same beginning from matching. The payload may be empty.
  if (line.size() < token.size() + 1 || !starts(line, token) || line[token.size()] != '\t') {
    return std::nullopt;
  }
  return line.substr(token.size() + 1);
}

std::string tab_token(std::string_view token, std::string_view payload) {
  std::string out(token);
  out += '\t';
  out += payload;
  return out;
}

// Cuts `s` at the first `sep`: the part before, and `s` left after it.
std::optional<std::string_view> take_until(std::string_view& s, std::string_view sep) {
  // With "3/10" and "/" it returns "3" and leaves "10" in s. When sep is missing s stays
  // untouched, so the caller can still use it.
  const auto at = s.find(sep);
  if (at == std::string_view::npos) return std::nullopt;
  const auto head = s.substr(0, at);
  s.remove_prefix(at + sep.size());
  return head;
}

// A decoding error becomes nullopt, so parsers need not catch. The result is raw bytes;
// decode_utf8_base64url adds the check for text.
std::optional<std::string> decode_base64url(std::string_view text) {
  try {
    const auto bytes = base64url_decode(text);
    return std::string(bytes.begin(), bytes.end());
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::optional<std::string> decode_utf8_base64url(std::string_view text) {
  auto out = decode_base64url(text);
  if (!out || !is_valid_utf8(*out)) return std::nullopt;
  return out;
}

// Serves both format_control and parse_control, so a control and its word are paired in one place.
constexpr std::array<std::pair<Control, std::string_view>, 4> kControls{{
    {Control::Cancel, kCancel},
    {Control::Accept, kAccept},
    {Control::Decline, kDecline},
    {Control::Quit, kQuit},
}};

}  // namespace

std::string_view format_control(Control c) {
  for (const auto& [k, w] : kControls) {
    if (k == c) return w;
  }
  // Reached only for a value missing from the table.
  return {};
}

std::optional<Control> parse_control(std::string_view line) {
  for (const auto& [k, w] : kControls) {
    // The whole line must equal the word; a decision with a number or reason is read by
    // parse_answer.
    if (w == line) return k;
  }
  return std::nullopt;
}

std::string format_plan_row(const PlanRow& row) {
  // Encoding the path keeps tabs and line ends in it from breaking the row. kind_word goes in as
  // it is and must hold no tab, because the parser cuts at the first one.
  return tab_token(row.kind_word, base64url_encode(row.path));
}

std::optional<PlanRow> parse_plan_row(std::string_view line) {
  const auto tab = line.find('\t');
  if (tab == std::string_view::npos) return std::nullopt;
  // The path must decode to valid UTF-8, otherwise the row is refused. The kind word before the
  // tab is not checked and may be empty.
  auto path = decode_utf8_base64url(line.substr(tab + 1));
  if (!path) return std::nullopt;
  return PlanRow{std::string(line.substr(0, tab)), std::move(*path)};
}

// Writes the word, then a space and the number if there is one, then for a decline a tab and the
// reason. Declining request 7 with reason "disk full" gives the decline word followed by " 7\tdisk
// full". A reason on an accept is not written.
std::string format_answer(const Answer& answer) {
  std::string line(answer.accept ? kAccept : kDecline);
  if (answer.number) fmt::format_to(std::back_inserter(line), " {}", *answer.number);
  if (!answer.accept && answer.reason) {
    line += '\t';
    // Line ends become spaces, since a line end inside the reason would split the message in two.
    for (const char c : *answer.reason) line += c == '\n' || c == '\r' ? ' ' : c;
  }
  return line;
}

std::optional<Answer> parse_answer(std::string_view line) {
  Answer answer;
  if (starts(line, kAccept)) {
    answer.accept = true;
    line.remove_prefix(kAccept.size());
  } else if (starts(line, kDecline)) {
    line.remove_prefix(kDecline.size());
    // The reason is cut off at the first tab before the number is looked at, so it may itself hold
    // spaces, digits or further tabs.
    if (const auto tab = line.find('\t'); tab != std::string_view::npos) {
      answer.reason = std::string(line.substr(tab + 1));
      line = line.substr(0, tab);
    }
  } else {
    return std::nullopt;
  }
  // A bare word is a complete answer, with number left empty.
  if (line.empty()) return answer;
  // Exactly one space may stand between word and number. Another character means a longer word,
  // and two spaces fail in parse_digits.
  if (line.front() != ' ') return std::nullopt;
  answer.number = parse_digits(line.substr(1));
  if (!answer.number) return std::nullopt;
  return answer;
}

std::string format_incoming_request(std::string_view request_json) {
  return tab_token(kIncomingRequest, base64url_encode(request_json));
}

std::optional<std::string_view> parse_incoming_request(std::string_view line) {
  // Returns the payload still in base64url; the caller has to decode it to get the JSON.
  return after_tab_token(line, kIncomingRequest);
}

// Finds the request number by decoding just the start of the payload, so a huge or truncated line
// costs little. It relies on the number being the first member of the JSON, written without blanks
// before its value.
std::optional<uint64_t> parse_request_number(std::string_view line) {
  const auto payload = after_tab_token(line, kIncomingRequest);
  if (!payload) return std::nullopt;
  // Whole groups of four only: the line may be cut anywhere.
  constexpr size_t kHead = 64;
  // Four base64 characters carry three bytes, so 64 characters give 48 bytes. A payload cut to 10
  // characters is used up to 8, which gives 6 bytes.
  const std::string_view head = payload->substr(0, std::min(payload->size(), kHead) / 4 * 4);
  // The head may cut a character: bytes, not text.
  const auto decoded = decode_base64url(head);
  if (!decoded) return std::nullopt;
  const std::string& json = *decoded;
  // The doubled brace is fmt's escape for one brace, so the key begins with an opening brace and a
  // quoted name and ends with a colon.
  const std::string key = fmt::format("{{\"{}\":", kRequestNumberKey);
  if (!json.starts_with(key)) return std::nullopt;
  std::string_view digits = std::string_view(json).substr(key.size());
  // The digits count only when another character follows within the head: "12," gives 12, while
  // "12" at the very end might be the start of 123.
  const auto end = digits.find_first_not_of("0123456789");
  // A number cut by the head's end is not the number.
  if (end == std::string_view::npos) return std::nullopt;
  // With no digit after the key, as for a quoted value, the view is empty and parse_digits returns
  // nullopt.
  return parse_digits(digits.substr(0, end));
}

std::string format_refused_request(std::string_view request_json) {
  return tab_token(kRefusedRequest, base64url_encode(request_json));
}

std::optional<std::string_view> parse_refused_request(std::string_view line) {
  return after_tab_token(line, kRefusedRequest);
}

// The side word and the ": " after it are matched literally by parse_failed_by_peer, so both
// functions must change together.
std::string format_failed_by_peer(const PeerFailure& failure) {
  return fmt::format("{} {}: {}", kTransferFailedByPeer,
                     failure.side == PeerSide::Sender ? "sender" : "receiver", failure.reason);
}

bool is_failed_by_peer(std::string_view line) { return starts(line, kTransferFailedByPeer); }

std::optional<PeerFailure> parse_failed_by_peer(std::string_view line) {
  if (!is_failed_by_peer(line)) return std::nullopt;
  std::string_view rest = line.substr(kTransferFailedByPeer.size());
  // A line with the right beginning but neither side word gives nullopt although is_failed_by_peer
  // says true. The reason is everything after the first ": ", further colons included.
  for (const auto& [side, word] :
       {std::pair{PeerSide::Sender, std::string_view(" sender: ")},
        std::pair{PeerSide::Receiver, std::string_view(" receiver: ")}}) {
    if (starts(rest, word)) return PeerFailure{side, std::string(rest.substr(word.size()))};
  }
  return std::nullopt;
}

// Broader than the says_ functions: it accepts a cancel line at the start, or either side's cancel
// text anywhere in the line, without telling who cancelled.
bool is_cancel_line(std::string_view line) {
  return starts(line, kTransferCancelled) || contains_lower(line, "transfer cancelled by sender") ||
         contains_lower(line, "transfer cancelled by receiver");
}

bool says_receiver_declined(std::string_view line) {
  return contains_lower(line, "receiver declined the transfer");
}

bool says_receiver_cancelled(std::string_view line) {
  // The hyphenated form is the stream's close reason, which can turn up inside a longer error
  // text; hence a search and not a comparison.
  return contains_lower(line, "receiver-cancelled") ||
         contains_lower(line, "receiver cancelled transfer") ||
         line == kTransferCancelledByReceiver;
}

bool says_sender_cancelled(std::string_view line) {
  // Counterpart for the sender: the exact line, or its wording or close reason anywhere in the
  // text.
  return line == kTransferCancelledBySender ||
         contains_lower(line, "transfer cancelled by sender") ||
         contains_lower(line, "sender-cancelled");
}

std::string format_renamed(std::span<const Renamed> renamed) {
  std::string line(kRenamedPrefix);
  // Names at most kMaxRenamesNamed entries and counts the others. With a limit of 3, five renames
  // would end in "; and 2 more".
  const size_t named = std::min(renamed.size(), kMaxRenamesNamed);
  for (size_t i = 0; i < named; ++i) {
    if (i > 0) line += "; ";
    append_escaped_path(line, renamed[i].local);
    line += " as ";
    append_escaped_path(line, renamed[i].offered);
  }
  if (named < renamed.size()) line += fmt::format("; and {} more", renamed.size() - named);
  return line;
}

std::string format_manifest_summary(std::string_view json) {
  // The JSON goes in unencoded, so it must already be a single line.
  return tab_token(kManifestSummary, json);
}

std::optional<std::string_view> parse_manifest_summary(std::string_view line) {
  return after_tab_token(line, kManifestSummary);
}

std::string format_batch_manifest(uint64_t files, uint64_t payloads, uint64_t entries,
                                  uint64_t bytes) {
  return fmt::format("batch manifest: {} files, {} payloads, {} entries, {} bytes", files, payloads,
                     entries, bytes);
}

std::optional<BatchManifest> parse_batch_manifest(std::string_view line) {
  constexpr std::string_view prefix = "batch manifest: ";
  if (!starts(line, prefix)) return std::nullopt;
  std::string_view rest = line.substr(prefix.size());
  BatchManifest m;
  // Pairs each field with the word that follows its number, so both arrays must keep the order
  // format_batch_manifest writes.
  std::optional<uint64_t>* fields[] = {&m.files, &m.payloads, &m.entries, &m.bytes};
  constexpr std::string_view words[] = {" files, ", " payloads, ", " entries, ", " bytes"};
  for (size_t i = 0; i < 4; ++i) {
    const auto head = take_until(rest, words[i]);
    // A missing word ends the loop but keeps what was read: "batch manifest: 3 files, 2 payloads"
    // gives files 3 and the rest empty. A number that does not parse leaves just its own field
    // empty.
    if (!head) break;
    *fields[i] = parse_digits(*head);
  }
  return m;
}

std::string format_batch_progress(uint64_t bytes) {
  return fmt::format("{}{}", kBatchProgressPrefix, bytes);
}

std::optional<std::optional<uint64_t>> parse_batch_progress(std::string_view line) {
  if (!starts(line, kBatchProgressPrefix)) return std::nullopt;
  // Two levels of optional: the outer one says whether this is a progress line, the inner one
  // whether its number could be read. A damaged number is thus still recognised as progress.
  return parse_u64(line.substr(kBatchProgressPrefix.size()));
}

void add_items_received(std::string& text, uint64_t count) {
  fmt::format_to(std::back_inserter(text), "{}{}\n", kItemsReceivedPrefix, count);
}

std::string format_items_received(uint64_t count) { return line_of(add_items_received, count); }

std::optional<uint64_t> parse_items_received(std::string_view line) {
  if (!starts(line, kItemsReceivedPrefix)) return std::nullopt;
  // With a single optional, a bad number looks the same as a different line, and parse_child_line
  // goes on to its later tests.
  return parse_u64(line.substr(kItemsReceivedPrefix.size()));
}

std::string format_waiting_for_approval(std::string_view sender_device) {
  return fmt::format("{}; sender device: {}", kWaitingForApproval, sender_device);
}

bool is_waiting_for_approval(std::string_view line) { return starts(line, kWaitingForApproval); }

std::string format_batch_result(bool ever_direct, bool current_direct) {
  // fmt prints the bool as true or false. Both path words are fixed text, unlike the descriptions
  // parse_path_line reads.
  return fmt::format("batch result: receiver verdict OK | ever_direct={} current_path={}",
                     ever_direct, current_direct ? "DIRECT" : "RELAY");
}

bool is_batch_result(std::string_view line) { return starts(line, kBatchResultPrefix); }

std::string format_batch_failed(std::string_view error) {
  return std::string(kBatchFailedPrefix) + std::string(error);
}

std::string format_error(std::string_view text) {
  return std::string(kErrorPrefix) + std::string(text);
}

std::optional<std::string_view> parse_error(std::string_view line) {
  if (!starts(line, kErrorPrefix)) return std::nullopt;
  return line.substr(kErrorPrefix.size());
}

bool is_preparing_manifest(std::string_view line) { return starts(line, kPreparingManifest); }

std::string format_manifest_prepared(size_t entries, double secs) {
  return fmt::format("{}{} entries in {:.2f}s", kManifestPrepared, entries, secs);
}

bool is_manifest_prepared(std::string_view line) { return starts(line, kManifestPrepared); }

std::string format_connection_failed(std::string_view error) {
  return fmt::format("{}{}{}", kConnectionFailedPrefix, error, kStillListeningSuffix);
}

std::optional<std::string_view> parse_connection_failed(std::string_view line) {
  if (!starts(line, kConnectionFailedPrefix)) return std::nullopt;
  std::string_view rest = line.substr(kConnectionFailedPrefix.size());
  // The suffix is removed when present but not required, so a line without it still gives its
  // error text.
  if (rest.ends_with(kStillListeningSuffix)) rest.remove_suffix(kStillListeningSuffix.size());
  return rest;
}

// Accepts "ERROR:" at the start only, but "batch failed:" anywhere, so text may precede the
// latter.
bool is_failure_line(std::string_view line) {
  return starts(line, "ERROR:") || line.find("batch failed:") != std::string_view::npos;
}

std::string format_room_code(std::string_view code) {
  return std::string(kRoomCodePrefix) + std::string(code);
}

// Takes the first word after the prefix and drops what follows it. With nothing but blanks there
// the result is an empty view, not nullopt, so the line still counts as a room code line.
std::optional<std::string_view> parse_room_code(std::string_view line) {
  if (!starts(line, kRoomCodePrefix)) return std::nullopt;
  std::string_view rest = line.substr(kRoomCodePrefix.size());
  const auto first = rest.find_first_not_of(kSpaces);
  if (first == std::string_view::npos) return std::string_view{};
  rest.remove_prefix(first);
  // Without a later blank find_first_of returns npos, and substr then takes all that is left.
  return rest.substr(0, rest.find_first_of(kSpaces));
}

bool is_room_claimed(std::string_view line) { return starts(line, kRoomClaimedPrefix); }

bool is_ticket_line(std::string_view line) { return starts(line, kTicketPrefix); }

// For item 2 of 5 with a plain name it appends "=== item #2/5: file | a.txt ===" and a line end.
// The name is escaped because parse_item_header passes it through unescaped_path.
void add_item_header(std::string& text, uint64_t number, uint64_t count,
                     std::string_view kind_word, std::string_view name) {
  fmt::format_to(std::back_inserter(text), FMT_COMPILE("=== item #{}/{}: {} | "), number, count,
                 kind_word);
  append_escaped_path(text, name);
  text += " ===\n";
}

std::string format_item_header(const ItemHeader& h) {
  return line_of(add_item_header, h.number, h.count, h.kind_word, h.name);
}

std::optional<ItemHeader> parse_item_header(std::string_view line) {
  constexpr std::string_view prefix = "=== item #";
  if (!starts(line, prefix)) return std::nullopt;
  std::string_view rest = line.substr(prefix.size());
  // Cuts from left to right: numbers up to ": ", kind up to " | ", and the remainder is the name.
  // As each cut takes the first separator, the name may contain either of them.
  const auto numbers = take_until(rest, ": ");
  const auto kind = numbers ? take_until(rest, " | ") : std::nullopt;
  if (!kind) return std::nullopt;
  while (rest.ends_with(" ===")) rest.remove_suffix(4);
  std::string_view n = *numbers;
  const auto number = take_until(n, "/");
  // take_until has moved n past the slash, so "2/5" gives number 2 and count 5. Unreadable numbers
  // become 0 and the header is still returned, since the kind and name remain useful.
  return ItemHeader{number ? parse_digits(*number).value_or(0) : 0,
                    number ? parse_digits(n).value_or(0) : 0, std::string(trim(*kind)),
                    unescaped_path(rest)};
}

void add_item_file(std::string& text, ItemSide side, std::string_view path, uint64_t size,
                   std::string_view sha256_hex) {
  text += side == ItemSide::Sending ? "file: " : "receiving: ";
  append_escaped_path(text, path);
  // Two decimals are for reading: 1572864 bytes print as "1.50 MiB". The exact byte count travels
  // in the add_item_size line.
  fmt::format_to(std::back_inserter(text), FMT_COMPILE(" ({:.2f} MiB) sha256 {}\n"),
                 static_cast<double>(size) / (1024.0 * 1024.0), sha256_hex);
}

std::string format_item_file(ItemSide side, std::string_view path, uint64_t size,
                             std::string_view sha256_hex) {
  return line_of(add_item_file, side, path, size, sha256_hex);
}

std::optional<double> parse_item_file_mib(std::string_view line) {
  auto at = line.find("file: ");
  // Length of "file: "; the other marker, "receiving: ", has 11 characters.
  size_t marker = 6;
  if (at == std::string_view::npos) {
    at = line.find("receiving: ");
    marker = 11;
  }
  if (at == std::string_view::npos) return std::nullopt;
  const std::string_view rest = line.substr(at + marker);
  const auto close = rest.find(" MiB)");
  if (close == std::string_view::npos) return std::nullopt;
  // Searches backwards from " MiB)", so brackets in the path do no harm: "a (1).txt (1.50 MiB)"
  // gives 1.5.
  const auto open = rest.substr(0, close).rfind(" (");
  if (open == std::string_view::npos) return std::nullopt;
  return parse_double(rest.substr(open + 2, close - open - 2));
}

void add_item_size(std::string& text, uint64_t size) {
  fmt::format_to(std::back_inserter(text), FMT_COMPILE("{}{}\n"), kItemSizePrefix, size);
}

std::string format_item_size(uint64_t size) { return line_of(add_item_size, size); }

std::optional<std::optional<uint64_t>> parse_item_size(std::string_view line) {
  if (!starts(line, kItemSizePrefix)) return std::nullopt;
  // As in parse_batch_progress, an unreadable number gives an empty inner value and not an unknown
  // line.
  return parse_u64(line.substr(kItemSizePrefix.size()));
}

void add_item_progress(std::string& text, uint64_t done, uint64_t size) {
  fmt::format_to(std::back_inserter(text), FMT_COMPILE("{}{}/{}\n"), kItemProgressPrefix, done,
                 size);
}

std::string format_item_progress(uint64_t done, uint64_t size) {
  return line_of(add_item_progress, done, size);
}

std::optional<std::pair<uint64_t, uint64_t>> parse_item_progress(std::string_view line) {
  if (!starts(line, kItemProgressPrefix)) return std::nullopt;
  std::string_view rest = line.substr(kItemProgressPrefix.size());
  const auto done = take_until(rest, "/");
  if (!done) return std::nullopt;
  // Blanks around either number are allowed, but both must be there; half a pair is refused as a
  // whole.
  const auto d = parse_digits(trim(*done));
  const auto s = parse_digits(trim(rest));
  if (!d || !s) return std::nullopt;
  return std::pair{*d, *s};
}

void add_progress(std::string& text, const Progress& p) {
  fmt::format_to(std::back_inserter(text),
                 FMT_COMPILE("  progress: {:.2f}/{:.2f} MiB ({:.1f}%) avg {:.2f} MiB/s\n"),
                 p.done_mib, p.size_mib, p.percent, p.avg_mib_per_sec);
}

std::string format_progress(const Progress& p) { return line_of(add_progress, p); }

// Finds the marker anywhere, so the leading blanks written by add_progress do not matter. For
// "1.50/3.00 MiB (50.0%) avg 0.75 MiB/s" the first cut takes "1.50/3.00", the second "1.50",
// leaving amounts at "3.00", and the third "50.0"; the average is what remains without its unit.
std::optional<Progress> parse_progress(std::string_view line) {
  constexpr std::string_view marker = "progress: ";
  const auto at = line.find(marker);
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view rest = line.substr(at + marker.size());
  auto amounts = take_until(rest, " MiB (");
  if (!amounts) return std::nullopt;
  const auto done = take_until(*amounts, "/");
  const auto pct = done ? take_until(rest, "%) avg ") : std::nullopt;
  if (!pct) return std::nullopt;
  std::string_view avg = trim(rest);
  while (avg.ends_with(" MiB/s")) avg.remove_suffix(6);
  const auto d = parse_double(trim(*done)), s = parse_double(trim(*amounts)),
             p = parse_double(*pct), a = parse_double(avg);
  // A speed line needs its four numbers complete; one that fails to parse refuses the line.
  if (!d || !s || !p || !a) return std::nullopt;
  return Progress{*d, *s, *p, *a};
}

// Tabs separate kind, relative path and destination, and the parser cuts at the first two, so
// kind_word must hold no tab. Both paths go through the escaping that parse_saved_item undoes.
void add_saved_item(std::string& text, std::string_view kind_word, std::string_view relative_path,
                    std::string_view destination) {
  text += kSavedItemPrefix;
  text += kind_word;
  text += '\t';
  append_escaped_path(text, relative_path);
  text += '\t';
  append_escaped_path(text, destination);
  text += '\n';
}

std::string format_saved_item(const SavedItem& item) {
  return line_of(add_saved_item, item.kind_word, item.relative_path, item.destination);
}

std::optional<std::optional<SavedItem>> parse_saved_item(std::string_view line) {
  if (!starts(line, kSavedItemPrefix)) return std::nullopt;
  std::string_view rest = line.substr(kSavedItemPrefix.size());
  const auto kind = take_until(rest, "\t");
  const auto path = kind ? take_until(rest, "\t") : std::nullopt;
  // Prefix found but fewer than two tabs after it: the outer optional is set and the inner one
  // empty, so the line is known as a saved item that could not be read.
  if (!path) return std::optional<SavedItem>{};
  return SavedItem{std::string(*kind), unescaped_path(*path), unescaped_path(rest)};
}

std::string format_item_hash_mismatch(std::string_view name) {
  return fmt::format("{} {}", kItemHashMismatch, escaped_path(name));
}

std::optional<std::string> parse_item_hash_mismatch(std::string_view line) {
  const auto at = line.find(kItemHashMismatch);
  if (at == std::string_view::npos) return std::nullopt;
  // The marker may stand anywhere in the line; what follows it is trimmed first and then
  // unescaped, so escaped blanks at the ends of a name are not lost to the trim.
  return unescaped_path(trim(line.substr(at + kItemHashMismatch.size())));
}

std::string format_receiver_done(double mib, double secs, bool all_matched) {
  return fmt::format("done: {:.2f} MiB in {:.1f}s (avg {:.2f} MiB/s) {} -> {}", mib, secs,
                     mib / std::max(secs, 0.001),
                     all_matched ? "all item hashes match" : "one or more item hashes failed",
                     all_matched ? "OK (hash matches)" : "FAIL (hash mismatch)");
}

std::optional<bool> parse_receiver_done(std::string_view line) {
  if (!starts(line, kDonePrefix)) return std::nullopt;
  // A line with the prefix but without the success text counts as false, so a cut or changed
  // ending is never taken for success.
  return line.find("OK (hash matches)") != std::string_view::npos;
}

std::string format_path_line(std::string_view stamp, std::string_view description) {
  // parse_path_line looks for "] path: ", so the stamp has to end with "]" for the line to be read
  // back.
  return fmt::format("{} path: {}", stamp, description);
}

// Reads which kind of path is in use from elements separated by " | ". For "] path: RELAY a |
// DIRECT b*" the marked second element wins and the result is Direct.
std::optional<PathKind> parse_path_line(std::string_view line) {
  constexpr std::string_view marker = "] path: ";
  const auto at = line.find(marker);
  if (at == std::string_view::npos) return std::nullopt;
  // The selected path is the first element marked "*", wherever it is
  // listed (a relay path may come first); with none marked, the first.
  std::string_view rest = line.substr(at + marker.size());
  std::string_view d = trim(rest.substr(0, rest.find(" | ")));
  for (std::string_view left = rest; !left.empty();) {
    const size_t bar = left.find(" | ");
    const std::string_view element = trim(left.substr(0, bar));
    if (element.ends_with('*')) {
      d = element;
      break;
    }
    // Steps over the three characters of " | "; without a further separator the view becomes empty
    // and the loop ends.
    left = bar == std::string_view::npos ? std::string_view{} : left.substr(bar + 3);
  }
  while (d.ends_with('*')) d.remove_suffix(1);
  d = trim(d);
  // The space is part of the test, so a word that merely begins with DIRECT does not match.
  // Anything but these two kinds gives nullopt.
  if (starts(d, "DIRECT ")) return PathKind::Direct;
  if (starts(d, "RELAY ")) return PathKind::Relay;
  return std::nullopt;
}

std::string format_announcement(std::string_view announcement_json) {
  return tab_token(kAnnouncementReceived, base64url_encode(announcement_json));
}

std::optional<std::string_view> parse_announcement(std::string_view line) {
  return after_tab_token(line, kAnnouncementReceived);
}

std::string format_source_file_changed(std::string_view path) {
  // Escaped first and encoded second, so after decoding the text is still in its escaped form.
  return tab_token(kSourceFileChanged, base64url_encode(escaped_path(path)));
}

std::optional<std::string> parse_source_file_changed(std::string_view line) {
  const auto payload = after_tab_token(line, kSourceFileChanged);
  if (!payload) return std::nullopt;
  // A payload that does not decode to valid UTF-8 is returned as it stands, so the line still
  // yields some name.
  if (auto decoded = decode_utf8_base64url(*payload)) return decoded;
  return std::string(*payload);
}

std::string format_bind_port_fallback(uint16_t port) {
  return fmt::format("{}\t{}", kBindPortFallback, port);
}

std::optional<std::string_view> parse_bind_port_fallback(std::string_view line) {
  // The port is handed back as text and is not checked to be a number.
  return after_tab_token(line, kBindPortFallback);
}

// Only Token and Failed carry a payload; for the other kinds line.payload is ignored.
std::string format_identity_line(const IdentityLine& line) {
  switch (line.kind) {
    case IdentityLineKind::Token:
      return tab_token(kRemoteIdentityToken, line.payload);
    case IdentityLineKind::Online:
      return std::string(kRemoteIdentityOnline);
    case IdentityLineKind::Offline:
      return std::string(kRemoteIdentityOffline);
    case IdentityLineKind::MachineMismatch:
      return std::string(kRemoteIdentityMachineMismatch);
    case IdentityLineKind::Failed:
      return tab_token(kRemoteIdentityFailed, line.payload);
  }
  return {};
}

std::optional<IdentityLine> parse_identity_line(std::string_view line) {
  const auto with_payload = [&](std::string_view token) -> std::optional<std::string> {
    if (line.size() < token.size() + 1 || !starts(line, token) || line[token.size()] != '\t') {
      return std::nullopt;
    }
    return std::string(line.substr(token.size() + 1));
  };
  // The two kinds with a payload are matched by token and tab, the three below by the whole line,
  // so extra text after one of those gives nullopt.
  if (auto t = with_payload(kRemoteIdentityToken)) {
    return IdentityLine{IdentityLineKind::Token, std::move(*t)};
  }
  if (auto r = with_payload(kRemoteIdentityFailed)) {
    return IdentityLine{IdentityLineKind::Failed, std::move(*r)};
  }
  if (line == kRemoteIdentityOnline) return IdentityLine{IdentityLineKind::Online, {}};
  if (line == kRemoteIdentityOffline) return IdentityLine{IdentityLineKind::Offline, {}};
  if (line == kRemoteIdentityMachineMismatch) {
    return IdentityLine{IdentityLineKind::MachineMismatch, {}};
  }
  return std::nullopt;
}

std::string format_room_token(std::string_view token) { return tab_token(kRemoteRoomToken, token); }

std::optional<std::string_view> parse_room_token(std::string_view line) {
  return after_tab_token(line, kRemoteRoomToken);
}

// Wider than the parsers on purpose of matching: blanks around the line are ignored and no tab is
// asked for, so a token line that is cut short or indented still counts.
bool carries_secret(std::string_view line) {
  const std::string_view t = trim(line);
  return starts(t, kRemoteIdentityToken) || starts(t, kRemoteRoomToken);
}

// Tests markers in order and returns at the first hit, so text holding several is given the kind
// tested earliest. Markers are case-sensitive and may stand anywhere.
Failure classify_failure(std::string_view text) {
  const auto has = [&](std::string_view marker) { return text.find(marker) != text.npos; };
  using enum FailureKind;
  if (has(kRoomNotFoundMarker)) return {RoomNotFound, {}};
  if (has(kRoomClaimedMarker)) return {RoomClaimed, {}};
  if (has(kRoomCodeMalformedMarker)) return {RoomCodeMalformed, {}};
  if (has(kCodeTakenMarker) || has(kConflictMarker)) return {CodeTaken, {}};
  if (has(kBadCodeMarker)) return {BadCode, {}};
  for (const auto& [marker, kind] : {std::pair{kInputUnavailableMarker, InputUnavailable},
                                     std::pair{kSnapshotChangedMarker, SnapshotChanged}}) {
    const auto at = text.find(marker);
    if (at == text.npos) continue;
    std::string_view rest = text.substr(at + marker.size());
    // The detail runs from the marker to the next ": ", so " a.txt: denied" after the marker gives
    // "a.txt". Without ": " it is the whole remainder.
    rest = rest.substr(0, rest.find(": "));
    const auto first = rest.find_first_not_of(" \t\r\n");
    const auto last = rest.find_last_not_of(" \t\r\n");
    // With only blanks after the marker the kind is still reported, with an empty detail.
    return {kind, first == rest.npos ? std::string() : std::string(rest.substr(first, last - first + 1))};
  }
  if (has(kNoSpaceMarker) || has(kDiskFullMarker)) return {NoSpace, {}};
  if (has(kHandshakeFailedMarker) || has(kNoRouteMarker) || has(kPeerOfflineMarker)) {
    return {PeerUnreachable, {}};
  }
  if (has(kUnsafePathMarker) || has(kInvalidPathMarker) || has(kAbsolutePathMarker) ||
      has(kNameTooLongMarker)) {
    return {RefusedName, {}};
  }
  // No marker matched: the caller gets a default-made Failure.
  return {};
}

// Turns one line into one event; the first matching test wins, so the order is part of the
// behaviour. Exact and prefixed forms mostly come before tests that search the whole line. The
// text is not trimmed here, so a line end left on it would defeat the exact comparisons.
ChildEvent parse_child_line(std::string_view t, ChildSide side) {
  using namespace event;
  const bool sender = side == ChildSide::Sender;
  const bool receiver = side == ChildSide::Receiver;
  if (t == kIncomingRequestCancelledBySender) return RequestWithdrawn{};
  if (auto j = parse_manifest_summary(t)) return ManifestSummary{std::string(*j)};
  // The says_ tests search inside the text, so each is asked only on the side that can hear it
  // from its peer.
  if (sender && says_receiver_declined(t)) return DeclinedByReceiver{};
  if (sender && says_receiver_cancelled(t)) return CancelledByReceiver{};
  if (t == kTransferCancelled) return CancelledHere{};
  if (receiver && says_sender_cancelled(t)) return CancelledBySender{};
  // The inner value is empty when the side could not be read; the failure is reported all the
  // same.
  if (is_failed_by_peer(t)) return FailedByPeer{parse_failed_by_peer(t)};
  if (is_room_claimed(t)) return RoomClaimed{};
  // The event carries the payload still encoded, as does RequestRefused below.
  if (auto payload = parse_incoming_request(t)) return Request{std::string(*payload)};
  if (receiver) {
    if (auto payload = parse_refused_request(t)) return RequestRefused{std::string(*payload)};
  }
  if (t == kDecisionProcessed) return DecisionProcessed{};
  if (t == kReceiverApproved) return RequestApproved{};
  if (t == kReceiverDeclined) return RequestDeclined{};
  if (auto m = parse_batch_manifest(t)) return Manifest{*m};
  if (auto bytes = parse_batch_progress(t)) return BatchBytes{*bytes};
  if (sender) {
    if (auto count = parse_items_received(t)) return ItemsReceived{*count};
  }
  if (sender && is_preparing_manifest(t)) return Preparing{};
  if (sender && is_manifest_prepared(t)) return Prepared{};
  if (receiver) {
    if (auto error = parse_connection_failed(t)) {
      // Classified from the error alone, with prefix and listening suffix already removed.
      // ErrorText below is classified from the full line, though it stores the text without its
      // prefix.
      return ConnectionFailed{std::string(*error), classify_failure(*error)};
    }
  }
  if (is_waiting_for_approval(t)) return WaitingForApproval{};
  if (t == kSenderApproved) return SenderApproved{};
  if (auto error = parse_error(t)) return ErrorText{std::string(*error), classify_failure(t)};
  if (auto code = parse_room_code(t)) return RoomCode{std::string(*code)};
  if (is_ticket_line(t)) return Ticket{std::string(t)};
  // Has to precede parse_item_file_mib, which looks for "file: " anywhere and could find it, with
  // a size, inside an item's name.
  if (auto header = parse_item_header(t)) return Item{std::move(*header)};
  if (auto mib = parse_item_file_mib(t)) return ItemFileMib{*mib};
  if (auto size = parse_item_size(t)) return ItemSizeBytes{*size};
  if (auto p = parse_item_progress(t)) return ItemProgress{p->first, p->second};
  if (auto p = parse_progress(t)) return ItemSpeed{*p};
  if (auto saved = parse_saved_item(t)) return Saved{std::move(*saved)};
  if (auto ok = parse_receiver_done(t)) return ReceiverDone{*ok};
  if (is_batch_result(t)) return BatchResult{};
  if (auto path = parse_path_line(t)) return PathChanged{*path};
  // The loose search for "batch failed:" comes this late so that lines with a form of their own
  // are recognised first. It still precedes the hash mismatch test, so a line fitting both becomes
  // Failed.
  if (is_failure_line(t)) return Failed{classify_failure(t)};
  if (auto name = parse_item_hash_mismatch(t)) return HashMismatch{std::move(*name)};
  // An unknown line is an ordinary result, not an error.
  return Other{};
}

}  // namespace korva::lines
