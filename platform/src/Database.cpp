#include "platform/Database.h"

#include <dirent.h>
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/Registry.h"

namespace {

const char kSchema[] =
#include "SchemaSql.inc"
    ;

std::string Errno(int err) {
    return std::strerror(err);
}

void SetError(std::string* error, const std::string& text) {
    if (error != nullptr) *error = text;
}

// SQLite's Unix layer opens its files with O_CLOEXEC where the system has it. The main database
// file is checked here all the same, because a descriptor leaked into sqlplus would keep the
// database open (and locked) for as long as the child lives.
void EnsureCloseOnExec(const std::string& path) {
    DIR* dir = opendir("/proc/self/fd");
    if (dir == nullptr) return;
    char real[PATH_MAX];
    if (realpath(path.c_str(), real) == nullptr) {
        closedir(dir);
        return;
    }
    const size_t len = std::strlen(real);
    const int dirFd = dirfd(dir);
    while (struct dirent* e = readdir(dir)) {
        if (e->d_name[0] == '.') continue;
        int fd = atoi(e->d_name);
        if (fd == dirFd) continue;
        char target[PATH_MAX];
        std::string link = std::string("/proc/self/fd/") + e->d_name;
        ssize_t n = readlink(link.c_str(), target, sizeof(target) - 1);
        if (n <= 0) continue;
        target[n] = '\0';
        // The file itself and its -journal, -wal, -shm companions.
        if (std::strncmp(target, real, len) != 0) continue;
        int flags = fcntl(fd, F_GETFD);
        if (flags >= 0 && !(flags & FD_CLOEXEC)) fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
    }
    closedir(dir);
}

}  // namespace

const char* ZuDatabase::SchemaSql() {
    return kSchema;
}

ZuDatabase::ZuDatabase() = default;

ZuDatabase::~ZuDatabase() {
    close();
}

void ZuDatabase::close() {
    if (m_db != nullptr) {
        sqlite3_close_v2(m_db);
        m_db = nullptr;
    }
    m_path.clear();
}

int ZuDatabase::DefaultPath(std::string& path, std::string* error) {
    path.clear();
    ZUPlatformInfo info;
    if (!info.getString(kRegistrySection, kPathKey, &path) || path.empty()) {
        path.clear();
        SetError(error,
                 std::string("the management database is not configured (registry value \"") +
                     kPathKey + "\" of section \"" + kRegistrySection + "\")");
        return ZUDB_NOT_FOUND;
    }
    return ZUDB_OK;
}

int ZuDatabase::openImpl(const std::string& path, int flags, std::string* error) {
    close();
    sqlite3* db = nullptr;
    int rc = sqlite3_open_v2(path.c_str(), &db, flags | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_EXRESCODE,
                             nullptr);
    if (rc != SQLITE_OK) {
        std::string why = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
        sqlite3_close_v2(db);
        SetError(error, "cannot open the management database " + path + ": " + why);
        return ZUDB_ERROR;
    }
    m_db = db;
    m_path = path;
    EnsureCloseOnExec(path);
    sqlite3_busy_timeout(m_db, kBusyTimeoutMs);
    std::string why;
    if (exec("PRAGMA foreign_keys = ON", &why) != ZUDB_OK) {
        close();
        SetError(error, "cannot open the management database " + path + ": " + why);
        return ZUDB_ERROR;
    }
    return ZUDB_OK;
}

int ZuDatabase::open(const std::string& path, std::string* error) {
    if (path.empty()) {
        SetError(error, "cannot open the management database: no path given");
        return ZUDB_BAD_INPUT;
    }
    if (openImpl(path, SQLITE_OPEN_READWRITE, error) != ZUDB_OK) return ZUDB_ERROR;
    // The first read is where SQLite notices a file that is not a database.
    ZuStatement version(*this, "PRAGMA user_version");
    if (!version.ok() || version.step() != ZuStatement::kRow) {
        std::string why = version.ok() ? lastError() : version.error();
        close();
        SetError(error, "cannot read the management database " + path + ": " + why);
        return ZUDB_ERROR;
    }
    int64_t v = version.int64(0);
    if (v != kSchemaVersion) {
        close();
        SetError(error, "the management database " + path + " has schema version " +
                            std::to_string(v) + ", expected " + std::to_string(kSchemaVersion));
        return ZUDB_ERROR;
    }
    return ZUDB_OK;
}

int ZuDatabase::openDefault(std::string* error) {
    std::string path;
    int rc = DefaultPath(path, error);
    if (rc != ZUDB_OK) return rc;
    return open(path, error);
}

int ZuDatabase::create(const std::string& path, std::string* error) {
    if (path.empty()) {
        SetError(error, "cannot create the management database: no path given");
        return ZUDB_BAD_INPUT;
    }
    // Made here rather than by SQLite so that the file is private from its first byte.
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        SetError(error, "cannot create the management database " + path + ": " + Errno(errno));
        return ZUDB_ERROR;
    }
    ::close(fd);
    if (openImpl(path, SQLITE_OPEN_READWRITE, error) != ZUDB_OK) return ZUDB_ERROR;
    // One transaction: the schema appears whole or not at all, and with one sync to disk
    // instead of one per statement.
    std::string why;
    if (exec("BEGIN IMMEDIATE", &why) != ZUDB_OK || exec(kSchema, &why) != ZUDB_OK ||
        exec("COMMIT", &why) != ZUDB_OK) {
        close();
        SetError(error, "cannot create the schema in " + path + ": " + why);
        return ZUDB_ERROR;
    }
    return ZUDB_OK;
}

int ZuDatabase::exec(const char* sql, std::string* error) {
    if (m_db == nullptr) {
        SetError(error, "the database is not open");
        return ZUDB_ERROR;
    }
    char* msg = nullptr;
    int rc = sqlite3_exec(m_db, sql, nullptr, nullptr, &msg);
    if (rc != SQLITE_OK) {
        SetError(error, msg != nullptr ? msg : sqlite3_errstr(rc));
        sqlite3_free(msg);
        return ZUDB_ERROR;
    }
    return ZUDB_OK;
}

int64_t ZuDatabase::lastInsertId() const {
    return m_db ? sqlite3_last_insert_rowid(m_db) : 0;
}
int ZuDatabase::changes() const {
    return m_db ? sqlite3_changes(m_db) : 0;
}
std::string ZuDatabase::lastError() const {
    return m_db ? sqlite3_errmsg(m_db) : "the database is not open";
}

// ---- ZuStatement ---------------------------------------------------------------------------

ZuStatement::ZuStatement(ZuDatabase& db, const char* sql) : m_db(db) {
    if (db.handle() == nullptr) {
        m_error = "the database is not open";
        return;
    }
    if (sqlite3_prepare_v2(db.handle(), sql, -1, &m_stmt, nullptr) != SQLITE_OK) {
        m_error = sqlite3_errmsg(db.handle());
        sqlite3_finalize(m_stmt);
        m_stmt = nullptr;
    }
}

ZuStatement::~ZuStatement() {
    sqlite3_finalize(m_stmt);
}

ZuStatement& ZuStatement::bind(int index, int64_t value) {
    if (m_stmt != nullptr && sqlite3_bind_int64(m_stmt, index, value) != SQLITE_OK &&
        m_error.empty()) {
        m_error = sqlite3_errmsg(m_db.handle());
    }
    return *this;
}

ZuStatement& ZuStatement::bind(int index, const std::string& value) {
    if (m_stmt != nullptr &&
        sqlite3_bind_text(m_stmt, index, value.data(), static_cast<int>(value.size()),
                          SQLITE_TRANSIENT) != SQLITE_OK &&
        m_error.empty()) {
        m_error = sqlite3_errmsg(m_db.handle());
    }
    return *this;
}

ZuStatement& ZuStatement::bindNull(int index) {
    if (m_stmt != nullptr && sqlite3_bind_null(m_stmt, index) != SQLITE_OK && m_error.empty()) {
        m_error = sqlite3_errmsg(m_db.handle());
    }
    return *this;
}

int ZuStatement::step() {
    if (!ok()) return kError;
    int rc = sqlite3_step(m_stmt);
    if (rc == SQLITE_ROW) return kRow;
    if (rc == SQLITE_DONE) return kDone;
    m_error = sqlite3_errmsg(m_db.handle());
    return kError;
}

int ZuStatement::run() {
    int rc;
    while ((rc = step()) == kRow) {
    }
    return rc == kDone ? ZUDB_OK : ZUDB_ERROR;
}

void ZuStatement::reset() {
    if (m_stmt != nullptr) {
        sqlite3_reset(m_stmt);
        sqlite3_clear_bindings(m_stmt);
    }
}

bool ZuStatement::isNull(int column) const {
    return m_stmt == nullptr || sqlite3_column_type(m_stmt, column) == SQLITE_NULL;
}

int64_t ZuStatement::int64(int column) const {
    return m_stmt ? sqlite3_column_int64(m_stmt, column) : 0;
}

std::string ZuStatement::text(int column) const {
    if (m_stmt == nullptr) return std::string();
    const unsigned char* p = sqlite3_column_text(m_stmt, column);
    int n = sqlite3_column_bytes(m_stmt, column);
    return p ? std::string(reinterpret_cast<const char*>(p), static_cast<size_t>(n))
             : std::string();
}

// ---- ZuTransaction -------------------------------------------------------------------------

ZuTransaction::ZuTransaction(ZuDatabase& db) : m_db(db) {
    // IMMEDIATE takes the write lock at the start, so two writers wait on the busy time-out here
    // rather than failing halfway through with a lock they cannot upgrade.
    m_active = db.exec("BEGIN IMMEDIATE", &m_error) == ZUDB_OK;
}

ZuTransaction::~ZuTransaction() {
    if (m_active) m_db.exec("ROLLBACK");
}

int ZuTransaction::commit() {
    if (!m_active) return ZUDB_ERROR;
    if (m_db.exec("COMMIT", &m_error) != ZUDB_OK) return ZUDB_ERROR;
    m_active = false;
    return ZUDB_OK;
}

// ---- ZuDbHandle ----------------------------------------------------------------------------

ZuDbHandle::ZuDbHandle(void* conn) {
    if (conn != nullptr) {
        m_db = static_cast<ZuDatabase*>(conn);
        if (!m_db->isOpen()) {
            m_error = "the database connection given is not open";
            m_db = nullptr;
        }
        return;
    }
    if (m_own.openDefault(&m_error) == ZUDB_OK) m_db = &m_own;
}
