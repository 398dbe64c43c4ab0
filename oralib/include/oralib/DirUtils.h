// Directories, process times and index creation: emptying a directory tree, making sure a
// directory exists, telling whether a recorded process is still the same process, the agent's
// three-minute time grid, and asking the index service to record a directory change (the
// start of a new index) for a backup job while honouring the job's quit flag.
//
// Nothing here keeps state between calls or throws.
#pragma once

#include <cstdint>
#include <string>

#include "oralib/Export.h"
#include "platform/JobControl.h"

class EvEvent;

// What doCreateIndex hands to the index service.
struct ORALIB_EXPORT backupIndexArgs_t {
    uint32_t dirChangeArg1 = 0;   // passed through as the first argument of sendDirChange
    uint32_t dirChangeArg2 = 0;   // the second
    uint32_t createNewIndex = 0;  // the third; 1 asks for a new index
    int64_t jobId = 0;            // the backup job (gives the job token when the job has none)
    std::string path;             // passed through as the fifth argument
    std::string path2;            // and the sixth
    int64_t extra = 0;            // passed through as the eighteenth
};

// The quit test the index service polls while it works: true once the job's owner has asked
// the job to stop. Holds the job client without owning it; a null job never quits.
class ORALIB_EXPORT CreateIndexIfShouldQuit : public CheckIfShouldQuit {
public:
    explicit CreateIndexIfShouldQuit(ZUJobCtrlClient* job) : m_job(job) {}
    bool checkIfShouldQuit() override;

private:
    ZUJobCtrlClient* m_job;
};

// Removes everything below the directory `path` and keeps `path` itself. Entries are removed
// relative to open directory descriptors and symbolic links are never followed: a link inside
// the tree is removed as a link, and a link swapped in for a directory while the tree is being
// emptied is removed, not entered. However deep the tree, the call holds at most a small fixed
// number of descriptors (levels further up are given up and re-opened on the way back, and
// only the directory that was entered is accepted again). Entries that cannot be examined or
// removed are skipped and the rest is still removed, but the call then fails.
// Returns 0 when everything below `path` is gone (or `path` is no directory: nothing lies below
// it). -1 when `path` does not exist ("Directory<path> does not exist."), cannot be opened
// ("Directory<path> cannot be opened: <reason>.") or keeps entries that could not be removed
// ("Directory<path> could not be emptied: <n> failures, the first at <entry>: <reason>.").
// Entries that another process removes or moves away meanwhile do not count as failures.
// `event` may be null (a log object of the call's own is used).
ORALIB_EXPORT int CleanupDir(const char* path, EvEvent* event);

// Makes sure the directory `path` exists: 0 at once when it does, otherwise creates it with
// its missing parents (0 on success, -1 with the error logged on failure). `event` may be null.
ORALIB_EXPORT int OpenDirectory(const char* path, EvEvent* event);

// Start time of process `pid` as the platform records it (stable for the life of the process,
// different for a later process that reuses the id); 0 when there is no such process.
ORALIB_EXPORT unsigned long long GetProcessStartTime(int pid);

// True when process `pid` exists and has the recorded start time: a process id that another
// process has taken over since counts as not running, and so does one that no longer exists.
ORALIB_EXPORT bool IsProcessRunning(int pid, unsigned long long startTime);

// The current time, seconds since the epoch, placed on the agent's three-minute grid: rounded
// down to a multiple of 180 seconds, and a further 60 seconds earlier when the current time is
// within the first 59 seconds of its grid step. Writes the current and the rounded time to the
// structured log at level 0 when its level allows.
ORALIB_EXPORT unsigned long long GetProcessTimeRoundedOffInMinutes();
// The same for a given time `now` (seconds since the epoch).
ORALIB_EXPORT unsigned long long GetProcessTimeRoundedOffInMinutes(unsigned long long now);

// Asks the index service to record the directory change described by `args` for its job: the
// job's token comes from `job` when that gives one, else it is built from args->jobId. The
// service polls `job`'s quit flag while it works. Returns the service's result: 0 or more on
// success, -1 on an ordinary failure, below -1 when the job must fail. A null `args` gives -1.
// `job` and `event` may be null.
ORALIB_EXPORT int doCreateIndex(const backupIndexArgs_t* args, ZUJobCtrlClient* job,
                                EvEvent* event);
