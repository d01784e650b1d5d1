#pragma once

#include <QString>
#include <filesystem>
#include <vector>

class QFileDialog;
class QWindow;

namespace korva::desktop {

// What a picker gave: nothing shown (the main window has no native window
// yet), cancelled, or the chosen paths.
struct PickResult {
  enum class Status { no_native_window, cancelled, chosen };
  Status status = Status::cancelled;
  std::vector<std::filesystem::path> paths;
};

// Where the toolkit draws the dialog itself (the platform offers no chooser
// of its own): the main window's scheme, and room for whole sizes and dates.
void prepare_file_dialog(QFileDialog& dialog, const QWindow& main);

// Modal file dialogs kept in front of the main window; each waits on the UI
// thread while the dialog runs its own event loop.
PickResult pick_files_dialog(QWindow& main, const QString& title);
PickResult pick_folder_dialog(QWindow& main, const QString& title);
// Starts in `start` when it is not empty.
PickResult pick_folder_dialog_at(QWindow& main, const QString& title, const QString& start);
// Offers the one filter "`filter_name` (*.png)".
PickResult save_file_dialog(QWindow& main, const QString& title, const QString& proposed_name,
                            const QString& filter_name);

// Opens the file manager on the item's folder with the item selected (the
// file manager's D-Bus ShowItems); where no file manager answers, opens the
// folder. Never waits and never runs a shell.
void show_item_in_folder(const std::filesystem::path& item);

}  // namespace korva::desktop
