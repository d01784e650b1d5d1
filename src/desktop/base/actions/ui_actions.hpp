#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "desktop/base/i18n/message.hpp"

namespace korva::desktop {

struct AppState;
struct HistoryViewState;
struct HistoryRecord;

// What an action leaves for the window: a notice (dialog), a passing
// message, and whether the input field is emptied. The window says them.
struct ActionOutcome {
  Message notice;
  Message message;
  bool clear_input = false;
  bool changed = false;
};

// The custom relay list (customRelays, mirrored into sendRelay and recvRelay).
void store_relay_list(AppState& state, const std::vector<std::string>& urls);
ActionOutcome add_custom_relay(AppState& state, std::string_view typed);
ActionOutcome remove_custom_relay(AppState& state, int position);

enum class DeviceNameCommit { invalid, unchanged, saved };
// Stores this device's name when it is valid and differs from the saved
// one, updates the announced identity and restarts the local-network
// receive service (now, or once its child has ended).
DeviceNameCommit commit_device_name(AppState& state, std::string_view typed);

// History page; `history` is the entries the page lists.
void set_history_filter(HistoryViewState& view, std::string key);
void set_history_search(HistoryViewState& view, std::string text);
void set_history_manage_mode(HistoryViewState& view, bool on);
void toggle_history_selection(HistoryViewState& view, const std::vector<HistoryRecord>& history,
                              const std::string& id);
void toggle_history_details(HistoryViewState& view, const std::string& id);
void select_all_history(HistoryViewState& view, const std::vector<HistoryRecord>& history);
void request_delete_selected_history(HistoryViewState& view);
void request_clear_history(HistoryViewState& view, const std::vector<HistoryRecord>& history);
void cancel_history_delete(HistoryViewState& view);
// Removes the pending entries, rewrites the file; the message to show.
Message confirm_history_delete(AppState& state);

}  // namespace korva::desktop

namespace korva::desktop {

// Starts a send of the send list (plus the typed text, written to a file
// first) to the selected nearby device or favourite. Every value that
// reaches the child's arguments is checked first; on refusal the notice
// says why and no child starts.
ActionOutcome start_send_to_selected(AppState& state, const std::string& typed_text);

// Starts a receive with a typed pairing code (normalised first).
ActionOutcome start_code_receive(AppState& state, std::string_view typed);
// Cancels a pairing-code receive that still waits for its sender.
void cancel_code_receive(AppState& state, const std::string& job_key);

}  // namespace korva::desktop

namespace korva::desktop {

// A failed or cancelled send put back on the send page.
struct RetryOutcome {
  ActionOutcome action;
  bool restored = false;
  std::string send_text;
  // A pairing target: the code goes into the send-pairing dialog.
  std::string pairing_code;
  // The target was found and is reachable: send at once.
  bool send_now = false;
};
// `current_text` is the send box's text: a retry never overwrites content.
RetryOutcome retry_history_entry(AppState& state, const std::string& id,
                                 std::string_view current_text);

}  // namespace korva::desktop
