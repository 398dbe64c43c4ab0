// The per-database context of disk log backups: the identifiers the data server and the index
// need, the lazily created log-backup writer and reader with their shared error handler, and the
// sweep state (two lookup caches and the index browse request) that the backup piece lookup
// works on.
//
// DbContext is abstract: an agent derives its own context, fills the identifiers, creates the
// private record (a DbContextPrivate or a subclass of it) and implements GetInstance and
// FetchOscSubclient. Every operation below expects the private record to exist. A context is used
// by one thread at a time; nothing in it is locked. No operation throws.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "oralib/Export.h"
#include "platform/Entities.h"
#include "platform/Error.h"
#include "platform/Messages.h"
#include "platform/Storage.h"

// The error handler that a context gives to its writer and reader. It keeps the text of the last
// error reported; a context whose handler holds text releases every writer or reader it creates.
class ORALIB_EXPORT DbContextLogBackupErrorHandler : public DBLogBackupErrorHandler {
public:
    DbContextLogBackupErrorHandler();
    // Replaces m_lastError with the error's text and logs it.
    void errorHandler(CQiError& error) override;
    ~DbContextLogBackupErrorHandler() override;

    // Never cleared once set.
    std::string m_lastError;
};

// The sweep state of a context. A fresh record is all zero, false or empty; the concrete context
// sets backupStartTime (and, when it has them, defaultFromTime and scriptCache).
struct ORALIB_EXPORT OSCLogBackupSweeping {
    OSCLogBackupSweeping();
    ~OSCLogBackupSweeping();
    OSCLogBackupSweeping(const OSCLogBackupSweeping&) = delete;
    OSCLogBackupSweeping& operator=(const OSCLogBackupSweeping&) = delete;

    long long backupStartTime = 0;
    std::unique_ptr<DBLogBackupDataWriter> writer;
    unsigned long long oscSubclientId = 0;
    std::unique_ptr<DBLogBackupDataReader> reader;
    // The media agent data path cache: the result of the last data-server search.
    std::unique_ptr<DataServerSearchResult> dataPathCache;
    MdnUtilBrowse::MdnUtilBrowseRequest indexRequest;
    // indexResponse.items is the indexing result cache.
    MdnUtilBrowse::MdnUtilBrowseResponse indexResponse;
    long long defaultFromTime = 0;
    bool indexRequestReady = false;
    bool forceDiskDump = false;
    std::unique_ptr<Mdn::OracleOSCBackupScriptCache> scriptCache;
    std::shared_ptr<DbContextLogBackupErrorHandler> sharedErrorHandler;
    bool hbOffline = false;
};

// The private record of a context. Concrete contexts may derive from it to keep more.
class ORALIB_EXPORT DbContextPrivate {
public:
    DbContextPrivate();
    virtual ~DbContextPrivate();
    DbContextPrivate(const DbContextPrivate&) = delete;
    DbContextPrivate& operator=(const DbContextPrivate&) = delete;

    OSCLogBackupSweeping m_sweep;
    // An instance entity that the backup piece lookup had to create for a context without one
    // (it is also handed to the context with SetInstance); it lives as long as this record.
    std::unique_ptr<Instance> m_lookupInstance;
};

// Where a context's index browse request takes its defaults from. The concrete context owns the
// object; each getter writes its value through the out-reference (conn: a database connection or
// null) and returns 0 on success.
class ORALIB_EXPORT DbBrowseDefaults {
public:
    virtual ~DbBrowseDefaults();
    virtual int getBrowseFromTime(long long& fromTime, void* conn) = 0;
    virtual int getBrowseToTime(long long& toTime, void* conn) = 0;
    virtual int getBrowseOption(long long& option, void* conn) = 0;
};

class ORALIB_EXPORT DbContext {
public:
    DbContext();
    // Releases the private record (and with it the writer, the reader, both caches, the script
    // cache and this context's share of the error handler). m_instance and m_browseDefaults are
    // never released here.
    virtual ~DbContext();
    DbContext(const DbContext&) = delete;
    DbContext& operator=(const DbContext&) = delete;

    // Prepares the concrete context for use; 0 on success. Nothing in this library calls it.
    virtual int Initialize() = 0;
    // The context's instance entity, or null.
    virtual Instance* GetInstance() = 0;

    // Creates the reader on first use, for the OSC subclient (found through FetchOscSubclient
    // while it is 0). The reference holds no reader when no OSC subclient was found or the data
    // server reported an error to the context's handler (then and at every later call).
    virtual std::unique_ptr<DBLogBackupDataReader>& GetDBLogBackupReaderPtr();
    // Fills the index browse request once per context (later calls change nothing).
    virtual void InitializeIndexRequestObj();
    // The base class does nothing and returns 0; concrete contexts override them.
    virtual int PopulateContextFromOSCBackupCache();
    virtual int PopulateOSCBackupCacheFromContext(const std::string& text);
    // 0 when the OSC subclient was found and stored with SetOscSubclientId, non-zero otherwise.
    virtual int FetchOscSubclient() = 0;

    // A null instance is ignored and the old one stays. The pointer is not owned.
    void SetInstance(Instance* instance);
    unsigned long long GetSubclientId() const { return m_subclientId; }
    unsigned long long GetInstanceId() const { return m_instanceId; }
    unsigned long long GetZonesetId() const { return m_zonesetId; }

    long long GetBackupStartTime() const;
    void SetBackupStartTime(long long startTime);

    // Creates the writer on first use, for the OSC subclient when it is known, else for
    // m_subclientId; writerNumber and writerFlag go to the writer unchanged. The reference holds
    // no writer when the data server reported an error to the context's handler.
    std::unique_ptr<DBLogBackupDataWriter>& GetDBLogBackupWriterPtr(int writerNumber,
                                                                    bool writerFlag);

    unsigned long long GetOSCSubClientId() const;
    void SetOscSubclientId(unsigned long id);

    // The media agent data path cache (may hold none).
    std::unique_ptr<DataServerSearchResult>& GetSearchResultPtr();

    void SetForceDiskDump(bool force);
    bool GetForceDiskDump() const;

    // True exactly when bits 16 and 36 of m_optionBits are both set and a script cache is held.
    bool IsHubnodeLessOscDiskBackupMode() const;
    // Releases the script cache, which ends that mode for the rest of the context's life.
    void DisableHubnodeLessModeOscDiskBackup();

    OSCLogBackupSweeping& GetOscLogBackupSweepObj();
    DbContextPrivate& GetPrivateRecord() { return *m_private; }

    void SetHBOffline(bool offline);
    bool IsHBOffline() const;

protected:
    // Creates the shared error handler when there is none yet.
    DbContextLogBackupErrorHandler& EnsureErrorHandler();

    unsigned long long m_subclientId;
    unsigned long long m_instanceId;
    unsigned int m_clientId;
    unsigned long long m_zonesetId;
    unsigned long long m_optionBits;
    std::unique_ptr<DbContextPrivate> m_private;
    int m_browseOption;
    Instance* m_instance;
    DbBrowseDefaults* m_browseDefaults;
};

// Option bits of m_optionBits that together with a script cache select the mode without a
// management server.
constexpr unsigned long long kDbContextOptionOscDiskBackup = 0x10000ULL;
constexpr unsigned long long kDbContextOptionHubnodeLess = 0x1000000000ULL;
