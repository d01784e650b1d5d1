#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace korva {

// An absolute URL, kept in normalised text: scheme and host in lower case,
// dot segments removed, the scheme's default port dropped, and "/" as the
// path of http, https, ws and wss when empty.
class Url {
 public:
  // Throws korva::Error with the reason when `text` is no absolute URL.
  explicit Url(std::string_view text);
  static std::optional<Url> try_parse(std::string_view text);

  const std::string& to_string() const noexcept { return text_; }
  std::string scheme() const;
  // Without the brackets of an IPv6 literal, percent-decoded.
  std::string host() const;
  // The explicit port, else the scheme's default (http/ws 80, https/wss 443).
  std::optional<uint16_t> port() const;
  bool has_explicit_port() const;
  std::string username() const;
  std::string password() const;
  // Percent-encoded as in the text.
  std::string path() const;
  std::optional<std::string> query() const;
  std::optional<std::string> fragment() const;
  // The path with the query ("/a/b?x=1"), as an HTTP request target.
  std::string target() const;

  // Resolves a reference against this URL (RFC 3986): "room" against
  // "https://h/api/" is "https://h/api/room"; "/x" replaces the path.
  // Throws korva::Error when `reference` is not a valid reference.
  Url join(std::string_view reference) const;

  bool operator==(const Url& other) const noexcept { return text_ == other.text_; }
  std::strong_ordering operator<=>(const Url& other) const noexcept {
    return text_ <=> other.text_;
  }

 private:
  Url() = default;
  std::string text_;
};

}  // namespace korva
