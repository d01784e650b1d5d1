#pragma once

namespace korva::desktop {

// The desktop: runs the Qt application on the calling thread, which must be
// the process's main thread, until the application quits. Throws
// korva::Error when start-up fails.
void run_ui();

}  // namespace korva::desktop
