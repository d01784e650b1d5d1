#include "engine/recv/storage.hpp"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <unordered_set>

#include "core/error.hpp"
#include "core/sha256.hpp"
#include "engine/common/local_folders.hpp"
#include "support/scoped_env.hpp"
#include "support/scratch_dir.hpp"
#include "support/small_disk.hpp"

namespace korva::engine::recv {
namespace {

using test::ScratchDir;

std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void write_raw(const fs::path& p, std::string_view bytes) {
  std::ofstream(p, std::ios::binary | std::ios::trunc).write(bytes.data(), bytes.size());
}

std::string record_text(uint64_t size, const Sha256Digest& hash, uint64_t offset) {
  auto r = encode_checkpoint(size, hash, offset);
  return std::string(reinterpret_cast<const char*>(r.data()), r.size());
}

std::span<const uint8_t> bytes_of(std::string_view s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

TEST(CheckpointRecord, LayoutIsLittleEndianWithMagic) {
  Sha256Digest h{};
  h[0] = 0xAB;
  h[31] = 0xCD;
  auto r = encode_checkpoint(0x0102030405060708ULL, h, 0x1122);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(r.data()), 8), "KRVLPRT3");
  EXPECT_EQ(r[8], 0x08);
  EXPECT_EQ(r[15], 0x01);
  EXPECT_EQ(r[16], 0xAB);
  EXPECT_EQ(r[47], 0xCD);
  EXPECT_EQ(r[48], 0x22);
  EXPECT_EQ(r[49], 0x11);
}

TEST(CheckpointRecord, SlotFollowsBitTwenty) {
  PartialPaths p{"x"};
  EXPECT_EQ(checkpoint_slot(p, 0), p.meta0());
  EXPECT_EQ(checkpoint_slot(p, 1048575), p.meta0());
  EXPECT_EQ(checkpoint_slot(p, 1048576), p.meta1());
  EXPECT_EQ(checkpoint_slot(p, 2097152), p.meta0());
}

TEST(CheckpointRecord, PartialPathsShareOneKeyAndTmpName) {
  ScratchDir dir;
  Sha256Digest h = sha256("x");
  auto p = partial_paths(dir.path(), dir / "a.bin", 10, h);
  EXPECT_EQ(p.part().parent_path(), dir / ".korvaline-partials");
  EXPECT_EQ(p.part().stem(), p.meta0().stem());
  EXPECT_EQ(p.tmp().filename().string(), p.part().stem().string() + ".tmp");
  EXPECT_NE(partial_paths(dir.path(), dir / "a.bin", 11, h).part(), p.part());
}

TEST(ReadCheckpoint, ValidityRules) {
  ScratchDir dir;
  const Sha256Digest h = sha256("item");
  const Sha256Digest other = sha256("other");
  const std::string good = record_text(100, h, 40);
  struct Case {
    const char* name;
    std::string content;
    uint64_t part_length;
    std::optional<uint64_t> expected;
  };
  std::string wrong_magic = good;
  wrong_magic[0] = 'X';
  const Case cases[] = {
      {"valid", good, 50, 40},
      {"offset equals part length", good, 40, 40},
      {"offset beyond part length", good, 39, std::nullopt},
      {"55 bytes", good.substr(0, 55), 50, std::nullopt},
      {"57 bytes", good + "x", 50, std::nullopt},
      {"wrong magic", wrong_magic, 50, std::nullopt},
      {"other size", record_text(101, h, 40), 50, std::nullopt},
      {"other hash", record_text(100, other, 40), 50, std::nullopt},
      {"offset beyond size", record_text(100, h, 101), 200, std::nullopt},
      {"offset equals size", record_text(100, h, 100), 100, 100},
  };
  for (const auto& c : cases) {
    auto slot = dir / "slot";
    write_raw(slot, c.content);
    EXPECT_EQ(read_checkpoint(slot, 100, h, c.part_length), c.expected) << c.name;
  }
  EXPECT_EQ(read_checkpoint(dir / "missing", 100, h, 100), std::nullopt);
}

class ResumableTest : public ::testing::Test {
 protected:
  ScratchDir dir;
  fs::path dest() const { return dir / "out" / "file.bin"; }
  fs::path out() const { return dir / "out"; }
  std::string body = std::string(3 * 1048576 + 17, 'q');
  Sha256Digest hash = sha256(body);

  PartialPaths paths() const { return partial_paths(out(), dest(), body.size(), hash); }
  void seed_part(size_t bytes) {
    fs::create_directories(paths().part().parent_path());
    write_raw(paths().part(), body.substr(0, bytes));
  }

  // The three ways a body reaches its name.
  enum class Way { Resumable, Legacy, Whole };
  // Writes and commits `body` into `item` the given way; false where the file
  // system makes no unnamed files, so a whole body cannot be saved.
  bool save_body(Way way, PreparedItem& item, const PlannedNames* planned) {
    if (way == Way::Whole) {
      return save_verified_body(item, body.size(), hash, bytes_of(body), false, planned);
    }
    open_working_file(item);
    item.file.write_all(bytes_of(body));
    finish_item(item, body.size(), hash);
    commit_item(item, planned);
    return true;
  }
};

TEST_F(ResumableTest, FreshItemStartsAtZeroWithCheckpointInSlotZero) {
  auto item = prepare_resumable_file(out(), dest(), body.size(), hash);
  EXPECT_EQ(item.offset, 0u);
  EXPECT_TRUE(fs::exists(paths().part()));
  EXPECT_EQ(read_checkpoint(paths().meta0(), body.size(), hash, 0), 0u);
  EXPECT_FALSE(fs::exists(paths().meta1()));
  EXPECT_FALSE(fs::exists(paths().tmp()));
}

TEST_F(ResumableTest, PartWithoutCheckpointsIsEmptied) {
  seed_part(5000);
  auto item = prepare_resumable_file(out(), dest(), body.size(), hash);
  EXPECT_EQ(item.offset, 0u);
  EXPECT_EQ(fs::file_size(paths().part()), 0u);
  EXPECT_EQ(read_checkpoint(paths().meta0(), body.size(), hash, 0), 0u);
}

TEST_F(ResumableTest, LargerValidSlotWinsAndLongerPartIsCut) {
  seed_part(2 * 1048576 + 500);
  write_checkpoint(paths(), body.size(), hash, 1048576);      // meta1
  write_checkpoint(paths(), body.size(), hash, 2 * 1048576);  // meta0
  auto item = prepare_resumable_file(out(), dest(), body.size(), hash);
  EXPECT_EQ(item.offset, 2u * 1048576);
  EXPECT_EQ(fs::file_size(paths().part()), 2u * 1048576);
  // The hasher covers exactly the kept bytes.
  Sha256 expect;
  expect.update(std::string_view(body).substr(0, 2 * 1048576));
  EXPECT_EQ(item.hasher.finish(), expect.finish());
}

TEST_F(ResumableTest, CheckpointBeyondPartLengthIsIgnored) {
  seed_part(1000);
  write_checkpoint(paths(), body.size(), hash, 1048576);  // only slot, too far
  auto item = prepare_resumable_file(out(), dest(), body.size(), hash);
  EXPECT_EQ(item.offset, 0u);
}

TEST_F(ResumableTest, WholeBodyWriteFinishCommit) {
  auto item = prepare_resumable_file(out(), dest(), body.size(), hash);
  item.file.write_all(bytes_of(body));
  item.hasher.update(body);
  finish_item(item, body.size(), hash);
  EXPECT_EQ(read_checkpoint(checkpoint_slot(paths(), body.size()), body.size(), hash, body.size()),
            body.size());
  EXPECT_EQ(item.hasher.finish(), hash);
  commit_item(item);
  EXPECT_EQ(read_all(dest()), body);
  EXPECT_FALSE(fs::exists(paths().part()));
  EXPECT_FALSE(fs::exists(paths().meta0()));
  EXPECT_FALSE(fs::exists(paths().meta1()));
}

TEST_F(ResumableTest, ZeroSizeItemCommitsEmptyFile) {
  const Sha256Digest empty = sha256("");
  auto item = prepare_resumable_file(out(), dest(), 0, empty);
  finish_item(item, 0, empty);
  EXPECT_EQ(item.hasher.finish(), empty);
  commit_item(item);
  EXPECT_TRUE(fs::exists(dest()));
  EXPECT_EQ(fs::file_size(dest()), 0u);
}

TEST_F(ResumableTest, DiscardRemovesAllThreeFiles) {
  auto item = prepare_resumable_file(out(), dest(), body.size(), hash);
  item.file.write_all(bytes_of("wrong"));
  finish_item(item, body.size(), hash);
  discard_item(item);
  EXPECT_FALSE(fs::exists(paths().part()));
  EXPECT_FALSE(fs::exists(paths().meta0()));
  EXPECT_FALSE(fs::exists(paths().meta1()));
  EXPECT_FALSE(fs::exists(dest()));
}

TEST_F(ResumableTest, AbandonedPartialStaysForResume) {
  auto item = prepare_resumable_file(out(), dest(), body.size(), hash);
  item.file.write_all(bytes_of(std::string_view(body).substr(0, 1048576 + 10)));
  checkpoint_item(item, body.size(), hash, 1048576 + 10, false);
  abandon_item(item);
  auto again = prepare_resumable_file(out(), dest(), body.size(), hash, false);
  EXPECT_EQ(again.offset, 1048576u + 10);
}

// A file that shows up at the destination after the plan was made is never
// replaced or truncated, in either mode.
TEST_F(ResumableTest, ExistingDestinationIsNeverReplaced) {
  fs::create_directories(out());
  write_raw(dest(), "precious");
  EXPECT_THROW(prepare_resumable_file(out(), dest(), body.size(), hash), Error);
  EXPECT_THROW(prepare_legacy_file(dest()), Error);
  EXPECT_EQ(read_all(dest()), "precious");
}

// A name taken between the plan and the commit gives way to the next free
// name planning would give, past the names other items of the batch are
// planned to take, whichever way the bytes are committed; what took it is
// left alone.
TEST_F(ResumableTest, ANameTakenSinceThePlanGivesWayToTheNextFreeOne) {
  const auto folder = PartialsFolder::open(out());
  const fs::path nested = out() / "DCIM" / "file.bin";
  const fs::path first = out() / "DCIM" / "file(1).bin";
  const fs::path second = out() / "DCIM" / "file(2).bin";
  struct Case {
    const char* name;
    Way way;
    bool first_planned;  // another item of the batch goes to "file(1).bin"
    fs::path landed;
  };
  const Case cases[] = {
      {"resumable", Way::Resumable, false, first}, {"resumable", Way::Resumable, true, second},
      {"legacy", Way::Legacy, false, first},       {"legacy", Way::Legacy, true, second},
      {"whole body", Way::Whole, false, first},    {"whole body", Way::Whole, true, second},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + (c.first_planned ? ", next planned" : ""));
    fs::remove_all(nested.parent_path());
    PlannedNames planned = {nested.native()};
    if (c.first_planned) planned.insert(first.native());
    const std::unordered_set<std::string> listed;
    PreparedItem item = c.way == Way::Legacy
                            ? prepare_legacy_file(nested)
                            : prepare_resumable_ahead(folder, out(), nested, body.size(), hash,
                                                      {.listed = &listed});
    fs::create_directories(nested.parent_path());
    write_raw(nested, "precious");
    if (!save_body(c.way, item, &planned)) {
      GTEST_SKIP() << "this file system makes no unnamed files";
    }
    EXPECT_EQ(item.destination, c.landed);
    EXPECT_EQ(read_all(nested), "precious");
    EXPECT_TRUE(read_all(c.landed) == body) << "the landed bytes differ";
    EXPECT_TRUE(fs::is_empty(folder->path()));
    size_t entries = 0;
    for (const auto& e : fs::directory_iterator(nested.parent_path())) entries += e.exists();
    EXPECT_EQ(entries, 2u);  // theirs and ours, no temporary file
  }
}

// A file put where a folder of the batch was planned, before the item's file
// is made or before it is committed: the folder takes the next free name
// (made at once), the item lands in it, and the file is left alone.
TEST_F(ResumableTest, AFileWhereAPlannedFolderGoesSendsTheItemToTheFoldersNextFreeName) {
  const auto folder = PartialsFolder::open(out());
  const fs::path planned_folder = out() / "DCIM";
  const fs::path nested = planned_folder / "file.bin";
  const fs::path landed = out() / "DCIM(1)" / "file.bin";
  const std::pair<const char*, Way> cases[] = {
      {"resumable", Way::Resumable}, {"legacy", Way::Legacy}, {"whole body", Way::Whole}};
  for (const auto& [name, way] : cases) {
    SCOPED_TRACE(name);
    fs::remove_all(planned_folder);
    fs::remove_all(landed.parent_path());
    PlannedNames planned = {planned_folder.native(), nested.native()};
    write_raw(planned_folder, "theirs");
    const std::unordered_set<std::string> listed;
    PreparedItem item = way == Way::Legacy
                            ? prepare_legacy_file(nested, &planned)
                            : prepare_resumable_ahead(folder, out(), nested, body.size(), hash,
                                                      {.listed = &listed});
    if (!save_body(way, item, &planned)) {
      GTEST_SKIP() << "this file system makes no unnamed files";
    }
    EXPECT_EQ(item.destination, landed);
    EXPECT_EQ(planned.landing(nested), landed);
    EXPECT_EQ(read_all(planned_folder), "theirs");
    EXPECT_TRUE(read_all(landed) == body) << "the landed bytes differ";
    EXPECT_TRUE(fs::is_empty(folder->path()));
  }
  // A folder item in that place is made under the next free name as well.
  PlannedNames planned = {planned_folder.native(), (planned_folder / "sub").native()};
  fs::remove_all(landed.parent_path());
  EXPECT_EQ(create_folder_item(planned_folder / "sub", &planned), out() / "DCIM(1)" / "sub");
  EXPECT_TRUE(fs::is_directory(out() / "DCIM(1)" / "sub"));
  EXPECT_EQ(create_folder_item(planned_folder, &planned), out() / "DCIM(1)");
}

// An item prepared ahead of its body holds no file and makes nothing: its
// partial is opened (made, when the folder's listing showed none) once its
// bytes come, and its folder once it is committed.
TEST_F(ResumableTest, PreparedAheadTouchesNothingUntilItsBytesCome) {
  const auto folder = PartialsFolder::open(out());
  const fs::path nested = out() / "sub" / "file.bin";
  const PartialPaths nested_paths = partial_paths(out(), nested, body.size(), hash);

  struct Case {
    const char* name;
    size_t seeded;  // bytes of an earlier partial, checkpointed at 1 MiB
    uint64_t offset;
  };
  const Case cases[] = {{"fresh", 0, 0}, {"resumed", 2 * 1048576 + 500, 1048576}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.seeded > 0) {
      write_raw(nested_paths.part(), body.substr(0, c.seeded));
      write_checkpoint(nested_paths, body.size(), hash, 1048576);
    }
    const auto listed = folder->names();
    auto item =
        prepare_resumable_ahead(folder, out(), nested, body.size(), hash, {.listed = &listed});
    EXPECT_EQ(item.offset, c.offset);
    EXPECT_FALSE(item.file.is_open());
    EXPECT_FALSE(fs::exists(nested.parent_path()));
    EXPECT_EQ(fs::exists(nested_paths.part()), c.seeded > 0);

    open_working_file(item);
    item.file.write_all(bytes_of(std::string_view(body).substr(c.offset)));
    item.file.close();
    commit_item(item);
    EXPECT_EQ(read_all(nested), body);
    EXPECT_FALSE(fs::exists(nested_paths.part()));
    fs::remove_all(nested.parent_path());
  }

  // A partial made by someone else after the listing is not written into.
  const auto listed = folder->names();
  auto item =
      prepare_resumable_ahead(folder, out(), nested, body.size(), hash, {.listed = &listed});
  write_raw(nested_paths.part(), "theirs");
  EXPECT_THROW(open_working_file(item), Error);
  EXPECT_EQ(read_all(nested_paths.part()), "theirs");
}

// In a folder taken again, what is at an item's destination is the item when
// it holds its bytes; other bytes found there while preparing never fail the
// transfer: the item is prepared as any other and lands beside that file,
// which stays as it was.
TEST_F(ResumableTest, OtherBytesAtADestinationThatMayHoldTheItemNeverFailIt) {
  const auto folder = PartialsFolder::open(out());
  struct Case {
    const char* name;
    std::string there;
    bool held;  // the plan read it holding the item's bytes
    bool present;
  };
  const std::string other(body.size(), 'z');
  const Case cases[] = {
      {"its bytes", body, false, true},
      {"its bytes, read by the plan", body, true, true},
      {"other bytes", other, false, false},
      {"another size, read by the plan as it was", "short", true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_raw(dest(), c.there);
    const auto listed = folder->names();
    PreparedItem item;
    ASSERT_NO_THROW(item = prepare_resumable_ahead(
                        folder, out(), dest(), body.size(), hash,
                        {.may_be_present = true, .listed = &listed, .held = c.held}));
    EXPECT_EQ(item.present, c.present);
    if (!c.present) {
      EXPECT_EQ(item.offset, 0u);
      ASSERT_TRUE(save_body(Way::Resumable, item, nullptr));
      EXPECT_NE(item.destination, dest().native());
      EXPECT_EQ(read_all(item.destination), body);
      fs::remove(item.destination);
    }
    EXPECT_EQ(read_all(dest()), c.there) << "the file found there was touched";
  }
}

// A whole body checked already goes to its destination in one step: no
// partial file is made.
TEST_F(ResumableTest, VerifiedWholeBodyIsNamedOnlyWhenComplete) {
  const auto folder = PartialsFolder::open(out());
  const fs::path nested = out() / "sub" / "file.bin";
  const PartialPaths nested_paths = partial_paths(out(), nested, body.size(), hash);
  const std::unordered_set<std::string> listed;
  auto item =
      prepare_resumable_ahead(folder, out(), nested, body.size(), hash, {.listed = &listed});
  ASSERT_TRUE(takes_whole_body(item));
  if (!save_verified_body(item, body.size(), hash, bytes_of(body), false)) {
    GTEST_SKIP() << "this file system makes no unnamed files";
  }
  EXPECT_TRUE(read_all(nested) == body) << "the saved bytes differ";
  EXPECT_FALSE(fs::exists(nested_paths.part()));
}

// A checked whole body to be received into a folder on the /proc of the
// test's own, prepared ahead.
// Named through /proc alone, as where the kernel refuses naming a file by
// its descriptor.
struct ProcWholeBody {
  ProcWholeBody(const std::string& body, const Sha256Digest& hash)
      : item(prepare_resumable_ahead(folder, out, dest, body.size(), hash, {.listed = &listed})) {
    name_unnamed_through_proc(true);
  }
  ~ProcWholeBody() { name_unnamed_through_proc(false); }
  ProcWholeBody(const ProcWholeBody&) = delete;
  ProcWholeBody& operator=(const ProcWholeBody&) = delete;
  const fs::path out = "/proc/out";
  const fs::path dest = out / "file.bin";
  const std::shared_ptr<const PartialsFolder> folder = PartialsFolder::open(out);
  const std::unordered_set<std::string> listed;
  PreparedItem item;
};

// Where the unnamed file cannot be named through /proc (none there, no entry
// for the descriptor, a link the system refuses), the whole body is written
// the usual way, and nothing is left of the unnamed attempt. A /proc of the
// test's own stands in, with the receive folder on it so that a link from it
// is refused rather than crossing file systems.
TEST(VerifiedWholeBody, ANameRefusedThroughProcTakesTheUsualWay) {
  const std::string body(70000, 'w');
  const Sha256Digest hash = sha256(body);
  struct Case {
    const char* name;
    std::function<void()> make;
  };
  const Case cases[] = {
      {"no /proc", [] {}},
      {"no entry for the descriptor", [] { fs::create_directories("/proc/self/fd"); }},
      {"a link refused",
       [] {
         // Folders for every descriptor: a hard link to a folder is refused.
         for (int fd = 0; fd < 1024; ++fd) {
           fs::create_directories("/proc/self/fd/" + std::to_string(fd));
         }
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::SmallDisk own_proc("/proc", "16m");
    if (!own_proc.refused.empty()) GTEST_SKIP() << "cannot hide /proc: " << own_proc.refused;
    c.make();
    ProcWholeBody w(body, hash);
    const fs::path& out = w.out;
    const fs::path& dest = w.dest;
    const auto& folder = w.folder;
    PreparedItem& item = w.item;
    ASSERT_TRUE(takes_whole_body(item));
    EXPECT_FALSE(save_verified_body(item, body.size(), hash, bytes_of(body), false));
    EXPECT_FALSE(fs::exists(dest));
    EXPECT_TRUE(fs::is_empty(folder->path()));
    open_working_file(item);
    item.file.write_all(bytes_of(body));
    item.hasher.update(body);
    finish_item(item, body.size(), hash);
    commit_item(item);
    EXPECT_EQ(read_all(dest), body);
    std::vector<fs::path> left;
    for (const auto& e : fs::recursive_directory_iterator(out)) {
      if (e.is_regular_file()) left.push_back(e.path());
    }
    EXPECT_EQ(left, std::vector<fs::path>{dest});
  }
}

// A disk that fails while the checked body is named (here: no inode left
// for the name, on a /proc of the test's own whose descriptor entries are
// plain files) fails the item with the disk's error, rather than writing the
// body a second time the usual way.
TEST(VerifiedWholeBody, ADiskFaultWhileNamingFailsTheItem) {
  const std::string body(70000, 'w');
  const Sha256Digest hash = sha256(body);
  test::SmallDisk own_proc("/proc", "16m,nr_inodes=2048");
  if (!own_proc.refused.empty()) GTEST_SKIP() << "cannot hide /proc: " << own_proc.refused;
  fs::create_directories("/proc/self/fd");
  for (int fd = 0; fd < 1024; ++fd) write_raw("/proc/self/fd/" + std::to_string(fd), "");
  ProcWholeBody w(body, hash);
  const fs::path& dest = w.dest;
  PreparedItem& item = w.item;
  ASSERT_TRUE(takes_whole_body(item));
  // Every inode taken but one, which the unnamed file takes.
  fs::create_directories("/proc/fill");
  int filled = 0;
  for (;; ++filled) {
    const std::string name = "/proc/fill/" + std::to_string(filled);
    const int fd = ::open(name.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
    if (fd < 0) break;
    ::close(fd);
  }
  ASSERT_EQ(errno, ENOSPC);
  ASSERT_GT(filled, 0);
  fs::remove("/proc/fill/0");
  try {
    save_verified_body(item, body.size(), hash, bytes_of(body), false);
    ADD_FAILURE() << "the body was to be written again";
  } catch (const Error& e) {
    EXPECT_EQ(e.code(), std::errc::no_space_on_device) << e.full_text();
  }
  EXPECT_FALSE(fs::exists(dest));
}

TEST(LegacyStorage, WritesUnderTemporaryNameUntilCommit) {
  ScratchDir dir;
  const fs::path dest = dir / "sub" / "a.txt";
  auto item = prepare_legacy_file(dest);
  EXPECT_EQ(item.offset, 0u);
  EXPECT_EQ(item.working.parent_path(), dest.parent_path());
  item.file.write_all(bytes_of("hello"));
  finish_item(item, 5, sha256("hello"));
  EXPECT_FALSE(fs::exists(dest)) << "unverified bytes under the final name";
  commit_item(item);
  EXPECT_EQ(read_all(dest), "hello");
  EXPECT_EQ(std::distance(fs::directory_iterator(dest.parent_path()), fs::directory_iterator()), 1);
}

TEST(LegacyStorage, MismatchAndAbandonLeaveNothing) {
  ScratchDir dir;
  for (bool mismatch : {true, false}) {
    const fs::path dest = dir / "b.txt";
    auto item = prepare_legacy_file(dest);
    item.file.write_all(bytes_of("half"));
    if (mismatch) {
      discard_item(item);
    } else {
      abandon_item(item);
    }
    EXPECT_TRUE(fs::is_empty(dir.path())) << mismatch;
  }
}

TEST(FolderItem, CreatesParentsAndRefusesAFile) {
  ScratchDir dir;
  create_folder_item(dir / "a" / "b");
  EXPECT_TRUE(fs::is_directory(dir / "a" / "b"));
  create_folder_item(dir / "a" / "b");  // an existing folder is fine
  write_raw(dir / "f", "x");
  try {
    create_folder_item(dir / "f");
    FAIL();
  } catch (const Error& e) {
    EXPECT_EQ(e.message(), "create directory " + (dir / "f").string());
  }
}

TEST(RenameNoReplace, MovesOnlyOntoAFreeName) {
  ScratchDir dir;
  write_raw(dir / "from", "new");
  write_raw(dir / "to", "old");
  EXPECT_THROW(rename_no_replace(dir / "from", dir / "to"), Error);
  EXPECT_EQ(read_all(dir / "to"), "old");
  rename_no_replace(dir / "from", dir / "free");
  EXPECT_EQ(read_all(dir / "free"), "new");
  EXPECT_FALSE(fs::exists(dir / "from"));
}

mode_t mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

// Received texts and images live in the user's data folder with everything
// else that is private there; other received files stay ordinary downloads.
TEST(MessageStorage, TextsAndImagesArePrivateToTheUser) {
  ScratchDir dir;
  test::ScopedEnv env;
  env.set("LOCALAPPDATA", (dir / "local").string());
  const fs::path messages = common::messages_dir();
  ASSERT_EQ(messages, dir / "local" / "KorvaLine" / "Messages");
  // Left open by an earlier version.
  fs::create_directories(messages);
  fs::permissions(messages.parent_path(), fs::perms(0755));
  fs::permissions(messages, fs::perms(0755));
  const mode_t mask = ::umask(022);

  auto text = prepare_legacy_file(messages / "text.txt");
  text.file.write_all(bytes_of("hello"));
  finish_item(text, 5, sha256("hello"));
  commit_item(text);

  const fs::path out = dir.mkdir("out");
  auto image = prepare_resumable_file(out, messages / "image.png", 3, sha256("png"), false);
  image.file.write_all(bytes_of("png"));
  finish_item(image, 3, sha256("png"), false);
  commit_item(image);

  auto file = prepare_resumable_file(out, out / "report.pdf", 3, sha256("pdf"), false);
  file.file.write_all(bytes_of("pdf"));
  finish_item(file, 3, sha256("pdf"), false);
  commit_item(file);

  // Prepared ahead of its body, an image still finds the folder private.
  fs::permissions(messages, fs::perms(0755));
  const auto folder = PartialsFolder::open(out);
  auto later = prepare_resumable_ahead(folder, out, messages / "later.png", 3, sha256("gif"), {});
  open_working_file(later);
  later.file.write_all(bytes_of("gif"));
  commit_item(later);
  // A whole body saved in one step as an unnamed file is private as well.
  const std::unordered_set<std::string> listed;
  auto whole = prepare_resumable_ahead(folder, out, messages / "whole.png", 3, sha256("jpg"),
                                       {.listed = &listed});
  ASSERT_TRUE(takes_whole_body(whole));
  const bool unnamed = save_verified_body(whole, 3, sha256("jpg"), bytes_of("jpg"), false);
  ::umask(mask);
  EXPECT_EQ(mode_of(messages / "later.png"), 0600u);
  if (unnamed) {
    EXPECT_EQ(mode_of(messages / "whole.png"), 0600u);
  }

  EXPECT_EQ(read_all(messages / "text.txt"), "hello");
  EXPECT_EQ(read_all(messages / "image.png"), "png");
  EXPECT_EQ(mode_of(messages.parent_path()), 0700u);
  EXPECT_EQ(mode_of(messages), 0700u);
  EXPECT_EQ(mode_of(messages / "text.txt"), 0600u);
  EXPECT_EQ(mode_of(messages / "image.png"), 0600u);
  EXPECT_EQ(mode_of(out / "report.pdf"), 0644u);
}

}  // namespace
}  // namespace korva::engine::recv
