/*
 * Stores rooms and identities in two SQLite tables and mirrors each record's code, origin and time
 * in one in-memory Holders per table. Opening prepares the schema, then fills both mirrors from
 * the tables. Later writes run their SQL before touching the mirror, so a failed insert leaves the
 * mirror unchanged. Lookups by code read the database, while counts and the choice of a record to
 * drop use the mirrors alone.
 */
#include "store.hpp"

#include <sqlite3.h>

#include <vector>

#include "core/error.hpp"

namespace korva::rendezvous {

namespace {

// A null handle means SQLite could not even allocate the connection, so there is no message to ask
// it for.
Error db_error(sqlite3* db, const std::string& what) {
  return Error(std::vector<std::string>{what, db ? sqlite3_errmsg(db) : "out of memory"}, {});
}

// One prepared statement; finalised on scope exit.
class Stmt {
 public:
  // If this throws, the destructor does not run; SQLite sets stmt_ to null on a failed prepare, so
  // nothing is left to finalise.
  Stmt(sqlite3* db, const char* sql) : db_(db) {
    if (sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr) != SQLITE_OK) {
      throw db_error(db, "prepare statement");
    }
  }
  ~Stmt() { sqlite3_finalize(stmt_); }
  Stmt(const Stmt&) = delete;
  Stmt& operator=(const Stmt&) = delete;

  // Parameters count from 1, result columns from 0. SQLITE_TRANSIENT makes SQLite copy the bytes,
  // so `v` may be a temporary.
  Stmt& bind(int i, const std::string& v) {
    sqlite3_bind_text(stmt_, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
    return *this;
  }
  Stmt& bind(int i, const std::optional<std::string>& v) {
    if (v) return bind(i, *v);
    sqlite3_bind_null(stmt_, i);
    return *this;
  }
  Stmt& bind(int i, int64_t v) {
    sqlite3_bind_int64(stmt_, i, v);
    return *this;
  }
  // True while a row is available.
  bool step() {
    int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    // An INSERT or a DELETE without RETURNING ends here on its first step, which is why the write
    // methods ignore the result.
    if (rc == SQLITE_DONE) return false;
    throw db_error(db_, "run statement");
  }
  std::string text(int col) const {
    // The text is fetched before its byte count, because the fetch may convert the value and
    // change its length. NULL reads as an empty string; opt_text keeps the two apart.
    auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, col));
    return p ? std::string(p, static_cast<size_t>(sqlite3_column_bytes(stmt_, col))) : "";
  }
  std::optional<std::string> opt_text(int col) const {
    if (sqlite3_column_type(stmt_, col) == SQLITE_NULL) return std::nullopt;
    return text(col);
  }
  int64_t integer(int col) const { return sqlite3_column_int64(stmt_, col); }

 private:
  sqlite3* db_;
  sqlite3_stmt* stmt_ = nullptr;
};

}  // namespace

Store::Store(const std::string& path) {
  int rc =
      sqlite3_open_v2(path.c_str(), &db_,
                      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    // The message must be read before the close, as it belongs to the handle. SQLite usually hands
    // back a handle even when opening fails, and it has to be closed too.
    Error e = db_error(db_, "open database " + path);
    sqlite3_close(db_);
    db_ = nullptr;
    throw e;
  }
  // Waits up to 2000 ms for another connection's lock before a statement fails as busy.
  sqlite3_busy_timeout(db_, 2000);
  if (path != ":memory:") exec("PRAGMA journal_mode=WAL");
  exec(
      "CREATE TABLE IF NOT EXISTS rooms ("
      " code TEXT PRIMARY KEY, ticket TEXT, owner_hash TEXT NOT NULL, claimer_hash TEXT,"
      " expires_ms INTEGER NOT NULL)");
  exec(
      "CREATE TABLE IF NOT EXISTS identities ("
      " code TEXT PRIMARY KEY, name TEXT NOT NULL, endpoint_id TEXT NOT NULL, ticket TEXT,"
      " token_hash TEXT NOT NULL, machine_hash TEXT, status TEXT NOT NULL,"
      " last_seen_ms INTEGER NOT NULL, client_version TEXT NOT NULL, device_type TEXT NOT NULL)");
  // Databases made before records kept their origin get the column, empty.
  add_column_if_missing("rooms", "origin");
  // The columns must exist before the indexes below, which name origin.
  add_column_if_missing("identities", "origin");
  // Expired records are swept at every new record through these indexes,
  // never through the tickets (kilobytes each) that every row holds.
  exec("CREATE INDEX IF NOT EXISTS rooms_by_expiry ON rooms(expires_ms, origin, code)");
  exec(
      "CREATE INDEX IF NOT EXISTS identities_by_last_seen"
      " ON identities(last_seen_ms, origin, code)");
  load("SELECT code, origin, expires_ms FROM rooms ORDER BY expires_ms, rowid", rooms_);
  load("SELECT code, origin, last_seen_ms FROM identities ORDER BY last_seen_ms, rowid",
       identities_);
}

// ALTER TABLE cannot take bound names, so both are pasted into the SQL and must be fixed
// identifiers. Rows already present read NULL in the new column, hence an empty origin.
void Store::add_column_if_missing(const char* table, const char* column) {
  Stmt s(db_, "SELECT COUNT(*) FROM pragma_table_info(?) WHERE name=?");
  s.bind(1, std::string(table)).bind(2, std::string(column));
  // COUNT(*) yields one row even when nothing matches, so the result needs no check.
  s.step();
  if (s.integer(0) > 0) return;
  exec(("ALTER TABLE " + std::string(table) + " ADD COLUMN " + column + " TEXT").c_str());
}

// `sql` must select code, origin and time in that order.
void Store::load(const char* sql, Holders& holders) {
  Stmt s(db_, sql);
  while (s.step()) holders.put(s.text(0), s.opt_text(1), s.integer(2));
}

// RETURNING names the rows that were really deleted, so the mirror drops exactly those.
void Store::delete_returning(const char* sql, int64_t bound, Holders& holders) {
  Stmt s(db_, sql);
  s.bind(1, bound);
  while (s.step()) holders.erase(s.text(0));
}

// sqlite3_close refuses while a statement is open; each Stmt is local to a method, so none is left
// by now.
Store::~Store() { sqlite3_close(db_); }

void Store::exec(const char* sql) {
  char* msg = nullptr;
  if (sqlite3_exec(db_, sql, nullptr, nullptr, &msg) != SQLITE_OK) {
    std::string text = msg ? msg : "unknown error";
    sqlite3_free(msg);
    throw Error(std::vector<std::string>{"prepare database", text}, {});
  }
}

// Does not look at expires_ms: an expired room is still returned until it is deleted.
std::optional<RoomRow> Store::room(const std::string& code) {
  Stmt s(db_,
         "SELECT code, ticket, owner_hash, claimer_hash, expires_ms, origin FROM rooms WHERE code=?");
  s.bind(1, code);
  if (!s.step()) return std::nullopt;
  return RoomRow{s.text(0), s.opt_text(1), s.text(2), s.opt_text(3), s.integer(4), s.opt_text(5)};
}

// Overwrites the whole row, so a caller changing one field must pass all the others too; an empty
// ticket clears the stored one.
void Store::put_room(const RoomRow& r) {
  Stmt s(db_,
         "INSERT OR REPLACE INTO rooms (code, ticket, owner_hash, claimer_hash, expires_ms,"
         " origin) VALUES (?, ?, ?, ?, ?, ?)");
  s.bind(1, r.code).bind(2, r.ticket).bind(3, r.owner_hash).bind(4, r.claimer_hash);
  s.bind(5, r.expires_ms).bind(6, r.origin);
  s.step();
  rooms_.put(r.code, r.origin, r.expires_ms);
}

bool Store::delete_room(const std::string& code) {
  Stmt s(db_, "DELETE FROM rooms WHERE code=?");
  s.bind(1, code);
  s.step();
  rooms_.erase(code);
  // Counts the rows of the latest completed write, so no other write may come between it and the
  // DELETE.
  return sqlite3_changes(db_) > 0;
}

// The bound is inclusive: a room expiring at 1000 goes when now_ms is 1000.
void Store::delete_expired_rooms(int64_t now_ms) {
  delete_returning("DELETE FROM rooms WHERE expires_ms <= ? RETURNING code", now_ms, rooms_);
}

std::optional<IdentityRow> Store::identity(const std::string& code) {
  Stmt s(db_,
         "SELECT code, name, endpoint_id, ticket, token_hash, machine_hash, status, last_seen_ms,"
         " client_version, device_type, origin FROM identities WHERE code=?");
  s.bind(1, code);
  if (!s.step()) return std::nullopt;
  return IdentityRow{s.text(0),     s.text(1), s.text(2),    s.opt_text(3), s.text(4),
                     s.opt_text(5), s.text(6), s.integer(7), s.text(8),     s.text(9),
                     s.opt_text(10)};
}

void Store::put_identity(const IdentityRow& r) {
  Stmt s(db_,
         "INSERT OR REPLACE INTO identities (code, name, endpoint_id, ticket, token_hash,"
         " machine_hash, status, last_seen_ms, client_version, device_type, origin)"
         " VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
  s.bind(1, r.code).bind(2, r.name).bind(3, r.endpoint_id).bind(4, r.ticket);
  s.bind(5, r.token_hash).bind(6, r.machine_hash).bind(7, r.status).bind(8, r.last_seen_ms);
  s.bind(9, r.client_version).bind(10, r.device_type).bind(11, r.origin);
  s.step();
  identities_.put(r.code, r.origin, r.last_seen_ms);
}

void Store::delete_identity(const std::string& code) {
  Stmt s(db_, "DELETE FROM identities WHERE code=?");
  s.bind(1, code);
  s.step();
  identities_.erase(code);
}

// The bound is exclusive, unlike that for rooms: an identity last seen at 1000 survives a cutoff
// of 1000.
void Store::delete_identities_seen_before(int64_t cutoff_ms) {
  delete_returning("DELETE FROM identities WHERE last_seen_ms < ? RETURNING code", cutoff_ms,
                   identities_);
}

}  // namespace korva::rendezvous
