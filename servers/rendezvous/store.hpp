#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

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

// A record's code and the client that made it.
struct RecordOrigin {
  std::string code;
  std::string origin;
};

// Rooms and identities in SQLite. Used from one thread only.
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
  size_t room_count();
  // Rooms with a known origin, the first to expire first.
  std::vector<RecordOrigin> room_origins();

  std::optional<IdentityRow> identity(const std::string& code);
  void put_identity(const IdentityRow& row);  // insert or replace
  void delete_identity(const std::string& code);
  void delete_identities_seen_before(int64_t cutoff_ms);
  size_t identity_count();
  // Identities with a known origin, the longest unseen first.
  std::vector<RecordOrigin> identity_origins();

 private:
  void exec(const char* sql);
  void add_column_if_missing(const char* table, const char* column);
  std::vector<RecordOrigin> origins(const char* sql);
  sqlite3* db_ = nullptr;
};

}  // namespace korva::rendezvous
