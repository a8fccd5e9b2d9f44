#pragma once
// A thin owner of an SQLite connection and of prepared statements, for the
// peer workloads. Errors throw std::runtime_error with SQLite's own message.

#include <cstdint>
#include <string>
#include <string_view>

struct sqlite3;
struct sqlite3_stmt;

namespace brenvik::bench {

const char *sqliteVersion();

class SqliteDb {
public:
    // Opens (or creates) the file and sets the settings every peer runs with.
    explicit SqliteDb(const std::string &path);
    ~SqliteDb();
    SqliteDb(const SqliteDb &) = delete;
    SqliteDb &operator=(const SqliteDb &) = delete;

    void exec(const char *sql);
    std::int64_t lastInsertRowid() const;
    sqlite3 *handle() const noexcept { return db_; }

private:
    sqlite3 *db_ = nullptr;
};

class Statement {
public:
    Statement(SqliteDb &db, const char *sql);
    ~Statement();
    Statement(const Statement &) = delete;
    Statement &operator=(const Statement &) = delete;

    // Texts are bound as blobs of their bytes, so that comparisons and
    // instr() work byte for byte, as the key order does.
    Statement &bindBlob(int index, std::string_view bytes);
    Statement &bindInt(int index, std::int64_t value);
    // True while a row is there; resets the statement once it is done.
    bool step();
    // Runs a statement that returns no rows, then resets it.
    void run();

    std::string_view blob(int column) const;
    std::int64_t integer(int column) const;

private:
    SqliteDb &db_;
    sqlite3_stmt *stmt_ = nullptr;
};

} // namespace brenvik::bench
