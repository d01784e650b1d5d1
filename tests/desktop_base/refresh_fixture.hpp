#pragma once

// Shared parts of the refresh tests: a fake picture source, a small catalog
// and local times.

#include <ctime>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "desktop/base/history/history_file.hpp"
#include "desktop/base/i18n/translate.hpp"
#include "desktop/base/refresh/image_source.hpp"
#include "desktop/base/refresh/inputs.hpp"

namespace korva::desktop::test {

struct FakeImage : refresh::RowImage {
  explicit FakeImage(std::string n) : name(std::move(n)) {}
  std::string name;
};

// One icon per kind; thumbnails only for paths it was told decode.
class FakeImages : public refresh::ImageSource {
 public:
  refresh::RowImageRef file_icon(const std::filesystem::path&, bool folder) override {
    ++icons;
    return folder ? folder_icon : file_icon_;
  }
  refresh::RowImageRef thumbnail(const std::filesystem::path& path) override {
    ++thumbnails;
    return decodable.contains(path.string()) ? picture : nullptr;
  }
  refresh::RowImageRef folder_icon = std::make_shared<FakeImage>("folder");
  refresh::RowImageRef file_icon_ = std::make_shared<FakeImage>("file");
  refresh::RowImageRef picture = std::make_shared<FakeImage>("picture");
  std::set<std::string> decodable;
  int icons = 0;
  int thumbnails = 0;
};

inline CatalogMap refresh_catalogs() {
  CatalogMap m;
  m["en"] = {
      {"文本 {0} 字节", "Text: {0} bytes"},
      {"图片 {0} 张", "Images: {0}"},
      {"目录 {0}", "Folder {0}"},
      {"文件 {0}", "File {0}"},
      {"文件 {0} 等 {1} 个文件", "Files {0} and more (total: {1})"},
      {"查看本次传输内容", "View transfer contents"},
      {"设备 {0}", "Device {0}"},
      {"今天", "Today"},
      {"剩余约 {0} 分 {1} 秒", "About {0} min {1} sec remaining"},
      {"局域网设备", "LAN device"},
      {"配对码 {0}", "Pairing code {0}"},
      {"发送配对", "Send pairing"},
      {"发送任务已启动：{0}", "Send task started: {0}"},
  };
  m["de"] = {{"文本 {0} 字节", "Text: {0} Bytes"}, {"图片 {0} 张", "Bilder: {0}"}};
  return m;
}

inline const Translator& refresh_translator() {
  static const CatalogMap catalogs = refresh_catalogs();
  static const Translator translator(catalogs, "zh-CN");
  return translator;
}

// Unix milliseconds of a local date and time.
inline int64_t local_ms(int year, int month, int day, int hour, int minute, int second) {
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  tm.tm_isdst = -1;
  return static_cast<int64_t>(std::mktime(&tm)) * 1000;
}

// A sent or received file that succeeded, finished at `ms`.
inline HistoryRecord history_record(std::string id, std::string direction, int64_t ms,
                                    const std::string& title = "a.txt") {
  HistoryRecord r;
  r.id = std::move(id);
  r.direction = direction == "sent" ? HistoryDirection::Sent : HistoryDirection::Received;
  r.kind = "file";
  r.title = title;
  r.peer_name = "Desk";
  r.outcome = HistoryOutcome::Succeeded;
  r.method = HistoryMethod::Direct;
  r.finished_at_ms = static_cast<uint64_t>(ms);
  r.items = {{title, "file", "", ""}};
  return r;
}

// Job records that a refresh test's job inputs point at.
struct JobRecords {
  std::map<std::string, TransferJob, std::less<>> records;
  // The record of `key`, known to `jobs`.
  TransferJob& of(refresh::JobInputs& jobs, const std::string& key) {
    TransferJob& record = records[key];
    jobs[key].record = &record;
    return record;
  }
};

// A top-level file row of a job.
inline refresh::TaskRowInput task_row(std::string key, TaskState state, std::string status,
                                      uint64_t created, uint64_t size = 0, uint64_t done = 0) {
  refresh::TaskRowInput r;
  r.job_key = std::move(key);
  r.state = state;
  r.status_text = std::move(status);
  r.created_ms = created;
  r.size = size;
  r.bytes_done = done;
  r.name = "a.bin";
  r.relative_path = "a.bin";
  r.local_path = "/nowhere/a.bin";
  return r;
}

}  // namespace korva::desktop::test
