// The management database: one SQLite file whose path the registry gives (section "Hubnode",
// key "sManagementDatabase"). Schema in platform/schema.sql, compiled into the library.
//
// Connections are opened close-on-exec (no child process inherits the file), with a busy time-out
// so that concurrent writers wait instead of failing, and foreign keys on. Every statement binds
// its parameters; nothing outside the library's own constant SQL is ever spliced into a query.
//
// A ZuDatabase is one connection and is used by one thread at a time. Entity operations that take
// a `void* conn` argument accept a ZuDatabase* there, or null to open the registry's database for
// the call.
#pragma once

#include <cstdint>
#include <string>

#include "platform/Export.h"

struct sqlite3;
struct sqlite3_stmt;

// Status values of the database and entity operations.
enum ZuDbStatus : int {
    ZUDB_OK = 0,
    ZUDB_NOT_FOUND = 1,  // no such row, or the property is not set
    ZUDB_ERROR = 2,      // the database could not be opened or read, or a statement failed
    ZUDB_BAD_INPUT = 3,  // an argument the operation cannot use
};

class ZU_EXPORT ZuDatabase {
  public:
    static constexpr const char* kRegistrySection = "Hubnode";
    static constexpr const char* kPathKey = "sManagementDatabase";
    static constexpr int kSchemaVersion = 1;
    static constexpr int kBusyTimeoutMs = 10000;

    ZuDatabase();
    ~ZuDatabase();
    ZuDatabase(const ZuDatabase&) = delete;
    ZuDatabase& operator=(const ZuDatabase&) = delete;

    // The database path from the registry. ZUDB_NOT_FOUND when the key is not set.
    static int DefaultPath(std::string& path, std::string* error = nullptr);

    // Opens an existing database read-write and checks that it holds this schema; a missing file,
    // a file that is not a database, or one without the schema fails with ZUDB_ERROR and a message
    // naming the path.
    int open(const std::string& path, std::string* error = nullptr);
    // The registry's database.
    int openDefault(std::string* error = nullptr);
    // Creates the file when missing (mode 0600) and applies the schema (idempotent).
    int create(const std::string& path, std::string* error = nullptr);
    void close();
    bool isOpen() const { return m_db != nullptr; }
    const std::string& path() const { return m_path; }

    // Runs constant SQL of the caller (no parameters). ZUDB_OK or ZUDB_ERROR.
    int exec(const char* sql, std::string* error = nullptr);
    // Row id of the last insert on this connection.
    int64_t lastInsertId() const;
    // Rows changed by the last statement.
    int changes() const;
    // Text of the last error on this connection.
    std::string lastError() const;

    sqlite3* handle() { return m_db; }

    // The schema text compiled into the library.
    static const char* SchemaSql();

  private:
    int openImpl(const std::string& path, int flags, std::string* error);
    sqlite3* m_db = nullptr;
    std::string m_path;
};

// A prepared statement with bound parameters (1-based), columns 0-based.
class ZU_EXPORT ZuStatement {
  public:
    enum StepResult { kDone = 0, kRow = 1, kError = -1 };

    ZuStatement(ZuDatabase& db, const char* sql);
    ~ZuStatement();
    ZuStatement(const ZuStatement&) = delete;
    ZuStatement& operator=(const ZuStatement&) = delete;

    bool ok() const { return m_stmt != nullptr && m_error.empty(); }
    const std::string& error() const { return m_error; }

    ZuStatement& bind(int index, int64_t value);
    ZuStatement& bind(int index, const std::string& value);
    ZuStatement& bindNull(int index);

    int step();
    // Runs the statement to its end. ZUDB_OK or ZUDB_ERROR.
    int run();
    void reset();

    bool isNull(int column) const;
    int64_t int64(int column) const;
    std::string text(int column) const;

  private:
    ZuDatabase& m_db;
    sqlite3_stmt* m_stmt = nullptr;
    std::string m_error;
};

// BEGIN IMMEDIATE ... COMMIT; rolled back when destroyed without commit().
class ZU_EXPORT ZuTransaction {
  public:
    explicit ZuTransaction(ZuDatabase& db);
    ~ZuTransaction();
    ZuTransaction(const ZuTransaction&) = delete;
    ZuTransaction& operator=(const ZuTransaction&) = delete;
    bool ok() const { return m_active; }
    const std::string& error() const { return m_error; }
    int commit();

  private:
    ZuDatabase& m_db;
    bool m_active = false;
    std::string m_error;
};

// The connection an entity call uses: the caller's (a ZuDatabase* passed as `void* conn`) or a
// short-lived one on the registry's database.
class ZU_EXPORT ZuDbHandle {
  public:
    explicit ZuDbHandle(void* conn);
    bool ok() const { return m_db != nullptr; }
    const std::string& error() const { return m_error; }
    ZuDatabase& db() { return *m_db; }

  private:
    ZuDatabase m_own;
    ZuDatabase* m_db = nullptr;
    std::string m_error;
};
