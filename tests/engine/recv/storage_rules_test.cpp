// What the receive folder's storage refuses to trust (a file that only
// starts like the item, a link where a folder item goes), a verified body
// whose name could not be given, and a message that crosses file systems.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <unordered_set>

#include "core/error.hpp"
#include "core/runtime.hpp"
#include "core/sha256.hpp"
#include "engine/recv/body_store.hpp"
#include "engine/common/local_folders.hpp"
#include "engine/recv/storage.hpp"
#include "support/scoped_env.hpp"
#include "support/scratch_dir.hpp"
#include "support/small_disk.hpp"

namespace korva::engine::recv {
namespace {

using test::ScratchDir;

// A file already at the destination counts as the item only when it holds
// exactly its bytes: never more, never through a link. The item is a whole
// number of read chunks, so bytes past it are never hashed.
TEST(FileHolds, OnlyTheItemsOwnBytes) {
  ScratchDir dir;
  const std::string body(kRehashChunk, 'h');
  const Sha256Digest hash = sha256(body);
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> make;
    bool holds;
  };
  const Case cases[] = {
      {"the very bytes", [&](const fs::path& p) { dir.write(p.filename(), body); }, true},
      {"the bytes and more", [&](const fs::path& p) { dir.write(p.filename(), body + "tail"); },
       false},
      {"fewer bytes", [&](const fs::path& p) { dir.write(p.filename(), body.substr(1)); }, false},
      {"other bytes of that size",
       [&](const fs::path& p) { dir.write(p.filename(), std::string(body.size(), 'x')); }, false},
      {"a link to the very bytes",
       [&](const fs::path& p) { fs::create_symlink(dir.write("target", body), p); }, false},
      {"a folder", [](const fs::path& p) { fs::create_directory(p); }, false},
      {"nothing", [](const fs::path&) {}, false},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path path = dir / ("item-" + std::to_string(n++));
    c.make(path);
    EXPECT_EQ(file_holds(path, body.size(), hash), c.holds);
  }
}

// A link planted where a folder item goes is refused, and nothing is made
// where it points.
TEST(FolderItem, ALinkInPlaceOfTheFolderIsRefused) {
  ScratchDir dir;
  ScratchDir elsewhere;
  fs::create_directory_symlink(elsewhere.path(), dir / "photos");
  try {
    create_folder_item(dir / "photos");
    FAIL() << "a link was taken for the folder";
  } catch (const Error& e) {
    EXPECT_EQ(e.message(), "create directory " + (dir / "photos").string());
  }
  EXPECT_TRUE(fs::is_empty(elsewhere.path()));
}

// A body that was verified but could not be named keeps its partial with a
// checkpoint at its full size, so the next transfer needs none of its bytes.
TEST(BodyStoreCommit, AVerifiedBodyThatCannotBeNamedIsKeptWhole) {
  Runtime rt(1);
  ScratchDir out;
  const std::string body(3000, 'v');
  const Sha256Digest hash = sha256(body);
  // A file where the item's folder goes: the commit fails.
  out.write("sub", "in the way");
  const fs::path dest = out / "sub" / "x.bin";
  BodyStore::Options options;
  options.out_dir = out.path();
  options.partials = PartialsFolder::open(out.path());
  options.listed_partials = std::make_shared<const std::unordered_set<std::string>>();
  options.block_bytes = 4096;
  BodyStore store(rt.executor(), options);

  auto run = [&]() -> Task<bool> {
    std::vector<BodyStore::Order> orders = {{0, dest, body.size(), hash, false}};
    auto opening = store.open_resumable(std::move(orders));
    auto opened = co_await opening.wait();
    if (opened.size() != 1 || opened[0].error) co_return false;
    BodyBlock block = co_await store.block();
    std::memcpy(block->data(), body.data(), body.size());
    auto writing = store.write(opened[0].store, block, 0, body.size());
    block.reset();
    co_await writing.wait();
    auto finishing = store.finish(opened[0].store);
    try {
      co_await finishing.wait();
    } catch (const Error&) {
      co_return true;
    }
    co_return false;
  };
  ASSERT_TRUE(rt.block_on(run())) << "the commit did not fail";
  EXPECT_FALSE(fs::exists(dest));

  fs::remove(out / "sub");
  auto again = prepare_resumable_file(out.path(), dest, body.size(), hash, false);
  EXPECT_EQ(again.offset, body.size());
  EXPECT_EQ(again.hasher.finish(), hash);
}

// Received images live apart from the receive folder; where that is another
// file system, the copy that crosses over is as private as the partial was.
TEST(MessageStorage, AnImageCopiedFromAnotherFileSystemStaysPrivate) {
  ScratchDir dir;
  test::ScopedEnv env;
  env.set("LOCALAPPDATA", (dir / "local").string());
  test::SmallDisk apart(common::messages_dir(), "4m");
  if (!apart.refused.empty()) GTEST_SKIP() << "no file system of our own: " << apart.refused;
  const fs::path out = dir.mkdir("out");
  const fs::path image = common::messages_dir() / "image.png";
  const mode_t mask = ::umask(022);
  auto item = prepare_resumable_file(out, image, 3, sha256("png"), false);
  item.file.write_all({reinterpret_cast<const uint8_t*>("png"), 3});
  finish_item(item, 3, sha256("png"), false);
  commit_item(item);
  ::umask(mask);
  EXPECT_EQ(test::read_file(image), "png");
  struct stat st {};
  ASSERT_EQ(::lstat(image.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
}

}  // namespace
}  // namespace korva::engine::recv
