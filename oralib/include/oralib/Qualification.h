// Backup qualification: whether an automatic archive-log backup of a subclient must start now,
// because enough archived logs wait for a backup or because the space that holds them runs
// full; whether the database of a RAC node is up; and the RAC status file that records whether
// a RAC instance's database is open.
//
// Decisions (the result of the qualification):
//   -1  no agent context could be built, the database is not open in ARCHIVELOG mode, or a
//       measurement the decision needs could not be made ("could not be measured"): no archive
//       destination could be determined, the log count failed while the log test matters, or
//       the space of the destination could not be read. A failure never reads as "no backup".
//    0  no backup needed now
//    1  the log threshold is reached: at least that many archived logs wait for a backup
//    2  the space threshold is reached: the destination's file system, recovery area or ASM
//       disk group is fuller than the disk threshold allows; or no archive destination is VALID
//       and a local one (by DEST_ID) is in ERROR or FULL (unless both thresholds are 0); or the
//       file system's space threshold is reached and the log count failed
// An ASM destination is measured in its disk group: the text after "+" up to the first "/".
// A threshold of 0 switches its test off. The log threshold is a number of logs; the disk
// threshold a percentage of used space.
//
// The RAC status file is <job results directory>/OSCLogBackupScripts/<id>//dbstatus.txt and
// holds exactly "OPEN" or "SHUTDOWN" (no line end); it is written for RAC applications (type
// 80) on every database check, also when the check fails.
//
// Every call runs on the caller's thread and throws nothing. CheckIfSubclientQualifyForBackup
// and CheckIfRACNodeActive carry plain, unmangled names so callers can look them up by name.
#pragma once

#include <string>
#include <vector>

#include "oralib/AgentContext.h"
#include "oralib/Export.h"
#include "platform/Entities.h"

// The decision for application `app` (not owned; its instance describes the database). Builds
// and releases its own agent context. The last argument is not used. Returns -1, 0, 1 or 2 as
// above; -1 also for a null `app`.
ORALIB_C_EXPORT int CheckIfSubclientQualifyForBackup(ApplicationId* app,
                                                     unsigned long logThreshold,
                                                     unsigned long diskThreshold,
                                                     unsigned long unused);

// The decision over a context the caller built (see GetAgentContextInit). `appType` is the
// application's ZUAppType: 61 counts a file-system destination's entries on disk instead of
// asking the database (when a log threshold is set); 80 updates the RAC status file of RAC
// instance `appId`.
ORALIB_EXPORT int CheckIfSubclientQualifyForBackupUsingContext(unsigned long appId,
                                                               unsigned long appType,
                                                               unsigned long logThreshold,
                                                               unsigned long diskThreshold,
                                                               OraAgentContext_t& ctx);

// 1 when the database of this node's instance of `app` answers as open, 0 when it does not or
// when no agent context could be built (the two cannot be told apart), and for a null `app`.
ORALIB_C_EXPORT int CheckIfRACNodeActive(ApplicationId* app);

// The database check (OraLibCheckDBStatusAndArchiveLogMode) with the RAC status file updated
// for type 80; returns the check's result (0 open in ARCHIVELOG mode, -1 otherwise).
ORALIB_EXPORT int CheckOscBackupDBStatus(unsigned long appId, unsigned long appType,
                                         OraAgentContext_t& ctx);

// Writes the RAC status file of RAC instance `racInstanceId`: "OPEN" when dbStatus is 0, else
// "SHUTDOWN", creating its folder when missing. Returns 0 when written, -1 when the id is 0,
// the job results directory is not configured, or the folder or file could not be made.
ORALIB_EXPORT int UpdateOSCRACDBStatus(int dbStatus, unsigned long racInstanceId);

// The status file's path for a RAC instance, or "" when the job results directory of this
// client is not configured.
ORALIB_EXPORT std::string OraLibRacStatusFilePath(unsigned long racInstanceId);

// What a decision was based on, for people who want to see why (the command-line tool).
struct ORALIB_EXPORT OraQualificationReport {
    int decision = -1;
    bool contextBuilt = false;
    unsigned long appId = 0;
    unsigned long appType = 0;
    int dbStatus = -1;            // the database check: 0 open in ARCHIVELOG mode

    bool measured = false;        // the archive destination and log count were asked for
    int logsStatus = -1;          // OraLibGetNumberOfLogsToArchive's result
    std::string destination;      // archive destination (recovery area name for the FRA)
    bool isFRA = false;
    int logCount = 0;             // the count the tests used
    bool countedOnDisk = false;   // the count came from the destination folder (type 61)
    int diskCountStatus = -1;     // OraLibGetNumLogsOnDisk's result when countedOnDisk

    enum SpaceTest { kSpaceNotRun, kSpaceAreaOrDiskGroup, kSpaceFileSystem };
    SpaceTest spaceTest = kSpaceNotRun;
    std::string spaceTarget;      // disk group / area name, or the folder that was measured
    int percentStatus = -1;       // kSpaceAreaOrDiskGroup: the measurement's result
    unsigned long percentFree = 0;
    bool spaceReached = false;    // kSpaceFileSystem: the platform's answer
    unsigned long long freeBytes = 0;
    unsigned long long totalBytes = 0;

    // Why the decision came out as it did.
    unsigned long logThreshold = 0;
    unsigned long diskThreshold = 0;
    std::string firstError;       // the context's first error text; "" when none was recorded
    // One entry per probe or measurement step that failed, in the order they ran: the step
    // ("database check", "archive destination", "log count", "space") and the Oracle error
    // lines of its output joined by "; ", or the cause in words when the output held none.
    struct FailedStep {
        std::string step;
        std::string errors;
    };
    std::vector<FailedStep> failedSteps;
    bool countSucceeded = false;  // the log count was read (from the database or the folder)
    bool spaceMeasured = false;   // usedPercent holds a reading of the destination's space
    unsigned long usedPercent = 0;     // used space in whole percent, when spaceMeasured
    std::string spaceNotMeasured;      // why the space test could not measure, when it ran
    // The destination's V$ARCHIVE_DEST.STATUS when no VALID destination existed and it came
    // from the lookup over the local destinations in any state (ERROR, FULL, ...); "" otherwise.
    std::string destinationState;
    // The rule that decided, e.g. "4 logs waiting >= 3 -> backup", "69 % used < 90 % threshold".
    std::string rule;
};

// CheckIfSubclientQualifyForBackup that also fills `report` with the measurements behind the
// decision it returns.
ORALIB_EXPORT int CheckIfSubclientQualifyForBackupWithReport(ApplicationId* app,
                                                             unsigned long logThreshold,
                                                             unsigned long diskThreshold,
                                                             OraQualificationReport& report);
