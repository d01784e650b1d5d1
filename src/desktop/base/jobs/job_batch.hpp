#pragma once

// A job's batch as its sender announced it and as it completed: the counts
// the task cards, history and notifications read.

#include <span>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "desktop/base/files/paths.hpp"
#include "desktop/base/records/job_records.hpp"

namespace korva::desktop {

// What a sender's manifest summary announces. The summary gives the texts'
// bytes only; how many texts there are the send list says.
// The unsigned number at `key`; 0 when it is missing or not one.
uint64_t unsigned_or_zero(const Json& object, const char* key);

BatchCounts announced_send_batch(const Json& summary, std::span<const SendListItem> send_items);

// A top-level folder a sender's summary announces: its name, the items
// below it (files and folders) and its files' bytes. Older summaries named
// the folder only (`counted` false).
struct AnnouncedFolder {
  std::string name;
  uint64_t items = 0;
  uint64_t bytes = 0;
  bool counted = false;
};
std::vector<AnnouncedFolder> announced_folders(const Json& summary);

// Counts the send list's folder from the announcement where that tells its
// files and subfolders apart: when the batch holds only that folder, its
// files are the batch's files less the loose ones, and its other items are
// folders. A folder it cannot tell apart stays uncounted.
void count_announced_folder(std::span<const AnnouncedFolder> folders, uint64_t total_files,
                            std::span<SendListItem> send_items);

// What a request shown to the receiver announces: its items are every file,
// text and picture, inside its folders or not.
BatchCounts announced_request_batch(std::span<const RequestItem> items, uint64_t folders,
                                    uint64_t total_bytes);

// One item of that kind has completed (never past the announced count).
void count_item_done(JobBatch& batch, ItemKind kind);

// A sender handed on an item (a folder is no item), listed by `row_id`.
void begin_sent_item(JobBatch& batch, ItemKind kind, std::optional<uint64_t> row_id);

// The receiver has saved `count` items: those it had not said before are
// done, oldest first. Their rows.
std::vector<uint64_t> confirm_sent_items(JobBatch& batch, uint64_t count);

}  // namespace korva::desktop
