#include "oralib/OscLogBackupUtility.h"

#include <cstring>
#include <exception>
#include <memory>
#include <string>

#include "oralib/Registry.h"
#include "osc/OscLog.h"
#include "platform/Entities.h"
#include "platform/Files.h"

namespace {

// -1: not determined yet; 0: disabled; anything else: enabled.
int logSweepEnabled = -1;

const char kLogSweepKey[] = "EnableLogSweep";

// The index is browsed from here when the caller gives no lookup time.
time_t DefaultBrowseTime() {
    struct tm start = {};
    start.tm_year = 118;
    start.tm_mon = 0;
    start.tm_mday = 1;
    start.tm_isdst = -1;
    return mktime(&start);
}

void DetermineLogSweepSetting(DbContext* context, time_t lookupTime, const char* registrySection) {
    const std::string section = std::string("~") + (registrySection ? registrySection : "");
    logSweepEnabled = GetRegInt(section, kLogSweepKey, 0);
    if (logSweepEnabled != 0) return;

    std::unique_ptr<Instance> pointInTime;
    Instance* instance = nullptr;
    if (lookupTime != 0) {
        pointInTime.reset(new Instance(static_cast<unsigned long>(context->GetInstanceId())));
        pointInTime->setPointInTime(ZUDate(static_cast<long>(lookupTime)));
        instance = pointInTime.get();
    } else {
        instance = context->GetInstance();
        if (!instance) {
            // The context does not own what SetInstance hands it; the private record keeps the
            // entity alive exactly as long as the context can reach it.
            std::unique_ptr<Instance>& owned = context->GetPrivateRecord().m_lookupInstance;
            owned.reset(new Instance(static_cast<unsigned long>(context->GetInstanceId())));
            instance = owned.get();
            context->SetInstance(instance);
        }
    }
    instance->isInstanceAssociatedToDumpSweepSchedule(logSweepEnabled, nullptr);
}

}  // namespace

int OscLogBackupUtility::GetLogSweepSetting() { return logSweepEnabled; }

int OscLogBackupUtility::CheckIndexAndDataServerAPI(DbContext* context, const char* pieceName,
                                                    DataServerSearchFile*& dataFile,
                                                    MdnUtilBrowse::MdnUtilBrowseItem*& indexItem,
                                                    time_t lookupTime,
                                                    const char* registrySection) {
    if (!context) {
        OSC_ERROR("DB Context not initialized");
        return -1;
    }
    if (!pieceName || !*pieceName) {
        OSC_ERROR("Backup piece name is empty");
        return 1;
    }
    try {
        if (logSweepEnabled == -1) DetermineLogSweepSetting(context, lookupTime, registrySection);
        const bool sweeping = logSweepEnabled != 0;
        OSCLogBackupSweeping& sweep = context->GetOscLogBackupSweepObj();

        if (sweeping) {
            OSC_LOG(0, "Initializing DBLogBackupDataReader ");
            std::unique_ptr<DBLogBackupDataReader>& reader = context->GetDBLogBackupReaderPtr();
            if (reader) {
                if (!sweep.dataPathCache) {
                    sweep.dataPathCache.reset(new DataServerSearchResult());
                } else if (SearchMADataPathCache(sweep, pieceName, dataFile) == 0) {
                    OSC_LOG(0, "Found backuppiece [%s] in datapath cache", pieceName);
                    return 0;
                }
            }
        }
        if (SearchIndexingResultCache(sweep, pieceName, indexItem) == 0) {
            OSC_LOG(0, "Found backuppiece [%s] in Indexing cache", pieceName);
            return 0;
        }
        if (sweeping) {
            if (LookupMADataPathsUsingDataServerAPI(context, pieceName, dataFile) == 0) {
                OSC_LOG(0, "Successful DataServer API search");
                return 0;
            }
            if (LookupIndexForBackupPiece(context, pieceName, indexItem, lookupTime) == 0) {
                return 0;
            }
        }
    } catch (const std::exception& e) {
        OSC_ERROR("Backup piece lookup for [%s] failed [%s]", pieceName, e.what());
    }
    return 1;
}

int OscLogBackupUtility::SearchMADataPathCache(OSCLogBackupSweeping& sweep, const char* pieceName,
                                               DataServerSearchFile*& dataFile) {
    if (!sweep.dataPathCache) {
        OSC_ERROR("MA DataPath Cache is empty");
        return 1;
    }
    if (!pieceName) return 1;
    for (DataServerSearchFile& file : sweep.dataPathCache->files) {
        if (file.name == pieceName) {
            OSC_LOG(3, "Backup piece [%s]  already present on dataserver", pieceName);
            dataFile = &file;
            return 0;
        }
    }
    return 1;
}

int OscLogBackupUtility::SearchIndexingResultCache(OSCLogBackupSweeping& sweep,
                                                   const char* pieceName,
                                                   MdnUtilBrowse::MdnUtilBrowseItem*& indexItem) {
    if (!sweep.indexResponse.items) {
        OSC_LOG(2, "Indexing Result Cache empty");
        return 1;
    }
    // A name without a last component ("" or "/") is contained in every item's name; it must
    // not pass for a hit.
    const std::string baseName = CQiPath::GetBaseName(pieceName ? pieceName : "");
    if (baseName.empty() || baseName == "/") return 1;
    for (MdnUtilBrowse::MdnUtilBrowseItem& item : *sweep.indexResponse.items) {
        if (item.name.find(baseName) != std::string::npos) {
            OSC_LOG(3, "Backup piece [%s] retrieved from IndexResult cache", pieceName);
            indexItem = &item;
            if (sweep.oscSubclientId == 0) {
                sweep.oscSubclientId =
                    static_cast<unsigned long long>(static_cast<long long>(item.subclientId));
            }
            return 0;
        }
    }
    return 1;
}

int OscLogBackupUtility::LookupMADataPathsUsingDataServerAPI(DbContext* context,
                                                             const char* pieceName,
                                                             DataServerSearchFile*& dataFile) {
    if (!context) {
        OSC_ERROR("DB Context not initialized");
        return -1;
    }
    std::unique_ptr<DBLogBackupDataReader>& reader = context->GetDBLogBackupReaderPtr();
    OSCLogBackupSweeping& sweep = context->GetOscLogBackupSweepObj();
    if (!reader) {
        const std::string lastError =
            sweep.sharedErrorHandler ? sweep.sharedErrorHandler->m_lastError : std::string();
        OSC_ERROR("Unable to initialize dataServer context [%s]", lastError.c_str());
        return -1;
    }
    OSC_LOG(0, "Doing  DBLogBackupDataReader search");
    if (!sweep.dataPathCache) sweep.dataPathCache.reset(new DataServerSearchResult());
    const std::string name = pieceName ? pieceName : "";
    CQiError error = reader->search(name, *sweep.dataPathCache, false);
    if (SearchMADataPathCache(sweep, name.c_str(), dataFile) != 0) {
        OSC_ERROR("Failed to lookout for backuppiece [%s]  err[%s]", name.c_str(),
                  error.AsString().c_str());
        return 1;
    }
    return 0;
}

int OscLogBackupUtility::LookupIndexForBackupPiece(DbContext* context, const char* pieceName,
                                                   MdnUtilBrowse::MdnUtilBrowseItem*& indexItem,
                                                   time_t lookupTime) {
    if (!context) {
        OSC_ERROR("DB Context not initialized");
        return 1;
    }
    context->InitializeIndexRequestObj();
    OSCLogBackupSweeping& sweep = context->GetOscLogBackupSweepObj();
    if (lookupTime == 0) lookupTime = DefaultBrowseTime();
    sweep.indexRequest.browseTime = static_cast<int64_t>(lookupTime);
    sweep.indexRequest.itemName = pieceName ? pieceName : "";
    CQiError error = MdnUtilBrowse::browseByItemName(sweep.indexRequest, sweep.indexResponse);
    if (error.IsError()) {
        OSC_ERROR("Failed to lookup Index for backuppiece [%s] error = [%s] ",
                  sweep.indexRequest.itemName.c_str(), error.AsString().c_str());
    }
    return SearchIndexingResultCache(sweep, pieceName, indexItem);
}
