#include "oralib/DbContext.h"

#include <exception>

#include "osc/OscLog.h"

DbContextLogBackupErrorHandler::DbContextLogBackupErrorHandler()
    : DBLogBackupErrorHandler(nullptr) {}

DbContextLogBackupErrorHandler::~DbContextLogBackupErrorHandler() = default;

void DbContextLogBackupErrorHandler::errorHandler(CQiError& error) {
    m_lastError = error.AsString();
    OSC_ERROR("Got error while initializing the DataServerAPI context [%s]", m_lastError.c_str());
}

OSCLogBackupSweeping::OSCLogBackupSweeping() = default;
OSCLogBackupSweeping::~OSCLogBackupSweeping() = default;

DbContextPrivate::DbContextPrivate() = default;
DbContextPrivate::~DbContextPrivate() = default;

DbBrowseDefaults::~DbBrowseDefaults() = default;

DbContext::DbContext()
    : m_subclientId(0),
      m_instanceId(0),
      m_clientId(0),
      m_zonesetId(2),
      m_optionBits(0),
      m_browseOption(0),
      m_instance(nullptr),
      m_browseDefaults(nullptr) {}

DbContext::~DbContext() = default;

void DbContext::SetInstance(Instance* instance) {
    if (instance) m_instance = instance;
}

long long DbContext::GetBackupStartTime() const { return m_private->m_sweep.backupStartTime; }

void DbContext::SetBackupStartTime(long long startTime) {
    m_private->m_sweep.backupStartTime = startTime;
}

unsigned long long DbContext::GetOSCSubClientId() const {
    return m_private->m_sweep.oscSubclientId;
}

void DbContext::SetOscSubclientId(unsigned long id) { m_private->m_sweep.oscSubclientId = id; }

std::unique_ptr<DataServerSearchResult>& DbContext::GetSearchResultPtr() {
    return m_private->m_sweep.dataPathCache;
}

void DbContext::SetForceDiskDump(bool force) { m_private->m_sweep.forceDiskDump = force; }

bool DbContext::GetForceDiskDump() const { return m_private->m_sweep.forceDiskDump; }

void DbContext::SetHBOffline(bool offline) { m_private->m_sweep.hbOffline = offline; }

bool DbContext::IsHBOffline() const { return m_private->m_sweep.hbOffline; }

OSCLogBackupSweeping& DbContext::GetOscLogBackupSweepObj() { return m_private->m_sweep; }

bool DbContext::IsHubnodeLessOscDiskBackupMode() const {
    const unsigned long long both = kDbContextOptionOscDiskBackup | kDbContextOptionHubnodeLess;
    return (m_optionBits & both) == both && m_private->m_sweep.scriptCache != nullptr;
}

void DbContext::DisableHubnodeLessModeOscDiskBackup() { m_private->m_sweep.scriptCache.reset(); }

int DbContext::PopulateContextFromOSCBackupCache() { return 0; }

int DbContext::PopulateOSCBackupCacheFromContext(const std::string&) { return 0; }

DbContextLogBackupErrorHandler& DbContext::EnsureErrorHandler() {
    OSCLogBackupSweeping& sweep = m_private->m_sweep;
    if (!sweep.sharedErrorHandler) {
        sweep.sharedErrorHandler = std::make_shared<DbContextLogBackupErrorHandler>();
    }
    return *sweep.sharedErrorHandler;
}

std::unique_ptr<DBLogBackupDataWriter>& DbContext::GetDBLogBackupWriterPtr(int writerNumber,
                                                                         bool writerFlag) {
    OSCLogBackupSweeping& sweep = m_private->m_sweep;
    try {
        DbContextLogBackupErrorHandler& handler = EnsureErrorHandler();
        if (sweep.writer) return sweep.writer;
        const unsigned long long subclientId =
            sweep.oscSubclientId != 0 ? sweep.oscSubclientId : m_subclientId;
        sweep.writer.reset(new DBLogBackupDataWriter(subclientId, false, sweep.backupStartTime,
                                                     writerNumber, std::string(),
                                                     sweep.sharedErrorHandler, writerFlag));
        // The handler's text stays once set: a context whose data server failed once does
        // not hand out writers any more.
        if (!handler.m_lastError.empty()) sweep.writer.reset();
    } catch (const std::exception& e) {
        sweep.writer.reset();
        OSC_ERROR("Failed to create the log backup writer [%s]", e.what());
    }
    return sweep.writer;
}

std::unique_ptr<DBLogBackupDataReader>& DbContext::GetDBLogBackupReaderPtr() {
    OSCLogBackupSweeping& sweep = m_private->m_sweep;
    try {
        DbContextLogBackupErrorHandler& handler = EnsureErrorHandler();
        if (sweep.reader) return sweep.reader;
        if (sweep.oscSubclientId == 0 && FetchOscSubclient() != 0) {
            OSC_ERROR("Failed to get OSC subclient, skipping log backups on disk pieces");
            return sweep.reader;
        }
        sweep.reader.reset(new DBLogBackupDataReader(sweep.oscSubclientId, false, std::string(),
                                                     sweep.sharedErrorHandler));
        if (!handler.m_lastError.empty()) sweep.reader.reset();
    } catch (const std::exception& e) {
        sweep.reader.reset();
        OSC_ERROR("Failed to create the log backup reader [%s]", e.what());
    }
    return sweep.reader;
}

void DbContext::InitializeIndexRequestObj() {
    OSCLogBackupSweeping& sweep = m_private->m_sweep;
    if (sweep.indexRequestReady) return;
    MdnUtilBrowse::MdnUtilBrowseRequest& request = sweep.indexRequest;
    request.zonesetId = static_cast<uint32_t>(m_zonesetId);
    request.clientId = m_clientId;
    request.instanceId = static_cast<uint32_t>(m_instanceId);
    if (sweep.oscSubclientId != 0) {
        request.subclientId = static_cast<uint32_t>(sweep.oscSubclientId);
    }
    if (request.appType == 0) {
        bool isRac = false;
        ZUClient client(m_clientId);
        if (client.isRacClient(isRac, nullptr) != 0) {
            OSC_ERROR("Client lookup failed  for source clientid [%u] presuming it as Oracle apptype",
                      m_clientId);
            isRac = false;
        }
        request.appType = isRac ? ZU_APPTYPE_ORACLE_RAC : ZU_APPTYPE_ORACLE;
    }

    long long browseTime = sweep.defaultFromTime;
    long long toTime = 0;
    long long option = m_browseOption;
    if (m_browseDefaults) {
        if (browseTime == 0) m_browseDefaults->getBrowseFromTime(browseTime, nullptr);
        m_browseDefaults->getBrowseToTime(toTime, nullptr);
        if (option == 0) m_browseDefaults->getBrowseOption(option, nullptr);
    }
    request.browseTime = browseTime;
    request.toTime = toTime;
    request.browseOption = static_cast<int32_t>(static_cast<uint32_t>(option));
    sweep.indexRequestReady = true;
}
