#pragma once

// The receiver's disk side, kept apart from the network: it owns every item's
// partial (or temporary) file, writes and hashes body bytes, takes checkpoints
// and commits, all on the blocking pool. The blocks of an item that spans
// blocks are written in order on one lane and hashed in order on another, so
// that a block's write and its hash run side by side; whole bodies read into
// a block are saved as one job beside them. The session hands it blocks of
// bytes read from the stream and gets back, per item, whether it was saved.
// A fixed set of blocks bounds what is queued: the session waits for a free
// block while the disk falls behind.

#include <atomic>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>
#include <chrono>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/runtime.hpp"
#include "engine/recv/storage.hpp"
#include "engine/transfer/background_job.hpp"

namespace korva::engine::recv {

namespace fs = std::filesystem;

enum class Settled { Saved, Mismatch };

// How an item ended, and where it landed when saved: its planned
// destination, or a free name when that was taken by the commit.
struct Settlement {
  Settled settled = Settled::Saved;
  std::string destination;  // where it landed
};

// One item's file and what has been written to it, shared by the jobs that
// write it; the last holder abandons the item unless it was committed or
// discarded.
struct StoredItem {
  PreparedItem item;
  uint64_t size = 0;
  Sha256Digest sha256{};
  uint64_t written = 0;  // bytes in the file (from item.offset on)
  uint64_t hashed = 0;  // bytes the hasher took (on the hash lane)
  uint64_t last_checkpoint = 0;
  std::chrono::steady_clock::time_point last_checkpoint_at;
  bool direct = false;  // the file takes writes past the page cache now
  bool direct_refused = false;
  std::atomic<uint64_t> stored{0};  // bytes both written and hashed
  std::exception_ptr error;         // a write failed; the item cannot be saved
  std::exception_ptr hash_failure;  // the hasher failed (set on the hash lane)
  bool settled = false;
  // Called with where it landed once its bytes are saved (not for one that
  // was there already); must not throw.
  std::function<void(const std::string&)> on_saved;

  StoredItem() = default;
  StoredItem(const StoredItem&) = delete;
  StoredItem& operator=(const StoredItem&) = delete;
  ~StoredItem();
};

// Blocks start on a page boundary, so that whole pages of a large body can
// be written past the page cache.
inline constexpr size_t kBlockAlignment = 4096;
template <class T>
struct PageAligned {
  using value_type = T;
  PageAligned() = default;
  template <class U>
  PageAligned(const PageAligned<U>&) noexcept {}
  T* allocate(size_t n) {
    return static_cast<T*>(::operator new(n * sizeof(T), std::align_val_t(kBlockAlignment)));
  }
  void deallocate(T* p, size_t) noexcept {
    ::operator delete(p, std::align_val_t(kBlockAlignment));
  }
  // Left unset, not zeroed: every byte is read from the stream before it
  // is used.
  template <class U>
  void construct(U* p) noexcept {
    ::new (static_cast<void*>(p)) U;
  }
  template <class U, class... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
  friend bool operator==(const PageAligned&, const PageAligned&) = default;
};
using BlockBytes = std::vector<uint8_t, PageAligned<uint8_t>>;

// Bytes read from the stream; back in the store's pool once every write of
// them is done and the session let go of it.
using BodyBlock = std::shared_ptr<BlockBytes>;

class BodyStore {
 public:
  struct Options {
    fs::path out_dir;
    std::shared_ptr<const PartialsFolder> partials;  // opened, for resumable items
    // The partials folder's file names, read before the transfer: an item
    // whose partial is not among them is fresh and is not looked for.
    std::shared_ptr<const std::unordered_set<std::string>> listed_partials;
    // The batch's planned destinations, which a taken name's stand-in avoids.
    std::shared_ptr<const PlannedNames> planned;
    bool durable = false;  // sync files and checkpoints to the disk
    size_t block_bytes = 1 << 20;
    size_t blocks = 4;
  };
  // An item to open in resumable mode.
  struct Order {
    size_t index = 0;
    std::string destination;
    uint64_t size = 0;
    Sha256Digest sha256{};
    // In a folder taken again: the destination may hold the bytes already.
    bool may_be_present = false;
    std::function<void(const std::string&)> on_saved;  // StoredItem::on_saved
    // It did hold them when the batch was planned.
    bool held = false;
  };
  struct Opened {
    size_t index = 0;
    std::shared_ptr<StoredItem> store;
    std::exception_ptr error;
  };

  BodyStore(asio::any_io_executor ex, Options options);

  // Opens the items' partial files in order, stopping at the first that
  // fails (it is returned with its error).
  transfer::BackgroundJob<std::vector<Opened>> open_resumable(std::vector<Order> orders);
  // A new hidden temporary file beside the destination (no resume).
  Task<std::shared_ptr<StoredItem>> open_legacy(fs::path destination, uint64_t size,
                                                Sha256Digest sha256);
  // A folder item; returns where it landed (a stand-in when its place was taken).
  Task<fs::path> create_folder(fs::path destination);
  // A resumable item that ends unfinished: once its queued writes are done,
  // its partial file is made if no write reached it, and what was written is
  // checkpointed, so that a retry needs none of it again. Never fails.
  Task<void> keep_partial(std::shared_ptr<StoredItem> item);

  // A block to read body bytes into; waits while every block is queued
  // (back-pressure). Throws the first write failure.
  Task<BodyBlock> block();
  size_t block_bytes() const noexcept { return options_.block_bytes; }
  // Called with the item's bytes written and hashed, on a lane thread, as
  // each block is stored; one item's calls come one after another.
  using OnStored = std::function<void(uint64_t)>;
  // Queues bytes [at, at + n) of `block` as the next bytes of `item`; the
  // job ends once they are written and hashed (it throws what failed), after
  // `on_stored`. Dropping it leaves the write queued.
  transfer::BackgroundJob<void> write(const std::shared_ptr<StoredItem>& item,
                                      const BodyBlock& block, size_t at, size_t n,
                                      OnStored on_stored = {});
  // Queues the end of `item`: the hash check, then the commit (saved) or the
  // removal (mismatch). Throws the item's write or commit failure.
  transfer::BackgroundJob<Settlement> finish(std::shared_ptr<StoredItem> item);

  // A whole body already read into a block: bytes [at, at + n) of `block`.
  struct Whole {
    std::shared_ptr<StoredItem> item;
    BodyBlock block;
    size_t at = 0;
    size_t n = 0;
  };
  // One whole body's end: settled, or what failed (its write or commit).
  struct WholeOutcome {
    Settlement settlement;
    std::exception_ptr error;
  };
  // Writes and ends each whole body, in order, as one job beside the lane:
  // many small items cost one trip to the blocking pool instead of two each.
  transfer::BackgroundJob<std::vector<WholeOutcome>> save_whole(std::vector<Whole> items);
  // Throws the first write failure, if any.
  void check() const;

 private:
  struct Shared {
    std::mutex mutex;
    std::exception_ptr failure;
    std::vector<std::unique_ptr<BlockBytes>> owned;
    Channel<BlockBytes*> free;
    explicit Shared(const asio::any_io_executor& ex) : free(ex, 0) {}
  };

  asio::any_io_executor ex_;
  Options options_;
  asio::strand<asio::thread_pool::executor_type> lane_;
  asio::strand<asio::thread_pool::executor_type> hash_lane_;
  std::shared_ptr<Shared> shared_;
};

}  // namespace korva::engine::recv
