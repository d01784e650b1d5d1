#include "desktop/base/actions/input_checks.hpp"

#include "core/url.hpp"

namespace korva::desktop {

std::string normalize_typed_code(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c >= 'a' && c <= 'z') {
      out.push_back(static_cast<char>(c - 'a' + 'A'));
    } else if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
      out.push_back(c);
    }
  }
  return out;
}

std::string filter_pairing_code(std::string_view text) {
  return normalize_typed_code(text).substr(0, 8);
}

bool is_pairing_code_input(std::string_view text) {
  const size_t n = normalize_typed_code(text).size();
  return n >= 6 && n <= 8;
}

std::string filter_identity_code(std::string_view text) {
  return normalize_typed_code(text).substr(0, 10);
}

bool is_identity_code_input(std::string_view text) {
  return normalize_typed_code(text).size() == 10;
}

bool is_safe_child_arg(std::string_view value) {
  if (value.empty() || value.front() == '-') return false;
  return value.find_first_of(std::string_view("\0\r\n", 3)) == std::string_view::npos;
}

namespace {

bool has_space(std::string_view text) {
  for (unsigned char c : text) {
    if (c <= 0x20 || c == 0x7F) return true;
  }
  return false;
}

std::optional<Url> http_url(std::string_view text) {
  if (text.empty() || has_space(text)) return std::nullopt;
  auto url = Url::try_parse(text);
  if (!url) return std::nullopt;
  const std::string scheme = url->scheme();
  if (scheme != "http" && scheme != "https") return std::nullopt;
  if (url->host().empty()) return std::nullopt;
  return url;
}

}  // namespace

std::optional<std::string> checked_relay_url(std::string_view text) {
  auto url = http_url(text);
  if (!url || url->fragment()) return std::nullopt;
  return url->to_string();
}

bool is_openable_link(std::string_view url) { return http_url(url).has_value(); }

}  // namespace korva::desktop
