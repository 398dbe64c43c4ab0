#include "oralib/Qualification.h"

#include <unistd.h>

#include <climits>
#include <cstdarg>
#include <exception>
#include <memory>
#include <string>

#include "oralib/DbProbes.h"
#include "oralib/LogMeasure.h"
#include "platform/Files.h"
#include "platform/Log.h"
#include "platform/Registry.h"
#include "platform/Strings.h"

namespace {

const char kQualifySignature[] =
    "int CheckIfSubclientQualifyForBackupUsingContext(long unsigned int, long unsigned int, long "
    "unsigned int, long unsigned int, OraAgentContext_t&)";
const char kStatusSignature[] = "int UpdateOSCRACDBStatus(int, long unsigned int)";
const char kTagQualify[] = "CheckIfSubclientQualifyForBackup";
const char kTagRacActive[] = "CheckIfRACNodeActive";

void WriteV(int level, const char* signature, int line, const char* format, va_list args)
    ZU_PRINTF_LIKE(4, 0);
void WriteV(int level, const char* signature, int line, const char* format, va_list args) {
    if (!g_ptrLogWriter || g_ptrLogWriter->getLevel() < level) return;
    g_ptrLogWriter->writeV(level, signature, line, format, args);
}

// The decision's records: level 0, under the signature of the decision over a context.
void QualifyLog(int line, const char* format, ...) ZU_PRINTF_LIKE(2, 3);
void QualifyLog(int line, const char* format, ...) {
    va_list args;
    va_start(args, format);
    WriteV(0, kQualifySignature, line, format, args);
    va_end(args);
}

// The status file's records: level -1.
void StatusLog(int line, const char* format, ...) ZU_PRINTF_LIKE(2, 3);
void StatusLog(int line, const char* format, ...) {
    va_list args;
    va_start(args, format);
    WriteV(-1, kStatusSignature, line, format, args);
    va_end(args);
}

#define QLOG(...) QualifyLog(__LINE__, __VA_ARGS__)
#define SLOG(...) StatusLog(__LINE__, __VA_ARGS__)

// The status file's folder, "" when the job results directory is unknown.
std::string StatusDirectory(unsigned long racInstanceId) {
    ZUPI_CommClient comm;
    const std::string results =
        comm.getJobResultsDirectory(ZUPI_Focus::getFocusClientName(true));
    if (results.empty()) return std::string();
    return FXString::Format("%s/OSCLogBackupScripts/%lu/", results.c_str(), racInstanceId);
}

// The log test: the count against the threshold. The threshold is compared at its full width:
// narrowing it to an int would turn a very large threshold into a small or negative one that
// every count reaches.
bool LogThresholdReached(int count, unsigned long logThreshold) {
    return count >= 0 && static_cast<unsigned long>(count) >= logThreshold;
}

int Decide(unsigned long appId, unsigned long appType, unsigned long logThreshold,
           unsigned long diskThreshold, OraAgentContext_t& ctx, OraQualificationReport* report) {
    OraQualificationReport scratch;
    OraQualificationReport& r = report ? *report : scratch;
    r.appId = appId;
    r.appType = appType;

    int count = 0;
    std::string destination;

    const int dbStatus = CheckOscBackupDBStatus(appId, appType, ctx);
    r.dbStatus = dbStatus;
    if (dbStatus != 0) return -1;

    bool isFRA = false;
    const int logsStatus = OraLibGetNumberOfLogsToArchive(&ctx, count, destination, isFRA);
    r.measured = true;
    r.logsStatus = logsStatus;
    r.destination = destination;
    r.isFRA = isFRA;
    r.logCount = count;

    const bool asmDestination = destination.find('+') != std::string::npos;
    if (logThreshold != 0) {
        if (appType == ZU_APPTYPE_ORACLE_SAP && !asmDestination) {
            // The SAP variant's logs are counted where they lie, not as the database sees them.
            const int diskStatus = OraLibGetNumLogsOnDisk(&ctx, destination, count);
            r.countedOnDisk = true;
            r.diskCountStatus = diskStatus;
            r.logCount = count;
            QLOG("%d : Number of logs to backup=[%d] destPath=[%s] logThreshold=[%lu]",
                 diskStatus, count, destination.c_str(), logThreshold);
        } else {
            QLOG("%d : Number of logs to backup=[%d] destPath=[%s] logThreshold=[%lu]",
                 logsStatus, count, destination.c_str(), logThreshold);
        }
        if (LogThresholdReached(count, logThreshold)) {
            QLOG("Log threshold has been reached.");
            return 1;
        }
    }

    if (diskThreshold == 0) return 0;

    if (isFRA || asmDestination) {
        std::string name = isFRA ? destination : destination.substr(destination.find('+') + 1);
        unsigned long percentFree = 0;
        r.spaceTest = OraQualificationReport::kSpaceAreaOrDiskGroup;
        r.spaceTarget = name;
        const int status = OraLibGetDiskPercentFreeByLogsToArchive(&ctx, percentFree, name, isFRA);
        r.percentStatus = status;
        if (status != 0) {
            QLOG("ASM logs disk percent free could not be computed");
            return 0;
        }
        r.percentFree = percentFree;
        QLOG("ASM logs disk percent free=[%lu] diskThreshold=[%lu]", percentFree, diskThreshold);
        // Unsigned on purpose: a threshold above 100 wraps, so that every reading qualifies.
        if (percentFree <= 100UL - diskThreshold) {
            QLOG("Space Threshold reached; Space consumed by ASM log volumes [%s] reached [%lu] "
                 "percent of disk and dissk threshold=[%lu]",
                 destination.c_str(), 100UL - percentFree, diskThreshold);
            return 2;
        }
        return 0;
    }

    std::string path = destination;
    if (::access(path.c_str(), F_OK) != 0) {
        QLOG("Directory [%s] is not found. Will retry with parent directory.", path.c_str());
        const std::string::size_type slash = path.rfind('/');
        if (slash != std::string::npos) path.erase(slash);
    }
    unsigned long long freeBytes = 0;
    unsigned long long totalBytes = 0;
    // The platform takes the percentage as an unsigned int; a larger threshold is held at the
    // largest one instead of wrapping into a small one.
    const unsigned int percent =
        diskThreshold > UINT_MAX ? UINT_MAX : static_cast<unsigned int>(diskThreshold);
    const bool reached =
        CZUDSpaceCheck::isSpaceConsumedMoreThanPercentage(path.c_str(), percent, &freeBytes,
                                                          &totalBytes);
    r.spaceTest = OraQualificationReport::kSpaceFileSystem;
    r.spaceTarget = path;
    r.spaceReached = reached;
    r.freeBytes = freeBytes;
    r.totalBytes = totalBytes;
    // A file system that reports no size has no free share to speak of; dividing by its zero
    // total would be undefined.
    const int freePercent =
        totalBytes == 0
            ? 0
            : static_cast<int>(static_cast<double>(freeBytes) / static_cast<double>(totalBytes) *
                               100.0);
    if (reached) {
        QLOG("Space Threshold reached; Space consumed on directory [%s] reached [%d] percent of "
             "disk and disk threshold=[%lu]",
             path.c_str(), 100 - freePercent, diskThreshold);
        if (count <= 0) {
            QLOG("Space Threshold has been reached; But there are no logs to be backed up.");
            return 0;
        }
        return 2;
    }
    if (freeBytes == 0 || totalBytes == 0) {
        QLOG("Space Threshold not reached; Space consumed on directory [%s] - disk threshold=[%lu]",
             path.c_str(), diskThreshold);
        return 0;
    }
    QLOG("Space Threshold has not been reached; Free [%lld] Total [%lld]",
         static_cast<long long>(freeBytes), static_cast<long long>(totalBytes));
    QLOG("Space Threshold has not been reached; Space consumed on directory [%s] reached [%d] "
         "percent of disk and disk threshold=[%lu]",
         path.c_str(), 100 - freePercent, diskThreshold);
    return 0;
}

// Builds an agent context for `app`, runs `body` over it and releases it. Returns false (and
// logs under `tag`) when no context could be built.
template <typename Body>
bool WithContext(ApplicationId* app, const char* tag, int* instanceId, Body body) {
    // Held here until the context owns it: CleanupAgentContext releases it from then on.
    std::unique_ptr<EvEvent> holder(new EvEvent());
    EvEvent* event = holder.get();
    char firstErr[1024] = {0};
    char* sid = nullptr;
    char* oraHome = nullptr;
    char* osUser = nullptr;
    char* tnsAdmin = nullptr;
    char* connectString = nullptr;
    if (GetAgentContextInit(app, sid, oraHome, osUser, tnsAdmin, connectString, instanceId) != 0) {
        event->Error(tag, "Cannot get Agent context init params");
        return false;
    }
    holder.release();
    OraAgentContext_t ctx(event, sid, oraHome, osUser, tnsAdmin, firstErr, connectString);
    try {
        body(ctx);
    } catch (...) {
        CleanupAgentContext(&ctx);
        throw;
    }
    CleanupAgentContext(&ctx);
    return true;
}

int Qualify(ApplicationId* app, unsigned long logThreshold, unsigned long diskThreshold,
            OraQualificationReport* report) {
    if (!app) {
        EvEvent ev;
        ev.Error(kTagQualify, "No application was given");
        return -1;
    }
    ZUAppType appType = ZU_APPTYPE_UNKNOWN;
    unsigned long appId = 0;
    app->getAppType(appType);
    app->getAppId(appId);
    if (report) {
        report->appId = appId;
        report->appType = static_cast<unsigned long>(appType);
    }
    int instanceId = 0;
    int decision = -1;
    const bool built = WithContext(app, kTagQualify, &instanceId, [&](OraAgentContext_t& ctx) {
        decision = Decide(appId, static_cast<unsigned long>(appType), logThreshold,
                          diskThreshold, ctx, report);
    });
    if (report) {
        report->contextBuilt = built;
        report->decision = built ? decision : -1;
    }
    return built ? decision : -1;
}

}  // namespace

std::string OraLibRacStatusFilePath(unsigned long racInstanceId) {
    const std::string directory = StatusDirectory(racInstanceId);
    return directory.empty() ? directory : directory + "/dbstatus.txt";
}

int UpdateOSCRACDBStatus(int dbStatus, unsigned long racInstanceId) {
    try {
        if (racInstanceId == 0) {
            SLOG("RAC InstanceId is 0, therefore skipping the update");
            return -1;
        }
        const std::string directory = StatusDirectory(racInstanceId);
        if (directory.empty()) {
            // Without it the folder would be made at the root of the file system.
            SLOG("Job results directory is not configured, therefore skipping the update");
            return -1;
        }
        if (::access(directory.c_str(), F_OK) != 0) {
            const CQiError made = CQiDirectory::Create(directory, true);
            if (made.IsError()) {
                SLOG("Failed to create directory [%s] err =[%s]", directory.c_str(),
                     made.AsString().c_str());
                return -1;
            }
        }
        const std::string file = directory + "/dbstatus.txt";
        const CQiError written = CQiFile::WriteWholeFile(file, dbStatus == 0 ? "OPEN" : "SHUTDOWN");
        if (written.IsError()) {
            SLOG("Failed to write to file [%s] error [%s]", file.c_str(),
                 written.AsString().c_str());
            return -1;
        }
        return 0;
    } catch (const std::exception& e) {
        SLOG("Failed to update the database status [%s]", e.what());
    } catch (...) {
        SLOG("Failed to update the database status");
    }
    return -1;
}

int CheckOscBackupDBStatus(unsigned long appId, unsigned long appType, OraAgentContext_t& ctx) {
    const int status = OraLibCheckDBStatusAndArchiveLogMode(&ctx);
    if (appType == ZU_APPTYPE_ORACLE_RAC) UpdateOSCRACDBStatus(status, appId);
    return status;
}

int CheckIfSubclientQualifyForBackupUsingContext(unsigned long appId, unsigned long appType,
                                                 unsigned long logThreshold,
                                                 unsigned long diskThreshold,
                                                 OraAgentContext_t& ctx) {
    try {
        return Decide(appId, appType, logThreshold, diskThreshold, ctx, nullptr);
    } catch (const std::exception& e) {
        QLOG("Qualification failed [%s]", e.what());
    } catch (...) {
        QLOG("Qualification failed");
    }
    return -1;
}

int CheckIfSubclientQualifyForBackupWithReport(ApplicationId* app, unsigned long logThreshold,
                                               unsigned long diskThreshold,
                                               OraQualificationReport& report) {
    report = OraQualificationReport();
    try {
        return Qualify(app, logThreshold, diskThreshold, &report);
    } catch (const std::exception& e) {
        QLOG("Qualification failed [%s]", e.what());
    } catch (...) {
        QLOG("Qualification failed");
    }
    report.decision = -1;
    return -1;
}

int CheckIfSubclientQualifyForBackup(ApplicationId* app, unsigned long logThreshold,
                                     unsigned long diskThreshold, unsigned long /*unused*/) {
    try {
        return Qualify(app, logThreshold, diskThreshold, nullptr);
    } catch (const std::exception& e) {
        QLOG("Qualification failed [%s]", e.what());
    } catch (...) {
        QLOG("Qualification failed");
    }
    return -1;
}

int CheckIfRACNodeActive(ApplicationId* app) {
    try {
        if (!app) {
            EvEvent ev;
            ev.Error(kTagRacActive, "No application was given");
            return 0;
        }
        int status = -1;
        const bool built = WithContext(app, kTagRacActive, nullptr, [&](OraAgentContext_t& ctx) {
            status = OraLibCheckDBStatus(&ctx);
        });
        return built && status == 0 ? 1 : 0;
    } catch (...) {
        EvEvent ev;
        ev.Error(kTagRacActive, "Database check failed");
    }
    return 0;
}
