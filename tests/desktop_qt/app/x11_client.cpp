/*
 * Speaks the X11 wire protocol over a blocking Unix socket. The constructor performs the handshake
 * and keeps the first screen's root window, where searches by name begin. Queries assemble their
 * bytes with the put helpers, close them with `finish` and pass them to `round_trip`, which waits
 * for the matching answer before the next request goes out. Matching relies on `sequence_`
 * counting requests exactly as the server does, so nothing after the handshake may be sent without
 * advancing it.
 */
#include "x11_client.hpp"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace korva::test {
namespace {

// Requests are written in little-endian order, as the setup announces.
void put8(std::string& out, uint8_t v) { out.push_back(static_cast<char>(v)); }
void put16(std::string& out, uint16_t v) {
  put8(out, static_cast<uint8_t>(v));
  put8(out, static_cast<uint8_t>(v >> 8));
}
void put32(std::string& out, uint32_t v) {
  put16(out, static_cast<uint16_t>(v));
  put16(out, static_cast<uint16_t>(v >> 16));
}
// The casts to uint8_t stop bytes of 0x80 and above from being sign-extended. `at` throws if a
// packet is shorter than expected.
uint16_t get16(const std::string& in, size_t at) {
  return static_cast<uint16_t>(static_cast<uint8_t>(in.at(at)) |
                               static_cast<uint8_t>(in.at(at + 1)) << 8);
}
// The upper half is widened before the shift, so it cannot run into the sign bit of an int.
uint32_t get32(const std::string& in, size_t at) {
  return get16(in, at) | static_cast<uint32_t>(get16(in, at + 2)) << 16;
}
// The outer modulo turns 4 into 0: pad4(5) is 3, pad4(8) is 0.
size_t pad4(size_t n) { return (4 - n % 4) % 4; }

// A request header: opcode, one data byte, length in 4-byte units (filled in
// by `finish`).
std::string request(uint8_t opcode, uint8_t data = 0) {
  std::string out;
  put8(out, opcode);
  put8(out, data);
  put16(out, 0);
  return out;
}
// Must come last, since the length covers the header and everything appended. An InternAtom
// request with a 5-byte name has 13 bytes, is padded to 16 and gets length 4.
std::string finish(std::string out) {
  out.append(pad4(out.size()), '\0');
  const auto units = static_cast<uint16_t>(out.size() / 4);
  out[2] = static_cast<char>(units & 0xff);
  out[3] = static_cast<char>(units >> 8);
  return out;
}

// These values come from separate number spaces: request opcodes, an event type, a predefined atom
// and an error code. That is why 3 appears twice.
constexpr uint8_t kGetWindowAttributes = 3;
constexpr uint8_t kQueryTree = 15;
constexpr uint8_t kInternAtom = 16;
constexpr uint8_t kGetProperty = 20;
constexpr uint8_t kSendEvent = 25;
constexpr uint8_t kGetInputFocus = 43;
constexpr uint8_t kClientMessage = 33;
constexpr uint32_t kAtomWmName = 39;
constexpr uint8_t kBadWindow = 3;

}  // namespace

X11Client::X11Client(const std::string& display) {
  if (display.size() < 2 || display[0] != ':') throw std::runtime_error("bad display " + display);
  // For ":5.0" this takes one character, "5". Without a dot the count becomes huge and substr
  // stops at the end of the string.
  const std::string number = display.substr(1, display.find('.') - 1);
  const std::string path = "/tmp/.X11-unix/X" + number;
  fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) throw std::runtime_error("socket: " + std::string(std::strerror(errno)));
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, path.c_str(), sizeof(addr.sun_path) - 1);
  if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
    // The text is taken before close, which may overwrite errno.
    const std::string why = std::strerror(errno);
    ::close(fd_);
    fd_ = -1;
    throw std::runtime_error("connect " + path + ": " + why);
  }
  // Setup: little-endian, protocol 11.0, no authorization.
  std::string setup;
  put8(setup, 'l');
  put8(setup, 0);
  put16(setup, 11);
  put16(setup, 0);
  put16(setup, 0);
  put16(setup, 0);
  put16(setup, 0);
  write_all(setup);
  const std::string head = read_exactly(8);
  // Bytes 6 and 7 give the remaining length in 4-byte units. The body is read before the status is
  // checked because a refusal carries its reason there.
  const std::string body = read_exactly(size_t{get16(head, 6)} * 4);
  if (head[0] != 1) {
    const size_t reason_length = static_cast<uint8_t>(head[1]);
    throw std::runtime_error("X server refused the connection: " +
                             body.substr(0, std::min(reason_length, body.size())));
  }
  const size_t vendor_length = get16(body, 16);
  const size_t formats = static_cast<uint8_t>(body.at(21));
  // Offsets count from after the 8-byte head. The fixed part is 32 bytes, then come the padded
  // vendor name and 8 bytes per pixmap format. With a 20-byte vendor and 7 formats the first
  // screen starts at 32 + 20 + 0 + 56 = 108, and its first field is the root window.
  const size_t screens_at = 32 + vendor_length + pad4(vendor_length) + formats * 8;
  root_ = get32(body, screens_at);
}

X11Client::~X11Client() {
  if (fd_ >= 0) ::close(fd_);
}

void X11Client::write_all(const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    // send may take only part of the bytes, hence the loop. MSG_NOSIGNAL makes a closed connection
    // an error here instead of a SIGPIPE that ends the process.
    const ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw std::runtime_error("X11 write: " + std::string(std::strerror(errno)));
    done += static_cast<size_t>(n);
  }
}

std::string X11Client::read_exactly(size_t n) {
  std::string out(n, '\0');
  size_t done = 0;
  while (done < n) {
    const ssize_t got = ::recv(fd_, out.data() + done, n - done, 0);
    if (got < 0 && errno == EINTR) continue;
    // A result of 0 means the server closed the stream, so a partial packet is never returned.
    if (got <= 0) throw std::runtime_error("X11 connection closed");
    done += static_cast<size_t>(got);
  }
  return out;
}

std::optional<std::string> X11Client::round_trip(const std::string& bytes, bool has_reply) {
  write_all(bytes);
  // The handshake is not counted, so the first request is number 1. The 16-bit counter wraps just
  // as the number in the packets does.
  const uint16_t mine = ++sequence_;
  uint16_t awaited = mine;
  bool gone = false;
  if (!has_reply) {
    // A request with a reply behind it: its answer says the first one is done.
    write_all(finish(request(kGetInputFocus)));
    awaited = ++sequence_;
  }
  for (;;) {
    std::string packet = read_exactly(32);
    const auto kind = static_cast<uint8_t>(packet[0]);
    const uint16_t sequence = get16(packet, 2);
    if (kind == 0) {
      if (sequence != mine && sequence != awaited) continue;
      const auto code = static_cast<uint8_t>(packet[1]);
      // Windows come and go while the client looks at them.
      if (code == kBadWindow) {
        if (sequence == awaited) return std::nullopt;
        // If SendEvent is request 3, the follow-up is 4. A BadWindow for 3 is only remembered, and
        // the loop ends when reply 4 arrives.
        gone = true;
        continue;
      }
      throw std::runtime_error("X11 error " + std::to_string(code) + " for request " +
                               std::to_string(mine));
    }
    if (kind != 1) continue;  // an event: none is asked for, none matters
    // The extra data is read even for a reply that is not awaited; otherwise the next 32-byte read
    // would start in the middle of it.
    packet += read_exactly(size_t{get32(packet, 4)} * 4);
    if (sequence == awaited) return gone ? std::nullopt : std::optional(packet);
  }
}

uint32_t X11Client::intern_atom(const std::string& name) {
  std::string out = request(kInternAtom, 0);
  put16(out, static_cast<uint16_t>(name.size()));
  put16(out, 0);
  out += name;
  const auto reply = round_trip(finish(out), true);
  if (!reply) throw std::runtime_error("InternAtom failed for " + name);
  return get32(*reply, 8);
}

// The result is empty both for a window without children and for one that is gone.
std::vector<uint32_t> X11Client::children(uint32_t window) {
  std::string out = request(kQueryTree);
  put32(out, window);
  const auto reply = round_trip(finish(out), true);
  if (!reply) return {};
  std::vector<uint32_t> found(get16(*reply, 16));
  for (size_t i = 0; i < found.size(); ++i) found[i] = get32(*reply, 32 + 4 * i);
  return found;
}

std::optional<std::string> X11Client::property(uint32_t window, uint32_t atom) {
  std::string out = request(kGetProperty, 0);
  put32(out, window);
  put32(out, atom);
  put32(out, 0);     // any type
  put32(out, 0);     // from the start
  put32(out, 1024);  // up to 4 KiB
  const auto reply = round_trip(finish(out), true);
  if (!reply) return std::nullopt;
  const uint8_t format = static_cast<uint8_t>((*reply)[1]);
  if (format == 0) return std::nullopt;
  // The server counts items of 8, 16 or 32 bits: 3 items of format 32 are 12 bytes. Using this
  // count also leaves out the padding after the value.
  const size_t bytes = size_t{get32(*reply, 16)} * (format / 8);
  return reply->substr(32, bytes);
}

std::vector<uint32_t> X11Client::find_windows(const std::string& name) {
  std::vector<uint32_t> found;
  // Only direct children of the root are searched. A missing name is an empty optional, which
  // equals no string.
  for (uint32_t window : children(root_)) {
    if (property(window, kAtomWmName) == name) found.push_back(window);
  }
  return found;
}

int X11Client::map_state(uint32_t window) {
  std::string out = request(kGetWindowAttributes);
  put32(out, window);
  const auto reply = round_trip(finish(out), true);
  return reply ? static_cast<uint8_t>(reply->at(26)) : 0;
}

void X11Client::request_close(uint32_t window) {
  const uint32_t protocols = intern_atom("WM_PROTOCOLS");
  const uint32_t delete_window = intern_atom("WM_DELETE_WINDOW");
  std::string out = request(kSendEvent, 0);  // not propagated
  put32(out, window);
  put32(out, 0);  // no event mask: to the window's own client
  put8(out, kClientMessage);
  // The format: the data is five 32-bit values. With the type, sequence slot, window and message
  // type, the embedded event comes to the required 32 bytes.
  put8(out, 32);
  put16(out, 0);
  put32(out, window);
  put32(out, protocols);
  put32(out, delete_window);
  put32(out, 0);  // CurrentTime
  put32(out, 0);
  put32(out, 0);
  put32(out, 0);
  if (!round_trip(finish(out), false)) throw std::runtime_error("the window to close is gone");
}

}  // namespace korva::test
