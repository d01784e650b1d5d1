/*
 * Checks that a close reason is matched to a marker by its text, ignoring case, for application
 * and local closes alike. A connection still open, a different text and an empty text do not
 * match.
 */
#include "engine/common/close_markers.hpp"

#include <gtest/gtest.h>

namespace korva::engine::common {
namespace {

using Kind = p2p::CloseReason::Kind;

TEST(CloseMarkers, MatchReasonTextIgnoringCase) {
  struct Case {
    std::optional<p2p::CloseReason> reason;
    const char* marker;
    bool expected;
  } cases[] = {
      {std::nullopt, "sender-cancelled", false},  // still open
      {p2p::CloseReason{Kind::ApplicationClosed, 0, "Sender-CANCELLED"}, "sender-cancelled", true},
      {p2p::CloseReason{Kind::LocallyClosed, 0, "receiver-failed"}, "receiver-failed", true},
      {p2p::CloseReason{Kind::ApplicationClosed, 0, "receiver-declined"}, "receiver-cancelled",
       false},
      {p2p::CloseReason{Kind::ApplicationClosed, 0, "done"}, "sender-failed", false},
      {p2p::CloseReason{Kind::TimedOut, 0, ""}, "receiver-failed", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(close_reason_has_marker(c.reason, c.marker), c.expected)
        << (c.reason ? c.reason->text() : "open");
  }
  // A default-constructed Connection must answer false, so this question can be put to one that
  // was never connected.
  EXPECT_FALSE(is_closed_sender_cancelled(p2p::Connection()));
}

}  // namespace
}  // namespace korva::engine::common
