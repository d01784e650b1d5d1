/*
 * Compares SHA-256 digests with known vectors, then uses those and the one-shot function as the
 * reference for the streaming hasher and for file hashing. The file tests work in a temporary
 * directory that the fixture makes before each test and removes after it.
 */
#include "core/sha256.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "core/error.hpp"
#include "core/hex.hpp"

namespace korva {
namespace {

constexpr std::string_view kEmpty =
    "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
constexpr std::string_view kAbc =
    "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
constexpr std::string_view kTwoBlocks =
    "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1";
// These 56 bytes leave no room in a 64-byte block for the padding byte and the 8-byte length, so
// the padding runs into a second block.
constexpr std::string_view kTwoBlocksText =
    "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";

TEST(Sha256, KnownVectors) {
  EXPECT_EQ(sha256_hex(std::string_view{}), kEmpty);
  EXPECT_EQ(sha256_hex(std::string_view{"abc"}), kAbc);
  EXPECT_EQ(sha256_hex(kTwoBlocksText), kTwoBlocks);
}

TEST(Sha256, StreamingMatchesOneShotAndFinishStartsAgain) {
  Sha256 h;
  for (char c : kTwoBlocksText) h.update(std::string_view(&c, 1));
  EXPECT_EQ(to_hex(h.finish()), kTwoBlocks);
  // The first finish has reset the hasher, so a second one with no input gives the digest of empty
  // input.
  EXPECT_EQ(to_hex(h.finish()), kEmpty);
  h.update(std::string_view{"ab"});
  // An empty span with a null pointer between two pieces must leave the running state alone.
  h.update(std::span<const uint8_t>{});
  h.update(std::string_view{"c"});
  Sha256 moved = std::move(h);
  EXPECT_EQ(to_hex(moved.finish()), kAbc);
  // The moved-from hasher starts afresh.
  h.update(std::string_view{"abc"});
  EXPECT_EQ(to_hex(h.finish()), kAbc);
}

TEST(Sha256, UnfedHashersGiveTheEmptyDigest) {
  Sha256 never_fed;
  EXPECT_EQ(to_hex(never_fed.finish()), kEmpty);
  Sha256 fed_nothing;
  fed_nothing.update(std::span<const uint8_t>{});
  fed_nothing.update(std::string_view{});
  EXPECT_EQ(to_hex(fed_nothing.finish()), kEmpty);
  EXPECT_EQ(to_hex(fed_nothing.finish()), kEmpty);
}

class TempDir : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/korva-sha-XXXXXX";
    // mkdtemp writes the chosen name over the X characters, so tmpl has to be a writable array.
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::filesystem::path dir_;
};

using Sha256File = TempDir;

TEST_F(Sha256File, HashesFilesAcrossChunkBoundaries) {
  for (size_t size : {size_t{0}, size_t{3}, size_t{1} << 20, (size_t{3} << 20) + 7}) {
    std::string content(size, '\0');
    // The pattern repeats every 1792 bytes, which does not divide 1 MiB, so neighbouring 1 MiB
    // stretches differ and swapping them would change the digest.
    for (size_t i = 0; i < size; ++i) content[i] = static_cast<char>(i * 131 + i / 7);
    const auto path = dir_ / ("f" + std::to_string(size));
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before it is hashed.
    std::ofstream(path, std::ios::binary) << content;
    EXPECT_EQ(sha256_file(path), sha256(content)) << size;
  }
}

TEST_F(Sha256File, ErrorsCarryPathAndCode) {
  try {
    sha256_file(dir_ / "missing");
    FAIL();
  } catch (const Error& e) {
    EXPECT_EQ(e.code(), std::errc::no_such_file_or_directory);
    EXPECT_NE(e.full_text().find("missing"), std::string::npos);
  }
  try {
    sha256_file(dir_);
    FAIL();
  } catch (const Error& e) {
    EXPECT_EQ(e.code(), std::errc::is_a_directory);
  }
}

}  // namespace
}  // namespace korva
