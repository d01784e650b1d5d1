/*
 * Sorts each output line of a transfer child into a typed event and applies it to the shared
 * AppState. handle_child_line gets a ServiceEvent from parse_service_event, and std::visit then
 * picks the matching ServiceEventHandler::on overload. Lines about the job itself go on to
 * handle_child_output_line, while identity lines drive the receive service's token, its online and
 * offline flags and its renewal wait. A taken code leads from identity_line to
 * renew_identity_code, which sets the time that receive_service_start_due compares with the clock.
 */
#include "desktop/base/jobs/child_lines.hpp"

#include <algorithm>
#include <variant>

#include "core/base64.hpp"
#include "core/json.hpp"
#include "core/utf8.hpp"
#include "desktop/base/devices/favorites.hpp"
#include "desktop/base/i18n/translate.hpp"
#include "desktop/base/jobs/child_output.hpp"
#include "desktop/base/jobs/child_process.hpp"
#include "desktop/base/jobs/job_outcome.hpp"
#include "desktop/base/jobs/service_restart.hpp"
#include "desktop/base/settings/settings_startup.hpp"
#include "desktop/base/state/app_state.hpp"
#include "desktop/base/state/settings_change.hpp"
#include "desktop/base/state/state_text.hpp"
#include "desktop/base/util/unique_id.hpp"
#include "engine/common/device.hpp"
#include "lines/lines.hpp"

namespace korva::desktop {

namespace {

// Queues the announcement only when the payload decodes to a JSON object whose status is "active"
// and whose id and title are not blank. An inactive or incomplete one, and a decoder that throws a
// std::exception, all reach the single log line at the end.
void announcement_line(AppState& state, std::string_view payload) {
  try {
    const auto bytes = base64url_decode(payload);
    // With exceptions turned off, a syntax error gives a discarded value, which is why
    // is_discarded is tested before any field is read.
    Json a = Json::parse(std::string(bytes.begin(), bytes.end()), nullptr, false);
    const auto text = [&](const char* key) {
      const auto it = a.find(key);
      return it != a.end() && it->is_string() ? it->get<std::string>() : std::string();
    };
    if (!a.is_discarded() && a.is_object() && text("status") == "active" &&
        !trim_ascii_whitespace(text("id")).empty() &&
        !trim_ascii_whitespace(text("title")).empty()) {
      state.pending_announcements.push_back(std::move(a));
      return;
    }
  } catch (const std::exception&) {
  }
  append_transfer_log_line(state.transfer_log, "KorvaLine could not decode an announcement event");
}

// The online and offline flags are written as a pair and are never both set to true here. After
// renew_identity_code both are false until the service reports again.
void identity_line(AppState& state, DesktopShell& shell, const lines::IdentityLine& line) {
  using enum lines::IdentityLineKind;
  switch (line.kind) {
    case Token:
      set_setting(state, &Settings::remote_receive_token, line.payload);
      // Its child holds the token it reported: no reason to start it again.
      state.receive_service.child_holds(kIdentityTokenVar, line.payload);
      state.identity_service_online = true;
      state.identity_service_offline = false;
      // Dropping the renewal also drops its backoff, so a later conflict starts again from the
      // shortest wait instead of doubling an old one.
      state.identity_renewal = {};
      return;
    case Online:
      state.identity_service_online = true;
      state.identity_service_offline = false;
      state.identity_renewal = {};
      return;
    case Offline:
      // The child repeats this at every retry; said once, so a transfer's
      // result shown since is not replaced by the same note again.
      if (!state.identity_service_offline) {
        state.status = ui_message("身份码服务暂时未连接，正在重试。");
      }
      state.identity_service_online = false;
      state.identity_service_offline = true;
      return;
    case MachineMismatch: {
      const std::string name = engine::common::computer_name();
      const std::string id = new_unique_id();
      // The local-network threads take the new name and id from the change.
      change_settings(state, [&](Settings& s) {
        s.device_name.set(name);
        s.device_id.set(id);
        s.remote_receive_code.set("");
        s.remote_receive_token.set("");
        s.remote_receive_secret.set(new_endpoint_secret_hex());
      });
      state.identity_service_online = false;
      // With this flag already true, an Offline line still in the queue cannot replace the message
      // set below, because that case writes its status only when the flag was false.
      state.identity_service_offline = true;
      state.receive_service.stop();
      state.status = ui_message("远程接收身份码已绑定其他电脑，本机身份已清除。");
      append_transfer_log_line(state.transfer_log, say(state, state.status));
      stop_child_job(state, std::string(kReceiveServiceKey));
      state.identity_cleared_dialog_visible = true;
      return;
    }
    case Failed:
      // A taken code is the one failure handled without the user: it is logged and replaced, and
      // the return skips the failure status below. Any other failure keeps the code and only marks
      // the service offline.
      if (lines::classify_failure(line.payload).kind == lines::FailureKind::CodeTaken) {
        append_transfer_log_line(state.transfer_log, "identity code conflict: " + line.payload);
        renew_identity_code(state, shell);
        return;
      }
      state.identity_service_online = false;
      state.identity_service_offline = true;
      state.status = ui_message("身份码服务启动失败，请查看日志。");
      append_transfer_log_line(state.transfer_log, line.payload);
      return;
  }
}

}  // namespace

void renew_identity_code(AppState& state, DesktopShell& shell) {
  const std::string old = state.settings.remote_receive_code.get();
  std::string code;
  // Draws again until the code differs from the refused one, so a new_identity_code hook must be
  // able to return something other than the current code.
  do {
    code = state.new_identity_code ? state.new_identity_code() : generate_identity_code();
  } while (code == old);
  change_settings(state, [&](Settings& s) {
    s.remote_receive_code.set(code);
    // The token is cleared together with the code it belonged to; child_environment leaves an
    // empty token out of the next launch.
    s.remote_receive_token.set("");
  });
  state.identity_service_online = false;
  state.identity_service_offline = false;
  state.status = ui_message("身份码无法继续使用，正在自动获取新码。");

  // Conflicts in a row wait longer each time, so a service that keeps
  // refusing never makes the receive child restart in a tight loop.
  auto& renewal = state.identity_renewal;
  const auto now = state.clock->now();
  // Conflicts in a row wait 2, 4, 8 and so on up to 256 seconds; the ninth would be 512 and is cut
  // to the longest wait of 300.
  renewal.backoff = renewal.backoff.count() == 0
                        ? kIdentityRenewalFirstWait
                        : std::min(renewal.backoff * 2, kIdentityRenewalLongestWait);
  // Set before the restart is requested, since receive_service_start_due reads it to hold the
  // start back.
  renewal.next_attempt = now + renewal.backoff;
  restart_receive_service(state, ServiceRestartReason::IdentityCode);
  (void)shell;
}

// With no renewal pending there is no next_attempt and a start is due at once; otherwise it is due
// from that very instant on.
bool receive_service_start_due(const AppState& state) {
  const auto& next = state.identity_renewal.next_attempt;
  return !next || state.clock->now() >= *next;
}

namespace {

// The lines every child may print that are about the desktop, not the job,
// as typed events; any other line is the job's.
namespace service_event {
struct Secret {};  // consumed here, never logged or shown
struct Announcement {
  std::string payload;
};
struct Identity {
  lines::IdentityLine line;
};
struct SourceFileChanged {
  std::string path;
};
struct PortFallback {
  std::string port;
};
struct JobLine {};
}  // namespace service_event
using ServiceEvent =
    std::variant<service_event::JobLine, service_event::Secret, service_event::Announcement,
                 service_event::Identity, service_event::SourceFileChanged,
                 service_event::PortFallback>;

// The order of the tests matters. Secrets come first, so a line carrying one can never fall
// through to JobLine, whose handler writes to the transfer log. Only the receive service may turn
// such a line into an Identity event; from any other child it becomes Secret and is dropped.
ServiceEvent parse_service_event(JobKind kind, const std::string& line) {
  using namespace service_event;
  const bool service = kind == JobKind::ReceiveService;
  if (lines::carries_secret(line)) {
    if (service) {
      if (auto identity = lines::parse_identity_line(line)) return Identity{std::move(*identity)};
    }
    return Secret{};
  }
  // From a child that does not receive, an announcement line is not recognised here and ends as an
  // ordinary job line.
  if (is_receiving(kind)) {
    if (const auto payload = lines::parse_announcement(line)) return Announcement{std::string(*payload)};
  }
  if (service) {
    if (auto identity = lines::parse_identity_line(line)) return Identity{std::move(*identity)};
  }
  if (const auto path = lines::parse_source_file_changed(line)) {
    return SourceFileChanged{std::string(*path)};
  }
  if (const auto port = lines::parse_bind_port_fallback(line)) {
    return PortFallback{std::string(*port)};
  }
  return JobLine{};
}

// Handles one service event of the child `key` printed as `line`.
struct ServiceEventHandler {
  AppState& state;
  DesktopShell& shell;
  const std::string& key;
  // Moved into the transfer log once handled.
  std::string& line;
  PreparedRequest* request;
  std::optional<uint64_t> saved_size;

  void on(const service_event::Secret&) {}
  // The raw line is not logged for this event or for Identity; their handlers write only the log
  // texts they choose themselves.
  void on(const service_event::Announcement& e) {
    announcement_line(state, e.payload);
  }
  void on(const service_event::Identity& e) { identity_line(state, shell, e.line); }
  void on(const service_event::SourceFileChanged& e) {
    state.status =
        ui_message("源文件 {0} 已变化；本次传输继续使用准备发送时保存的内容。", {e.path});
    copy_status_to_peer_jobs(state, key);
    append_transfer_log_line(state.transfer_log, line);
  }
  void on(const service_event::PortFallback& e) {
    state.status = ui_message("固定 UDP 端口 {0} 已被占用，已改用自动端口。", {e.port});
    copy_status_to_peer_jobs(state, key);
    append_transfer_log_line(state.transfer_log, line);
  }
  void on(const service_event::JobLine&) {
    // The old status is kept for comparison, so peer jobs get a copy only when the line really
    // changed the text. The line is moved into the log last because the handler reads it through a
    // view.
    const Message before = state.status;
    handle_child_output_line(state, shell, key, line, request, saved_size);
    if (state.status != before) copy_status_to_peer_jobs(state, key);
    append_transfer_log_line(state.transfer_log, std::move(line));
  }
};

}  // namespace

void handle_child_line(AppState& state, DesktopShell& shell, const std::string& key,
                       std::string line, PreparedRequest* request,
                       std::optional<uint64_t> saved_size) {
  // The handler refers to this function's own key and line, so it must not outlive the call. The
  // event owns copies of its payload, so moving the line away later does not affect it. A new
  // ServiceEvent alternative needs its own on overload, or the visit does not compile.
  ServiceEventHandler handler{state, shell, key, line, request, saved_size};
  std::visit([&](const auto& event) { handler.on(event); },
             parse_service_event(state.job_kind(key), line));
}

}  // namespace korva::desktop
