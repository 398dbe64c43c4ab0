#include "platform/Storage.h"

#include <sqlite3.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <thread>

#include "platform/Database.h"
#include "platform/Files.h"
#include "platform/Messages.h"

namespace {

constexpr const char kDumpsFolder[] = "ZU_APP_DUMPS";

// An injected fault of one operation; found=false when there is none (or no table row).
struct Fault {
    bool found = false;
    long long status = 0;
    long long errorCode = 0;
    std::string errorText;
};

Fault FindFault(ZuDatabase& db, const char* operation) {
    Fault f;
    ZuStatement st(db, "SELECT status, error_code, error_text FROM fault WHERE operation = ?1");
    st.bind(1, std::string(operation));
    if (st.step() == ZuStatement::kRow) {
        f.found = true;
        f.status = st.int64(0);
        f.errorCode = st.int64(1);
        f.errorText = st.text(2);
    }
    return f;
}

// A piece name must stay inside its folder.
bool IsPlainFileName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

// The log-backup folders of a subclient (one per mapped mount path, by mount path id).
CQiError LogBackupFolders(ZuDatabase& db, uint64_t subclientId, std::vector<std::string>* folders) {
    folders->clear();
    ZuStatement app(db,
                    "SELECT a.backup_set_id, b.guid FROM application a"
                    " LEFT JOIN backup_set b ON b.id = a.backup_set_id WHERE a.id = ?1");
    app.bind(1, static_cast<int64_t>(subclientId));
    int rc = app.step();
    if (rc == ZuStatement::kError) {
        return FXErrorUtil::ErrorErrNo(FX_HERE, EIO, "management database query failed: %s",
                                       app.error().c_str());
    }
    if (rc != ZuStatement::kRow) {
        return FXErrorUtil::ErrorErrNo(FX_HERE, ENOENT, "no subclient with id %llu",
                                       static_cast<unsigned long long>(subclientId));
    }
    std::string guid = app.text(1);
    if (guid.empty()) {
        return FXErrorUtil::ErrorErrNo(FX_HERE, ENOENT, "subclient %llu has no backup set GUID",
                                       static_cast<unsigned long long>(subclientId));
    }
    ZuStatement mp(db,
                   "SELECT m.path FROM subclient_mount_path s JOIN mount_path m"
                   " ON m.id = s.mount_path_id WHERE s.app_id = ?1 ORDER BY m.id");
    mp.bind(1, static_cast<int64_t>(subclientId));
    while ((rc = mp.step()) == ZuStatement::kRow) {
        folders->push_back(FXPath::Append(FXPath::Append(mp.text(0), kDumpsFolder), guid));
    }
    if (rc == ZuStatement::kError) {
        folders->clear();
        return FXErrorUtil::ErrorErrNo(FX_HERE, EIO, "management database query failed: %s",
                                       mp.error().c_str());
    }
    if (folders->empty()) {
        return FXErrorUtil::ErrorErrNo(FX_HERE, ENOENT, "subclient %llu has no mount path",
                                       static_cast<unsigned long long>(subclientId));
    }
    return CQiError();
}

CQiError OpenDefault(ZuDatabase& db) {
    std::string why;
    if (db.openDefault(&why) != ZUDB_OK) {
        return FXErrorUtil::ErrorErrNo(FX_HERE, EIO, "%s", why.c_str());
    }
    return CQiError();
}

void Report(const std::shared_ptr<DBLogBackupErrorHandler>& handler, CQiError error) {
    if (handler) handler->errorHandler(error);
}

}  // namespace

// ---- ArMgrClientAPI ------------------------------------------------------------------------

ArMgrClientAPI::ArMgrClientAPI(void* conn) : m_conn(conn) {}

std::string ArMgrClientAPI::MountPathDescriptor(const std::string& library, const std::string& path,
                                                const std::string& mediaAgent) {
    return library + "|[" + path + "]|" + mediaAgent;
}

int ArMgrClientAPI::getSubclientMountpathList(const GetSubclientMountpathListArgs_t* args,
                                              GetSubclientMountpathListRet_t* result) {
    if (args == nullptr || result == nullptr) {
        m_lastError = "getSubclientMountpathList: null argument";
        return ZUDB_BAD_INPUT;
    }
    result->status = 0;
    result->mountPaths.clear();
    ZuDbHandle h(m_conn);
    if (!h.ok()) {
        m_lastError = h.error();
        result->status = ZUDB_ERROR;
        return ZUDB_ERROR;
    }
    Fault f = FindFault(h.db(), "getSubclientMountpathList");
    if (f.found && f.status != 0) {
        m_lastError = f.errorText;
        result->status = f.status;
        return static_cast<int>(f.status);
    }
    ZuStatement st(h.db(),
                   "SELECT m.id, m.library, m.path, c.name, s.state, m.ma_client_id, m.device"
                   " FROM subclient_mount_path s JOIN mount_path m ON m.id = s.mount_path_id"
                   " LEFT JOIN client c ON c.id = m.ma_client_id"
                   " WHERE s.app_id = ?1 ORDER BY m.id");
    st.bind(1, static_cast<int64_t>(args->appId));
    int rc;
    while ((rc = st.step()) == ZuStatement::kRow) {
        MountpathInfo_t info;
        info.mountPathId = st.int64(0);
        info.descriptor = MountPathDescriptor(st.text(1), st.text(2), st.text(3));
        info.state = st.int64(4);
        info.maClientId = static_cast<uint64_t>(st.int64(5));
        info.device = st.text(6);
        result->mountPaths.push_back(std::move(info));
    }
    if (rc == ZuStatement::kError) {
        m_lastError = "management database query failed: " + st.error();
        result->mountPaths.clear();
        result->status = ZUDB_ERROR;
        return ZUDB_ERROR;
    }
    return 0;
}

// ---- App_ExecuteSP -------------------------------------------------------------------------

namespace {

std::string Response(long long code, const std::string& text) {
    App::GenericEntityResponse resp;
    resp.setint64(App::GenericEntityResponse::kErrorCode, 0, code);
    resp.setstring(App::GenericEntityResponse::kErrorText, 0, text);
    std::string out;
    resp.serialize(out, false);
    return out;
}

std::string ArchCleanSCMPmapping(ZuDatabase& db, const std::string& request) {
    Fault f = FindFault(db, "ArchCleanSCMPmapping");
    if (f.found && f.errorCode != 0) return Response(f.errorCode, f.errorText);

    App::DeleteSubclientToMountPathMapReq req;
    if (req.unserialize(request) != 0) {
        return Response(ZUSP_BAD_REQUEST, "ArchCleanSCMPmapping: " + req.getLastError());
    }
    ZuTransaction tx(db);
    if (!tx.ok()) return Response(ZUSP_DATABASE_ERROR, "ArchCleanSCMPmapping: " + tx.error());
    const CNMessageList* list = req.getlistobject(App::DeleteSubclientToMountPathMapReq::kEntities);
    if (list != nullptr) {
        ZuStatement exists(db, "SELECT 1 FROM mount_path WHERE id = ?1");
        ZuStatement del(
            db, "DELETE FROM subclient_mount_path WHERE app_id = ?1 AND mount_path_id = ?2");
        for (const auto& item : list->items()) {
            if (!item->isSet(App::SubclientMPEntity::kMountPathId)) {
                return Response(ZUSP_BAD_REQUEST,
                                "ArchCleanSCMPmapping: an entity without a mount path id");
            }
            // An entity names one subclient's mapping. Without the subclient it would name the
            // mount path of every subclient on it, which no caller can mean; the whole request
            // is refused and what it already did is rolled back with the transaction.
            if (!item->isSet(App::SubclientMPEntity::kSubclientId)) {
                return Response(ZUSP_BAD_REQUEST,
                                "ArchCleanSCMPmapping: an entity without a subclient id");
            }
            int64_t mp = item->getint64(App::SubclientMPEntity::kMountPathId);
            exists.reset();
            exists.bind(1, mp);
            int rc = exists.step();
            if (rc == ZuStatement::kError) {
                return Response(ZUSP_DATABASE_ERROR, "ArchCleanSCMPmapping: " + exists.error());
            }
            if (rc != ZuStatement::kRow) {
                return Response(
                    ZUSP_UNKNOWN_MOUNT_PATH,
                    "ArchCleanSCMPmapping: no mount path with id " + std::to_string(mp));
            }
            del.reset();
            del.bind(1, item->getint64(App::SubclientMPEntity::kSubclientId));
            del.bind(2, mp);
            if (del.run() != ZUDB_OK) {
                return Response(ZUSP_DATABASE_ERROR, "ArchCleanSCMPmapping: " + del.error());
            }
        }
    }
    if (tx.commit() != ZUDB_OK) {
        return Response(ZUSP_DATABASE_ERROR, "ArchCleanSCMPmapping: " + tx.error());
    }
    return Response(ZUSP_OK, "");
}

}  // namespace

int App_ExecuteSP::executeStoredProcedure(long procedureId, const std::string& request,
                                          std::string& response, void* conn) {
    response.clear();
    ZuDbHandle h(conn);
    if (!h.ok()) {
        m_lastError = h.error();
        return ZUDB_ERROR;
    }
    ZuStatement st(h.db(), "SELECT name FROM stored_procedure WHERE id = ?1");
    st.bind(1, static_cast<int64_t>(procedureId));
    int rc = st.step();
    if (rc != ZuStatement::kRow) {
        m_lastError = rc == ZuStatement::kError
                          ? "management database query failed: " + st.error()
                          : "no stored procedure with id " + std::to_string(procedureId);
        return rc == ZuStatement::kError ? ZUDB_ERROR : ZUDB_NOT_FOUND;
    }
    const std::string name = st.text(0);
    Fault f = FindFault(h.db(), name.c_str());
    if (f.found && f.status != 0) {
        m_lastError = f.errorText;
        return static_cast<int>(f.status);
    }
    if (name == "ArchCleanSCMPmapping") {
        response = ArchCleanSCMPmapping(h.db(), request);
        m_lastError.clear();
        return 0;
    }
    m_lastError = "stored procedure " + name + " has no implementation";
    return ZUDB_NOT_FOUND;
}

// ---- Data server -----------------------------------------------------------------------------

DBLogBackupErrorHandler::~DBLogBackupErrorHandler() = default;

DBLogBackupDataWriter::DBLogBackupDataWriter(uint64_t subclientId, bool, long long backupStartTime,
                                             int writerNumber, const std::string&,
                                             std::shared_ptr<DBLogBackupErrorHandler> handler,
                                             bool writerFlag)
    : m_subclientId(subclientId),
      m_startTime(backupStartTime),
      m_writerNumber(writerNumber),
      m_writerFlag(writerFlag),
      m_handler(std::move(handler)) {
    ZuDatabase db;
    CQiError err = OpenDefault(db);
    if (err.Success()) err = LogBackupFolders(db, subclientId, &m_folders);
    if (err.IsError()) {
        Report(m_handler, err.Push(FX_HERE));
        return;
    }
    m_ready = true;
}

DBLogBackupDataWriter::~DBLogBackupDataWriter() = default;

CQiError DBLogBackupDataWriter::writePiece(const std::string& name, const std::string& data) {
    CQiError err;
    if (!m_ready) {
        err = FXErrorUtil::ErrorErrNo(FX_HERE, EBADF,
                                      "the log backup writer of subclient %llu is not ready",
                                      static_cast<unsigned long long>(m_subclientId));
    } else if (!IsPlainFileName(name)) {
        err = FXErrorUtil::ErrorErrNo(FX_HERE, EINVAL, "not a backup piece name: \"%s\"",
                                      name.c_str());
    } else {
        const std::string& folder = m_folders.front();
        err = CQiDirectory::Create(folder, true);
        if (err.Success()) err = CQiFile::WriteWholeFile(FXPath::Append(folder, name), data, 0640);
        if (err.IsError()) err.Push(FX_HERE);
    }
    if (err.IsError()) Report(m_handler, err);
    return err;
}

DBLogBackupDataReader::DBLogBackupDataReader(uint64_t subclientId, bool, const std::string&,
                                             std::shared_ptr<DBLogBackupErrorHandler> handler)
    : m_subclientId(subclientId), m_handler(std::move(handler)) {
    auto context = std::make_shared<DataServerContext>();
    context->subclientId = subclientId;
    ZuDatabase db;
    CQiError err = OpenDefault(db);
    if (err.Success()) err = LogBackupFolders(db, subclientId, &context->folders);
    if (err.IsError()) {
        Report(m_handler, err.Push(FX_HERE));
        return;
    }
    m_context = context;
    m_ready = true;
}

DBLogBackupDataReader::~DBLogBackupDataReader() = default;

CQiError DBLogBackupDataReader::search(const std::string& name, DataServerSearchResult& result,
                                       bool refresh) {
    if (!m_ready) {
        return FXErrorUtil::ErrorErrNo(FX_HERE, EBADF,
                                       "the log backup reader of subclient %llu is not ready",
                                       static_cast<unsigned long long>(m_subclientId));
    }
    if (!IsPlainFileName(name)) {
        return FXErrorUtil::ErrorErrNo(FX_HERE, EINVAL, "not a backup piece name: \"%s\"",
                                       name.c_str());
    }
    {
        ZuDatabase db;
        CQiError err = OpenDefault(db);
        if (err.IsError()) return err.Push(FX_HERE);
        Fault f = FindFault(db, "search");
        if (f.found && f.errorCode != 0) {
            return CQiError(static_cast<long>(f.errorCode), f.errorText, FX_HERE);
        }
    }
    std::list<DataServerSearchFile> found;
    for (const std::string& folder : m_context->folders) {
        std::string path = FXPath::Append(folder, name);
        struct stat st;
        if (stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
            DataServerSearchFile file;
            file.path = path;
            file.name = name;
            file.size = static_cast<uint64_t>(st.st_size);
            found.push_back(std::move(file));
        }
    }
    if (refresh) result.files.clear();
    for (DataServerSearchFile& file : found) {
        bool listed =
            std::any_of(result.files.begin(), result.files.end(),
                        [&](const DataServerSearchFile& f) { return f.path == file.path; });
        if (!listed) result.files.push_back(std::move(file));
    }
    result.context = m_context;
    return CQiError();
}

// ---- Index browse ----------------------------------------------------------------------------

CQiError MdnUtilBrowse::browseByItemName(const MdnUtilBrowseRequest& request,
                                         MdnUtilBrowseResponse& response) {
    std::string base = FXPath::GetBaseName(request.itemName);
    if (base.empty() || base == "/") {
        return FXErrorUtil::ErrorErrNo(FX_HERE, EINVAL, "index browse without an item name");
    }
    ZuDatabase db;
    CQiError err = OpenDefault(db);
    if (err.IsError()) return err.Push(FX_HERE);
    Fault f = FindFault(db, "browseByItemName");
    if (f.found && f.errorCode != 0) {
        return CQiError(static_cast<long>(f.errorCode), f.errorText, FX_HERE);
    }
    // instr() rather than LIKE: the name is matched as plain text, so "%" or "_" in it are
    // ordinary characters.
    const bool latest = (request.browseOption & kBrowseLatestOnly) != 0;
    std::string sql =
        std::string(
            "SELECT name, subclient_id, client_id, instance_id, backup_time, job_id, size") +
        (latest ? ", max(backup_time)" : "") +
        " FROM index_item WHERE client_id = ?1 AND (?2 = 0 OR instance_id = ?2)"
        " AND (?3 = 0 OR subclient_id = ?3) AND backup_time >= ?4"
        " AND (?5 = 0 OR backup_time <= ?5) AND instr(name, ?6) > 0";
    if (latest) sql += " GROUP BY name";
    sql += " ORDER BY backup_time DESC, id DESC";
    ZuStatement st(db, sql.c_str());
    st.bind(1, static_cast<int64_t>(request.clientId))
        .bind(2, static_cast<int64_t>(request.instanceId))
        .bind(3, static_cast<int64_t>(request.subclientId))
        .bind(4, request.browseTime)
        .bind(5, request.toTime)
        .bind(6, base);
    auto items = std::make_unique<std::list<MdnUtilBrowseItem>>();
    int rc;
    while ((rc = st.step()) == ZuStatement::kRow) {
        MdnUtilBrowseItem item;
        item.name = st.text(0);
        item.subclientId = static_cast<int32_t>(st.int64(1));
        item.clientId = static_cast<uint32_t>(st.int64(2));
        item.instanceId = static_cast<uint32_t>(st.int64(3));
        item.backupTime = st.int64(4);
        item.jobId = st.int64(5);
        item.size = static_cast<uint64_t>(st.int64(6));
        items->push_back(std::move(item));
    }
    if (rc == ZuStatement::kError) {
        return FXErrorUtil::ErrorErrNo(FX_HERE, EIO, "index browse failed: %s", st.error().c_str());
    }
    response.items = std::move(items);
    return CQiError();
}

// ---- Index directory change ------------------------------------------------------------------

std::string constructJobToken(long long jobId, int a, int b) {
    return std::to_string(jobId) + ":" + std::to_string(a) + ":" + std::to_string(b);
}

namespace {

struct BusyWait {
    CheckIfShouldQuit* quit;
    std::chrono::steady_clock::time_point deadline;
    bool quitSeen = false;
};

// SQLite calls this while the database is locked by another writer: keep waiting in short
// steps, asking the quit object each time, until the deadline.
int BusyHandler(void* arg, int) {
    auto* w = static_cast<BusyWait*>(arg);
    if (w->quit != nullptr && w->quit->checkIfShouldQuit()) {
        w->quitSeen = true;
        return 0;
    }
    if (std::chrono::steady_clock::now() >= w->deadline) return 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return 1;
}

}  // namespace

int sendDirChange(uint32_t value1, uint32_t value2, uint32_t value3, const char* jobToken,
                  const std::string& path, const std::string& path2, char, bool, bool, bool,
                  bool createNew, CheckIfShouldQuit* quit, bool, int timeoutSeconds, int,
                  std::list<std::string>*, const char*, int64_t extra, bool) {
    if (quit != nullptr && quit->checkIfShouldQuit()) return -2;
    if (jobToken == nullptr || *jobToken == '\0' || path.empty()) return -1;
    ZuDatabase db;
    if (db.openDefault() != ZUDB_OK) return -1;
    Fault f = FindFault(db, "sendDirChange");
    if (f.found && f.status != 0) return static_cast<int>(f.status);

    BusyWait wait{quit, std::chrono::steady_clock::now() +
                            std::chrono::seconds(timeoutSeconds > 0 ? timeoutSeconds : 0)};
    sqlite3_busy_handler(db.handle(), BusyHandler, &wait);
    ZuStatement st(db,
                   "INSERT INTO dir_change (value1, value2, value3, job_token, path, path2,"
                   " create_new, extra, recorded_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)");
    st.bind(1, static_cast<int64_t>(value1))
        .bind(2, static_cast<int64_t>(value2))
        .bind(3, static_cast<int64_t>(value3))
        .bind(4, std::string(jobToken))
        .bind(5, path)
        .bind(6, path2)
        .bind(7, static_cast<int64_t>(createNew ? 1 : 0))
        .bind(8, extra)
        .bind(9, static_cast<int64_t>(time(nullptr)));
    int rc = st.run();
    sqlite3_busy_handler(db.handle(), nullptr, nullptr);
    if (wait.quitSeen) return -2;
    return rc == ZUDB_OK ? 0 : -1;
}

int CreateSubclientDir(const std::string& path) {
    if (path.empty()) {
        errno = EINVAL;
        return -1;
    }
    CQiError err = CQiDirectory::Create(path, true);
    if (err.IsError()) {
        errno = static_cast<int>(err.GetErrorCode());
        return -1;
    }
    return 0;
}
