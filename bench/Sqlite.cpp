#include "Sqlite.h"

#include <sqlite3.h>

#include <stdexcept>

namespace brenvik::bench {

namespace {

[[noreturn]] void fail(sqlite3 *db, const char *what) {
    throw std::runtime_error(std::string(what) + ": " + (db ? sqlite3_errmsg(db) : "out of memory"));
}

} // namespace

const char *sqliteVersion() {
    return sqlite3_libversion();
}

SqliteDb::SqliteDb(const std::string &path) {
    if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK) {
        const std::string message = db_ ? sqlite3_errmsg(db_) : "out of memory";
        sqlite3_close(db_);
        throw std::runtime_error("sqlite open " + path + ": " + message);
    }
    // Equal footing with our files: no fsync (synchronous OFF), no journal
    // written to disk (the rollback journal stays in memory, so a change goes
    // into the database file once, as ours go into the record files once),
    // and the file held for the whole connection, as our data file is.
    exec("PRAGMA journal_mode = MEMORY");
    exec("PRAGMA synchronous = OFF");
    exec("PRAGMA locking_mode = EXCLUSIVE");
}

SqliteDb::~SqliteDb() {
    sqlite3_close(db_);
}

void SqliteDb::exec(const char *sql) {
    char *message = nullptr;
    if (sqlite3_exec(db_, sql, nullptr, nullptr, &message) != SQLITE_OK) {
        const std::string text = message ? message : sqlite3_errmsg(db_);
        sqlite3_free(message);
        throw std::runtime_error(std::string(sql) + ": " + text);
    }
}

std::int64_t SqliteDb::lastInsertRowid() const {
    return sqlite3_last_insert_rowid(db_);
}

Statement::Statement(SqliteDb &db, const char *sql) : db_(db) {
    if (sqlite3_prepare_v2(db.handle(), sql, -1, &stmt_, nullptr) != SQLITE_OK)
        fail(db.handle(), sql);
}

Statement::~Statement() {
    sqlite3_finalize(stmt_);
}

Statement &Statement::bindBlob(int index, std::string_view bytes) {
    // An empty text is still a value, not NULL: a zero-length blob.
    if (sqlite3_bind_blob(stmt_, index, bytes.empty() ? "" : bytes.data(), static_cast<int>(bytes.size()),
                          SQLITE_STATIC) != SQLITE_OK)
        fail(db_.handle(), "bind");
    return *this;
}

Statement &Statement::bindInt(int index, std::int64_t value) {
    if (sqlite3_bind_int64(stmt_, index, value) != SQLITE_OK)
        fail(db_.handle(), "bind");
    return *this;
}

bool Statement::step() {
    const int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW)
        return true;
    sqlite3_reset(stmt_);
    if (rc != SQLITE_DONE)
        fail(db_.handle(), "step");
    return false;
}

void Statement::run() {
    while (step()) {
    }
}

std::string_view Statement::blob(int column) const {
    const void *data = sqlite3_column_blob(stmt_, column);
    const int bytes = sqlite3_column_bytes(stmt_, column);
    return data ? std::string_view(static_cast<const char *>(data), static_cast<std::size_t>(bytes))
                : std::string_view();
}

std::int64_t Statement::integer(int column) const {
    return sqlite3_column_int64(stmt_, column);
}

} // namespace brenvik::bench
