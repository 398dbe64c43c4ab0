#include "oralib/Qualification.h"

#include <unistd.h>

#include <climits>
#include <cstdarg>
#include <exception>
#include <memory>
#include <string>

#include "SqlAnswer.h"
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

// A failed step for the report, and the decision's record of it.
void Failed(OraQualificationReport& r, const char* step, const std::string& why) {
    r.failedSteps.push_back({step, why});
    QLOG("%s could not be measured: %s", step, why.c_str());
}

// "ORA-00942" of a failed step's errors, or the errors in words, for the decision's rule.
std::string Cause(const std::string& why) { return oralib_sql::FirstErrorCode(why); }

std::string LogsText(int count, unsigned long logThreshold, bool reached) {
    return FXString::Format("%d logs waiting %s %lu", count, reached ? ">=" : "<", logThreshold);
}

std::string SpaceText(unsigned long used, unsigned long diskThreshold, bool reached) {
    return FXString::Format("%lu %% used %s %lu %% threshold", used, reached ? ">=" : "<",
                            diskThreshold);
}

// The end of a decision: the rule that made it, for the report. A measurement that failed is
// logged as well; the usual outcomes keep the records they always had.
int Decided(OraQualificationReport& r, int decision, const std::string& rule) {
    r.rule = rule;
    if (decision < 0 && r.measured) QLOG("No decision, could not be measured: %s", rule.c_str());
    return decision;
}

// The decision once the space test is settled and its outcome is "not reached" or off: the log
// test then decides, and a log count that failed leaves nothing to decide on.
int WithoutSpace(OraQualificationReport& r, bool countOk, int count, unsigned long logThreshold,
                 const std::string& countWhy, const std::string& space) {
    if (logThreshold != 0 && !countOk) {
        return Decided(r, -1, (space.empty() ? "" : space + ", ") + "log count failed (" +
                                  Cause(countWhy) + ") -> could not be measured");
    }
    std::string rule = logThreshold != 0 ? LogsText(count, logThreshold, false) : std::string();
    if (!space.empty()) rule += (rule.empty() ? "" : ", ") + space;
    if (rule.empty()) rule = "both tests off";
    return Decided(r, 0, rule + " -> no backup");
}

int Decide(unsigned long appId, unsigned long appType, unsigned long logThreshold,
           unsigned long diskThreshold, OraAgentContext_t& ctx, OraQualificationReport* report) {
    OraQualificationReport scratch;
    OraQualificationReport& r = report ? *report : scratch;
    r.appId = appId;
    r.appType = appType;
    r.logThreshold = logThreshold;
    r.diskThreshold = diskThreshold;

    std::string why;
    const int dbStatus = oralib_probe::CheckDBStatusAndArchiveLogMode(&ctx, &why);
    if (appType == ZU_APPTYPE_ORACLE_RAC) UpdateOSCRACDBStatus(dbStatus, appId);
    r.dbStatus = dbStatus;
    if (dbStatus != 0) {
        r.failedSteps.push_back({"database check", why});
        return Decided(r, -1, "database not open in ARCHIVELOG mode (" + Cause(why) +
                                  ") -> no decision");
    }
    r.measured = true;

    // Where the logs go. Without a VALID destination a full or failing local one is a reason to
    // back up; anything else leaves the decision without a place to measure.
    std::string destination;
    const int found = oralib_measure::ValidDestination(&ctx, destination, &why);
    if (found < 0) {
        Failed(r, "archive destination", why);
        r.logsStatus = -1;
        return Decided(r, -1, "archive destination could not be read (" + Cause(why) +
                                  ") -> could not be measured");
    }
    if (found > 0) {
        std::vector<oralib_measure::LocalDestination> local;
        if (oralib_measure::LocalDestinations(&ctx, local, &why) != 0) {
            Failed(r, "archive destination", why);
            r.logsStatus = -1;
            return Decided(r, -1, "no VALID archive destination, local destinations could not be "
                                  "read (" + Cause(why) + ") -> could not be measured");
        }
        std::string states;
        for (const auto& d : local) {
            states += (states.empty() ? "" : ", ") + d.status + " " + d.destination;
            if (d.status != "ERROR" && d.status != "FULL") continue;
            r.destination = d.destination;
            r.destinationState = d.status;
            r.isFRA = d.destination.find("DB_RECOVERY_FILE_DEST") != std::string::npos;
            r.logsStatus = -1;
            QLOG("No VALID archive destination; the local destination [%s] is in state [%s], "
                 "archived logs cannot be written there.",
                 d.destination.c_str(), d.status.c_str());
            if (logThreshold == 0 && diskThreshold == 0) {
                return Decided(r, 0, "archive destination " + d.destination + " is " + d.status +
                                         ", both tests off -> no backup");
            }
            return Decided(r, 2, "archive destination " + d.destination + " is " + d.status +
                                     " -> backup");
        }
        const std::string cause = states.empty()
                                      ? std::string("no local archive destination is configured")
                                      : "no local archive destination is VALID (" + states + ")";
        Failed(r, "archive destination", cause);
        r.logsStatus = -1;
        return Decided(r, -1, cause + " -> could not be measured");
    }

    bool isFRA = false;
    if (destination.find("DB_RECOVERY_FILE_DEST") != std::string::npos) {
        isFRA = true;
        r.isFRA = true;
        if (oralib_measure::RecoveryAreaName(&ctx, destination, &why) != 0) {
            Failed(r, "archive destination", why);
            r.logsStatus = -1;
            return Decided(r, -1, "recovery area name could not be read (" + Cause(why) +
                                      ") -> could not be measured");
        }
    }
    r.destination = destination;

    int count = 0;
    std::string countWhy;
    const int logsStatus = oralib_measure::CountLogs(&ctx, destination, count, &countWhy);
    r.logsStatus = logsStatus;
    r.logCount = count;
    bool countOk = logsStatus == 0;

    const bool asmDestination = destination.find('+') != std::string::npos;
    const bool onDisk = logThreshold != 0 && appType == ZU_APPTYPE_ORACLE_SAP && !asmDestination;
    int diskStatus = -1;
    if (onDisk) {
        // The SAP variant's logs are counted where they lie, not as the database sees them.
        diskStatus = OraLibGetNumLogsOnDisk(&ctx, destination, count);
        r.countedOnDisk = true;
        r.diskCountStatus = diskStatus;
        r.logCount = count;
        countOk = diskStatus == 0;
        if (!countOk) countWhy = "the destination folder [" + destination + "] could not be read";
    }
    r.countSucceeded = countOk;
    if (logThreshold != 0) {
        QLOG("%d : Number of logs to backup=[%d] destPath=[%s] logThreshold=[%lu]",
             onDisk ? diskStatus : logsStatus, count, destination.c_str(), logThreshold);
    }
    if (!countOk) Failed(r, "log count", countWhy);
    if (logThreshold != 0) {
        if (countOk && LogThresholdReached(count, logThreshold)) {
            QLOG("Log threshold has been reached.");
            return Decided(r, 1, LogsText(count, logThreshold, true) + " -> backup");
        }
    }

    if (diskThreshold == 0) return WithoutSpace(r, countOk, count, logThreshold, countWhy, "");

    if (isFRA || asmDestination) {
        const std::string name = isFRA ? destination : oralib_measure::AsmDiskGroup(destination);
        unsigned long percentFree = 0;
        r.spaceTest = OraQualificationReport::kSpaceAreaOrDiskGroup;
        r.spaceTarget = name;
        const int status = oralib_measure::PercentFree(&ctx, name, isFRA, percentFree, &why);
        r.percentStatus = status;
        if (status != 0) {
            QLOG("ASM logs disk percent free could not be computed");
            r.spaceNotMeasured = why;
            Failed(r, "space", why);
            return Decided(r, -1, std::string(isFRA ? "recovery area " : "disk group ") + name +
                                      " space could not be read (" + Cause(why) +
                                      ") -> could not be measured");
        }
        r.percentFree = percentFree;
        r.spaceMeasured = true;
        r.usedPercent = percentFree >= 100 ? 0 : 100 - percentFree;
        QLOG("ASM logs disk percent free=[%lu] diskThreshold=[%lu]", percentFree, diskThreshold);
        // Unsigned on purpose: a threshold above 100 wraps, so that every reading qualifies.
        if (percentFree <= 100UL - diskThreshold) {
            QLOG("Space Threshold reached; Space consumed by ASM log volumes [%s] reached [%lu] "
                 "percent of disk and dissk threshold=[%lu]",
                 destination.c_str(), 100UL - percentFree, diskThreshold);
            return Decided(r, 2, SpaceText(r.usedPercent, diskThreshold, true) + " -> backup");
        }
        return WithoutSpace(r, countOk, count, logThreshold, countWhy,
                            SpaceText(r.usedPercent, diskThreshold, false));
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
        !path.empty() && CZUDSpaceCheck::isSpaceConsumedMoreThanPercentage(
                             path.c_str(), percent, &freeBytes, &totalBytes);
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
    if (totalBytes != 0) {
        r.spaceMeasured = true;
        r.usedPercent = static_cast<unsigned long>(100 - freePercent);
    }
    if (reached) {
        QLOG("Space Threshold reached; Space consumed on directory [%s] reached [%d] percent of "
             "disk and disk threshold=[%lu]",
             path.c_str(), 100 - freePercent, diskThreshold);
        const std::string space = SpaceText(r.usedPercent, diskThreshold, true);
        if (!countOk) {
            QLOG("Space Threshold has been reached; the log count failed, so logs may wait.");
            return Decided(r, 2, "space reached, log count failed (" + Cause(countWhy) +
                                     ") -> backup");
        }
        if (count <= 0) {
            QLOG("Space Threshold has been reached; But there are no logs to be backed up.");
            return Decided(r, 0, space + ", but no logs wait -> no backup");
        }
        return Decided(r, 2, space + " -> backup");
    }
    if (freeBytes == 0 || totalBytes == 0) {
        QLOG("Space Threshold not reached; Space consumed on directory [%s] - disk threshold=[%lu]",
             path.c_str(), diskThreshold);
        // No size at all is no reading: the folder (or its file system) could not be measured.
        if (totalBytes == 0) {
            r.spaceNotMeasured = "the file system of [" + path + "] could not be measured";
            Failed(r, "space", r.spaceNotMeasured);
            return Decided(r, -1, r.spaceNotMeasured + " -> could not be measured");
        }
        return WithoutSpace(r, countOk, count, logThreshold, countWhy,
                            SpaceText(r.usedPercent, diskThreshold, false));
    }
    QLOG("Space Threshold has not been reached; Free [%lld] Total [%lld]",
         static_cast<long long>(freeBytes), static_cast<long long>(totalBytes));
    QLOG("Space Threshold has not been reached; Space consumed on directory [%s] reached [%d] "
         "percent of disk and disk threshold=[%lu]",
         path.c_str(), 100 - freePercent, diskThreshold);
    return WithoutSpace(r, countOk, count, logThreshold, countWhy,
                        SpaceText(r.usedPercent, diskThreshold, false));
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
        if (report && ctx.firstErr) report->firstError = ctx.firstErr;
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
