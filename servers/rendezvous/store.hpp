#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "holders.hpp"

struct sqlite3;

namespace korva::rendezvous {

struct RoomRow {
  std::string code;
  std::optional<std::string> ticket;
  std::string owner_hash;
  std::optional<std::string> claimer_hash;
  int64_t expires_ms = 0;
  // The client that made it (its key: the address, or the /64 for IPv6);
  // none for records older than this column.
  std::optional<std::string> origin;
};

struct IdentityRow {
  std::string code;
  std::string name;
  std::string endpoint_id;
  std::optional<std::string> ticket;
  std::string token_hash;
  std::optional<std::string> machine_hash;
  std::string status;
  int64_t last_seen_ms = 0;
  std::string client_version;
  std::string device_type;
  std::optional<std::string> origin;  // as for rooms
};

// Rooms and identities in SQLite, with who holds them kept in memory beside
// (read once at opening). Used from one thread only.
class Store {
 public:
  // `path` is a file name or ":memory:". Throws korva::Error.
  explicit Store(const std::string& path);
  ~Store();
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  std::optional<RoomRow> room(const std::string& code);
  void put_room(const RoomRow& row);  // insert or replace
  bool delete_room(const std::string& code);
  void delete_expired_rooms(int64_t now_ms);
  size_t room_count() const { return rooms_.size(); }
  // The room to drop for a newcomer (Holders::to_drop); the first to expire
  // goes first.
  std::optional<std::string> room_to_drop(const std::vector<servers::ClientPrefix>& newcomer) const {
    return rooms_.to_drop(newcomer);
  }

  std::optional<IdentityRow> identity(const std::string& code);
  void put_identity(const IdentityRow& row);  // insert or replace
  void delete_identity(const std::string& code);
  void delete_identities_seen_before(int64_t cutoff_ms);
  size_t identity_count() const { return identities_.size(); }
  // As room_to_drop; the longest unseen goes first.
  std::optional<std::string> identity_to_drop(
      const std::vector<servers::ClientPrefix>& newcomer) const {
    return identities_.to_drop(newcomer);
  }

 private:
  void exec(const char* sql);
  void add_column_if_missing(const char* table, const char* column);
  // Runs `sql` (a DELETE ... RETURNING code) and forgets each code in `holders`.
  void delete_returning(const char* sql, int64_t bound, Holders& holders);
  void load(const char* sql, Holders& holders);
  sqlite3* db_ = nullptr;
  Holders rooms_;
  Holders identities_;
};

}  // namespace korva::rendezvous
