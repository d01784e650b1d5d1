// Random and mutated bytes through the decoders the receiver runs on what a
// peer sends: the header and the feedback frames. Every input must end in a
// value or a korva::Error, never anything else.

#include <gtest/gtest.h>

#include <random>

#include "core/error.hpp"
#include "core/runtime.hpp"
#include "core/sha256.hpp"
#include "engine/transfer/stream_format.hpp"

namespace korva::engine::transfer {
namespace {

using common::TransferItemKind;

// Valid starting points, since mutated copies of good headers get past the first checks far more
// often than random bytes. The first seed mixes four item kinds, the second has an empty name and
// one empty file, and the third is built by hand.
std::vector<std::vector<uint8_t>> seed_headers() {
  const std::string marked = std::string("Laptop") + '\x1f';
  std::vector<std::vector<uint8_t>> seeds;
  seeds.push_back(encode_header(marked, std::vector<WireItem>{
                                            {TransferItemKind::Directory, "docs", 0, {}},
                                            {TransferItemKind::File, "docs/a.txt", 5, sha256("a")},
                                            {TransferItemKind::Text, "note.txt", 3, sha256("n")},
                                            {TransferItemKind::Image, "p.png", 9, sha256("p")},
                                        }));
  seeds.push_back(encode_header("", std::vector<WireItem>{{TransferItemKind::File, "x", 0, {}}}));
  // The item entry follows these nine bytes directly, with no name between them.
  std::vector<uint8_t> v1 = {'K', 'R', 'V', 'L', 1, 0, 0, 0, 1};
  append_item_entry(v1, TransferItemKind::File, "old.bin", 7, sha256("o"));
  seeds.push_back(v1);
  return seeds;
}

// Outcome counts, so the test can see that both paths were taken.
struct Tally {
  // Counts headers in one test but single frames in the other, where one input can add several.
  size_t parsed = 0;
  size_t rejected = 0;
};

// Adds one to exactly one count per input, unless something other than an Error is thrown, which
// is not caught here. The span is borrowed, so the caller's buffer must outlive the await.
Task<void> decode_header(std::span<const uint8_t> bytes, Tally& tally) {
  BufferWireReader reader(bytes);
  try {
    Tag magic{};
    co_await reader.read_exact(std::span<uint8_t>(reinterpret_cast<uint8_t*>(magic.data()), 4));
    if (classify_stream_magic(magic) != StreamKind::Transfer) {
      ++tally.rejected;
      co_return;
    }
    auto header = co_await read_header_after_magic(reader);
    // EXPECT rather than ASSERT, because ASSERT expands to a plain return, which a coroutine
    // cannot contain.
    EXPECT_GE(header.items.size(), 1u);
    EXPECT_LE(header.items.size(), kMaxItemCount);
    for (const auto& item : header.items) {
      EXPECT_LE(item.path.size(), kMaxPathBytes);
      if (item.kind == TransferItemKind::Directory) {
        EXPECT_EQ(item.size, 0u);
      }
    }
    ++tally.parsed;
  } catch (const Error&) {
    ++tally.rejected;
  }
}

Task<void> decode_frames(std::span<const uint8_t> bytes, Tally& tally) {
  BufferWireReader reader(bytes);
  try {
    // Ends only because each read consumes bytes or throws; a frame read that did neither would
    // loop here forever.
    while (reader.remaining() > 0) {
      (void)co_await read_feedback_frame(reader);
      ++tally.parsed;
    }
  } catch (const Error&) {
    ++tally.rejected;
  }
}

void mutate(std::vector<uint8_t>& v, std::mt19937& rng) {
  std::uniform_int_distribution<int> op(0, 5);
  auto pos = [&] {
    // Gives 0 for an empty vector, so cases that index with it check for emptiness first.
    return std::uniform_int_distribution<size_t>(0, v.empty() ? 0 : v.size() - 1)(rng);
  };
  switch (op(rng)) {
    case 0:  // flip a byte
      // The mask is 1 to 255, never 0, so the byte really changes.
      if (!v.empty()) v[pos()] ^= static_cast<uint8_t>(1 + rng() % 255);
      break;
    case 1:  // truncate
      v.resize(pos());
      break;
    case 2:  // insert random bytes
      // One random byte repeated 1 to 8 times.
      v.insert(v.begin() + static_cast<ptrdiff_t>(pos()), 1 + rng() % 8,
               static_cast<uint8_t>(rng()));
      break;
    case 3: {  // a length or count field turned huge or zero
      // Also keeps the unsigned size() - 4 below from wrapping.
      if (v.size() >= 4) {
        const size_t at = std::uniform_int_distribution<size_t>(0, v.size() - 4)(rng);
        const uint8_t fill = (rng() & 1) ? 0xFF : 0x00;
        for (size_t i = 0; i < 4; ++i) v[at + i] = fill;
      }
      break;
    }
    case 4:  // duplicate a slice (repeated entries)
      if (v.size() > 8) {
        const size_t a = pos(), b = std::min(v.size(), a + 1 + rng() % 64);
        // Copied out first, because a vector may not insert a range of its own elements. With 10
        // bytes and a = 7, b is capped at 10 and the slice is 3 bytes.
        std::vector<uint8_t> slice(v.begin() + static_cast<ptrdiff_t>(a),
                                   v.begin() + static_cast<ptrdiff_t>(b));
        v.insert(v.end(), slice.begin(), slice.end());
      }
      break;
    default:  // set a byte to a boundary value
      if (!v.empty()) v[pos()] = static_cast<uint8_t>((rng() & 1) ? 0x1F : 0x2F);
      break;
  }
}

TEST(DecoderFuzz, HeadersFromRandomAndMutatedBytes) {
  Runtime rt(1);
  // A fixed seed makes a failing run repeatable.
  std::mt19937 rng(20240607);
  const auto seeds = seed_headers();
  Tally tally;
  // The closure lives until block_on returns, so the coroutine's captured references stay valid.
  rt.block_on([&]() -> Task<void> {
    for (int i = 0; i < 3000; ++i) {
      std::vector<uint8_t> input = seeds[i % seeds.size()];
      const int rounds = 1 + static_cast<int>(rng() % 4);
      for (int r = 0; r < rounds; ++r) mutate(input, rng);
      co_await decode_header(input, tally);
    }
    for (int i = 0; i < 2000; ++i) {
      std::vector<uint8_t> input(rng() % 300);
      for (auto& b : input) b = static_cast<uint8_t>(rng());
      // Half of them start like a transfer stream, so the deeper checks run.
      if (i % 2 == 0 && input.size() >= 5) {
        std::copy_n("KRVL", 4, input.begin());
        // Alternates between 1 and 2: i = 0 gives 1, i = 2 gives 2.
        input[4] = static_cast<uint8_t>(1 + i % 4 / 2);
      }
      co_await decode_header(input, tally);
    }
  }());
  EXPECT_GT(tally.parsed, 0u);
  // The random inputs number only 2000, so over 1000 mutated seeds must be rejected too.
  EXPECT_GT(tally.rejected, 3000u);
}

TEST(DecoderFuzz, FeedbackFramesFromRandomAndMutatedBytes) {
  Runtime rt(1);
  std::mt19937 rng(7);
  std::vector<uint8_t> seed;
  auto rsm = encode_resume_frame(3, 1 << 20);
  auto prg = encode_progress_frame(3, 1 << 21);
  seed.insert(seed.end(), rsm.begin(), rsm.end());
  seed.insert(seed.end(), prg.begin(), prg.end());
  seed.insert(seed.end(), {'O', 'K', 'A', 'Y'});
  Tally tally;
  rt.block_on([&]() -> Task<void> {
    for (int i = 0; i < 3000; ++i) {
      std::vector<uint8_t> input = seed;
      mutate(input, rng);
      // Every third input drops its mutation and becomes 0 to 39 random bytes.
      if (i % 3 == 0) {
        input.resize(rng() % 40);
        for (auto& b : input) b = static_cast<uint8_t>(rng());
      }
      co_await decode_frames(input, tally);
    }
  }());
  EXPECT_GT(tally.parsed, 1000u);
  // Random inputs can supply at most 1000 rejections, so some mutated seeds must fail as well.
  EXPECT_GT(tally.rejected, 1000u);
}

}  // namespace
}  // namespace korva::engine::transfer
