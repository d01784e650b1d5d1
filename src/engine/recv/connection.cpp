/*
 * Runs one receive to its end and sorts the result: an outcome handed back, our own failure
 * reported to the sender, or a cancellation by the sender.
 */
#include "engine/recv/connection.hpp"

#include "core/attempt.hpp"
#include "core/output.hpp"
#include "core/utf8.hpp"
#include "engine/common/close_markers.hpp"
#include "engine/transfer/stream_format.hpp"
#include "lines/lines.hpp"

namespace korva::engine::recv {

Task<ReceiveOutcome> receive_connection(ReceiveSettings settings) {
  // Both are taken before `settings` is moved into the transfer, as the steps after it still need
  // them.
  p2p::Connection connection = settings.connection;
  const std::filesystem::path out_dir = settings.output_folder;
  auto outcome = co_await attempt(receive_transfer(std::move(settings)));
  std::optional<Error> error;
  if (!outcome) error = Error::from(outcome.error());

  const bool sender_cancelled =
      common::is_closed_sender_cancelled(connection) ||
      (error && to_ascii_lower(error->full_text()).find(transfer::kCloseSenderCancelled) !=
                    std::string::npos);
  if (error && !sender_cancelled) co_await notify_receiver_failed(connection, *error, out_dir);
  // A transfer that succeeded stays a success even when the sender's cancelling close is seen.
  if (sender_cancelled && (error || std::holds_alternative<NoTransfer>(outcome.value()))) {
    emit_output_line(lines::kTransferCancelledBySender);
    throw Error(std::string(kCancelledBySender));
  }
  co_return std::move(outcome).value();
}

}  // namespace korva::engine::recv
