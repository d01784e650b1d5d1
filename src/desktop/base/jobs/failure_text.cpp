/*
 * Picks the words shown for a failed transfer. The failure's kind is tested first, then a marker
 * in the child's text; text that matches neither has its paths shortened and becomes a composed
 * message. Rendering later tells the two forms apart by the message's `composed` flag.
 */
#include "desktop/base/jobs/failure_text.hpp"

#include "desktop/base/state/state_text.hpp"

namespace korva::desktop {

namespace {

constexpr std::string_view kUnreachable = "无法连接到接收方，对方可能已离线。";
constexpr std::string_view kReceiverDiskFull = "接收方磁盘空间不足，传输未完成。";

bool starts_path(std::string_view text, size_t at) {
  if (at > 0 && text[at - 1] != ' ' && text[at - 1] != '(' && text[at - 1] != '\'' &&
      text[at - 1] != '"') {
    return false;
  }
  if (text[at] == '/') return at + 1 < text.size() && text[at + 1] != ' ';
  const bool letter = (text[at] >= 'A' && text[at] <= 'Z') || (text[at] >= 'a' && text[at] <= 'z');
  return letter && at + 2 < text.size() && text[at + 1] == ':' &&
         (text[at + 2] == '\\' || text[at + 2] == '/');
}

bool ends_path(char c) { return c == ' ' || c == ')' || c == '\'' || c == '"' || c == ','; }

}  // namespace

std::string without_absolute_paths(std::string_view text) {
  std::string out;
  size_t i = 0;
  while (i < text.size()) {
    if (!starts_path(text, i)) {
      out += text[i++];
      continue;
    }
    // A path start is a slash or a letter and neither ends a path, so `i` advances on each pass.
    // In "open /home/u/a.txt: denied" the span is "/home/u/a.txt:" and the result reads "open
    // a.txt: denied".
    size_t end = i;
    while (end < text.size() && !ends_path(text[end])) ++end;
    // A path followed by ": reason" keeps the colon with the reason.
    size_t stop = end;
    if (stop > i && text[stop - 1] == ':') --stop;
    std::string_view path = text.substr(i, stop - i);
    while (!path.empty() && (path.back() == '/' || path.back() == '\\')) path.remove_suffix(1);
    const size_t cut = path.find_last_of("/\\");
    out += cut == std::string_view::npos ? path : path.substr(cut + 1);
    out += text.substr(stop, end - stop);
    i = end;
  }
  return out;
}

Message send_failure_reason(const lines::Failure& failure, std::string_view child_text) {
  if (failure.kind == lines::FailureKind::PeerUnreachable) return ui_message(kUnreachable);
  if (failure.kind == lines::FailureKind::NoSpace) return ui_message(kReceiverDiskFull);
  if (child_text.find(lines::kReceiverFailedMarker) != std::string_view::npos) {
    return ui_message(kPeerReportedFailure);
  }
  return composed_message(without_absolute_paths(child_text));
}

std::string error_said(std::string_view language, const Message& error) {
  return error.composed ? error.source : render_message(language, error);
}

std::string error_said(const AppState& state, const Message& error) {
  return error_said(ui_language(state), error);
}

}  // namespace korva::desktop
