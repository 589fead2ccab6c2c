#pragma once
// Reads back what the order journal holds, through a connection of its own.

#include <sqlite3.h>

#include <filesystem>
#include <set>
#include <string>

namespace talvex::faults {

// The order ids in the journal's orders table; empty when it cannot be read.
// A file on a read-only medium is opened as immutable: SQLite cannot create
// the shared-memory file that reading a WAL database otherwise needs.
inline std::set<std::string> journalled_ids(const std::filesystem::path& db_path,
                                            bool read_only_medium = false) {
  std::set<std::string> ids;
  sqlite3* db = nullptr;
  const std::string name = read_only_medium ? "file:" + db_path.string() + "?immutable=1" : db_path.string();
  if (sqlite3_open_v2(name.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, nullptr) == SQLITE_OK) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT order_id FROM orders", -1, &statement, nullptr) == SQLITE_OK) {
      while (sqlite3_step(statement) == SQLITE_ROW) {
        const unsigned char* id = sqlite3_column_text(statement, 0);
        if (id != nullptr) ids.emplace(reinterpret_cast<const char*>(id));
      }
    }
    sqlite3_finalize(statement);
  }
  sqlite3_close(db);
  return ids;
}

// True once the journal's orders table exists and can be read.
inline bool journal_is_ready(const std::filesystem::path& db_path) {
  sqlite3* db = nullptr;
  bool ready = false;
  if (sqlite3_open_v2(db_path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    ready = sqlite3_exec(db, "SELECT count(*) FROM orders", nullptr, nullptr, nullptr) == SQLITE_OK;
  }
  sqlite3_close(db);
  return ready;
}

}  // namespace talvex::faults
