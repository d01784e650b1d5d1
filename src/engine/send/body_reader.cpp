#include "engine/send/body_reader.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "core/error.hpp"
#include "core/escaped_path.hpp"
#include "core/utf8.hpp"
#include "engine/common/snapshot.hpp"

namespace korva::engine::send {

namespace {

using transfer::BackgroundJob;

SourceFacts source_facts(const TransferItem& item) {
  return {item.path,        item.size,
          item.snapshot_dir, item.snapshot_index,
          item.held_body,    item.origin_path,
          item.origin_fingerprint, item.change_reported.load(),
          item.holes};
}

// Whether the origin file differs from its fingerprint. Blocking.
bool origin_changed(const SourceFacts& f) {
  if (f.change_reported || !f.origin_path || !f.origin_fingerprint) return false;
  try {
    return fingerprint_of_path(*f.origin_path) != *f.origin_fingerprint;
  } catch (const Error&) {
    return true;
  }
}

Error read_io_error(const std::string& context, int err) {
  const std::error_code ec(err, std::generic_category());
  return Error({context, ec.message()}, ec);
}

// Returns whether the origin looked changed; with `look` false (the whole
// rest is read at once, and the origin is looked at right after) it is not
// looked at now.
bool open_source(OpenSource& src, const SourceFacts& item, size_t index, bool look) {
  src.close();
  const bool changed = look && origin_changed(item);
  if (!item.snapshot_dir) throw Error("transfer item has no file source");
  const std::string name = snapshot_file_name(item.snapshot_index);
  const int fd = item.snapshot_dir->open_file(name, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    const int err = errno;
    const std::string shown =
        item.origin_path ? *item.origin_path : (item.snapshot_dir->path() / name).native();
    throw read_io_error("input file unavailable: " + escaped_path(shown), err);
  }
  if (look) ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  src.fd = fd;
  src.item = index;
  struct stat st {};
  src.size = item.holes && ::fstat(fd, &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
  return changed;
}

// How many bytes from `at` (at most `want`) are a hole of a file with holes
// whose length was `size`: zeros to fill rather than read (a read would make
// a zeroed page in the cache for each). 0 where data begins, or for a file
// without holes.
size_t hole_bytes(const OpenSource& src, uint64_t at, size_t want) {
  if (src.size == 0 || at >= src.size) return 0;
  const off_t data = ::lseek(src.fd, static_cast<off_t>(at), SEEK_DATA);
  if (data < 0 && errno != ENXIO) return 0;
  const uint64_t from = data < 0 ? src.size : std::min<uint64_t>(data, src.size);
  return static_cast<size_t>(std::min<uint64_t>(from - at, want));
}

// Blocking: reads the planned segments; an item's last segment also checks
// that its file holds nothing more, closes it and looks at the origin again.
ReadBatch read_segments(std::vector<Segment> plan, ReadBuffer buffer, OpenSource* src) {
  ReadBatch out;
  out.buffer = std::move(buffer);
  out.segments.reserve(plan.size());
  size_t at = 0;
  for (auto& seg : plan) {
    const SourceFacts& item = *seg.facts;
    try {
      const bool last = seg.offset + seg.length == item.size;
      if (item.held_body) {
        // Nothing to open: the bytes are at hand and cannot change.
        const std::string& body = *item.held_body;
        if (seg.offset + seg.length > body.size()) {
          throw Error("prepared snapshot changed while sending: " + item.path);
        }
        if (!last) seg.changed_at_open = origin_changed(item);
        std::memcpy(out.buffer->data() + at, body.data() + seg.offset, seg.length);
      } else if (src->item != seg.item) {
        seg.changed_at_open = open_source(*src, item, seg.item, !last);
      }
      // The item's last bytes are read with one byte more: the snapshot must
      // hold nothing after them.
      const size_t want = item.held_body ? 0 : seg.length + (last ? 1 : 0);
      size_t got = item.held_body ? seg.length : 0;
      while (got < want) {
        if (const size_t zeros = hole_bytes(*src, seg.offset + got, want - got)) {
          std::memset(out.buffer->data() + at + got, 0, zeros);
          got += zeros;
          continue;
        }
        const ssize_t n = ::pread(src->fd, out.buffer->data() + at + got, want - got,
                                  static_cast<off_t>(seg.offset + got));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw read_io_error("input file unavailable: " + item.path, errno);
        if (n == 0) break;
        const bool short_read = static_cast<size_t>(n) < want - got;
        got += static_cast<size_t>(n);
        // A short read of a regular file is its end.
        if (short_read && got >= seg.length) break;
      }
      if (got != seg.length) throw Error("prepared snapshot changed while sending: " + item.path);
      if (last) {
        if (src->item == seg.item) src->close();
        seg.changed_at_end = origin_changed(item);
        seg.item_end = true;
      }
    } catch (...) {
      out.error = std::current_exception();
      out.error_item = seg.item;
      out.error_offset = seg.offset;
      src->close();
      break;
    }
    seg.at = at;
    at += seg.length;
    out.segments.push_back(seg);
  }
  return out;
}

}  // namespace

void OpenSource::close() {
  if (fd >= 0) ::close(fd);
  fd = -1;
  item = SIZE_MAX;
  size = 0;
}

void report_change(const TransferItem& item) {
  if (!item.origin_path) return;
  if (const_cast<ReportedFlag&>(item.change_reported).try_set()) {
    common::report_source_file_changed(*item.origin_path);
  }
}

BodyReader::BodyReader(const TransferManifest& manifest, asio::any_io_executor ex,
                       KnownOffset known)
    : manifest_(manifest),
      ex_(std::move(ex)),
      known_(std::move(known)),
      lane_(asio::make_strand(korva::detail::blocking_pool().get_executor())) {}

Task<Segment> BodyReader::next(size_t item, uint64_t pos) {
  for (;;) {
    if (next_seg_ < current_.segments.size()) {
      const Segment seg = current_.segments[next_seg_];
      if (seg.item == item && seg.offset == pos) {
        ++next_seg_;
        if (seg.changed_at_open) report_change(manifest_.items[seg.item]);
        // Offsets that arrived since may let more be read ahead.
        top_up();
        co_return seg;
      }
      co_await drop_all();  // a resume offset other than the one read for
      continue;
    }
    if (current_.error) {
      if (current_.error_item == item && current_.error_offset == pos) {
        std::rethrow_exception(current_.error);
      }
      co_await drop_all();
    }
    // The bytes handed out last are gone: their buffer takes the next reads.
    recycle(std::exchange(current_.buffer, nullptr));
    current_.segments.clear();
    next_seg_ = 0;
    if (ahead_.empty()) cursor_ = Cursor{item, pos, false, false};
    top_up();
    if (ahead_.empty()) throw Error("nothing to read for a transfer item");
    auto job = std::move(ahead_.front());
    ahead_.pop_front();
    current_ = co_await job.wait();
    top_up();
  }
}

Task<void> BodyReader::drain() {
  while (!ahead_.empty()) {
    auto job = std::move(ahead_.front());
    ahead_.pop_front();
    try {
      recycle((co_await job.wait()).buffer);
    } catch (...) {
    }
  }
}

Task<void> BodyReader::drop_all() {
  co_await drain();
  recycle(std::exchange(current_.buffer, nullptr));
  current_ = ReadBatch{};
  next_seg_ = 0;
  cursor_.reset();
}

void BodyReader::recycle(ReadBuffer buffer) {
  if (buffer && free_.size() < kBuffers) free_.push_back(std::move(buffer));
}

void BodyReader::top_up() {
  const size_t held = current_.buffer ? 1 : 0;
  while (cursor_ && ahead_.size() + held < kBuffers) {
    auto plan = cursor_->after ? plan_after(cursor_->item) : plan_from(cursor_->item, cursor_->pos);
    if (plan.empty()) return;  // an offset not known yet, or no more bodies
    const Segment& last = plan.back();
    const bool ends = last.offset + last.length == manifest_.items[last.item].size;
    // Neither begun by the job before nor left for the next one.
    const bool whole = !cursor_->begun && ends;
    cursor_ = Cursor{last.item, last.offset + last.length, ends, !ends};
    start(std::move(plan), whole);
  }
}

void BodyReader::start(std::vector<Segment> plan, bool whole) {
  ReadBuffer buffer;
  if (free_.empty()) {
    buffer = std::make_shared<std::vector<uint8_t>>();
  } else {
    buffer = std::move(free_.back());
    free_.pop_back();
  }
  size_t bytes = 0;
  for (const auto& s : plan) bytes += s.length;
  // One byte of room after the last bytes, read to see that nothing follows.
  if (buffer->size() < bytes + 1) {
    buffer->resize(std::max(bytes + 1, std::min(kReadBytes, bytes * 4)));
  }
  for (auto& seg : plan) {
    seg.facts = std::make_shared<const SourceFacts>(source_facts(manifest_.items[seg.item]));
  }
  if (whole) {
    // Whole bodies only: no file stays open past the job, which therefore
    // runs beside the others (many small files cost a few system calls
    // each, which one lane would make one after another).
    auto work = [plan = std::move(plan), buffer = std::move(buffer)]() mutable {
      OpenSource own;
      return read_segments(std::move(plan), std::move(buffer), &own);
    };
    ahead_.push_back(BackgroundJob<ReadBatch>::start(ex_, std::move(work)));
    return;
  }
  // A body read over several jobs keeps its file open from one to the next,
  // in order on the lane.
  auto work = [plan = std::move(plan), buffer = std::move(buffer), src = source_]() mutable {
    return read_segments(std::move(plan), std::move(buffer), src.get());
  };
  ahead_.push_back(BackgroundJob<ReadBatch>::start_on(lane_, ex_, std::move(work)));
}

// The bytes of `item` from `pos`, then whole items that follow.
std::vector<Segment> BodyReader::plan_from(size_t item, uint64_t pos) {
  std::vector<Segment> plan;
  const uint64_t size = manifest_.items[item].size;
  const size_t len = static_cast<size_t>(std::min<uint64_t>(kReadBytes, size - pos));
  plan.push_back({item, pos, len});
  if (pos + len == size) extend(plan, item, kReadBytes - len);
  return plan;
}

// Whole items after `item` whose offsets are known.
std::vector<Segment> BodyReader::plan_after(size_t item) {
  std::vector<Segment> plan;
  extend(plan, item, kReadBytes);
  return plan;
}

void BodyReader::extend(std::vector<Segment>& plan, size_t item, size_t budget) {
  for (size_t j = item + 1; j < manifest_.items.size() && plan.size() < kReadSegments; ++j) {
    const TransferItem& next = manifest_.items[j];
    if (!next.has_body()) continue;
    const auto offset = known_(j);
    if (!offset || *offset > next.size) return;
    const uint64_t rest = next.size - *offset;
    if (rest > budget) {
      if (budget > 0) plan.push_back({j, *offset, budget});
      return;
    }
    plan.push_back({j, *offset, static_cast<size_t>(rest)});
    budget -= static_cast<size_t>(rest);
  }
}

}  // namespace korva::engine::send
