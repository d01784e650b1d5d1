#pragma once

#include <string>
#include <string_view>

#include "desktop/base/i18n/message.hpp"
#include "lines/lines.hpp"

namespace korva::desktop {

struct AppState;

// Said for a failure the receiver reported: its own words stay in the log.
inline constexpr std::string_view kPeerReportedFailure = "对方报告传输失败，详情请查看日志。";

// Why a send failed, for the task card and the history entry: the cases a
// user can act on in words of their own, else the child's text. Neither
// names a folder of the other device: the peer's own report is only in the
// log, and absolute paths keep their last name only.
Message send_failure_reason(const lines::Failure& failure, std::string_view child_text);

// A job's error as a text that keeps it says it (a row's failure, the
// notice, a history entry): a child's own words as they came, the desktop's
// in `language` (a setting).
std::string error_said(std::string_view language, const Message& error);
std::string error_said(const AppState& state, const Message& error);

// The text with every absolute path ("/home/u/a b.txt" up to a blank, or
// "C:\Users\...") shortened to its last name.
std::string without_absolute_paths(std::string_view text);

}  // namespace korva::desktop
