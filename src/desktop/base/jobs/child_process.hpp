#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/base/events/ui_events.hpp"
#include "desktop/base/records/job_records.hpp"
#include "lines/lines.hpp"

namespace korva::desktop {

struct AppState;

// A cancelled child's time to end by itself: 10 s for send and host, 5 s for
// receives.
std::optional<std::chrono::seconds> cancel_wait(JobKind kind);

// Starts the transfer child of a job: the desktop's executable with the mode
// arguments, its own process group and parent-death signal, piped output read
// by two threads. False after a failure that was already reported in the
// notice text and the lifecycle log.
// `secrets` are further variables of this child only (codes that must not
// show in a process listing).
bool spawn_transfer_child(AppState& state, const std::string& key, std::vector<std::string> args,
                          std::string_view label,
                          std::vector<std::pair<std::string, std::string>> secrets = {});

// The environment additions of a child of that key, or of that kind
// (secrets included).
std::vector<std::pair<std::string, std::string>> child_environment(const AppState& state,
                                                                   std::string_view key);
std::vector<std::pair<std::string, std::string>> child_environment(const AppState& state,
                                                                   JobKind kind);
// The receive service's identity token, given and reported back.
inline constexpr std::string_view kIdentityTokenVar = "KORVA_IDENTITY_TOKEN";

// Writes one control line and "\n" in one write to the child's standard
// input. False when the child has no open input or the write failed.
bool write_control_line(AppState& state, std::string_view key, std::string_view line);

// Stops a child: a send pairing that has not begun gets "QUIT" and ends by
// itself; other children are killed. The entry stays until it is reaped.
// The key is taken by value: callers pass the one a device entry holds, and
// the entry goes here.
void stop_child_job(AppState& state, std::string key);

// Withdraws this device's local-network announcement (its goodbye included).
void stop_lan_announcer(AppState& state);

// Kills the child's process group; false when no signal could be sent.
bool kill_child(AppState& state, std::string_view key);

// Standard output of a child, read line by line on its own thread.
void read_child_stdout(std::string key, int fd, UiEventQueueHandle queue);
// Standard error: lines only, read errors dropped, no closing event.
void read_child_stderr(std::string key, int fd, UiEventQueueHandle queue);

// Lines longer than this are dropped whole (a read error on standard output):
// room for the largest request a receive child shows.
inline constexpr size_t kMaxChildLineBytes = lines::kMaxLineBytes;

// Standard output of a child read line by line from `fd` (until its end),
// lines up to `max_line` bytes; an incoming request longer than that becomes
// ChildRequestTooLarge. What read_child_stdout does; tests give a smaller
// limit.
void read_child_output(const std::string& key, int fd, const UiEventQueueHandle& queue,
                       size_t max_line);

// Answers a request that was too large to read: declines it through the
// child's input with the reason, which the sender is told too, and says so
// in the notice. `number`, read from the line's start, names the request.
void decline_oversized_request(AppState& state, std::string_view key, uint64_t line_bytes,
                               std::optional<uint64_t> number);

// One scan thread per folder of the send list; each posts FolderScanFinished.
void start_folder_scan(const UiEventQueueHandle& queue,
                       const std::vector<std::pair<std::string, uint64_t>>& folders);

}  // namespace korva::desktop
