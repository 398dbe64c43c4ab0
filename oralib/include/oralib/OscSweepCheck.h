// The sweep check: for one application (subclient) and one media agent, tells whether the
// agent's mount paths still hold disk log backups of the application, so that the caller kicks
// off a sweep job. On the way it unmaps the application from inactive mount paths whose
// log-backup folders hold no log backups any more, and deletes those folders.
//
// The log-backup folder of a mount path is <mount path>/ZU_APP_DUMPS/<backup set GUID>. A file
// counts as a log backup unless its name ends in ".tmp", ".xml", ".zuf" or ".restartinfo".
// Neither the walk nor the removal ever follows a symbolic link; a folder that could not be
// walked in full while it exists is neither unmapped nor removed.
//
// One OscSweepCheck serves one call on one thread; it changes only the management database
// (through the stored procedure ArchCleanSCMPmapping) and the media agent's folders.
#pragma once

#include <set>
#include <string>
#include <vector>

#include "oralib/Export.h"
#include "platform/Entities.h"
#include "platform/Error.h"
#include "platform/Messages.h"

// A mount path whose mapping the check removed, with the fate of its log-backup folder.
struct ORALIB_EXPORT OscUnmappedMountPath {
    long long mountPathId = 0;
    std::string folder;
    bool removed = false;     // the folder was deleted
    std::string removeError;  // why not, when it was not
};

class ORALIB_EXPORT OscSweepCheck {
public:
    // appId is not owned and must outlive the object.
    OscSweepCheck(unsigned long maClientId, ApplicationId* appId);

    // Scans the log-backup folders of the application on this media agent's mount paths, fills
    // the set of folders holding data and unmaps the inactive empty ones. True when at least one
    // folder holds log backups.
    bool fetchSweepSourceLocations();

    // Runs ArchCleanSCMPmapping with `request` and, when it succeeded, removes each of
    // `folders` with everything in it. True when there was nothing to unmap or the unmapping
    // succeeded (also when some removals failed).
    bool deleteInactiveMountPaths(App::DeleteSubclientToMountPathMapReq& request,
                                  const std::vector<std::string>& folders);

    // True when some file below `path` that does not end in an excluded ending exists. A walk
    // that fails counts as no data (see lastScanFailed). appType does not change the rule.
    bool mountPathContainsAnyData(const std::string& path, int appType);

    // The walk's callback. walkContext, when set, is a std::vector<std::string> of excluded
    // endings. Returns success to go on, or an error with errno 17 (EEXIST) once a log-backup
    // file has been found.
    static CQiError walkTree(const char* directory, const char* name, bool isDirectory,
                             void* walkContext);

    // The mount path inside a descriptor "<library>|[<mount path>]|<more>": the text between the
    // first and the last "|" without its first and last character (with a single "|": from the
    // second character after it to the end). Empty when the descriptor holds no "|" or the
    // result is not an absolute path: such an entry names nothing this check may walk or remove.
    static std::string mountPathFromDescriptor(const std::string& descriptor);

    // The folders found to hold log backups, sorted, without duplicates.
    const std::set<std::string>& getLogbackupDataPaths() const { return m_logbackupDataPaths; }
    // The mount paths unmapped by the last fetchSweepSourceLocations (empty when the unmapping
    // failed or nothing was inactive), in the order of the mount path list.
    const std::vector<OscUnmappedMountPath>& getUnmappedMountPaths() const { return m_unmapped; }
    // True when the last mountPathContainsAnyData could not walk its folder in full.
    bool lastScanFailed() const { return m_lastScanFailed; }

private:
    unsigned long long m_maClientId;
    ApplicationId* m_appId;
    std::set<std::string> m_logbackupDataPaths;
    std::vector<OscUnmappedMountPath> m_unmapped;
    // Outcome of each removal of the last deleteInactiveMountPaths: folder -> error text ("" when
    // removed).
    std::vector<std::pair<std::string, std::string>> m_removals;
    bool m_lastScanFailed = false;
};

// 0 when log backups of appId were found on the media agent's mount paths (the caller starts a
// sweep job), -1 otherwise. Exported under its plain name; never throws.
ORALIB_C_EXPORT int oscSweepCheck(unsigned long maClientId, ApplicationId* appId);
