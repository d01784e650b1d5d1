#pragma once

// A job's batch as its sender announced it and as it completed: the counts
// the task cards, history and notifications read.

#include <span>

#include "core/json.hpp"
#include "desktop/base/files/paths.hpp"
#include "desktop/base/jobs/job_records.hpp"

namespace korva::desktop {

// What a sender's manifest summary announces. The summary gives the texts'
// bytes only; how many texts there are the send list says.
// The unsigned number at `key`; 0 when it is missing or not one.
uint64_t unsigned_or_zero(const Json& object, const char* key);

BatchCounts announced_send_batch(const Json& summary, std::span<const SendListItem> send_items);

// What a request shown to the receiver announces: its items are every file,
// text and picture, inside its folders or not.
BatchCounts announced_request_batch(std::span<const RequestItem> items, uint64_t folders,
                                    uint64_t total_bytes);

// One item of that kind has completed (never past the announced count).
void count_item_done(JobBatch& batch, ItemKind kind);

// A sender began an item (a folder is no item): the one before it is done.
void begin_sent_item(JobBatch& batch, ItemKind kind);

}  // namespace korva::desktop
