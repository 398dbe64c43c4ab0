// Storage services over the management database and the media agents' mount-path folders:
// the mount path list of a subclient, stored procedures, the log-backup data writer and reader
// (the data server), the index browse, and the index directory change with its helpers.
//
// Log backups of a subclient lie on each of its mount paths in the folder
//   <mount path>/ZU_APP_DUMPS/<GUID of the subclient's backup set>/
// one file per backup piece, named as the piece.
//
// Faults can be injected for tests through the database table `fault` (see schema.sql) under
// the operation names "getSubclientMountpathList", "ArchCleanSCMPmapping", "search",
// "browseByItemName" and "sendDirChange".
//
// Every operation takes or opens its own database connection; none throws.
#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "platform/Error.h"
#include "platform/Export.h"
#include "platform/JobControl.h"

// ---- Mount paths ---------------------------------------------------------------------------

struct ZU_EXPORT GetSubclientMountpathListArgs_t {
    uint64_t appId = 0;  // the subclient
    uint8_t flag1 = 0;   // the three flags are accepted and not interpreted
    uint8_t flag2 = 0;
    uint8_t flag3 = 0;
    uint64_t reserved = 0;
};

struct ZU_EXPORT MountpathInfo_t {
    int64_t mountPathId = 0;
    // "<library>|[<mount path>]|<media agent client name>"
    std::string descriptor;
    int64_t state = 0;  // the mapping's state value
    uint64_t maClientId = 0;
    std::string device;
};

struct ZU_EXPORT GetSubclientMountpathListRet_t {
    int64_t status = 0;  // 0, or the error the list call returned
    std::vector<MountpathInfo_t> mountPaths;
};

class ZU_EXPORT ArMgrClientAPI {
  public:
    explicit ArMgrClientAPI(void* conn = nullptr);
    // Every mount path mapped to args->appId, by mount path id. 0 on success (an unknown
    // subclient has an empty list); non-zero when the database cannot be read or an argument is
    // null. getLastError() says why.
    int getSubclientMountpathList(const GetSubclientMountpathListArgs_t* args,
                                  GetSubclientMountpathListRet_t* result);
    const std::string& getLastError() const { return m_lastError; }

    // The descriptor text of a mount path.
    static std::string MountPathDescriptor(const std::string& library, const std::string& path,
                                           const std::string& mediaAgent);

  private:
    void* m_conn;
    std::string m_lastError;
};

// ---- Stored procedures ---------------------------------------------------------------------

// Error codes in a stored procedure's App::GenericEntityResponse.
enum ZuStoredProcedureError : int {
    ZUSP_OK = 0,
    ZUSP_BAD_REQUEST = 1,         // the request is not the procedure's message or lacks a field
    ZUSP_UNKNOWN_MOUNT_PATH = 2,  // a listed mount path id does not exist
    ZUSP_DATABASE_ERROR = 3,
};

class ZU_EXPORT App_ExecuteSP {
  public:
    static constexpr long kArchCleanSCMPmapping = 515476101;

    // Runs stored procedure `procedureId` (a number of the table stored_procedure) with the
    // serialised request. Returns 0 when the procedure ran; `response` then holds a serialised
    // App::GenericEntityResponse whose error code (field 6) and text (field 2) tell its outcome.
    // Non-zero (response empty) when there is no such procedure or the database cannot be opened.
    //
    // ArchCleanSCMPmapping takes an App::DeleteSubclientToMountPathMapReq and, in one
    // transaction, removes the mapping of each listed mount path id (entity field 2) from the
    // subclient of entity field 1. Removing a mapping that is already gone is not an error; an
    // unknown mount path id is, and so is an entity without a subclient id (ZUSP_BAD_REQUEST,
    // "ArchCleanSCMPmapping: an entity without a subclient id"); then nothing is changed.
    int executeStoredProcedure(long procedureId, const std::string& request, std::string& response,
                               void* conn = nullptr);
    const std::string& getLastError() const { return m_lastError; }

  private:
    std::string m_lastError;
};

// ---- Data server -----------------------------------------------------------------------------

// Receives the errors of the data server objects, at construction and later.
class ZU_EXPORT DBLogBackupErrorHandler {
  public:
    explicit DBLogBackupErrorHandler(void* context) : m_context(context) {}
    virtual void errorHandler(CQiError& error) = 0;
    virtual ~DBLogBackupErrorHandler();

  protected:
    void* m_context;
};

// What a search looked at: the subclient and its log-backup folders.
struct ZU_EXPORT DataServerContext {
    uint64_t subclientId = 0;
    std::vector<std::string> folders;
};

struct ZU_EXPORT DataServerSearchFile {
    std::string path;  // full path of the file
    std::string name;  // the file's name in its folder
    uint64_t size = 0;
};

struct ZU_EXPORT DataServerSearchResult {
    std::shared_ptr<DataServerContext> context;
    std::list<DataServerSearchFile> files;
};

// Writes log-backup pieces of a subclient to its mount paths. Construction resolves the
// subclient's backup set and mount paths; a failure goes to the handler and leaves the writer
// not ready.
class ZU_EXPORT DBLogBackupDataWriter {
  public:
    DBLogBackupDataWriter(uint64_t subclientId, bool flag, long long backupStartTime,
                          int writerNumber, const std::string& text,
                          std::shared_ptr<DBLogBackupErrorHandler> handler, bool writerFlag);
    ~DBLogBackupDataWriter();
    bool isReady() const { return m_ready; }
    uint64_t getSubclientId() const { return m_subclientId; }
    long long getBackupStartTime() const { return m_startTime; }
    int getWriterNumber() const { return m_writerNumber; }
    bool getWriterFlag() const { return m_writerFlag; }
    // The folders the writer uses, in mount path id order.
    const std::vector<std::string>& getFolders() const { return m_folders; }
    // Writes piece `name` (a plain file name) with `data` into the first folder, creating the
    // folder when needed; the file appears complete or not at all. Errors are also handed to
    // the handler.
    CQiError writePiece(const std::string& name, const std::string& data);

  private:
    uint64_t m_subclientId;
    long long m_startTime;
    int m_writerNumber;
    bool m_writerFlag;
    std::shared_ptr<DBLogBackupErrorHandler> m_handler;
    std::vector<std::string> m_folders;
    bool m_ready = false;
};

// Finds log-backup pieces of a subclient on its mount paths.
class ZU_EXPORT DBLogBackupDataReader {
  public:
    DBLogBackupDataReader(uint64_t subclientId, bool flag, const std::string& text,
                          std::shared_ptr<DBLogBackupErrorHandler> handler);
    ~DBLogBackupDataReader();
    bool isReady() const { return m_ready; }
    uint64_t getSubclientId() const { return m_subclientId; }
    // Adds to result.files every file named `name` in the subclient's log-backup folders (one
    // entry per folder holding it; files already listed are not added twice) and sets
    // result.context. With `refresh` the list is emptied first. An error (a name that is not a
    // plain file name, the database, an injected fault) leaves the list as it was.
    CQiError search(const std::string& name, DataServerSearchResult& result, bool refresh);

  private:
    uint64_t m_subclientId;
    std::shared_ptr<DBLogBackupErrorHandler> m_handler;
    std::shared_ptr<DataServerContext> m_context;
    bool m_ready = false;
};

// ---- Index browse ----------------------------------------------------------------------------

namespace MdnUtilBrowse {

constexpr int32_t kBrowseLatestOnly = 1;  // browse option: only the newest item of each name

struct ZU_EXPORT MdnUtilBrowseRequest {
    uint32_t appType = 0;
    uint32_t zonesetId = 0;
    uint32_t clientId = 0;
    uint32_t instanceId = 0;   // 0: any
    uint32_t backupSetId = 0;  // not used by the browse
    uint32_t subclientId = 0;  // 0: any
    int32_t browseOption = 0;
    int64_t browseTime = 0;  // items backed up at or after this time
    int64_t toTime = 0;      // 0: no upper bound, else items backed up at or before it
    int64_t reserved = 0;
    std::string itemName;  // items whose name contains its last path component
};

struct ZU_EXPORT MdnUtilBrowseItem {
    std::string name;
    int32_t subclientId = 0;
    uint32_t clientId = 0;
    uint32_t instanceId = 0;
    int64_t backupTime = 0;
    int64_t jobId = 0;
    uint64_t size = 0;
};

struct ZU_EXPORT MdnUtilBrowseResponse {
    std::unique_ptr<std::list<MdnUtilBrowseItem>> items;
};

// Replaces response.items with the matching index items of request.clientId, newest first.
// An error (empty item name, the database, an injected fault) leaves the response as it was.
ZU_EXPORT CQiError browseByItemName(const MdnUtilBrowseRequest& request,
                                    MdnUtilBrowseResponse& response);

}  // namespace MdnUtilBrowse

// ---- Index directory change ------------------------------------------------------------------

// A job token for a job that has none of its own: "<jobId>:<a>:<b>".
ZU_EXPORT std::string constructJobToken(long long jobId, int a, int b);

// Records a directory change for the index (a new index when createNew) in the database:
// value1..3, the job token, the two paths and `extra` are stored. Waits at most timeoutSeconds
// for a busy database, polling `quit` (may be null) all the while. Returns 0 on success, -1 on
// an ordinary failure (no token or path, database unavailable, time-out) and -2 when `quit`
// asked to stop (the job must not go on); an injected fault returns its status. The remaining
// arguments are accepted and not interpreted.
ZU_EXPORT int sendDirChange(uint32_t value1, uint32_t value2, uint32_t value3, const char* jobToken,
                            const std::string& path, const std::string& path2, char separator,
                            bool flag1, bool flag2, bool flag3, bool createNew,
                            CheckIfShouldQuit* quit, bool flag4, int timeoutSeconds, int retries,
                            std::list<std::string>* names, const char* text, int64_t extra,
                            bool flag5);

// Creates directory `path` with its missing parents (mode 0755 before the umask). 0 on success
// (also when it exists as a directory); -1 with errno set otherwise.
ZU_EXPORT int CreateSubclientDir(const std::string& path);
