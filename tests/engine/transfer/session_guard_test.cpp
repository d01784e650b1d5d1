// Both halves of a transfer close their connection through the session
// guard: whichever session is dropped from outside, the other side sees the
// application close "session-end".
#include "engine/transfer/session_guard.hpp"

#include <gtest/gtest.h>

#include <boost/asio/ip/address_v4.hpp>

#include "core/error.hpp"
#include "engine/recv/session.hpp"
#include "engine/send/session.hpp"
#include "engine/transfer/stream_format.hpp"
#include "p2p/endpoint.hpp"
#include "support/scoped_env.hpp"
#include "support/scratch_dir.hpp"
#include "support/stdout_capture.hpp"

namespace korva::engine::transfer {
namespace {

using namespace std::chrono_literals;

p2p::EndpointConfig loopback_config() {
  p2p::EndpointConfig c;
  c.alpns = {transfer_alpn()};
  c.relay_mode = p2p::RelayMode::disabled();
  // Port 0 lets the system pick a free port, so two endpoints can bind side by side; the real port
  // is read back through local_addr_v4().
  c.bind_addr_v4 = p2p::UdpAddr(boost::asio::ip::address_v4::loopback(), 0);
  c.bind_ipv6 = false;
  c.port_mapping = false;
  return c;
}

// Polls until `ready` holds; false after 10 s.
Task<bool> until(std::function<bool()> ready) {
  // The condition is tested before each sleep, so one that already holds returns without delay.
  for (int i = 0; i < 200; ++i) {
    if (ready()) co_return true;
    co_await sleep_for(50ms);
  }
  co_return false;
}

TEST(TransferSessionGuard, EitherSideDroppedClosesWithSessionEnd) {
  test::ScratchDir dir;
  test::ScopedEnv env;
  env.set("TMPDIR", dir.path().string());
  dir.write("src/a.txt", "asked, never answered");
  const auto manifest =
      send::build_manifest_blocking({{dir / "src/a.txt", common::TransferItemKind::File}});
  for (const bool drop_sender : {true, false}) {
    SCOPED_TRACE(drop_sender ? "sender dropped" : "receiver dropped");
    // Made anew for each pass, so the request line printed in the first pass cannot satisfy the
    // poll in the second.
    test::StdoutCapture out;
    Runtime rt(2);
    const std::string seen = rt.block_on([&]() -> Task<std::string> {
      auto ex = co_await asio::this_coro::executor;
      auto rx = p2p::Endpoint::bind(ex, loopback_config());
      auto tx = p2p::Endpoint::bind(ex, loopback_config());
      p2p::EndpointAddr to(rx->id());
      to.addrs.insert(*rx->local_addr_v4());

      // The receiver asks and never hears an answer; the sender waits.
      auto lines = recv::make_control_lines(ex);
      // Filled by the receive task before it enters receive_transfer, so it holds the connection
      // by the time the request line is printed.
      auto accepted = std::make_shared<std::optional<p2p::Connection>>();
      // Named: its captures must outlive the task.
      auto receive = [&]() -> Task<void> {
        auto c = co_await rx->accept();
        if (!c) co_return;
        *accepted = *c;
        recv::ReceiveSettings s;
        s.connection = *c;
        s.output_folder = dir / "out";
        // With manual approval on and nothing written to the control lines, the exchange stays
        // pending until one side is aborted.
        s.manual_approval = true;
        s.control_lines = lines;
        co_await recv::receive_transfer(std::move(s));
      };
      auto receiving = spawn_with_context(ex, receive());
      auto slot = std::make_shared<send::ActiveConnectionSlot>();
      auto sending = spawn_with_context(ex, send::send_session(tx, to, {1, 1, 0}, manifest, slot));
      // Aborting before this point could hit a session that has no connection yet, and there would
      // be no close to observe.
      const bool asked = co_await until([&] { return out.count_containing("INCOMING_REQUEST\t"); });
      std::string reason = "<never asked>";
      if (asked) {
        if (drop_sender) {
          sending.abort();
        } else {
          receiving.abort();
        }
        // The close is watched from the surviving side: the receiver's accepted connection when
        // the sender is dropped, the copy in the sender's slot otherwise.
        p2p::Connection other = drop_sender ? **accepted : *slot->copy();
        try {
          reason = (co_await with_timeout(5s, other.closed())).reason;
        } catch (const std::exception& e) {
          // A timeout or other failure becomes the returned text, so the final comparison shows
          // what went wrong.
          reason = Error::from(e).full_text();
        }
      }
      // One of these was aborted above; the other session is still open, and both still run if no
      // request was seen.
      sending.abort();
      receiving.abort();
      co_await send::close_and_release(std::move(tx));
      co_await send::close_and_release(std::move(rx));
      co_return reason;
    }());
    EXPECT_EQ(seen, kSessionEndReason);
  }
}

}  // namespace
}  // namespace korva::engine::transfer
