#include "desktop/base/jobs/child_lines.hpp"

#include "desktop/base/state/app_state.hpp"

namespace korva::desktop {

void handle_child_line(AppState& state, DesktopShell&, const std::string&,
                       const std::string& line) {
  append_transfer_log_line(state.transfer_log, line);
}

}  // namespace korva::desktop
