#pragma once

// The one place a job's task rows are made and kept up to date: from the
// job's record and what its child reported of an item.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/base/records/job_records.hpp"

namespace korva::desktop {

struct AppState;

// What is known of the item a row stands for. Fields left empty keep what
// the row has.
struct RowItem {
  // "/"-separated path inside the transfer; empty for the row that stands
  // for the whole job until its first item is reported.
  std::string name;
  ItemKind kind = ItemKind::File;
  std::optional<std::string> local_path;
  std::optional<std::string> text;
  std::optional<uint64_t> size;
  std::optional<uint64_t> entry_count;
};

// The row `row_id` of the job (made, under that id or a new one, when the
// job has none such), with what the record and the item say: key, peer,
// method, name and kind; a new row, or one that takes a new item, is
// unfinished. Outgoing rows for a sending job.
TaskRow& put_job_row(AppState& state, std::string_view job_key, const TransferJob& job,
                     const RowItem& item, std::optional<uint64_t> row_id = std::nullopt);

// A row's name for an item: its file name, or the source text naming a text
// or a picture.
std::string item_display_name(ItemKind kind, std::string_view name);

// The job's rows that are still moving take its connection method.
void set_job_rows_method(AppState& state, const TransferJob& job);

// The row of that id among the outgoing or the incoming rows, or null.
TaskRow* find_task_row(AppState& state, bool outgoing, std::optional<uint64_t> row_id);

}  // namespace korva::desktop
