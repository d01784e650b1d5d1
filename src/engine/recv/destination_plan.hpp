#pragma once

// Where every item of an accepted batch goes. In confirmed mode the folders'
// digests are made on a thread of their own while the destinations are
// planned (the plan waits for them only where a top-level name is taken on
// disk), and the planned names are gathered on another while the folders'
// records are written. All of it blocks; the session runs it on the
// blocking pool and takes the result once every thread has ended.

#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

#include "engine/common/local_folders.hpp"
#include "engine/recv/folder_resume.hpp"
#include "engine/recv/planned_names.hpp"
#include "engine/recv/storage.hpp"
#include "engine/transfer/stream_format.hpp"

namespace korva::engine::recv {

struct PlannedBatch {
  // Each item's place, as native bytes.
  std::vector<std::string> destinations;
  std::shared_ptr<const PlannedNames> planned;
  // Resumable batches only: the opened partials folder, the names in it
  // before the transfer, and the batch's folders a retry may take again.
  std::shared_ptr<const PartialsFolder> partials;
  std::shared_ptr<const std::unordered_set<std::string>> listed_partials;
  std::optional<FolderResume> folders;
};

// Each item's place, as native bytes (`common::plan_receive_paths` over the
// items' paths and kinds). Throws korva::Error.
std::vector<std::string> plan_item_destinations(const std::filesystem::path& out_dir,
                                                std::span<const transfer::WireItem> items,
                                                const common::TakeAgain& take_again = {});

// Refuses a batch with a name longer than the folder it goes to can hold
// (common::check_name_lengths), before anyone is asked. Throws korva::Error.
void check_item_names(const std::filesystem::path& out_dir,
                      std::span<const transfer::WireItem> items);

class DestinationPlan {
 public:
  // `resumable`: confirmed mode with a body to store.
  DestinationPlan(std::filesystem::path out_dir, std::span<const transfer::WireItem> items,
                  bool resumable);
  DestinationPlan(const DestinationPlan&) = delete;
  DestinationPlan& operator=(const DestinationPlan&) = delete;
  ~DestinationPlan() { join(); }

  // Plans the batch. Its threads have ended when it returns or throws; a
  // failure of the plan itself comes before one of the folders' digests.
  // Throws korva::Error.
  PlannedBatch run();

 private:
  PlannedBatch plan();
  void start_digests(std::shared_ptr<const PartialsFolder> partials);
  // The folders once their digests are made; throws their failure.
  FolderResume& digested_folders();
  // The planned names, gathered while the folders' records are written.
  std::shared_ptr<const PlannedNames> gather_names(const std::vector<std::string>& destinations,
                                                   FolderResume* folders);
  void join() noexcept;

  std::filesystem::path out_dir_;
  std::span<const transfer::WireItem> items_;
  bool resumable_;
  // Written by the digests' thread, read once it has ended.
  std::optional<FolderResume> folders_;
  std::exception_ptr digests_failure_;
  std::jthread digesting_;
  // Written by the gathering thread, read once it has ended.
  std::exception_ptr gather_failure_;
  std::jthread gathering_;
};

}  // namespace korva::engine::recv
