#pragma once

#include "desktop/base/jobs/line_context.hpp"

namespace korva::desktop {

// A line of a send's child (a send or a send pairing): the manifest, the
// receiver's answer, each item sent, the verdict or the failure.
void handle_send_line(LineContext& c, const lines::ChildEvent& event);

}  // namespace korva::desktop
