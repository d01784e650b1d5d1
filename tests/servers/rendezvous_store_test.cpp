// The rendezvous store keeps reading databases written before records kept
// the client that made them.
#include "store.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <functional>
#include <string>

#include "support/scratch_dir.hpp"

namespace korva::rendezvous {
namespace {

TEST(RendezvousStore, OpensADatabaseFromBeforeRecordsKeptTheirOrigin) {
  test::ScratchDir dir;
  const std::string path = (dir / "old.db").string();
  {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    const char* old_schema =
        "CREATE TABLE rooms (code TEXT PRIMARY KEY, ticket TEXT, owner_hash TEXT NOT NULL,"
        " claimer_hash TEXT, expires_ms INTEGER NOT NULL);"
        "CREATE TABLE identities (code TEXT PRIMARY KEY, name TEXT NOT NULL,"
        " endpoint_id TEXT NOT NULL, ticket TEXT, token_hash TEXT NOT NULL, machine_hash TEXT,"
        " status TEXT NOT NULL, last_seen_ms INTEGER NOT NULL, client_version TEXT NOT NULL,"
        " device_type TEXT NOT NULL);"
        "INSERT INTO rooms VALUES ('OLD123', NULL, 'h', NULL, 99);"
        "INSERT INTO identities VALUES ('OLDIDENT00', 'n', 'e', 't', 'h', NULL, 'online', 5,"
        " '1.0', 'desktop');";
    ASSERT_EQ(sqlite3_exec(db, old_schema, nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
  }
  for (int opening = 0; opening < 2; ++opening) {
    Store store(path);
    auto room = store.room("OLD123");
    ASSERT_TRUE(room) << opening;
    EXPECT_EQ(room->expires_ms, 99);
    EXPECT_FALSE(room->origin);
    auto identity = store.identity("OLDIDENT00");
    ASSERT_TRUE(identity) << opening;
    EXPECT_FALSE(identity->origin);
    // Records without an origin count, but are never the ones that make room.
    const std::vector<servers::ClientPrefix> newcomer =
        servers::client_prefixes(boost::asio::ip::make_address("192.168.1.1"));
    EXPECT_EQ(store.identity_count(), 1u);
    EXPECT_FALSE(store.identity_to_drop(newcomer));
    if (opening == 0) {
      EXPECT_FALSE(store.room_to_drop(newcomer));
      for (const char* code : {"NEW124", "NEW123", "NEW125"}) {
        const int64_t expires = std::string(code) == "NEW123" ? 100 : 101;
        store.put_room({code, std::nullopt, "h", std::nullopt, expires, std::string("10.0.0.1")});
      }
    }
    // Read again at the next opening: the first of the heaviest to expire.
    EXPECT_EQ(store.room_count(), 4u);
    EXPECT_EQ(store.room_to_drop(newcomer), "NEW123");
  }
}

// However a record goes, it stops counting against the client that made it:
// that client is no longer the one to make room for a newcomer. Each record
// was written twice (a ticket changed, an identity seen again), which counts
// it once.
TEST(RendezvousStore, AnErasedRecordNoLongerCountsAgainstItsHolder) {
  struct Case {
    const char* name;
    bool identities;
    std::function<void(Store&)> erase;  // the first of the holder's two records
  };
  const Case cases[] = {
      {"room deleted", false, [](Store& s) { EXPECT_TRUE(s.delete_room("ROOM01")); }},
      {"room expired", false, [](Store& s) { s.delete_expired_rooms(150); }},
      {"identity deleted", true, [](Store& s) { s.delete_identity("IDENT00001"); }},
      {"identity unseen", true, [](Store& s) { s.delete_identities_seen_before(150); }},
  };
  const std::string holder = "10.0.0.1";
  const std::vector<servers::ClientPrefix> newcomer =
      servers::client_prefixes(boost::asio::ip::make_address("192.168.1.1"));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::ScratchDir dir;
    Store store((dir / "store.db").string());
    for (int64_t at : {100, 200}) {
      const std::string n = at == 100 ? "1" : "2";
      for (const char* ticket : {"kv1.a", "kv1.b"}) {
        store.put_room({"ROOM0" + n, ticket, "h", std::nullopt, at, holder});
        store.put_identity({"IDENT0000" + n, "n", "e", ticket, "h", std::nullopt, "online", at,
                            "1.0", "desktop", holder});
      }
    }
    const auto count = [&] { return c.identities ? store.identity_count() : store.room_count(); };
    const auto to_drop = [&] {
      return c.identities ? store.identity_to_drop(newcomer) : store.room_to_drop(newcomer);
    };
    // Two records against the newcomer's none: the holder's oldest makes room.
    ASSERT_EQ(count(), 2u);
    ASSERT_TRUE(to_drop());
    c.erase(store);
    EXPECT_EQ(count(), 1u);
    EXPECT_EQ(to_drop(), std::nullopt);
  }
}

// A sweep that erases several records of one holder at once uncounts each:
// afterwards the holder with the most left is the one to make room.
TEST(RendezvousStore, ASweepErasingSeveralRecordsOfOneHolderUncountsEach) {
  struct Case {
    const char* name;
    bool identities;
    std::function<void(Store&)> sweep;  // everything before 150 goes
  };
  const Case cases[] = {
      {"rooms expired", false, [](Store& s) { s.delete_expired_rooms(150); }},
      {"identities unseen", true, [](Store& s) { s.delete_identities_seen_before(150); }},
  };
  const std::vector<servers::ClientPrefix> newcomer =
      servers::client_prefixes(boost::asio::ip::make_address("192.168.1.1"));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Store store(":memory:");
    // The first holder: three records the sweep takes and one it leaves;
    // the second: two it leaves.
    const std::pair<const char*, int64_t> records[] = {
        {"10.0.0.1", 100}, {"10.0.0.1", 110}, {"10.0.0.1", 120},
        {"10.0.0.1", 300}, {"10.9.0.1", 200}, {"10.9.0.1", 210}};
    int n = 0;
    for (const auto& [holder, at] : records) {
      const std::string digit = std::to_string(n++);
      if (c.identities) {
        store.put_identity({"IDENT0000" + digit, "n", "e", std::nullopt, "h", std::nullopt,
                            "online", at, "1.0", "desktop", std::string(holder)});
      } else {
        store.put_room({"ROOM0" + digit, std::nullopt, "h", std::nullopt, at, std::string(holder)});
      }
    }
    const auto count = [&] { return c.identities ? store.identity_count() : store.room_count(); };
    const auto to_drop = [&] {
      return c.identities ? store.identity_to_drop(newcomer) : store.room_to_drop(newcomer);
    };
    ASSERT_EQ(to_drop(), c.identities ? "IDENT00000" : "ROOM00");
    c.sweep(store);
    EXPECT_EQ(count(), 3u);
    // One left against two: the second holder's oldest goes.
    EXPECT_EQ(to_drop(), c.identities ? "IDENT00004" : "ROOM04");
  }
}

}  // namespace
}  // namespace korva::rendezvous
