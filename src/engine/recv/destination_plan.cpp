/*
 * Plans where a batch's items land, with up to two helper threads beside the caller's. For a
 * resumable batch one thread builds the FolderResume while the paths are planned; taken files are
 * then checked, superseded ones cleared, and the folders moved into the result. A second thread
 * gathers the planned names. A helper's exception is kept in a member and rethrown by the code
 * that joins it.
 */
#include "engine/recv/destination_plan.hpp"

#include <optional>
#include <utility>

#include "core/error.hpp"
#include "engine/common/local_folders.hpp"

namespace korva::engine::recv {

namespace fs = std::filesystem;
using common::TransferItemKind;

namespace {

// Does nothing for a thread never started or already joined, so a wait can be repeated; a bare
// join() would throw there, which noexcept turns into termination.
void join_thread(std::jthread& thread) noexcept {
  if (thread.joinable()) thread.join();
}

}  // namespace

std::vector<std::string> plan_item_destinations(const fs::path& out_dir,
                                                std::span<const transfer::WireItem> items,
                                                const common::TakeAgain& take_again) {
  std::vector<std::string> paths;
  std::vector<uint8_t> kinds;
  paths.reserve(items.size());
  kinds.reserve(items.size());
  for (const auto& item : items) {
    paths.push_back(item.path);
    kinds.push_back(static_cast<uint8_t>(item.kind));
  }
  return common::plan_receive_paths(out_dir, paths, kinds, take_again);
}

void check_item_names(const fs::path& out_dir, std::span<const transfer::WireItem> items) {
  // Asked once each, and of the messages folder only for a text or image.
  std::optional<size_t> out_limit;
  std::optional<std::pair<fs::path, size_t>> messages;
  // Two texts and three files cost two name_limit calls, one for each folder; a batch of files
  // alone never asks for the messages folder.
  for (const auto& item : items) {
    if (item.kind == TransferItemKind::Text || item.kind == TransferItemKind::Image) {
      if (!messages) {
        fs::path dir = common::messages_dir();
        const size_t limit = common::name_limit(dir);
        messages.emplace(std::move(dir), limit);
      }
      common::check_name_lengths(item.path, messages->first, messages->second);
    } else {
      if (!out_limit) out_limit = common::name_limit(out_dir);
      common::check_name_lengths(item.path, out_dir, *out_limit);
    }
  }
}

// The items are viewed, not copied: the caller's list must outlive the plan, whose digests' thread
// reads it too.
DestinationPlan::DestinationPlan(fs::path out_dir, std::span<const transfer::WireItem> items,
                                 bool resumable)
    : out_dir_(std::move(out_dir)), items_(items), resumable_(resumable) {}

PlannedBatch DestinationPlan::run() {
  try {
    return plan();
  } catch (...) {
    // No thread outlives the failure it reports, nor what it works on.
    join();
    throw;
  }
}

PlannedBatch DestinationPlan::plan() {
  PlannedBatch batch;
  common::TakeAgain take_again;
  if (resumable_) {
    batch.partials = PartialsFolder::open(out_dir_);
    batch.partials->expire(kPartialsKeptFor);
    batch.listed_partials =
        std::make_shared<const std::unordered_set<std::string>>(batch.partials->names());
    start_digests(batch.partials);
    take_again = [this](const std::string& name, const std::string& candidate) {
      return digested_folders().take_again(name, candidate);
    };
  }
  batch.destinations = plan_item_destinations(out_dir_, items_, take_again);
  // If planning never called take_again, this is the first wait for the digests, and their failure
  // surfaces here.
  if (resumable_) {
    // Before any byte comes: a file taken on its stamp whose bytes disagree
    // is not the item's, and the earlier versions of changed items make way.
    digested_folders().check_taken();
    digested_folders().clear_superseded();
    // The batch owns the folders from here on and `folders_` is left moved-from, so the next step
    // uses the batch's.
    batch.folders = std::move(digested_folders());
  }
  batch.planned = gather_names(batch.destinations, batch.folders ? &*batch.folders : nullptr);
  return batch;
}

void DestinationPlan::start_digests(std::shared_ptr<const PartialsFolder> partials) {
  digesting_ = std::jthread([this, partials = std::move(partials)] {
    try {
      folders_.emplace(partials, out_dir_, items_);
    } catch (...) {
      // An exception leaving the thread's function would end the process.
      digests_failure_ = std::current_exception();
    }
  });
}

FolderResume& DestinationPlan::digested_folders() {
  // Joining makes the thread's writes visible here, so neither member needs a lock.
  join_thread(digesting_);
  if (digests_failure_) std::rethrow_exception(digests_failure_);
  return *folders_;
}

std::shared_ptr<const PlannedNames> DestinationPlan::gather_names(
    const std::vector<std::string>& destinations, FolderResume* folders) {
  auto planned = std::make_shared<PlannedNames>();
  // It reads `destinations`: it ends before they can, whatever happens here.
  struct Joined {
    std::jthread& thread;
    ~Joined() { join_thread(thread); }
  } joined{gathering_};
  gathering_ = std::jthread([this, &destinations, planned] {
    try {
      planned->reserve(destinations.size());
      for (const auto& d : destinations) planned->insert(d);
    } catch (...) {
      gather_failure_ = std::current_exception();
    }
  });
  // If this throws, `joined` still ends the thread, and a gathering failure goes unreported.
  if (folders) folders->remember(destinations);
  join_thread(gathering_);
  if (gather_failure_) std::rethrow_exception(gather_failure_);
  return planned;
}

// Kept exceptions are not rethrown here, so the failure run() is passing on stays the one seen.
void DestinationPlan::join() noexcept {
  join_thread(digesting_);
  join_thread(gathering_);
}

}  // namespace korva::engine::recv
