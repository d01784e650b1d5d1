/*
 * Fetches the announcement feed over HTTP, filters and tidies its records, and prints one event
 * line for each that passes. A poll builds the URL, sends the request, checks status and body,
 * decodes the answer and then runs the records through selection in feed order. The caller's
 * SeenIdWindow is the state carried from poll to poll: selection both consults and extends it, so
 * an id is announced once for as long as the window remembers it. A failed fetch throws before the
 * window is touched.
 */
#include "engine/announce/feed.hpp"

#include <fmt/format.h>

#include <boost/beast/http/error.hpp>
#include <boost/beast/http/status.hpp>

#include "core/base64.hpp"
#include "core/build_config.hpp"
#include "core/output.hpp"
#include "core/url.hpp"
#include "core/utf8.hpp"
#include "lines/lines.hpp"

namespace korva::engine::announce {

namespace {

// These three limits count code points, not bytes: a title of 200 three-byte characters takes 600
// bytes and still passes.
constexpr size_t kMaxTitleChars = 200;
constexpr size_t kMaxContentChars = 8000;
constexpr size_t kMaxActionChars = 80;
constexpr std::string_view kTooLarge = "announcement response exceeded 2 MiB";

// Texts here come from the record reader, so they are well-formed UTF-8.
size_t char_count(std::string_view s) {
  // Continuation bytes have the form 10xxxxxx; counting the other bytes counts the characters.
  size_t n = 0;
  for (unsigned char c : s) n += (c & 0xc0) != 0x80;
  return n;
}

// Stops at the lead byte of the first character too many, so a multi-byte character is not split.
// With count 2, "aéb" stops at index 3 and yields the three bytes of "aé".
std::string first_chars(std::string_view s, size_t count) {
  size_t i = 0;
  for (size_t seen = 0; i < s.size(); ++i) {
    if ((static_cast<unsigned char>(s[i]) & 0xc0) != 0x80 && seen++ == count) break;
  }
  return std::string(s.substr(0, i));
}

bool one_of(std::string_view v, std::initializer_list<std::string_view> set) {
  for (auto s : set) {
    if (v == s) return true;
  }
  return false;
}

// The Beast code is converted to std::error_code first, so that value and category are compared in
// the same form as the client's error.
bool is_body_limit(const std::error_code& code) {
  return code &&
         code == std::error_code(boost::system::error_code(boost::beast::http::error::body_limit));
}

}  // namespace

std::string normalize_announcement_lang(std::string_view text) {
  std::string t(trim_unicode_whitespace(text));
  for (auto& c : t) {
    if (c == '_') c = '-';
  }
  // Only the comparisons use the lower-case copy; the primary subtag keeps its case. "zh_TW"
  // becomes "zh-TW" and gives "zh-Hant", while "EN_us" gives "EN".
  const std::string l = to_ascii_lower(t);
  if (l == "zh" || l.starts_with("zh-cn") || l.starts_with("zh-hans")) return "zh-Hans";
  for (std::string_view p : {"zh-tw", "zh-hk", "zh-mo", "zh-hant"}) {
    if (l.starts_with(p)) return "zh-Hant";
  }
  std::string primary = t.substr(0, t.find('-'));
  return primary.empty() ? "en" : primary;
}

void SeenIdWindow::remember(std::string id) {
  // A known id keeps its old place in the order, so seeing it again does not delay its eviction.
  // Both containers must hold the same ids, hence the paired erase and pop below.
  if (!set_.insert(id).second) return;
  order_.push_back(std::move(id));
  while (order_.size() > capacity_) {
    set_.erase(order_.front());
    order_.pop_front();
  }
}

std::string validate_announcement_link(std::string_view text) {
  const std::string_view trimmed = trim_unicode_whitespace(text);
  auto url = with_context("invalid announcement link", [&] { return Url(trimmed); });
  // The length limit applies to the trimmed input, while the returned text is the parsed URL
  // written out again.
  if (url.scheme() != "https" || url.host().empty() || !url.username().empty() ||
      !url.password().empty() || trimmed.size() > kMaxLinkBytes) {
    throw Error("announcement links must be HTTPS URLs without embedded credentials");
  }
  return url.to_string();
}

std::optional<Announcement> select_announcement(const Announcement& record, SeenIdWindow& window) {
  std::string id(trim_unicode_whitespace(record.id));
  if (id.empty() || id.size() > kMaxIdBytes) return std::nullopt;
  if (record.status != "active") return std::nullopt;
  const std::string_view title = trim_unicode_whitespace(record.title);
  if (title.empty()) return std::nullopt;
  // The limits are measured on the untrimmed texts, so surrounding blanks count towards them.
  if (char_count(record.title) > kMaxTitleChars) return std::nullopt;
  if (char_count(record.content) > kMaxContentChars) return std::nullopt;
  if (window.contains(id)) return std::nullopt;

  Announcement out = record;
  out.id = id;
  out.title = std::string(title);
  if (out.link) {
    try {
      // A bad link costs the announcement only its link, not its delivery.
      out.link = validate_announcement_link(*out.link);
    } catch (const std::exception&) {
      out.link.reset();
    }
  }
  if (out.action_text) {
    // Trimmed before it is cut, so leading blanks use up none of the 80 characters. A blank
    // caption becomes an absent one.
    auto caption = first_chars(trim_unicode_whitespace(*out.action_text), kMaxActionChars);
    out.action_text = caption.empty() ? std::nullopt : std::optional(std::move(caption));
  }
  if (!one_of(out.priority, {"critical", "warning", "info"})) out.priority = "info";
  if (!one_of(out.category, {"promo", "maintenance", "update", "notice"})) {
    out.category = "notice";
  }
  // The id is remembered only once the record has passed. One refused now, for example as
  // inactive, can still be announced by a later poll when it has become active.
  window.remember(std::move(id));
  return out;
}

std::string announcement_event_line(const Announcement& a) {
  return lines::format_announcement(serialize_announcement(a));
}

// Works byte by byte on the UTF-8 text: "a b/ü" becomes "a+b%2F%C3%BC".
std::string form_urlencode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if (std::isalnum(c) != 0 || c == '*' || c == '-' || c == '.' || c == '_') {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

std::string announcement_feed_url(std::string_view base_url, std::string_view lang,
                                  const std::optional<std::string>& since) {
  while (base_url.ends_with('/')) base_url.remove_suffix(1);
  // Without a `since` the parameter is still sent, with an empty value.
  return fmt::format("{}/announcements?lang={}&platform=windows&version={}&since={}", base_url,
                     form_urlencode(lang), form_urlencode(build::version),
                     form_urlencode(since.value_or("")));
}

http::ClientOptions announcement_client_options(std::string extra_ca_pem) {
  http::ClientOptions o;
  o.total_deadline = std::chrono::seconds(15);
  o.max_body_bytes = kMaxFeedBodyBytes;
  o.extra_ca_pem = std::move(extra_ca_pem);
  return o;
}

Task<AnnouncementResponse> fetch_announcement_feed(const http::Client& client, std::string base_url,
                                                   std::string lang,
                                                   std::optional<std::string> since) {
  http::Request request;
  request.url = announcement_feed_url(base_url, lang, since);
  request.headers.emplace_back("User-Agent", std::string("KorvaLine/") + build::version);

  std::optional<http::Response> answer;
  std::exception_ptr failure;
  try {
    answer = co_await client.send(std::move(request));
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    const Error e = Error::from(failure);
    // A declared length above the limit is refused with the head.
    if (is_body_limit(e.code())) throw Error(std::string(kTooLarge));
    throw e.context("request announcement feed");
  }
  if (answer->status >= 400 && answer->status <= 599) {
    const auto reason =
        boost::beast::http::obsolete_reason(boost::beast::http::int_to_status(answer->status));
    throw Error({"announcement service returned an error",
                 fmt::format("HTTP status {} {}", answer->status, std::string_view(reason))},
                {});
  }
  // The head can arrive and the body still fail. body() is called here for the Error it raises, so
  // that a body over the limit gets the same message as one refused by its declared length, and
  // other errors name the reading step.
  if (!answer->body_ok()) {
    try {
      (void)answer->body();
    } catch (const Error& e) {
      if (is_body_limit(e.code())) throw Error(std::string(kTooLarge));
      throw e.context("read announcement response");
    }
  }
  const std::string& body = answer->body();
  if (body.size() > kMaxFeedBodyBytes) throw Error(std::string(kTooLarge));
  co_return with_context("decode announcement feed",
                         [&] { return deserialize_announcement_response(body); });
}

Task<std::optional<std::string>> run_announcement_poll(const http::Client& client,
                                                       std::string base_url, std::string lang,
                                                       std::optional<std::string> since,
                                                       SeenIdWindow& window) {
  auto answer = co_await fetch_announcement_feed(client, std::move(base_url), std::move(lang),
                                                 std::move(since));
  // Selection has already remembered the id when its line is printed, so a second record with that
  // id in the same answer is passed over.
  for (const auto& record : answer.announcements) {
    if (auto selected = select_announcement(record, window)) {
      emit_event_line(announcement_event_line(*selected));
    }
  }
  co_return answer.server_time;
}

}  // namespace korva::engine::announce
