#include "desktop/base/refresh/task_rows.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <map>

#include "core/utf8.hpp"
#include "desktop/base/devices/device_text.hpp"
#include "desktop/base/files/paths.hpp"
#include "desktop/base/records/job_helpers.hpp"
#include "desktop/base/refresh/job_card.hpp"
#include "desktop/base/util/desktop_helpers.hpp"

namespace korva::desktop::refresh {

namespace {

// How long a running job's bytes may stand still before its card says no
// speed and no time left: the children tell their progress about once a
// second while bytes move, and nothing while they do not.
constexpr std::chrono::seconds kBytesStandStill{5};

int32_t clamp32(uint64_t v) { return static_cast<int32_t>(std::min<uint64_t>(v, INT32_MAX)); }

std::string_view kind_word(ItemKind k) {
  switch (k) {
    case ItemKind::Folder:
      return "folder";
    case ItemKind::Text:
      return "text";
    case ItemKind::Image:
      return "image";
    default:
      return "file";
  }
}

bool is_file_or_folder(const TaskRowInput& r) {
  return r.kind == ItemKind::File || r.kind == ItemKind::Folder;
}

uint64_t row_bytes(const TaskRowInput& r) {
  if (r.state == TaskState::Done) return r.size;
  return r.size != 0 ? std::min(r.bytes_done, r.size) : r.bytes_done;
}

// What a card counts of its job: its record's batch.
struct CardCounts : BatchFigures {
  // Whether `bytes_done` says how far the bytes are (see `JobBatch::bytes_known`).
  bool bytes_known = true;
};

// Before the batch is announced only a send counts: what its list holds.
CardCounts record_counts(const TransferJob& job, FileFactsCache& facts,
                         FileFactsCache::Clock::time_point now) {
  CardCounts n;
  if (const auto listed = preparing_figures(job, [&](const std::filesystem::path& path) {
        const FileFacts f = facts.facts(path, now);
        return f.is_file ? f.size : uint64_t{0};
      })) {
    static_cast<BatchFigures&>(n) = *listed;
    n.bytes_known = false;
    return n;
  }
  const std::optional<BatchFigures> f = record_figures(job);
  if (!f) return n;
  static_cast<BatchFigures&>(n) = *f;
  n.bytes_known = job.batch.bytes_known || job.outcome == JobOutcome::Succeeded;
  return n;
}

// A peer's name as it came. Names composed in Chinese for a peer (a nameless
// device's "设备 …", "局域网设备", a pairing code's label) are said in the
// run's language.
std::string peer_label_text(const Tr& tr, std::string_view peer_name) {
  return tr.dynamic(isolated_peer_text(peer_name));
}

// Builds the group and item rows of one job.
class GroupBuilder {
 public:
  GroupBuilder(const Tr& tr, std::vector<const TaskRowInput*> rows, const JobInput& job,
               const TransferJob& record, bool outgoing, bool expanded, FileFactsCache& facts,
               ImageSource& images, FileFactsCache::Clock::time_point now)
      : tr_(tr),
        rows_(std::move(rows)),
        job_(job),
        rec_(record),
        outgoing_(outgoing),
        expanded_(expanded),
        facts_(facts),
        images_(images),
        now_(now) {}

  void build(TaskRowsOut& out);

 private:
  bool readable(const std::string& path) {
    return !path.empty() && facts_.facts(std::filesystem::path(path), now_).exists;
  }
  std::string rows_location();
  std::string record_location();
  const TaskRowInput* current_item(const TaskRowInput* active) const;
  void add_item_row(const TaskRowInput& r, TaskRowsOut& out);

  const Tr& tr_;
  std::vector<const TaskRowInput*> rows_;
  const JobInput& job_;
  const TransferJob& rec_;
  bool outgoing_;
  bool expanded_;
  FileFactsCache& facts_;
  ImageSource& images_;
  FileFactsCache::Clock::time_point now_;
};

// The received folder or file to open: a finished top-level folder, else the
// last finished file.
std::string GroupBuilder::rows_location() {
  for (auto it = rows_.rbegin(); it != rows_.rend(); ++it) {
    const auto* r = *it;
    if (r->kind == ItemKind::Folder && r->relative_path.find('/') == std::string::npos &&
        r->state == TaskState::Done && readable(r->local_path)) {
      return r->local_path;
    }
  }
  for (auto it = rows_.rbegin(); it != rows_.rend(); ++it) {
    const auto* r = *it;
    if (r->kind == ItemKind::File && r->state == TaskState::Done && readable(r->local_path)) {
      return r->local_path;
    }
  }
  return {};
}

// The same from what the receive saved: its folders are whole once it
// succeeded.
std::string GroupBuilder::record_location() {
  if (rec_.outcome == JobOutcome::Succeeded) {
    for (auto it = rec_.received_folders.rbegin(); it != rec_.received_folders.rend(); ++it) {
      if (readable(*it)) return *it;
    }
  }
  for (auto it = rec_.saved_items.rbegin(); it != rec_.saved_items.rend(); ++it) {
    if (parse_item_kind(it->kind_word) == ItemKind::File && readable(it->destination)) {
      return it->destination;
    }
  }
  return {};
}

// The row of the item the job works on: the record's current row, the item
// under way, else the last unfinished item that has a path.
const TaskRowInput* GroupBuilder::current_item(const TaskRowInput* active) const {
  if (rec_.current_row_id) {
    for (auto it = rows_.rbegin(); it != rows_.rend(); ++it) {
      const auto* r = *it;
      if (r->row_id == *rec_.current_row_id) {
        if (r->kind != ItemKind::Folder && !is_final(r->state)) return r;
        break;
      }
    }
  }
  if (active != nullptr && active->kind != ItemKind::Folder) return active;
  for (auto it = rows_.rbegin(); it != rows_.rend(); ++it) {
    const auto* r = *it;
    if (r->kind != ItemKind::Folder && !r->local_path.empty() && !is_final(r->state)) return r;
  }
  return nullptr;
}

void GroupBuilder::build(TaskRowsOut& out) {
  const TaskRowInput& first = *rows_.front();
  // The item under way: the last row that is not final.
  const TaskRowInput* active = nullptr;
  for (auto it = rows_.rbegin(); it != rows_.rend() && active == nullptr; ++it) {
    if (!is_final((*it)->state)) active = *it;
  }
  // The state: what the record's phase and outcome say (a failed item of a
  // batch that goes on is no failed job), in the record's closer words
  // (through a relay, accepted and waiting for the files). Rows only say how
  // far their items are.
  const CardState decided = record_card_state(rec_);
  const TaskState state = decided.state;
  const std::string status(decided.text);
  const bool running = !is_final(state);
  if (!running) active = nullptr;
  const bool cancelling = state == TaskState::Cancelling;
  std::optional<std::string> override_text;
  if (cancelling || state == TaskState::Failed || state == TaskState::Cancelled ||
      state == TaskState::Declined || state == TaskState::AwaitingApproval) {
    override_text = std::string(task_state_source_text(state));
  }

  // The card counts the batch the record holds as announced and completed
  // (nothing before it is announced), never its rows: rows are capped and
  // arrive late.
  const CardCounts n = record_counts(rec_, facts_, now_);
  const uint64_t items = n.items;
  const uint64_t total = n.bytes;
  const uint64_t finished = state == TaskState::Done ? items : std::min(n.items_done, items);
  // Until the child says where the bytes stand (a resumed item starts where
  // the receiver has it), the card waits rather than counting from 0.
  const bool bytes_waiting = total > 0 && !n.bytes_known && state != TaskState::Done;
  const uint64_t done = bytes_waiting ? 0 : n.bytes_done;
  uint64_t done_capped = std::min(done, total);

  double progress = 0;
  uint64_t percent = 0;
  if (state == TaskState::Done) {
    progress = 1;
    done_capped = total;
  } else if (total > 0) {
    progress = std::min(1.0, static_cast<double>(done_capped) / static_cast<double>(total));
  } else if (items > 0) {
    progress = std::clamp(static_cast<double>(finished) / static_cast<double>(items), 0.0, 1.0);
  }
  percent = state == TaskState::Done
                ? 100
                : static_cast<uint64_t>(std::clamp(std::floor(progress * 100), 0.0, 100.0));

  // The speed the child last reported, while bytes move; a finished job
  // keeps its last one.
  const bool moving = rec_.bytes_moved_at && now_ - *rec_.bytes_moved_at < kBytesStandStill;
  std::optional<double> speed;
  if (((running && moving) || state == TaskState::Done) && rec_.speed > 0) speed = rec_.speed;

  TaskGroupRow g;
  g.done_count_text = std::to_string(finished);
  const std::string said = tr_.message(rec_.message);
  const std::string_view message = trim_unicode_whitespace(said);
  g.status_line = shown_sentence(state == TaskState::AwaitingApproval
                                     ? tr_.ui(card_text::kAwaitingApprovalLine)
                                 : running && !message.empty() ? std::string(message)
                                                               : tr_.ui(status));
  g.direction = outgoing_ ? "sent" : "received";
  g.job_key = first.job_key;
  g.method = std::string(method_key(rec_.method));
  g.peer_label = peer_label_text(tr_, rec_.peer_name);
  if (!outgoing_) {
    // An ended record has handed its saved list to the entry: its rows say
    // what was saved last.
    g.location = record_location();
    if (g.location.empty()) g.location = rows_location();
  }
  if (state == TaskState::Failed) {
    // Why it failed, where the job said.
    const std::string why = tr_.message(rec_.error);
    g.progress_text =
        !why.empty() ? why : tr_.ui(outgoing_ ? card_text::kSendFailed : card_text::kReceiveFailed);
  } else if (cancelling || state == TaskState::Cancelled || state == TaskState::Declined) {
    g.progress_text = tr_.ui(task_state_source_text(state));
  } else if (total > 0 && !bytes_waiting) {
    g.progress_text = card_text::transferred(tr_, done_capped, total, percent);
  } else {
    g.progress_text = tr_.ui(card_text::kWaitingForBytes);
  }
  g.remaining_count_text = std::to_string(finished > items ? 0 : items - finished);
  if (override_text) {
    g.time_text = tr_.ui(*override_text);
  } else if (finished >= items && progress >= 1) {
    g.time_text = tr_.ui(card_text::kAllDone);
  } else if (speed && done < total && !bytes_waiting) {
    const double secs = std::ceil(static_cast<double>(total - done_capped) / *speed);
    g.time_text = remaining_time_text(tr_, secs <= 0        ? 0
                                      : secs >= 9.2e18 ? static_cast<uint64_t>(INT64_MAX)
                                                       : static_cast<uint64_t>(secs));
  } else {
    g.time_text = tr_.ui(card_text::kTimeUnknown);
  }
  g.speed_text = speed_text(tr_, speed);
  g.started_at = format_timestamp_ms(
      static_cast<int64_t>(rec_.started_at_ms), false);
  g.status_key = std::string(task_state_icon_key(state));
  g.status_text = status;
  g.task_state = std::string(task_state_key(state));
  std::vector<std::string> parts;
  if (n.text_bytes > 0 || n.texts > 0)
    parts.push_back(tr_.fill(card_text::kTextBytes, {format_byte_size(n.text_bytes)}));
  if (n.images > 0) parts.push_back(tr_.fill(card_text::kImageCount, {std::to_string(n.images)}));
  if (n.files > 0) parts.push_back(tr_.fill(card_text::kFileCount, {std::to_string(n.files)}));
  if (n.folders > 0) parts.push_back(tr_.fill(card_text::kFolderCount, {std::to_string(n.folders)}));
  if (total > 0) parts.push_back(tr_.fill(card_text::kTotalBytes, {format_byte_size(total)}));
  const std::optional<std::string_view> ended = ended_unannounced_summary(rec_, outgoing_);
  if (parts.empty()) {
    g.summary = tr_.ui(ended ? *ended : card_text::kWaitingForContents);
  } else {
    g.summary = parts[0];
    for (size_t i = 1; i < parts.size(); ++i) g.summary += " · " + parts[i];
  }
  g.item_count_text = std::to_string(items);
  // A job that ended before it had anything to count has no count line.
  g.shows_counts = !ended.has_value();
  g.progress = progress;
  g.amount_total = total > 0 ? static_cast<double>(total) : static_cast<double>(items);
  g.has_location = !g.location.empty();
  g.expanded = expanded_;
  g.has_folders = n.folders > 0;
  g.counts_items = g.has_folders || n.texts > 0 || n.images > 0;
  g.cancelling = cancelling;
  g.show_progress = (state == TaskState::Transferring && !bytes_waiting) ||
                    state == TaskState::Done || (state == TaskState::Cancelling && progress > 0);
  // Work still under way that nobody has asked to stop yet.
  g.can_cancel = running && !cancelling && job_.cancellable;

  const TaskRowInput* current = current_item(active);
  const uint64_t item_rows = current != nullptr ? 1 : 0;
  g.item_row_count = clamp32(item_rows);
  g.has_item_rows = item_rows != 0;
  out.groups.push_back(std::move(g));
  if (current != nullptr && expanded_) add_item_row(*current, out);
}

void GroupBuilder::add_item_row(const TaskRowInput& r, TaskRowsOut& out) {
  TaskItemRow item;
  const uint64_t item_done = row_bytes(r);
  uint64_t item_percent = 0;
  double fraction = 0;
  if (r.size > 0) {
    item_percent = std::min<uint64_t>(
        100, static_cast<uint64_t>(static_cast<unsigned __int128>(item_done) * 100 / r.size));
    fraction = std::min(
        1.0, static_cast<double>(std::min(r.bytes_done, r.size)) / static_cast<double>(r.size));
  } else if (r.state == TaskState::Done) {
    item_percent = 100;
    fraction = 1;
  }
  if (r.state == TaskState::Failed) {
    item.detail_text =
        !r.error.empty() ? tr_.message(r.error)
                              : tr_.ui(outgoing_ ? card_text::kSendFailed : card_text::kReceiveFailed);
  } else if (r.size > 0) {
    item.detail_text = format_byte_size(item_done) + " / " + format_byte_size(r.size) + " · " +
                       std::to_string(item_percent) + "%";
  } else {
    item.detail_text = tr_.ui(item_kind_label(r.kind));
  }
  item.kind = std::string(kind_word(r.kind));
  item.name = r.kind == ItemKind::Text    ? tr_.ui("文本消息")
              : r.kind == ItemKind::Image ? tr_.ui("剪贴板图片")
              : !r.said_name.empty()      ? shown_sentence(tr_.message(r.said_name))
                                          : r.name;
  item.path = r.local_path;
  item.percent_text = std::to_string(item_percent);
  item.job_key = r.job_key;
  item.status_key = std::string(task_state_icon_key(r.state));
  item.status_text = r.status_text;
  item.task_state = std::string(task_state_key(r.state));
  if (is_file_or_folder(r) && !r.local_path.empty()) {
    item.icon = images_.file_icon(std::filesystem::path(r.local_path), r.kind == ItemKind::Folder);
  }
  item.has_icon = item.icon != nullptr;
  item.progress = fraction;
  item.can_open = !outgoing_ && r.state == TaskState::Done && readable(r.local_path);
  out.items.push_back(std::move(item));
}

}  // namespace

std::string speed_text(const Tr& tr, std::optional<double> v) {
  if (!v) return tr.ui("传输速度 0 MB/s");
  char buf[64];
  if (*v >= 1048576) {
    std::snprintf(buf, sizeof buf, "%.1f MB/s", *v / 1048576);
  } else if (*v >= 1024) {
    std::snprintf(buf, sizeof buf, "%.0f KB/s", *v / 1024);
  } else {
    std::snprintf(buf, sizeof buf, "%.0f B/s", *v);
  }
  return tr.fill("传输速度 {0}", {buf});
}

std::string remaining_time_text(const Tr& tr, uint64_t s) {
  if (s >= 3600) {
    return tr.fill("剩余约 {0} 小时 {1} 分", {std::to_string(s / 3600), std::to_string(s % 3600 / 60)});
  }
  if (s >= 60) return tr.fill("剩余约 {0} 分 {1} 秒", {std::to_string(s / 60), std::to_string(s % 60)});
  return tr.fill("剩余约 {0} 秒", {std::to_string(s)});
}

TaskRowsOut refresh_transfer_window(const Tr& tr, std::span<const TaskRowInput> rows,
                                    const JobInputs& jobs, const KeySet& expanded, bool outgoing,
                                    FileFactsCache& facts, ImageSource& images,
                                    FileFactsCache::Clock::time_point now) {
  std::map<std::string, std::vector<const TaskRowInput*>, std::less<>> groups;
  for (const auto& r : rows) groups[r.job_key].push_back(&r);
  struct Group {
    uint64_t latest = 0;
    const std::string* key;
    std::vector<const TaskRowInput*>* rows;
  };
  std::vector<Group> order;
  for (auto& [key, list] : groups) {
    std::stable_sort(list.begin(), list.end(), [](const TaskRowInput* a, const TaskRowInput* b) {
      return a->created_ms < b->created_ms;
    });
    order.push_back({list.back()->created_ms, &key, &list});
  }
  std::stable_sort(order.begin(), order.end(),
                   [](const Group& a, const Group& b) { return a.latest > b.latest; });
  TaskRowsOut out;
  for (const auto& g : order) {
    // A job's record stays as long as its rows are listed (the one it ended
    // with once it has); rows without one belong to nothing to show.
    const JobInput* job = find_job(&jobs, *g.key);
    if (job == nullptr || job->record == nullptr) continue;
    GroupBuilder(tr, *g.rows, *job, *job->record, outgoing, expanded.contains(*g.key), facts,
                 images, now)
        .build(out);
  }
  return out;
}

TasksWindowState build_tasks_window(const Tr& tr, std::span<const TaskRowInput> outgoing,
                                    std::span<const TaskRowInput> incoming, const JobInputs& jobs,
                                    const KeySet& expanded_outgoing,
                                    const KeySet& expanded_incoming, FileFactsCache& facts,
                                    ImageSource& images, FileFactsCache::Clock::time_point now) {
  TaskRowsOut out =
      refresh_transfer_window(tr, outgoing, jobs, expanded_outgoing, true, facts, images, now);
  TaskRowsOut in =
      refresh_transfer_window(tr, incoming, jobs, expanded_incoming, false, facts, images, now);
  std::map<std::string, uint64_t, std::less<>> latest;
  for (auto rows : {outgoing, incoming}) {
    for (const auto& r : rows) {
      uint64_t& v = latest[r.job_key];
      v = std::max(v, r.created_ms);
    }
  }
  TasksWindowState s;
  s.groups = std::move(out.groups);
  for (auto& g : in.groups) s.groups.push_back(std::move(g));
  std::stable_sort(
      s.groups.begin(), s.groups.end(), [&](const TaskGroupRow& a, const TaskGroupRow& b) {
        auto ia = latest.find(a.job_key);
        auto ib = latest.find(b.job_key);
        return (ia == latest.end() ? 0 : ia->second) > (ib == latest.end() ? 0 : ib->second);
      });
  s.outgoing_items = std::move(out.items);
  s.incoming_items = std::move(in.items);
  return s;
}

namespace {

// The state of each job the rows list, as its record says.
struct ListedJob {
  bool unfinished = false;
  bool failed = false;
};
std::map<std::string, ListedJob, std::less<>> listed_jobs(std::span<const TaskRowInput> rows,
                                                          const JobInputs& jobs) {
  std::map<std::string, ListedJob, std::less<>> listed;
  for (const auto& r : rows) {
    if (listed.contains(r.job_key)) continue;
    const JobInput* job = find_job(&jobs, r.job_key);
    if (job == nullptr || job->record == nullptr) continue;
    const TaskState s = record_card_state(*job->record).state;
    listed.emplace(r.job_key, ListedJob{!is_final(s), s == TaskState::Failed});
  }
  return listed;
}

}  // namespace

TaskCounters count_tasks(std::span<const TaskRowInput> outgoing,
                         std::span<const TaskRowInput> incoming,
                         std::span<const RequestInput> requests,
                         const std::map<std::string, Message, std::less<>>& pairing_receives,
                         const JobInputs& jobs) {
  TaskCounters c;
  std::set<std::string> out_keys;
  std::set<std::string> in_keys;
  for (auto [rows, keys] : {std::pair{outgoing, &out_keys}, std::pair{incoming, &in_keys}}) {
    for (const auto& [key, job] : listed_jobs(rows, jobs)) {
      if (job.unfinished) keys->insert(key);
      c.has_failed = c.has_failed || job.failed;
    }
  }
  c.outgoing = out_keys.size();
  c.running_incoming = in_keys.size();
  const auto peer_of = [&](const std::string& key) {
    auto it = jobs.find(key);
    return it == jobs.end() || it->second.record == nullptr ? key : it->second.record->peer_name;
  };
  // Running work counts by its peer too, so a peer with a running transfer
  // and a waiting request counts once.
  std::set<std::string> peers;
  for (const auto& key : in_keys) peers.insert(peer_of(key));
  for (const auto& r : requests) peers.insert(peer_of(r.job_key));
  for (const auto& [key, status] : pairing_receives) peers.insert(peer_of(key));
  c.incoming = peers.size();
  // A request waiting for an answer is a task too (the Receive page counts
  // it): once under its key, beside the rows and code receives of that key.
  std::set<std::string_view> requested;
  for (const auto& r : requests) {
    if (!in_keys.contains(r.job_key) && !pairing_receives.contains(r.job_key)) {
      requested.insert(r.job_key);
    }
  }
  c.listed = out_keys.size() + in_keys.size() + pairing_receives.size();
  c.tasks = c.listed + requested.size();
  c.has_tasks = !outgoing.empty() || !incoming.empty() || !pairing_receives.empty() ||
                !requests.empty();
  for (const auto& r : requests) c.pending += r.decision != RequestDecision::Accepting ? 1 : 0;
  c.pending += pairing_receives.size();
  return c;
}

}  // namespace korva::desktop::refresh
