#include "engine/recv/body_store.hpp"

#include <fcntl.h>

#include <algorithm>
#include <chrono>
#include <cstdint>

#include "core/error.hpp"
#include "core/escaped_path.hpp"

namespace korva::engine::recv {

namespace {

using transfer::BackgroundJob;

// Checkpoints of a large body: each costs a file made and renamed (and two
// syncs when durable), so they grow apart with what the item holds: a hard
// kill loses at most a third of the bytes held, never more than the largest
// step, and no more than about a second's worth on a slow link. An ending
// that is no kill checkpoints everything written (keep_partial).
constexpr uint64_t kCheckpointStep = 1048576;          // the least step
constexpr uint64_t kCheckpointMaxStep = 64 * 1048576;  // the largest
constexpr std::chrono::seconds kCheckpointEvery{1};

// The item is at its destination now, its bytes written here.
void tell_saved(StoredItem& s) noexcept try {
  if (s.on_saved) s.on_saved(s.item.destination);
} catch (...) {
}

bool checkpoint_due(const StoredItem& s, std::chrono::steady_clock::time_point now) {
  const uint64_t fresh = s.written - s.last_checkpoint;
  if (fresh < kCheckpointStep) return false;
  const uint64_t step = std::clamp(s.last_checkpoint / 2, kCheckpointStep, kCheckpointMaxStep);
  return fresh >= step || now - s.last_checkpoint_at >= kCheckpointEvery;
}

// Records what is written of a resumable item as its checkpoint: a resume
// hashes the bytes it keeps again from the file, so a checkpoint need not
// wait for the hash lane. Blocking.
void checkpoint_written(StoredItem& s, bool durable, std::chrono::steady_clock::time_point now) {
  checkpoint_item(s.item, s.size, s.sha256, s.written, durable);
  s.last_checkpoint = s.written;
  s.last_checkpoint_at = now;
}

// Closes the file, checks `digest` (of every byte written), and commits or
// discards. Blocking. The checkpoint at the full size matters only when the
// commit fails: a verified partial is renamed at once and a failed one
// removed.
Settlement settle(StoredItem& s, bool durable, const PlannedNames* planned,
                  const Sha256Digest& digest) {
  if (s.error) std::rethrow_exception(s.error);
  if (s.item.present) {  // already at its destination, verified when opened
    s.settled = true;
    return {Settled::Saved, s.item.destination};
  }
  if (digest == s.sha256) {
    std::exception_ptr failure;
    try {
      open_working_file(s.item);  // an empty body has not made it yet
      if (durable) s.item.file.sync();
      s.item.file.close();
      commit_item(s.item, planned);
    } catch (...) {
      failure = std::current_exception();
    }
    if (failure) {
      // Kept for the next transfer, which then needs no byte of it again.
      if (s.item.mode == StoreMode::Resumable && s.item.partials) {
        try {
          write_checkpoint(*s.item.partials, s.size, s.sha256, s.size, durable);
          s.item.checkpoints = true;
        } catch (...) {
        }
      }
      std::rethrow_exception(failure);
    }
    s.settled = true;
    tell_saved(s);
    return {Settled::Saved, s.item.destination};
  }
  s.item.file.close();
  discard_item(s.item);
  s.settled = true;
  return {Settled::Mismatch, s.item.destination};
}

std::shared_ptr<StoredItem> stored(PreparedItem prepared, uint64_t size,
                                   const Sha256Digest& sha256) {
  auto s = std::make_shared<StoredItem>();
  s->item = std::move(prepared);
  s->size = size;
  s->sha256 = sha256;
  s->written = s->item.offset;
  s->hashed = s->item.offset;
  s->last_checkpoint = s->item.offset;
  s->last_checkpoint_at = std::chrono::steady_clock::now();
  s->stored.store(s->written, std::memory_order_relaxed);
  return s;
}

// Large bodies are written past the page cache (O_DIRECT), whole pages from
// page-aligned blocks at page-aligned offsets: the kernel then neither copies
// them nor allocates cache pages for them, which is most of what a buffered
// write of a large file costs. Anything else (a body's ragged end, a resume
// from an odd offset, a file system that refuses) is written as usual.
constexpr size_t kDirectFrom = 1 << 20;

bool set_direct(StoredItem& s, bool on) {
  const int fd = s.item.file.fd();
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, on ? (flags | O_DIRECT) : (flags & ~O_DIRECT)) != 0) {
    return false;
  }
  s.direct = on;
  return true;
}

// Writes all of `bytes`; where the file system refuses a write past the page
// cache, the rest goes through it.
void write_item_bytes(StoredItem& s, std::span<const uint8_t> bytes) {
  while (s.direct && !bytes.empty()) {
    const ssize_t n = ::write(s.item.file.fd(), bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EINVAL) {
      s.direct_refused = true;
      if (!set_direct(s, false)) throw Error("cannot write the partial file through the cache");
      break;
    }
    if (n < 0) {
      const std::error_code code(errno, std::generic_category());
      throw Error(code.message(), code);
    }
    bytes = bytes.subspan(static_cast<size_t>(n));
  }
  s.item.file.write_all(bytes);
}

// A failed write names the item it was for, after the system's words ("No
// space left on device"), which stay whole.
void write_body(StoredItem& s, std::span<const uint8_t> bytes) {
  try {
    write_item_bytes(s, bytes);
  } catch (const Error& e) {
    throw Error::wrap("write " + escaped_path(s.item.destination), e);
  }
}

void use_direct_writes(StoredItem& s, std::span<const uint8_t> bytes) {
  const bool fits = !s.direct_refused && bytes.size() >= kDirectFrom &&
                    bytes.size() % kBlockAlignment == 0 &&
                    reinterpret_cast<uintptr_t>(bytes.data()) % kBlockAlignment == 0 &&
                    s.written % kBlockAlignment == 0;
  if (fits == s.direct) return;
  if (!set_direct(s, fits) && fits) s.direct_refused = true;
}

// Raises `to` to `value` unless it holds more already.
void raise_counter(std::atomic<uint64_t>& to, uint64_t value) {
  uint64_t seen = to.load(std::memory_order_relaxed);
  while (seen < value && !to.compare_exchange_weak(seen, value, std::memory_order_release)) {
  }
}

// The hasher's part of a block, on the hash lane. Blocking.
void hash_bytes(StoredItem& s, std::span<const uint8_t> bytes) {
  s.item.hasher.update(bytes);
  s.hashed += bytes.size();
}

// Writes the next bytes of `s` (and hashes them too when `hash`, else the
// hash lane does), with a checkpoint every step. A failure stays with the
// item and, the first one, with the store. Blocking.
template <class SharedState>
void write_bytes(StoredItem& s, std::span<const uint8_t> bytes, bool durable, SharedState& shared,
                 bool hash) {
  if (s.error) std::rethrow_exception(s.error);
  if (bytes.empty()) return;
  try {
    open_working_file(s.item);
    use_direct_writes(s, bytes);
    write_body(s, bytes);
    // Hashed over the same bytes while they are in the cache.
    if (hash) hash_bytes(s, bytes);
    s.written += bytes.size();
    if (s.item.mode == StoreMode::Resumable && s.written < s.size) {
      const auto now = std::chrono::steady_clock::now();
      if (checkpoint_due(s, now)) checkpoint_written(s, durable, now);
    }
    if (hash) raise_counter(s.stored, s.written);
  } catch (...) {
    s.error = std::current_exception();
    {
      std::lock_guard lock(shared.mutex);
      if (!shared.failure) shared.failure = s.error;
    }
    throw;
  }
}

// A whole body already in memory: checked first, so that a body that does
// not match writes nothing, then written and named in one go where the item
// allows it, else as any other. Blocking.
template <class SharedState>
Settlement save_whole_body(StoredItem& s, std::span<const uint8_t> bytes, bool durable,
                           const PlannedNames* planned, SharedState& shared) {
  if (!s.error && takes_whole_body(s.item) && bytes.size() == s.size) {
    s.item.hasher.update(bytes);
    if (s.item.hasher.finish() != s.sha256) {  // starts the hash afresh
      s.settled = true;
      return {Settled::Mismatch, s.item.destination};
    }
    if (save_verified_body(s.item, s.size, s.sha256, bytes, durable, planned)) {
      s.written = s.size;
      s.stored.store(s.written, std::memory_order_release);
      s.settled = true;
      tell_saved(s);
      return {Settled::Saved, s.item.destination};
    }
  }
  write_bytes(s, bytes, durable, shared, true);
  return settle(s, durable, planned, s.item.hasher.finish());
}

// The hash lane's part of a block. A hasher that failed fails the item and
// the store as a failed write does: its digest would tell a mismatch that is
// none. Blocking.
template <class SharedState>
void hash_block(StoredItem& s, std::span<const uint8_t> bytes, SharedState& shared) {
  if (s.hash_failure) return;
  try {
    hash_bytes(s, bytes);
  } catch (...) {
    s.hash_failure = std::current_exception();
    std::lock_guard lock(shared.mutex);
    if (!shared.failure) shared.failure = s.hash_failure;
  }
}

// One block of a body, written on the lane and hashed on the hash lane side
// by side: the last of the two to end it ends its job.
struct LaneBlock {
  std::shared_ptr<StoredItem> item;
  BackgroundJob<void>::Ending ending;
  BodyStore::OnStored on_stored;
  std::exception_ptr write_error;
  std::exception_ptr hash_error;  // the item's, as the hash lane saw it then
  uint64_t end = 0;  // the item's bytes up to the block's end, once hashed
  std::atomic<int> parts{2};

  void part_done() {
    if (parts.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
    const std::exception_ptr failure = write_error ? write_error : hash_error;
    if (!failure) {
      raise_counter(item->stored, end);
      try {
        if (on_stored) on_stored(end);
      } catch (...) {
        // Only a report; the bytes are stored.
      }
    }
    auto outcome = [&failure] {
      if (failure) std::rethrow_exception(failure);
    };
    ending.run(outcome);
  }
};

// The item's digest once the hash lane has taken all its queued bytes, then
// `then(digest)` on `lane`, after its queued writes. Never blocks.
template <class Lane, class Then>
void after_hashing(const Lane& hash_lane, const Lane& lane, std::shared_ptr<StoredItem> item,
                   Then then) {
  asio::post(hash_lane, [lane, item = std::move(item), then = std::move(then)]() mutable {
    Sha256Digest digest{};
    std::exception_ptr failure = item->hash_failure;
    try {
      if (!failure) digest = item->item.hasher.finish();
    } catch (...) {
      failure = std::current_exception();
    }
    asio::post(lane, [then = std::move(then), digest, failure]() mutable { then(digest, failure); });
  });
}

}  // namespace

StoredItem::~StoredItem() {
  if (!settled) abandon_item(item);
}

BodyStore::BodyStore(asio::any_io_executor ex, Options options)
    : ex_(std::move(ex)),
      options_(std::move(options)),
      lane_(asio::make_strand(korva::detail::blocking_pool().get_executor())),
      hash_lane_(asio::make_strand(korva::detail::blocking_pool().get_executor())),
      shared_(std::make_shared<Shared>(ex_)) {}

BackgroundJob<std::vector<BodyStore::Opened>> BodyStore::open_resumable(std::vector<Order> orders) {
  auto job = [orders = std::move(orders), out = options_.out_dir, partials = options_.partials,
              listed = options_.listed_partials]() mutable {
    std::vector<Opened> done;
    done.reserve(orders.size());
    for (auto& order : orders) {
      Opened o;
      o.index = order.index;
      try {
        o.store = stored(prepare_resumable_ahead(partials, out, std::move(order.destination),
                                                 order.size, order.sha256,
                                                 {.may_be_present = order.may_be_present,
                                                  .listed = listed.get(),
                                                  .held = order.held}),
                         order.size, order.sha256);
        o.store->on_saved = std::move(order.on_saved);
      } catch (...) {
        o.error = std::current_exception();
        done.push_back(std::move(o));
        break;  // later items wait until this one is reached
      }
      done.push_back(std::move(o));
    }
    return done;
  };
  return BackgroundJob<std::vector<Opened>>::start(ex_, std::move(job));
}

Task<std::shared_ptr<StoredItem>> BodyStore::open_legacy(fs::path destination, uint64_t size,
                                                         Sha256Digest sha256) {
  auto open = [&destination, size, &sha256, planned = options_.planned] {
    return stored(prepare_legacy_file(destination, planned.get()), size, sha256);
  };
  co_return co_await run_blocking(std::move(open));
}

Task<fs::path> BodyStore::create_folder(fs::path destination) {
  auto work = [&destination, planned = options_.planned] {
    return create_folder_item(destination, planned.get());
  };
  co_return co_await run_blocking(std::move(work));
}

Task<void> BodyStore::keep_partial(std::shared_ptr<StoredItem> item) {
  // On the lane: after the item's writes queued before it.
  auto work = [item = std::move(item), durable = options_.durable]() noexcept {
    StoredItem& s = *item;
    try {
      if (s.settled || s.item.present || s.item.mode != StoreMode::Resumable) return;
      open_working_file(s.item);
      if (!s.error && s.written > s.last_checkpoint) {
        checkpoint_written(s, durable, std::chrono::steady_clock::now());
      }
      s.item.file.close();
    } catch (const std::exception&) {
    }
  };
  auto job = BackgroundJob<void>::start_on(lane_, ex_, std::move(work));
  co_await job.wait();
}

Task<BodyBlock> BodyStore::block() {
  check();
  auto shared = shared_;
  BlockBytes* bytes = nullptr;
  if (auto free = shared->free.try_receive()) {
    bytes = *free;
  } else if (shared->owned.size() < options_.blocks) {
    shared->owned.push_back(std::make_unique<BlockBytes>(options_.block_bytes));
    bytes = shared->owned.back().get();
  } else {
    auto next = co_await shared->free.receive();
    if (!next) throw Error("body store closed");
    bytes = *next;
    check();
  }
  // Back to the pool when the last write of it and the session let go.
  co_return BodyBlock(bytes, [shared](BlockBytes* b) { shared->free.try_send(b); });
}

BackgroundJob<void> BodyStore::write(const std::shared_ptr<StoredItem>& item,
                                     const BodyBlock& block, size_t at, size_t n,
                                     OnStored on_stored) {
  auto [job, ending] = BackgroundJob<void>::pending(ex_);
  auto part = std::make_shared<LaneBlock>(item, std::move(ending), std::move(on_stored));
  asio::post(lane_, [part, block, at, n, durable = options_.durable, shared = shared_] {
    try {
      write_bytes(*part->item, {block->data() + at, n}, durable, *shared, false);
    } catch (...) {
      part->write_error = std::current_exception();
    }
    part->part_done();
  });
  asio::post(hash_lane_, [part, block, at, n, shared = shared_] {
    hash_block(*part->item, {block->data() + at, n}, *shared);
    part->hash_error = part->item->hash_failure;
    part->end = part->item->hashed;
    part->part_done();
  });
  return job;
}

BackgroundJob<Settlement> BodyStore::finish(std::shared_ptr<StoredItem> item) {
  auto [job, ending] = BackgroundJob<Settlement>::pending(ex_);
  auto then = [item, ending = std::move(ending), durable = options_.durable,
               planned = options_.planned](const Sha256Digest& digest,
                                           std::exception_ptr failure) mutable {
    auto work = [&] {
      if (failure) std::rethrow_exception(failure);
      return settle(*item, durable, planned.get(), digest);
    };
    ending.run(work);
  };
  after_hashing(hash_lane_, lane_, item, std::move(then));
  return job;
}

BackgroundJob<std::vector<BodyStore::WholeOutcome>> BodyStore::save_whole(
    std::vector<Whole> items) {
  auto work = [items = std::move(items), durable = options_.durable, planned = options_.planned,
               shared = shared_]() mutable {
    std::vector<WholeOutcome> outcomes(items.size());
    for (size_t i = 0; i < items.size(); ++i) {
      Whole& w = items[i];
      try {
        const std::span<const uint8_t> bytes =
            w.n == 0 ? std::span<const uint8_t>()
                     : std::span<const uint8_t>(w.block->data() + w.at, w.n);
        outcomes[i].settlement = save_whole_body(*w.item, bytes, durable, planned.get(), *shared);
      } catch (...) {
        outcomes[i].error = std::current_exception();
      }
      // The block goes back to the pool as soon as no body needs it.
      w.block.reset();
      w.item.reset();
    }
    return outcomes;
  };
  // Off the lane: whole bodies are files of their own, so batches of them
  // are saved side by side (as many as there are blocks to hold them).
  return BackgroundJob<std::vector<WholeOutcome>>::start(ex_, std::move(work));
}

void BodyStore::check() const {
  std::exception_ptr failure;
  {
    std::lock_guard lock(shared_->mutex);
    failure = shared_->failure;
  }
  if (failure) std::rethrow_exception(failure);
}

}  // namespace korva::engine::recv
