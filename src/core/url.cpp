/*
 * Parses, normalises and takes apart absolute URLs with Boost.URL. Construction and join() both
 * end in the same normalisation, which builds the one string a Url stores; comparing and printing
 * use that string alone. The component accessors parse the stored string again on each call and
 * return copies, so no result points into the Url. They depend on the stored text being parseable,
 * which is why a new way of making a Url should also go through the normalisation.
 */
#include "core/url.hpp"

#include <boost/url.hpp>
#include <cctype>

#include "core/error.hpp"
#include "core/utf8.hpp"

namespace korva {

namespace urls = boost::urls;

namespace {

// Matches lower case only, so the scheme must be lowered before the call. The schemes listed here
// are also the ones that must have a host.
std::optional<uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  return std::nullopt;
}

bool needs_host(std::string_view scheme) { return default_port(scheme).has_value(); }

// Lower case, except the hex digits of percent triplets, which stay upper case.
std::string lower_host(std::string_view host) {
  std::string out = to_ascii_lower(host);
  // Lowering the whole host also lowers the escapes, so this pass raises them again: "EX%c3%A9"
  // becomes "ex%c3%a9", then "ex%C3%A9". The bound guarantees two characters after the '%'.
  for (size_t i = 0; i + 2 < out.size(); ++i) {
    if (out[i] == '%') {
      out[i + 1] = static_cast<char>(std::toupper(static_cast<unsigned char>(out[i + 1])));
      out[i + 2] = static_cast<char>(std::toupper(static_cast<unsigned char>(out[i + 2])));
    }
  }
  return out;
}

// RFC 3986 section 5.2.4 on the encoded path; percent escapes are left alone
// so that "%2F" stays distinct from "/".
std::string remove_dot_segments(std::string_view in) {
  // Moves one segment at a time from in to out. For "/a/b/../c", out grows to "/a/b", the "/../"
  // cuts it back to "/a" and leaves "/c" to read, and the result is "/a/c".
  std::string out;
  while (!in.empty()) {
    if (in.starts_with("../")) {
      in.remove_prefix(3);
    } else if (in.starts_with("./")) {
      in.remove_prefix(2);
    } else if (in.starts_with("/./")) {
      in.remove_prefix(2);
    } else if (in == "/.") {
      in = "/";
    } else if (in.starts_with("/../") || in == "/..") {
      in = in.size() == 3 ? std::string_view("/") : in.substr(3);
      const auto cut = out.rfind('/');
      // With nothing left to cut, out stays empty, so ".." cannot climb above the root: "/../x"
      // gives "/x".
      out.resize(cut == std::string::npos ? 0 : cut);
    } else if (in == "." || in == "..") {
      in = {};
    } else {
      // The search starts at 1 so that a segment keeps its leading slash.
      const auto next = in.find('/', 1);
      out.append(in.substr(0, next));
      in = next == std::string_view::npos ? std::string_view{} : in.substr(next);
    }
  }
  return out;
}

std::optional<uint32_t> port_value(std::string_view port) {
  uint32_t v = 0;
  for (char c : port) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<uint32_t>(c - '0');
    // Testing after each digit stops a long number before v can overflow. An empty port passes and
    // gives 0.
    if (v > 65535) return std::nullopt;
  }
  return v;
}

// Brings a parsed absolute URL into the one text form we compare and print.
std::string normalise(urls::url u) {
  // Must come first, as the scheme look-ups below compare lower case.
  u.normalize_scheme();
  const std::string scheme(u.scheme());
  if (u.has_authority()) {
    u.set_encoded_host(urls::pct_string_view(lower_host(u.encoded_host())));
  }
  if (needs_host(scheme)) {
    if (!u.has_authority() || u.encoded_host().empty()) throw Error("empty host");
  }
  if (u.has_port()) {
    const auto port = port_value(u.port());
    if (!port) throw Error("invalid port number");
    // A bare "h:" has a port that is present but empty, and it is dropped too. The comparison is
    // by number, so under https both ":443" and ":0443" go.
    if (u.port().empty() || (default_port(scheme) && *port == *default_port(scheme))) {
      u.remove_port();
    }
  }
  // Assembled by hand: this Boost.URL writes set_path("/") as "/./" under an authority.
  std::string path(u.encoded_path());
  // A path without a leading slash, as in "mailto:a@b", is kept as it stands.
  if (u.is_path_absolute()) path = remove_dot_segments(path);
  // Appended rather than assigned: g++ 12 at -O3 misreads assigning a literal
  // to an empty string as an overlapping copy (a false -Wrestrict).
  if (needs_host(scheme) && path.empty()) path.push_back('/');
  std::string text = scheme + ":";
  if (u.has_authority()) {
    text += "//";
    text += u.encoded_authority();
  } else if (path.starts_with("//")) {
    path.insert(0, "/.");  // else the path would read as an authority
  }
  text += path;
  if (u.has_query()) {
    text += '?';
    text += u.encoded_query();
  }
  if (u.has_fragment()) {
    text += '#';
    text += u.encoded_fragment();
  }
  return text;
}

// The view points into text, which must outlive it. value() throws if the text does not parse.
urls::url_view view(const std::string& text) { return urls::parse_uri(text).value(); }

}  // namespace

Url::Url(std::string_view text) {
  auto parsed = urls::parse_uri(text);
  if (!parsed) {
    // The second parse only picks the message: "/a/b" is a valid relative reference, so it gets
    // the more helpful one.
    if (urls::parse_relative_ref(text)) throw Error("relative URL without a base");
    throw Error("invalid URL syntax");
  }
  text_ = normalise(urls::url(*parsed));
}

std::optional<Url> Url::try_parse(std::string_view text) {
  try {
    return Url(text);
  } catch (const Error&) {
    return std::nullopt;
  }
}

std::string Url::scheme() const { return std::string(view(text_).scheme()); }

std::string Url::host() const {
  auto v = view(text_);
  if (v.host_type() == urls::host_type::ipv6) {
    return std::string(v.encoded_host_address());
  }
  return v.host_address();
}

std::optional<uint16_t> Url::port() const {
  auto v = view(text_);
  if (v.has_port()) return v.port_number();
  return default_port(v.scheme());
}

// False for a default port even when the input spelled it out, because normalisation dropped it.
bool Url::has_explicit_port() const { return view(text_).has_port(); }

std::string Url::username() const { return view(text_).user(); }
std::string Url::password() const { return view(text_).password(); }
std::string Url::path() const { return std::string(view(text_).encoded_path()); }

std::optional<std::string> Url::query() const {
  auto v = view(text_);
  if (!v.has_query()) return std::nullopt;
  return std::string(v.encoded_query());
}

std::optional<std::string> Url::fragment() const {
  auto v = view(text_);
  if (!v.has_fragment()) return std::nullopt;
  return std::string(v.encoded_fragment());
}

std::string Url::target() const {
  auto v = view(text_);
  const std::string_view path = v.encoded_path();
  std::string out(path.empty() ? std::string_view("/") : path);
  if (v.has_query()) {
    out += '?';
    out += v.encoded_query();
  }
  return out;
}

Url Url::join(std::string_view reference) const {
  auto ref = urls::parse_uri_reference(reference);
  if (!ref) throw Error("invalid URL reference syntax");
  urls::url dest;
  auto r = urls::resolve(view(text_), *ref, dest);
  if (!r) throw Error(r.error().message());
  Url out;
  // A reference may bring its own scheme, host or port, so the resolved URL is normalised again;
  // this can throw Error too, for instance on an invalid port.
  out.text_ = normalise(std::move(dest));
  return out;
}

}  // namespace korva
