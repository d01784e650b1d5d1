#pragma once

// Two endpoints on 127.0.0.1 in one runtime: the test plays the sender with
// raw stream bytes while receive_transfer runs on the other side.

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <cstdio>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/runtime.hpp"
#include "core/sha256.hpp"
#include "engine/recv/session.hpp"
#include "engine/signals/control_stream.hpp"
#include "engine/transfer/stream_format.hpp"
#include "p2p/endpoint.hpp"
#include "support/scratch_dir.hpp"
#include "support/stdout_capture.hpp"

namespace korva::engine::recv::testing {

inline p2p::EndpointConfig loopback_config() {
  p2p::EndpointConfig c;
  c.alpns = {std::string(transfer::kTransferAlpn)};
  c.relay_mode = p2p::RelayMode::disabled();
  c.bind_addr_v4 = p2p::UdpAddr(boost::asio::ip::address_v4::loopback(), 0);
  c.bind_ipv6 = false;
  return c;
}

inline std::span<const uint8_t> bytes_of(std::string_view s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

inline transfer::WireItem file_item(std::string path, std::string_view body) {
  return {common::TransferItemKind::File, std::move(path), body.size(), sha256(body)};
}
inline transfer::WireItem dir_item(std::string path) {
  return {common::TransferItemKind::Directory, std::move(path), 0, {}};
}

// The sender's side of one connection.
struct SenderSide {
  p2p::Connection connection;
  p2p::BiStream stream;

  Task<void> write(std::span<const uint8_t> bytes) { co_await stream.send.write_all(bytes); }
  Task<void> write(std::string_view text) { co_await stream.send.write_all(bytes_of(text)); }
  Task<std::string> read_tag() {
    std::string tag(4, '\0');
    co_await stream.recv.read_exact(
        std::span<uint8_t>(reinterpret_cast<uint8_t*>(tag.data()), tag.size()));
    co_return tag;
  }
  // Arguments stay trivially destructible: g++ 12 may destroy temporaries of
  // a co_await expression twice.
  // The first tag after the receiver's waiting notes.
  Task<std::string> read_tag_after_waiting() {
    std::string tag;
    do {
      tag = co_await read_tag();
    } while (tag == "PEND");
    co_return tag;
  }
  Task<void> expect_tag(const char* expected) {
    const std::string tag = co_await read_tag();
    EXPECT_EQ(tag, expected);
  }
  // A frame after a tag: u32 index, u64 value.
  Task<std::pair<uint32_t, uint64_t>> read_frame_body() {
    std::array<uint8_t, 12> b{};
    co_await stream.recv.read_exact(b);
    uint32_t index = 0;
    uint64_t value = 0;
    for (int i = 0; i < 4; ++i) index = (index << 8) | b[i];
    for (int i = 4; i < 12; ++i) value = (value << 8) | b[i];
    co_return std::pair{index, value};
  }
};

// The receiver's frames as they come: resume frames may run ahead of the
// bodies (the receiver prepares the next items early), progress frames and
// the verdict follow.
struct Frames {
  std::map<uint32_t, uint64_t> resume;
  std::map<uint32_t, std::vector<uint64_t>> progress;
  std::vector<uint32_t> progress_order;  // item of each progress frame, as it came
  std::optional<std::string> verdict;

  Task<void> next(SenderSide& s) {
    const std::string tag = co_await s.read_tag();
    if (tag == "OKAY" || tag == "FAIL") {
      verdict = tag;
      co_return;
    }
    const auto frame = co_await s.read_frame_body();
    if (tag == "RSM3") {
      resume[frame.first] = frame.second;
    } else if (tag == "PRG3") {
      progress[frame.first].push_back(frame.second);
      progress_order.push_back(frame.first);
    } else {
      ADD_FAILURE() << "unexpected frame " << tag;
    }
  }
  Task<uint64_t> resume_of(SenderSide& s, uint32_t index) {
    while (!resume.contains(index)) co_await next(s);
    co_return resume[index];
  }
  Task<std::string> final_verdict(SenderSide& s) {
    while (!verdict) co_await next(s);
    co_return *verdict;
  }
};

class RecvSessionTest : public ::testing::Test {
 protected:
  Runtime rt{4};
  test::StdoutCapture out;
  test::ScratchDir dir;
  std::shared_ptr<p2p::Endpoint> receiver = p2p::Endpoint::bind(rt.executor(), loopback_config());
  std::shared_ptr<p2p::Endpoint> sender = p2p::Endpoint::bind(rt.executor(), loopback_config());

  p2p::EndpointAddr receiver_addr() const {
    p2p::EndpointAddr a(receiver->id());
    a.addrs.insert(*receiver->local_addr_v4());
    return a;
  }

  ReceiveSettings settings_for(p2p::Connection c) {
    ReceiveSettings s;
    s.connection = std::move(c);
    s.output_folder = dir.path();
    s.limits.keepalive = std::chrono::milliseconds(200);
    s.limits.observation = std::chrono::seconds(5);
    return s;
  }

  // Connects, runs receive_transfer on the accepted connection with `adjust`
  // applied to its settings, and hands the sender side to `script`.
  template <class Script, class Adjust>
  std::pair<std::optional<ReceiveOutcome>, std::optional<Error>> exchange(Script script,
                                                                          Adjust adjust) {
    auto recv_task = [this, adjust]() -> Task<ReceiveOutcome> {
      auto c = co_await receiver->accept();
      if (!c) throw Error("no connection");
      ReceiveSettings s = settings_for(*c);
      adjust(s);
      co_return co_await receive_transfer(std::move(s));
    };
    auto fut = boost::asio::co_spawn(rt.executor(), recv_task(), boost::asio::use_future);
    auto send_task = [this, script]() -> Task<void> {
      auto c = co_await sender->connect(receiver_addr(), transfer::kTransferAlpn);
      // Answers the receiver's peer signals, as a real sender does.
      auto watcher = spawn_with_context(co_await boost::asio::this_coro::executor,
                                        signals::receive_control_stream(c));
      // Built in steps: g++ 12 mishandles co_await inside a braced initializer.
      SenderSide side;
      side.connection = c;
      side.stream = co_await c.open_bi();
      co_await script(side);
      (void)watcher;  // ends with the connection
    };
    // A hang fails the test (with the captured lines) instead of stalling it.
    try {
      rt.block_on(with_timeout(std::chrono::seconds(20), send_task()));
    } catch (const std::exception& e) {
      ADD_FAILURE() << "sender side: " << Error::from(e).full_text();
      for (const auto& l : out.lines()) std::fprintf(stderr, "%s\n", l.c_str());
    }
    std::pair<std::optional<ReceiveOutcome>, std::optional<Error>> result;
    if (fut.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
      for (const auto& l : out.lines()) std::fprintf(stderr, "%s\n", l.c_str());
      std::fprintf(stderr, "receive_transfer did not end\n");
      std::abort();
    }
    try {
      result.first = fut.get();
    } catch (const std::exception& e) {
      result.second = Error::from(e);
    }
    return result;
  }
};

}  // namespace korva::engine::recv::testing
