#pragma once

#include <string>
#include <vector>

namespace korva::desktop {

// Starts a program found on PATH with these arguments (no shell) and does not
// wait for it; the child is reaped in the background. False when it could not
// be started.
bool launch_detached(const std::vector<std::string>& argv);

// Opens a folder, file or link with the desktop's default handler (xdg-open).
bool open_with_desktop(const std::string& target);

// Shows a file selected in the file manager through its D-Bus interface, else
// opens the folder that holds it. Runs in the background; never blocks.
void show_item_in_file_manager(const std::string& absolute_path);

// "file://" URI of an absolute path, percent-encoded.
std::string file_uri(const std::string& absolute_path);

}  // namespace korva::desktop
