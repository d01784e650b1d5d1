/*
 * Hands a handler test a gui::MainWindowServices that can be used at once, without touching the
 * real clipboard, disk, network or firewall. idle_services fills the bundle, pointing it at the
 * shared idle_shell unless the caller passes a shell, and gives it a new FixedFirewall of its own.
 * The test then overwrites the fields it wants to observe.
 */
#pragma once

// A complete service bundle for handler tests in which every service does
// nothing, refuses or returns nothing; a test replaces the few it watches.

#include <memory>

#include "desktop/base/events/desktop_shell.hpp"
#include "desktop/gui/presenters/main_window_presenters.hpp"
#include "platform/firewall.hpp"

namespace korva::desktop::test {

// A firewall that never changes: the rule stays as `present` says.
class FixedFirewall final : public platform::FirewallBackend {
 public:
  explicit FixedFirewall(bool present) : present_(present) {}
  bool rule_exists() override { return present_; }
  // Both calls report whether the wanted state holds, not whether anything changed: with present_
  // false, adding fails and deleting succeeds.
  bool add_rule() override { return present_; }
  bool delete_rule() override { return !present_; }
  std::string advice() override { return {}; }

 private:
  bool present_;
};

inline DesktopShell& idle_shell() {
  // One instance serves the whole test process, so what one test leaves in it is still there for
  // the next.
  static DesktopShell shell;
  return shell;
}

inline gui::MainWindowServices idle_services(DesktopShell& shell = idle_shell()) {
  // The bundle stores the shell's address, so the shell must outlive it. Background work runs
  // inline, before run_in_background returns.
  return gui::MainWindowServices{
      .refresh = [] {},
      .shell = &shell,
      .pick_files = [](const QString&) { return std::vector<std::filesystem::path>{}; },
      .pick_folder = [](const QString&, const QString&) {
        return std::optional<std::filesystem::path>{};
      },
      .pick_save_file = [](const QString&, const QString&, const QString&) {
        return std::optional<std::filesystem::path>{};
      },
      .read_clipboard_image = [] { return std::optional<QImage>{}; },
      .run_in_background = [](std::function<void()> work) { work(); },
      .start_identity_check = [](std::string, std::string) {},
      .copy_text = [](const QString&) { return false; },
      .copy_image = [](const QImage&) { return false; },
      .open_url = [](const QString&) {},
      .download_site_host = std::string(),
      .open_path = [](const std::string&) {},
      .reveal_path = [](const std::string&) {},
      .open_folder = [](const std::string&) {},
      .refresh_nearby = [](const LanState&) { return false; },
      .firewall = std::make_shared<FixedFirewall>(false),
      .updates =
          UpdateServices{
              .start_check = [](UiEventQueueHandle) {},
              .start_download = [](UiEventQueueHandle, AvailableUpdate, std::filesystem::path) {},
              .install = [](const std::filesystem::path&,
                            std::string_view) { return InstallResult::launched; },
              .show_in_folder = [](const std::filesystem::path&) {},
          },
  };
}

}  // namespace korva::desktop::test
