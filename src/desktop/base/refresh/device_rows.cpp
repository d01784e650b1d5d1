/*
 * Builds the rows of the device panel and of the pending requests from plain inputs, without
 * keeping state of its own. `build_device_lists` filters and orders the nearby targets and
 * favourites and has the two row functions fill each row; the job and child inputs decide whether
 * a pairing is ready or still being made. The request functions share the job lookup, and
 * `nearby_list_changes` compares the rows with a set of keys the caller keeps between calls.
 */
#include "desktop/base/refresh/device_rows.hpp"

#include <algorithm>

#include "core/display_text.hpp"
#include "desktop/base/files/paths.hpp"
#include "desktop/base/records/job_helpers.hpp"

namespace korva::desktop::refresh {

namespace {

bool has_child(const ChildInputs* children, std::string_view key) {
  return children != nullptr && children->find(key) != children->end();
}

}  // namespace

DeviceRow favorite_device_row(const Tr& tr, const FavoriteTarget& f,
                              std::string_view selected_target_key) {
  DeviceRow row;
  row.platform = "other";
  // The prefix is part of the key, so `selected_target_key` must carry it too: endpoint "abc" is
  // selected by "favorite:abc".
  row.target_key = "favorite:" + f.endpoint_id;
  row.display_name = f.alias;
  // A changed identity takes the place of the online text, even while the favourite is online.
  row.state_text = tr.ui(f.identity_changed ? "远端身份已变化，请重新配对"
                         : f.online         ? "在线"
                                            : "离线");
  row.remote = true;
  row.favorite = true;
  row.identity_changed = f.identity_changed;
  row.online = f.online;
  row.available = f.online;
  row.selected = row.target_key == selected_target_key;
  return row;
}

DeviceRow nearby_device_row(const Tr& tr, const NearbyTarget& t, const DeviceListInput& in) {
  DeviceRow row;
  const JobInput* job = t.job_key ? find_job(in.jobs, *t.job_key) : nullptr;
  // A ticket is enough by itself; without one the target depends on its pairing job, and a job key
  // that finds no job leaves it not ready.
  const bool ready = t.ticket.has_value() || (job != nullptr && job->pairing_ready);
  row.platform = t.platform;
  row.target_key = t.id;
  if (t.display_text) {
    row.display_name = *t.display_text;
  } else if (t.ticket) {
    row.display_name = device_display_label(tr, t.name, t.id);
  } else {
    row.display_name = device_label_or_alias(tr, t.name, t.id, t.alias);
  }
  if (!t.display_text) {
    row.subtitle = t.ticket ? t.extra : device_label_with_alias(t.name, t.id, t.alias);
  }
  if (!t.ticket) row.state_text = tr.ui(ready ? "通过配对码发送" : "正在创建发送配对…");
  row.online = ready;
  row.available = ready;
  row.has_pairing_job = t.job_key.has_value();
  row.selected = row.target_key == in.selected_target_key;
  // Pending needs a child for the job: a target whose child is gone is neither available nor
  // pending.
  row.pairing_pending = t.job_key && has_child(in.children, *t.job_key) && !ready;
  return row;
}

DeviceListState build_device_lists(const Tr& tr, const DeviceListInput& in) {
  DeviceListState s;
  // Looks at the unfiltered targets, and one unready pairing with a child settles the flag. A
  // child whose job has no input yet counts as still creating.
  for (const auto& t : in.nearby) {
    if (!t.job_key || !has_child(in.children, *t.job_key)) continue;
    const JobInput* job = find_job(in.jobs, *t.job_key);
    if (job == nullptr || !job->pairing_ready) {
      s.send_pairing_creating = true;
      break;
    }
  }
  for (const auto& t : in.nearby) {
    // A target whose ticket leads to an endpoint among the remote candidates is left out; without
    // a candidate set nothing is filtered.
    if (t.ticket && t.ticket_endpoint_id && in.remote_candidate_ids != nullptr &&
        in.remote_candidate_ids->contains(*t.ticket_endpoint_id)) {
      continue;
    }
    s.nearby.push_back(nearby_device_row(tr, t, in));
  }
  // Online rows move to the front and both halves keep their order: A off, B on, C off, D on
  // becomes B, D, A, C.
  std::stable_partition(s.nearby.begin(), s.nearby.end(),
                        [](const DeviceRow& r) { return r.online; });
  if (in.favorites != nullptr) {
    // The lowered alias is made once per favourite instead of in each comparison; the pointer
    // refers into the caller's map.
    struct Sorted {
      const FavoriteTarget* f;
      std::string lower_alias;
    };
    std::vector<Sorted> sorted;
    for (const auto& [id, f] : *in.favorites) sorted.push_back({&f, unicode_lower(f.alias)});
    std::stable_sort(sorted.begin(), sorted.end(), [](const Sorted& a, const Sorted& b) {
      // Online ones come first, then by lowered alias; equal aliases keep the map's order because
      // the sort is stable.
      if (a.f->online != b.f->online) return a.f->online;
      return a.lower_alias < b.lower_alias;
    });
    for (const auto& e : sorted) {
      // Each row is stored here and copied into the online or offline list, so both inherit the
      // sorted order.
      s.favorites.push_back(favorite_device_row(tr, *e.f, in.selected_target_key));
      (s.favorites.back().online ? s.online_favorites : s.offline_favorites)
          .push_back(s.favorites.back());
    }
  }
  return s;
}

// With `listed` {a, b} and rows b and c, this reports c as listed and a as dropped, and leaves {b,
// c} for the next call. Rows sharing a key count once.
std::vector<std::string> nearby_list_changes(std::set<std::string, std::less<>>& listed,
                                             std::span<const DeviceRow> rows) {
  std::set<std::string, std::less<>> now;
  for (const auto& row : rows) now.insert(row.target_key);
  // Keys of announced devices come from the network: no control characters
  // and no unbounded length reach the log.
  const auto line = [](std::string_view what, const std::string& key) {
    return std::string(what) + drop_controls_and_cap(key, 80);
  };
  std::vector<std::string> lines;
  for (const auto& key : now) {
    if (!listed.contains(key)) lines.push_back(line("device panel lists nearby device; key=", key));
  }
  for (const auto& key : listed) {
    if (!now.contains(key)) lines.push_back(line("device panel dropped nearby device; key=", key));
  }
  // Must follow both loops, which still compare against the old set.
  listed = std::move(now);
  return lines;
}

RequestItemCounts request_item_counts(std::span<const RequestItem> items) {
  RequestItemCounts counts;
  for (const auto& item : items) {
    // Text adds up bytes while pictures are counted by item; other kinds leave both numbers alone,
    // as folders and files have their own counts in the request.
    if (item.kind == "text") counts.text_bytes += item.size;
    if (item.kind == "clipboard-image") ++counts.images;
  }
  return counts;
}

std::string request_summary(const Tr& tr, const RequestInput& request) {
  return tr.fill(
      "文本 {0} 字节  ·  图片 {1} 张  ·  文件夹 {2} 个  ·  文件 {3} 个  ·  共 {4}",
      {std::to_string(request.items.text_bytes), std::to_string(request.items.images),
       std::to_string(request.folder_count),
       std::to_string(request.file_count), format_byte_size(request.total_bytes)});
}

// Pairing receives come first in key order, then the requests in the order given. Only the latter
// set `is_request` and carry a request id and summary.
std::vector<PendingRequestRow> build_pending_rows(
    const Tr& tr, const std::map<std::string, Message, std::less<>>& pairing_receives,
    std::span<const RequestInput> requests, const JobInputs& jobs) {
  std::vector<PendingRequestRow> rows;
  // std::map orders its keys byte by byte, a prefix first.
  for (const auto& [key, status] : pairing_receives) {
    PendingRequestRow row;
    row.action_label = tr.ui("取消");
    row.job_key = key;
    auto job = jobs.find(key);
    const TransferJob* record = job == jobs.end() ? nullptr : job->second.record;
    // Without a record, or before it holds a code, the title falls back to the general wording.
    row.title = record != nullptr && !record->pairing_code.empty()
                    ? tr.fill("使用配对码 {0}", {record->pairing_code})
                    : tr.ui("配对码接收");
    row.state_text = tr.message(status);
    rows.push_back(std::move(row));
  }
  for (const auto& r : requests) {
    // An accepted request no longer waits for the user, so it gets no row; a declining one stays,
    // with its own text and `decline_sent` set.
    if (r.decision == RequestDecision::Accepting) continue;
    PendingRequestRow row;
    const std::string_view key = r.job_key;
    // A pairing-code receive is the user's own doing: it is cancelled, not
    // declined.
    const JobInput* job = find_job(&jobs, key);
    const bool own = job != nullptr && job->record != nullptr && job->record->kind == JobKind::Receive;
    row.action_label = tr.ui(own ? "取消" : "拒绝");
    row.job_key = r.job_key;
    row.request_id = r.request_id;
    row.title = r.peer_name;
    row.state_text =
        tr.ui(r.decision == RequestDecision::Declining ? "正在拒绝请求…" : "等待你确认");
    row.summary = request_summary(tr, r);
    row.is_request = true;
    row.decline_sent = r.decision == RequestDecision::Declining;
    rows.push_back(std::move(row));
  }
  return rows;
}

// Requests being accepted or declined are passed over, so the next undecided one in list order
// comes up. The pointer refers into the caller's storage.
const RequestInput* request_to_show(std::span<const RequestInput> requests) {
  for (const auto& r : requests) {
    if (r.decision == RequestDecision::Waiting) return &r;
  }
  return nullptr;
}

}  // namespace korva::desktop::refresh
