#pragma once

// The sender's reads of its snapshot files for the transfer stream: read on
// the blocking pool, several jobs ahead of the bytes going out, into a few
// reused buffers, so that the stream never waits on the disk. Whole small
// items whose resume offsets are known already are read together, and such
// jobs run side by side; a body read over several jobs is read on one lane.

#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "core/runtime.hpp"
#include "engine/send/manifest.hpp"
#include "engine/transfer/background_job.hpp"

namespace korva::engine::send {

// What a read job needs of an item, copied: a job never touches the
// manifest, which may go while a job still runs.
struct SourceFacts {
  std::string path;
  uint64_t size = 0;
  // Its snapshot file: snapshot_file_name(snapshot_index) in `snapshot_dir`.
  std::shared_ptr<SnapshotDir> snapshot_dir;
  uint32_t snapshot_index = 0;
  // A tiny body held in memory instead of a snapshot file.
  std::optional<std::string> held_body;
  std::optional<std::string> origin_path;
  std::optional<FileFingerprint> origin_fingerprint;
  bool change_reported = false;  // when the plan was made
  bool holes = false;            // its snapshot file has holes
};

// Bytes of one item within a read job's buffer.
struct Segment {
  size_t item = 0;
  uint64_t offset = 0;  // where the bytes start in the item
  size_t length = 0;
  size_t at = 0;          // where they start in the buffer
  bool item_end = false;  // the item's last bytes; nothing follows in its file
  // The origin looked changed when the file was opened / after its end.
  bool changed_at_open = false;
  bool changed_at_end = false;
  std::shared_ptr<const SourceFacts> facts;
};

using ReadBuffer = std::shared_ptr<std::vector<uint8_t>>;

struct ReadBatch {
  ReadBuffer buffer;
  std::vector<Segment> segments;
  // What stopped the job before the segment at (error_item, error_offset).
  std::exception_ptr error;
  size_t error_item = 0;
  uint64_t error_offset = 0;
};

// The snapshot file read last, kept open from one job to the next (jobs that
// share one run one at a time, in order, on the reader's lane).
struct OpenSource {
  size_t item = SIZE_MAX;
  int fd = -1;
  uint64_t size = 0;  // of a file with holes, when it was opened
  ~OpenSource() { close(); }
  void close();
};

// A change the read job saw, reported once per item.
void report_change(const TransferItem& item);

class BodyReader {
 public:
  // The offset an item's body is to be sent from, when known already.
  using KnownOffset = std::function<std::optional<uint64_t>(size_t)>;
  // One read job takes up to this many bytes, of one or more items, so that
  // many small bodies cost one trip to the blocking pool together.
  static constexpr size_t kReadBytes = 1 << 20;
  static constexpr size_t kReadSegments = 256;
  // Buffers of up to kReadBytes each: the one whose bytes go out now and the
  // ones read ahead of it.
  static constexpr size_t kBuffers = 4;

  BodyReader(const TransferManifest& manifest, asio::any_io_executor ex, KnownOffset known);

  // The next bytes of `item` from `pos`; valid until the next call.
  Task<Segment> next(size_t item, uint64_t pos);

  const TransferItem& item(size_t index) const { return manifest_.items[index]; }

  std::span<const uint8_t> bytes(const Segment& seg) const {
    return {current_.buffer->data() + seg.at, seg.length};
  }

  // Waits for the jobs still reading; the session calls it before it ends.
  Task<void> drain();

 private:
  // Where the next plan starts: at `pos` of `item`, or after `item` ends.
  struct Cursor {
    size_t item = 0;
    uint64_t pos = 0;
    bool after = false;
    bool begun = false;  // a job planned before read the item's first bytes
  };

  Task<void> drop_all();
  void recycle(ReadBuffer buffer);
  // Starts reads ahead while buffers are free and offsets known.
  void top_up();
  // `whole`: the plan's bodies all begin and end in it.
  void start(std::vector<Segment> plan, bool whole);
  std::vector<Segment> plan_from(size_t item, uint64_t pos);
  std::vector<Segment> plan_after(size_t item);
  void extend(std::vector<Segment>& plan, size_t item, size_t budget);

  const TransferManifest& manifest_;
  asio::any_io_executor ex_;
  KnownOffset known_;
  asio::strand<asio::thread_pool::executor_type> lane_;
  std::vector<ReadBuffer> free_;
  std::shared_ptr<OpenSource> source_ = std::make_shared<OpenSource>();
  std::deque<transfer::BackgroundJob<ReadBatch>> ahead_;
  std::optional<Cursor> cursor_;
  ReadBatch current_;
  size_t next_seg_ = 0;
};

}  // namespace korva::engine::send
