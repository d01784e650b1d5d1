/*
 * Checks that BodyReader, which reads ahead across items, still delivers each body in order from
 * the offset asked for. The fixture writes patterned files and builds a manifest whose item i
 * matches bodies[i]. For each case read_all asks for the items one after another, segment by
 * segment, while a callback tells the reader which offsets are known so far; the test then
 * compares the collected bytes with the tail of each body.
 */
#include "engine/send/body_reader.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "core/error.hpp"
#include "support/byte_pattern.hpp"
#include "support/scratch_dir.hpp"

namespace korva::engine::send {
namespace {

namespace fs = std::filesystem;

// Bodies larger than all the read-ahead buffers together, small ones several
// to a read job, and an empty one, read as the session reads them.
struct ReadCase {
  const char* name;
  bool all_known = false;  // every offset known from the start (0)
  // Offsets the reader knows ahead; the rest it learns when asked.
  std::map<size_t, uint64_t> known;
  // Where each body is asked from (0 when not listed).
  std::map<size_t, uint64_t> asked;
  // A snapshot that shrank after the manifest: the read of that item fails.
  std::optional<size_t> shrunk;
};

class BodyReaderTest : public ::testing::Test {
 protected:
  test::ScratchDir files;
  std::vector<std::string> bodies;
  TransferManifest manifest;

  void SetUp() override {
    const size_t big = BodyReader::kBuffers * BodyReader::kReadBytes + 12345;
    std::vector<size_t> sizes = {big, 0, 3 * BodyReader::kReadBytes};
    // Sizes run from 1 to at most 9000 and wrap: i = 243 gives 8992, i = 244 gives 29.
    for (size_t i = 0; i < 300; ++i) sizes.push_back(1 + i * 37 % 9000);
    sizes.push_back(big);
    std::vector<SendInput> inputs;
    for (size_t i = 0; i < sizes.size(); ++i) {
      // The seed differs per item, so bytes taken from a neighbouring body do not pass as the
      // right ones.
      const auto bytes = test::pattern(sizes[i], static_cast<uint32_t>(i + 1));
      bodies.emplace_back(bytes.begin(), bytes.end());
      const std::string name = "f" + std::to_string(1000 + i) + ".bin";
      inputs.push_back({files.write(name, bodies.back()), TransferItemKind::File});
    }
    manifest = build_manifest_blocking(inputs);
    ASSERT_EQ(manifest.items.size(), sizes.size());
  }

  // Each body's bytes as read, until the first failure (its text).
  std::pair<std::vector<std::string>, std::string> read_all(const ReadCase& c) {
    Runtime rt(2);
    return rt.block_on(
        [](const TransferManifest& m,
           const ReadCase& c) -> Task<std::pair<std::vector<std::string>, std::string>> {
          auto ex = co_await asio::this_coro::executor;
          std::vector<std::string> read(m.items.size());
          std::string failure;
          size_t reached = 0;
          BodyReader reader(m, ex, [&](size_t j) -> std::optional<uint64_t> {
            // The offset known ahead wins over the one asked, so the two can disagree: item 2 is
            // announced at 0 in one case and then asked from 4096. Without a known offset, an item
            // past `reached` has no answer yet.
            if (auto it = c.known.find(j); it != c.known.end()) return it->second;
            if (j <= reached) return c.asked.contains(j) ? c.asked.at(j) : 0;
            return std::nullopt;
          });
          try {
            for (size_t i = 0; i < m.items.size(); ++i) {
              // Set before next() is called, so that the callback can already answer for this
              // item.
              reached = i;
              uint64_t pos = c.asked.contains(i) ? c.asked.at(i) : 0;
              for (;;) {
                // Called at least once per item, so an empty body has to yield a segment that
                // carries item_end.
                const Segment seg = co_await reader.next(i, pos);
                const auto bytes = reader.bytes(seg);
                read[i].append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
                pos += seg.length;
                if (seg.item_end) break;
              }
            }
          } catch (const Error& e) {
            failure = e.full_text();
          }
          // Reached after success and failure alike, before the reader and the locals its callback
          // refers to go away.
          co_await reader.drain();
          co_return std::pair{std::move(read), failure};
        }(manifest, c));
  }
};

TEST_F(BodyReaderTest, EveryBodyArrivesWholeAndInOrder) {
  const size_t last = manifest.items.size() - 1;
  const std::map<size_t, uint64_t> resumed = {{0, 777}, {2, 1048576 + 5}, {last, 3}};
  const ReadCase cases[] = {
      {"all offsets known from the start", true, {}, {}, std::nullopt},
      {"offsets learnt one by one", false, {}, {}, std::nullopt},
      {"resumed part-way", false, resumed, resumed, std::nullopt},
      {"asked from elsewhere than read ahead",
       false,
       {{2, 0}, {10, 0}},
       {{2, 4096}, {10, 1}},
       std::nullopt},
      // Last: it spoils a snapshot.
      {"a snapshot shrunk behind the ones read ahead", true, {}, {}, size_t{150}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ReadCase use = c;
    if (c.all_known) {
      for (size_t j = 0; j < manifest.items.size(); ++j) use.known[j] = 0;
    }
    // Item 150 is one of the small bodies, 5440 bytes long, and is cut to a single byte after the
    // manifest recorded its size.
    if (c.shrunk) fs::resize_file(*manifest.items[*c.shrunk].source_path(), 1);
    const auto [read, failure] = read_all(use);
    // Bodies before the shrunk one must still arrive whole; that one and those after it are not
    // compared.
    const size_t end = c.shrunk ? *c.shrunk : manifest.items.size();
    for (size_t i = 0; i < end; ++i) {
      const uint64_t from = use.asked.contains(i) ? use.asked.at(i) : 0;
      // Compared as a bool, so a mismatch names the item instead of printing whole bodies.
      ASSERT_TRUE(read[i] == bodies[i].substr(from)) << "item " << i;
    }
    if (c.shrunk) {
      EXPECT_EQ(failure,
                "prepared snapshot changed while sending: " + manifest.items[*c.shrunk].path);
    } else {
      EXPECT_EQ(failure, "");
    }
  }
}

}  // namespace
}  // namespace korva::engine::send
