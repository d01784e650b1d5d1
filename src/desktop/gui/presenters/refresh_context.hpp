#pragma once

// What the window areas share while each refreshes its own members from the
// desktop state: the file facts with their worker, the content rows built on
// them, the picture source, and per refresh the run's language, the clock's
// now and the jobs as the rows read them (made once, on first use).

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "desktop/base/refresh/content_rows.hpp"
#include "desktop/base/refresh/file_facts.hpp"
#include "desktop/base/refresh/image_source.hpp"
#include "desktop/base/refresh/inputs.hpp"
#include "desktop/base/refresh/job_view.hpp"
#include "desktop/base/refresh/task_rows.hpp"
#include "desktop/base/refresh/texts.hpp"

namespace korva::desktop {
struct AppState;
}

namespace korva::desktop::gui {

class RefreshContext {
 public:
  using Clock = refresh::FileFactsCache::Clock;
  using PairingReceives = std::map<std::string, Message, std::less<>>;

  // `images` outlives the context. Without a worker, file facts are
  // rechecked inside the refresh (tests).
  explicit RefreshContext(refresh::ImageSource& images, bool facts_worker = true);
  RefreshContext(const RefreshContext&) = delete;
  RefreshContext& operator=(const RefreshContext&) = delete;

  // Starts a refresh of `state`, which outlives it.
  void begin(const AppState& state);

  const refresh::Tr& tr() const { return *tr_; }
  Clock::time_point now() const { return now_; }
  int64_t now_unix_ms() const { return now_unix_ms_; }
  // Some file fact changed since the last refresh.
  bool files_changed() const { return files_changed_; }

  // The task rows and the jobs behind them.
  const refresh::TaskInputs& tasks();
  // The waiting requests, their senders' names isolated.
  const std::vector<refresh::RequestInput>& requests();
  const PairingReceives& pairing_receives();
  // Each tracked child: whether its standard input is still open.
  const refresh::ChildInputs& children();
  // What the task button, the tasks window and the receive page count.
  const refresh::TaskCounters& counts();

  refresh::FileFactsCache& file_facts() { return facts_; }
  refresh::ContentRowBuilder& content_rows() { return content_; }
  const refresh::ContentRowBuilder& content_rows() const { return content_; }
  refresh::ImageSource& images() { return images_; }

 private:
  refresh::ImageSource& images_;
  refresh::FileFactsCache facts_;
  refresh::ContentRowBuilder content_;

  const AppState* state_ = nullptr;
  std::optional<refresh::Tr> tr_;
  Clock::time_point now_{};
  int64_t now_unix_ms_ = 0;
  bool files_changed_ = false;
  std::optional<refresh::TaskInputs> tasks_;
  std::optional<std::vector<refresh::RequestInput>> requests_;
  std::optional<PairingReceives> pairing_receives_;
  std::optional<refresh::ChildInputs> children_;
  std::optional<refresh::TaskCounters> counts_;
};

}  // namespace korva::desktop::gui
