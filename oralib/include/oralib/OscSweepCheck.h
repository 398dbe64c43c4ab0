// The sweep check: for one application (subclient) and one media agent, tells whether the
// agent's mount paths still hold disk log backups of the application, so that the caller kicks
// off a sweep job. On the way it unmaps the application from inactive mount paths whose
// log-backup folders hold no log backups any more, and clears those folders.
//
// The log-backup folder of a mount path is <mount path>/ZU_APP_DUMPS/<backup set GUID>. A file
// counts as a log backup unless its name ends in ".tmp", ".xml", ".zuf" or ".restartinfo".
//
// The check runs in two steps. Judging walks each folder and decides, changing nothing, which
// mount paths to unmap and which entries of their folders to remove; acting unmaps them and
// removes exactly the judged entries. judgeSweepSourceLocations() is the judging step alone (a
// dry run); fetchSweepSourceLocations() judges and acts.
//
// What the removal deletes, and what it never touches:
// - only the entries the walk judged removable: files with an excluded ending, then the folders
//   so emptied, bottom-up, each by name relative to its parent's open descriptor, and only
//   while the entry is still the one the walk saw (same device and inode);
// - any entry that appeared after the walk stays, and so do the folders holding it;
// - nothing of a mount path that another application of the same backup set (or another
//   entry of this application) still maps in state 0 or -1: its writers may be at work there;
// - nothing when the backup set has no GUID: <mount path>/ZU_APP_DUMPS is shared by every
//   backup set, so the check ends there without unmapping anything;
// - nothing of a folder that was not read in full (a file that cannot be checked for another
//   reason than being gone, a folder that cannot be opened): such a folder keeps its mapping.
// The folder is reached from the mount path one component at a time without following a
// link: a link as ZU_APP_DUMPS or as the GUID folder is refused (logged, folder kept), and
// links inside the folder are entries of their own, never entered.
//
// One OscSweepCheck serves one call on one thread; it changes only the management database
// (through the stored procedure ArchCleanSCMPmapping) and the media agent's folders, and the
// dry run changes neither.
#pragma once

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "oralib/Export.h"
#include "platform/Entities.h"
#include "platform/Error.h"
#include "platform/Messages.h"

// The judging step's record of what it saw (internal to the library).
struct OscSweepJudgement;

// A mount path whose mapping the check removed, with the fate of its log-backup folder.
struct ORALIB_EXPORT OscUnmappedMountPath {
    long long mountPathId = 0;
    std::string folder;
    bool removed = false;     // the folder was deleted
    std::string removeError;  // why not, when it was not
};

// A mount path that the check unmaps from the application (or, in a dry run, would unmap), as
// judged before anything was changed.
struct ORALIB_EXPORT OscSweepPlanEntry {
    long long mountPathId = 0;
    std::string folder;  // its log-backup folder
    // Whether the folder is to be cleared after the unmapping. When false, keepReason says why
    // (for example another application of the backup set still maps the mount path actively).
    bool removeFolder = false;
    std::string keepReason;
    // The entries the removal deletes, relative to `folder`, in the order it deletes them
    // (in each folder its files with an excluded ending, then its subfolders bottom-up); the
    // folder itself goes after them. Empty when the folder is kept or holds nothing.
    std::vector<std::string> removals;
};

class ORALIB_EXPORT OscSweepCheck {
  public:
    // appId is not owned and must outlive the object.
    OscSweepCheck(unsigned long maClientId, ApplicationId* appId);

    // Judges and acts: scans the log-backup folders of the application on this media agent's
    // mount paths, fills the set of folders holding data, unmaps the inactive empty ones and
    // removes from their folders what the scan judged removable. True when at least one folder
    // holds log backups. getPlan() afterwards tells what was judged, getUnmappedMountPaths()
    // what was done.
    bool fetchSweepSourceLocations();

    // Dry run: judges exactly as fetchSweepSourceLocations does (same walk, same result, same
    // log lines for what was found) and fills getLogbackupDataPaths() and getPlan(), but
    // unmaps nothing and removes nothing; getUnmappedMountPaths() stays empty. Safe to call
    // on a live media agent at any time.
    bool judgeSweepSourceLocations();

    // Runs ArchCleanSCMPmapping with `request` and, when it succeeded, removes from each of
    // `folders` what the last judging step judged removable there (a folder it did not judge
    // removable is left alone). True when there was nothing to unmap or the unmapping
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
    // The mount paths the last judging step chose to unmap, in the order of the mount path list,
    // with what would be removed from each folder.
    const std::vector<OscSweepPlanEntry>& getPlan() const { return m_plan; }
    // The mount paths unmapped by the last fetchSweepSourceLocations (empty when the unmapping
    // failed or nothing was inactive), in the order of the mount path list.
    const std::vector<OscUnmappedMountPath>& getUnmappedMountPaths() const { return m_unmapped; }
    // True when the last mountPathContainsAnyData could not walk its folder in full.
    bool lastScanFailed() const { return m_lastScanFailed; }

  private:
    bool judge();
    void act();

    unsigned long long m_maClientId;
    ApplicationId* m_appId;
    std::set<std::string> m_logbackupDataPaths;
    std::vector<OscUnmappedMountPath> m_unmapped;
    // Outcome of each removal of the last deleteInactiveMountPaths: folder -> error text ("" when
    // removed).
    std::vector<std::pair<std::string, std::string>> m_removals;
    bool m_lastScanFailed = false;
    std::vector<OscSweepPlanEntry> m_plan;
    // What the judging step saw in the folders it judged removable, and the unmapping request
    // it built, for the acting step.
    std::shared_ptr<OscSweepJudgement> m_judgement;
};

// 0 when log backups of appId were found on the media agent's mount paths (the caller starts a
// sweep job), -1 otherwise. Exported under its plain name; never throws.
ORALIB_C_EXPORT int oscSweepCheck(unsigned long maClientId, ApplicationId* appId);
