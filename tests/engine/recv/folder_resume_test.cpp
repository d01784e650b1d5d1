#include "engine/recv/folder_resume.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <future>
#include <thread>

#include "core/error.hpp"
#include "core/number.hpp"
#include "engine/recv/destination_plan.hpp"
#include "support/scratch_dir.hpp"

namespace korva::engine::recv {
namespace {

using common::TransferItemKind;
using test::ScratchDir;
using transfer::WireItem;
namespace fs = std::filesystem;

// The bytes of a file item: another mark, other bytes.
std::string body(uint64_t size, uint8_t mark = 1) {
  return std::string(size, static_cast<char>('0' + mark));
}
WireItem file(std::string path, uint64_t size, uint8_t mark = 1) {
  return {TransferItemKind::File, std::move(path), size, sha256(body(size, mark))};
}
WireItem folder(std::string path) { return {TransferItemKind::Directory, std::move(path), 0, {}}; }

TEST(PartialsFolder, CreatedForTheOwnerOnly) {
  ScratchDir out;
  auto folder = PartialsFolder::open(out.path());
  struct stat st;
  ASSERT_EQ(::stat((out / ".korvaline-partials").c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // Opened again as it is.
  EXPECT_NO_THROW(PartialsFolder::open(out.path()));
}

// Any change to what lies below a folder changes its digest; the folder's own
// name and items elsewhere do not.
TEST(FolderDigests, CoverEverythingBelowTheFolder) {
  const std::vector<WireItem> base = {folder("d"), file("d/a", 5), folder("d/s"), file("d/s/b", 7),
                                      file("loose", 3)};
  const auto digests = folder_digests(base);
  ASSERT_EQ(digests.size(), 1u);
  const Sha256Digest d = digests.at("d");
  struct Case {
    const char* name;
    std::vector<WireItem> items;
    bool same;
  };
  const std::vector<Case> cases = {
      {"loose item differs", {folder("d"), file("d/a", 5), folder("d/s"), file("d/s/b", 7)}, true},
      {"size", {folder("d"), file("d/a", 6), folder("d/s"), file("d/s/b", 7)}, false},
      {"hash", {folder("d"), file("d/a", 5, 2), folder("d/s"), file("d/s/b", 7)}, false},
      {"path", {folder("d"), file("d/A", 5), folder("d/s"), file("d/s/b", 7)}, false},
      {"one more",
       {folder("d"), file("d/a", 5), folder("d/s"), file("d/s/b", 7), file("d/c", 0)},
       false},
      {"one less", {folder("d"), file("d/a", 5), folder("d/s")}, false},
  };
  for (const auto& c : cases) {
    const auto other = folder_digests(c.items);
    ASSERT_TRUE(other.contains("d")) << c.name;
    EXPECT_EQ(other.at("d") == d, c.same) << c.name;
  }
  // A folder with no body below it is not remembered.
  EXPECT_TRUE(folder_digests(std::vector<WireItem>{folder("e"), folder("e/f")}).empty());
}

// Partial files and folder records nobody came back for go after a while;
// recent ones, and anything that is not a plain file, stay.
TEST(PartialsFolder, ExpiresWhatWasLeftTooLong) {
  ScratchDir out;
  auto folder = PartialsFolder::open(out.path());
  const fs::path dir = out / ".korvaline-partials";
  const auto age = [&](const std::string& name, std::chrono::hours h) {
    out.write(fs::path(".korvaline-partials") / name, "x");
    const auto when = fs::file_time_type::clock::now() - h;
    fs::last_write_time(dir / name, when);
  };
  age("old.part", std::chrono::hours(24 * 31));
  age("old.folder", std::chrono::hours(24 * 31));
  age("recent.part", std::chrono::hours(24 * 29));
  fs::create_directory(dir / "sub");
  EXPECT_EQ(folder->expire(kPartialsKeptFor), 2u);
  EXPECT_FALSE(fs::exists(dir / "old.part"));
  EXPECT_FALSE(fs::exists(dir / "old.folder"));
  EXPECT_TRUE(fs::exists(dir / "recent.part"));
  EXPECT_TRUE(fs::exists(dir / "sub"));
}

class FolderResumeTest : public ::testing::Test {
 protected:
  ScratchDir out;
  std::vector<WireItem> items = {folder("d"), file("d/a", 5), folder("d/s"), file("d/s/b", 7)};

  FolderResume resume() {
    return FolderResume(PartialsFolder::open(out.path()), out.path(), items);
  }

  // Folder "d" and the record an earlier version left for it: one digest
  // over the whole folder as `items` has it.
  void write_earlier_record() {
    out.mkdir("d");
    std::string record(kFolderRecordMagic);
    const Sha256Digest digest = folder_digests(items).at("d");
    record.append(reinterpret_cast<const char*>(digest.data()), digest.size());
    PartialsFolder::open(out.path());
    out.write(fs::path(".korvaline-partials") / folder_record_name("d"), record);
  }
};

// A folder with its record is taken again; what is in it is looked at item
// by item, and an entry that is not the item's own keeps only that item out.
TEST_F(FolderResumeTest, TakenAgainWithItsRecordItemsLookedAtOneByOne) {
  {
    auto first = resume();
    EXPECT_FALSE(first.take_again("d", "d"));  // no record yet
    first.remember({out / "d", out / "d/a", out / "d/s", out / "d/s/b"});
  }
  out.write("d/a", body(5));
  struct Case {
    const char* name;
    std::function<void()> change;
    std::vector<bool> own;  // in_taken_folder, items 1 to 3
  };
  const std::vector<Case> cases = {
      {"as left", [] {}, {true, true, true}},
      {"file of another size", [&] { out.write("d/s/b", "1"); }, {true, true, false}},
      {"folder where a file goes", [&] { fs::create_directories(out / "d/s/b"); },
       {true, true, false}},
      {"link where a folder goes", [&] { fs::create_directory_symlink(out / "d", out / "d/s"); },
       {true, false, true}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(out / "d/s");
    c.change();
    auto again = resume();
    EXPECT_TRUE(again.take_again("d", "d"));
    for (size_t i = 1; i <= 3; ++i) EXPECT_EQ(again.in_taken_folder(i), c.own[i - 1]) << i;
  }
  // The name itself a link: never taken.
  fs::remove_all(out / "d/s");
  fs::rename(out / "d", out / "real");
  fs::create_directory_symlink(out / "real", out / "d");
  EXPECT_FALSE(resume().take_again("d", "d"));
}

TEST_F(FolderResumeTest, RecordsAreKeptUnderTheChosenNameUntilForgotten) {
  out.mkdir("d(1)");
  auto first = resume();
  first.remember({out / "d(1)", out / "d(1)/a", out / "d(1)/s", out / "d(1)/s/b"});
  EXPECT_FALSE(resume().take_again("d", "d"));
  EXPECT_TRUE(resume().take_again("d", "d(1)"));
  // Another batch's folder of that name: none of its items as recorded.
  items[1].size = 6;
  items[3].size = 8;
  EXPECT_FALSE(resume().take_again("d", "d(1)"));
  first.forget();
  items[1].size = 5;
  items[3].size = 7;
  EXPECT_FALSE(resume().take_again("d", "d(1)"));
  EXPECT_TRUE(fs::is_empty(out / ".korvaline-partials"));
}

// A retry of a folder whose content changed in between takes it again while
// any item with a body is as recorded: added, removed and changed items cost
// only themselves. Nothing in common means another batch.
TEST_F(FolderResumeTest, ARetryWithItemsAddedRemovedOrChangedTakesTheFolderAgain) {
  resume().remember({out / "d", out / "d/a", out / "d/s", out / "d/s/b"});
  out.write("d/a", body(5));
  out.write("d/n", "1");
  struct Case {
    const char* name;
    std::vector<WireItem> items;
    bool taken;
    std::vector<size_t> beside;  // items whose place holds another file
  };
  const std::vector<Case> cases = {
      {"a file added",
       {folder("d"), file("d/a", 5), folder("d/s"), file("d/s/b", 7), file("d/c", 3)},
       true,
       {}},
      {"a file removed", {folder("d"), file("d/a", 5), folder("d/s")}, true, {}},
      {"a file changed", {folder("d"), file("d/a", 5, 2), folder("d/s"), file("d/s/b", 7)}, true,
       {}},
      {"a file where a folder was", {folder("d"), file("d/a", 5), file("d/s", 4)}, true, {}},
      {"an added file where another file is",
       {folder("d"), file("d/a", 5), file("d/n", 9)},
       true,
       {2}},
      {"nothing in common", {folder("d"), file("d/x", 5)}, false, {}},
      {"only a changed file in common", {folder("d"), file("d/a", 5, 2)}, false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    items = c.items;
    auto again = resume();
    EXPECT_EQ(again.take_again("d", "d"), c.taken);
    for (size_t i = 1; i < items.size(); ++i) {
      const bool beside = std::find(c.beside.begin(), c.beside.end(), i) != c.beside.end();
      EXPECT_EQ(again.in_taken_folder(i), c.taken && !beside) << i;
    }
  }
}

// An item changed at the sender since: the file saved for it before makes
// way for its new bytes, while it still holds what was saved; anything else
// at its place stays, and the item lands beside it.
TEST_F(FolderResumeTest, AnItemChangedAtTheSenderTakesThePlaceOfItsEarlierVersion) {
  struct Case {
    const char* name;
    std::function<void()> earlier;  // what the earlier try left at d/a
    std::vector<WireItem> retry;
    bool own;              // d/a is the retry's item's place
    bool held;             // holding its bytes already
    const char* left;      // what d/a holds after the plan; nullptr: nothing
  };
  const std::string saved = body(5);
  const std::vector<Case> cases = {
      {"its earlier version as saved", [&] { out.write("d/a", saved); },
       {folder("d"), file("d/a", 5, 2), folder("d/s"), file("d/s/b", 7)}, true, false, nullptr},
      {"its earlier version, now of another size", [&] { out.write("d/a", saved); },
       {folder("d"), file("d/a", 9, 2), folder("d/s"), file("d/s/b", 7)}, true, false, nullptr},
      {"its earlier version, a folder now", [&] { out.write("d/a", saved); },
       {folder("d"), folder("d/a"), folder("d/s"), file("d/s/b", 7)}, true, false, nullptr},
      {"its earlier version changed by the user", [&] { out.write("d/a", "11112"); },
       {folder("d"), file("d/a", 5, 2), folder("d/s"), file("d/s/b", 7)}, false, false, "11112"},
      {"another file of the user's", [&] { out.write("d/a", "mine"); },
       {folder("d"), file("d/a", 5, 2), folder("d/s"), file("d/s/b", 7)}, false, false, "mine"},
      {"its new version already", [&] { out.write("d/a", body(5, 2)); },
       {folder("d"), file("d/a", 5, 2), folder("d/s"), file("d/s/b", 7)}, true, true, "22222"},
      {"not arrived", [] {},
       {folder("d"), file("d/a", 5, 2), folder("d/s"), file("d/s/b", 7)}, true, false, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(out.path());
    fs::create_directories(out.path());
    items = {folder("d"), file("d/a", 5), folder("d/s"), file("d/s/b", 7)};
    {
      auto first = resume();
      first.remember({out / "d", out / "d/a", out / "d/s", out / "d/s/b"});
      out.mkdir("d/s");
      out.write("d/s/b", body(7));
      c.earlier();
      for (const size_t i : {size_t{1}, size_t{3}}) {
        const std::string at = (out / items[i].path).native();
        if (fs::exists(at)) first.on_saved(i, at)(at);
      }
    }
    items = c.retry;
    auto plan = DestinationPlan(out.path(), items, true).run();
    EXPECT_EQ(plan.destinations[1], (out / "d/a").native()) << "the folder went beside";
    EXPECT_EQ(plan.folders->in_taken_folder(1), c.own);
    EXPECT_EQ(plan.folders->held(1), c.held);
    EXPECT_TRUE(plan.folders->held(3)) << "an unchanged item saved before";
    if (c.left) {
      EXPECT_EQ(test::read_file(out / "d/a"), c.left);
    } else {
      EXPECT_FALSE(fs::exists(out / "d/a")) << "its earlier version stayed";
    }
    EXPECT_FALSE(fs::exists(out / "d(1)"));
  }
  // Its earlier bytes reached through a link the user put in the folder: not
  // the folder's file.
  fs::remove_all(out.path());
  fs::create_directories(out.path());
  items = {folder("d"), file("d/a", 5), folder("d/s"), file("d/s/b", 7)};
  resume().remember({out / "d", out / "d/a", out / "d/s", out / "d/s/b"});
  out.write("d/a", body(5));
  out.write("elsewhere/b", body(7));
  fs::create_directory_symlink(out / "elsewhere", out / "d/s");
  items[3] = file("d/s/b", 7, 2);
  auto plan = DestinationPlan(out.path(), items, true).run();
  EXPECT_FALSE(plan.folders->in_taken_folder(3));
  EXPECT_EQ(test::read_file(out / "elsewhere/b"), body(7)) << "a file outside was removed";
}

// A file saved in a remembered folder and changed in place since, its size
// kept, is the user's: the folder is taken again, and its item lands beside
// it instead of replacing it. The stamp kept when it was saved tells a change
// even with its modification time put back; where it cannot tell (no stamp
// kept, as by an earlier version, or the file touched or copied over), the
// file's bytes do.
TEST_F(FolderResumeTest, ASavedFileChangedInPlaceIsTheUsersAndItsItemLandsBeside) {
  const fs::path a = out / "d/a";
  const auto put_back_times = [&](const struct stat& before) {
    const timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, a.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
  };
  struct Case {
    const char* name;
    std::function<void()> change;
    bool own;  // the file there is the item's
  };
  const std::vector<Case> cases = {
      {"as saved", [] {}, true},
      {"a byte changed", [&] { out.write("d/a", "11112"); }, false},
      {"a byte changed, its times put back",
       [&] {
         struct stat before;
         ASSERT_EQ(::lstat(a.c_str(), &before), 0);
         out.write("d/a", "11112");
         put_back_times(before);
       },
       false},
      {"touched", [&] { fs::last_write_time(a, fs::last_write_time(a) + std::chrono::hours(1)); },
       true},
      {"copied over with the same bytes",
       [&] {
         out.write("copy", body(5));
         fs::rename(out / "copy", a);
       },
       true},
      {"no stamp kept", [&] { fs::remove(out / ".korvaline-partials" / saved_files_name("d")); },
       true},
      {"no stamp kept, a byte changed",
       [&] {
         fs::remove(out / ".korvaline-partials" / saved_files_name("d"));
         out.write("d/a", "11112");
       },
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(out.path());
    fs::create_directories(out.path());
    {
      auto first = resume();
      const std::string at = (out / "d/a").native();
      first.remember({out / "d", at, out / "d/s", out / "d/s/b"});
      out.write("d/a", body(5));
      const auto saved = first.on_saved(1, at);
      ASSERT_TRUE(saved);
      saved(at);
      EXPECT_FALSE(first.on_saved(0, out / "d")) << "a folder is no saved file";
    }
    c.change();
    auto again = resume();
    EXPECT_TRUE(again.take_again("d", "d"));
    EXPECT_EQ(again.in_taken_folder(1), c.own);
  }
  EXPECT_EQ(test::read_file(out / "d/a"), "11112") << "the user's file was touched";
}

// A record an earlier version left (one digest over the whole folder) still
// takes the folder again for the very same batch.
TEST_F(FolderResumeTest, EarlierRecordsStillCount) {
  write_earlier_record();
  EXPECT_TRUE(resume().take_again("d", "d"));
  items.push_back(file("d/c", 3));
  EXPECT_FALSE(resume().take_again("d", "d"));
}

// A batch large enough to be taken apart by several threads records and
// recognises its folder as a small one does, its last items included.
TEST_F(FolderResumeTest, ALargeBatchIsTakenAgainAsASmallOneIs) {
  const auto large = [](size_t changed) {
    std::vector<WireItem> batch = {folder("d")};
    for (size_t i = 0; i < 5000; ++i) {
      batch.push_back(file("d/f" + std::to_string(i), i % 7, i == changed ? 2 : 1));
    }
    return batch;
  };
  items = large(SIZE_MAX);
  write_earlier_record();
  EXPECT_TRUE(resume().take_again("d", "d"));

  std::vector<std::string> destinations;
  for (const auto& item : items) destinations.push_back((out / item.path).native());
  resume().remember(destinations);
  out.write("d/f4999", body(4999 % 7));
  auto again = resume();
  EXPECT_TRUE(again.take_again("d", "d"));
  EXPECT_TRUE(again.in_taken_folder(5000));
  items = large(4000);
  auto changed = resume();
  EXPECT_TRUE(changed.take_again("d", "d"));
  EXPECT_TRUE(changed.in_taken_folder(4001));
  EXPECT_TRUE(changed.in_taken_folder(5000));
}

// A log line that still matches a file whose bytes changed (a network file
// system's cached attributes, a clock stepped back, a damaged or forged log):
// the plan reads the bytes of the files it took on their stamps before any
// byte comes, and the item lands beside the file as beside any of the user's.
TEST_F(FolderResumeTest, AStampThatLooksUnchangedOverOtherBytesSendsTheItemBeside) {
  const auto forge_log = [&] {
    struct stat st;
    ASSERT_EQ(::lstat((out / "d/a").c_str(), &st), 0);
    std::string log(kSavedFilesMagic);
    const Sha256Digest path = sha256(std::string("path\0a", 6));
    log.append(reinterpret_cast<const char*>(path.data()), path.size());
    const auto put = [&](uint64_t v) {
      uint8_t le[8];
      store_le64(le, v);
      log.append(reinterpret_cast<const char*>(le), 8);
    };
    const auto ns = [](const timespec& t) {
      return static_cast<uint64_t>(t.tv_sec) * 1'000'000'000 + static_cast<uint64_t>(t.tv_nsec);
    };
    put(static_cast<uint64_t>(st.st_size));
    put(st.st_ino);
    put(ns(st.st_mtim));
    put(ns(st.st_ctim));
    out.write(fs::path(".korvaline-partials") / saved_files_name("d"), log);
  };
  struct Case {
    const char* name;
    std::string bytes;
    bool beside;
  };
  for (const Case& c :
       {Case{"the bytes saved", body(5), false}, Case{"other bytes of that size", "11112", true}}) {
    SCOPED_TRACE(c.name);
    fs::remove_all(out.path());
    fs::create_directories(out.path());
    resume().remember({out / "d", out / "d/a", out / "d/s", out / "d/s/b"});
    out.write("d/a", c.bytes);
    forge_log();
    auto plan = DestinationPlan(out.path(), items, true).run();
    EXPECT_EQ(plan.destinations[1], (out / "d/a").native());
    EXPECT_EQ(plan.folders->in_taken_folder(1), !c.beside);
    EXPECT_EQ(plan.folders->held(1), !c.beside);
    EXPECT_EQ(test::read_file(out / "d/a"), c.bytes) << "the file found there was touched";
  }
}

// A FIFO (or anything but a regular file) under a folder's record or log
// name holds nothing up: it is no record, no log.
TEST_F(FolderResumeTest, AFifoUnderARecordOrLogNameIsPassedOver) {
  struct Case {
    const char* name;
    std::string fifo;
    bool taken;
  };
  for (const Case& c : {Case{"record", folder_record_name("d"), false},
                        Case{"log", saved_files_name("d"), true}}) {
    SCOPED_TRACE(c.name);
    fs::remove_all(out.path());
    fs::create_directories(out.path());
    resume().remember({out / "d", out / "d/a", out / "d/s", out / "d/s/b"});
    out.write("d/a", body(5));
    const fs::path fifo = out / ".korvaline-partials" / c.fifo;
    fs::remove(fifo);
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // On a thread of its own: a look that blocks shows as a failure here,
    // not as a test that never ends.
    std::promise<bool> answer;
    auto taken = answer.get_future();
    std::thread([this, &answer] {
      auto again = resume();
      const bool took = again.take_again("d", "d");
      if (took) {
        again.remember({out / "d", out / "d/a", out / "d/s", out / "d/s/b"});
        const std::string at = (out / "d/s/b").native();
        out.write("d/s/b", body(7));
        again.on_saved(3, at)(at);
        again.keep_saved();
      }
      answer.set_value(took);
    }).detach();
    ASSERT_EQ(taken.wait_for(std::chrono::seconds(60)), std::future_status::ready)
        << "blocked on the FIFO";
    EXPECT_EQ(taken.get(), c.taken);
  }
}

}  // namespace
}  // namespace korva::engine::recv
