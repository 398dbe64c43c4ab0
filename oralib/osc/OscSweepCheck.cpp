#include "oralib/OscSweepCheck.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <exception>
#include <map>

#include "osc/OscLog.h"
#include "platform/Files.h"
#include "platform/Storage.h"
#include "platform/Strings.h"

namespace {

const char kDumpsFolder[] = "ZU_APP_DUMPS";

// Message numbers of the unmapping request and its response.
const long kRequestSchema = 515476101;
const long kRequestListField = 12454769;
const long kEntitySchema = 505403985;
const long kEntityMountPathField = 10742169;
const long kResponseSchema = 518941403;
const long kResponseCodeField = 10268693;
const long kResponseTextField = 13334585;
const long kArchCleanSCMPmapping = 515476101;

// The four endings of files that are not log-backup data, in the order they are tested.
const std::vector<std::string>& ExcludedEndings() {
    static const std::vector<std::string> endings = {".tmp", ".xml", ".zuf", ".restartinfo"};
    return endings;
}

// Application types whose log-backup folder is named after the backup set's GUID.
bool TypeHasGuidFolder(int appType) {
    return appType == 3 || appType == 22 || appType == 61 || appType == 80 || appType == 135;
}

// The GUID becomes one component of a folder that is removed recursively: it must not be able
// to point anywhere else.
bool PlainFolderName(const std::string& name) {
    return name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

// Whether the folder (or anything else under that name, a link included) is there. When that
// cannot be told the answer is yes, so that nothing is removed on a guess.
bool FolderEntryExists(const std::string& folder) {
    struct stat st;
    if (::lstat(folder.c_str(), &st) == 0) return true;
    return errno != ENOENT && errno != ENOTDIR;
}

}  // namespace

OscSweepCheck::OscSweepCheck(unsigned long maClientId, ApplicationId* appId)
    : m_maClientId(maClientId), m_appId(appId) {}

std::string OscSweepCheck::mountPathFromDescriptor(const std::string& descriptor) {
    const std::string::size_type first = descriptor.find('|');
    if (first == std::string::npos || first + 2 > descriptor.size()) return std::string();
    const std::string::size_type last = descriptor.rfind('|');
    // Unsigned arithmetic on purpose: with a single "|" the length wraps and takes the rest.
    const std::string::size_type length = last - first - 3;
    std::string path = descriptor.substr(first + 2, length);
    if (path.empty() || path[0] != '/') return std::string();
    return path;
}

CQiError OscSweepCheck::walkTree(const char* directory, const char* name, bool isDirectory,
                                 void* walkContext) {
    if (isDirectory) return CQiError();
    if (walkContext) {
        const auto* endings = static_cast<const std::vector<std::string>*>(walkContext);
        const std::string entry(name);
        for (const std::string& ending : *endings) {
            if (FXString::MatchRightFSCase(entry, ending)) return CQiError();
        }
    }
    const std::string path = CQiPath::Append(directory, name);
    // The entry itself must exist; a link is never followed to somewhere outside the tree.
    if (::faccessat(AT_FDCWD, path.c_str(), F_OK, AT_SYMLINK_NOFOLLOW) != 0) {
        const int err = errno;
        OSC_ERROR("Failed to access the file [%s] errno = [%d] ", path.c_str(), err);
        return CQiError();
    }
    OSC_LOG(2, "Log backup dump [%s] exists", path.c_str());
    return FXErrorUtil::ErrorErrNo(FXCodeLocation(__FILE__, "walkTree", __LINE__), EEXIST,
                                   "Atleast one log backup file [%s] exists", path.c_str());
}

bool OscSweepCheck::mountPathContainsAnyData(const std::string& path, int appType) {
    m_lastScanFailed = false;
    std::vector<std::string> exclusions = ExcludedEndings();
    CQiError error;
    struct stat st;
    if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        // The walk would follow a link named as its start; this one is not entered.
        error = FXErrorUtil::ErrorErrNo(FX_HERE, ELOOP, "Log backup folder [%s] is a symbolic link",
                                        path.c_str());
    } else {
        error = CQiDirectory::Walk(path, &exclusions, -1, true, walkTree);
    }
    if (error.Success()) return false;
    if (FXErrorUtil::IsErrNo(error, EEXIST)) return true;
    m_lastScanFailed = true;
    OSC_ERROR("Failed to scan mount path [%s] error = [%s]", path.c_str(),
              error.AsString().c_str());
    return false;
}

bool OscSweepCheck::deleteInactiveMountPaths(App::DeleteSubclientToMountPathMapReq& request,
                                             const std::vector<std::string>& folders) {
    const CNMessageList* entities =
        request.getlistobject(1, 1, kRequestSchema, kRequestListField, false);
    if (!entities || entities->empty()) return true;

    std::string requestText;
    if (request.serialize(requestText, false) != 0) {
        OSC_ERROR("Failed to serialize DeleteSubclientToMountPathMapReq object");
        return false;
    }
    std::string responseText;
    const int status = App_ExecuteSP().executeStoredProcedure(kArchCleanSCMPmapping, requestText,
                                                              responseText, nullptr);
    if (status != 0) {
        OSC_ERROR("Execution of stored procedure ArchCleanSCMPmapping (to delete inactive mount "
                  "paths) failed with error [%d].",
                  status);
        return false;
    }
    App::GenericEntityResponse response;
    if (response.unserialize(responseText) != 0) {
        OSC_ERROR("Failed to unserialize output xml of the stored procedure ArchCleanSCMPmapping "
                  "[%s]",
                  responseText.c_str());
        return false;
    }
    const int64_t code = response.getint64(6, kResponseSchema, kResponseCodeField);
    if (code != 0) {
        const std::string& text = response.getstringByRef(2, 2, kResponseSchema, kResponseTextField);
        OSC_ERROR("Failed to unserialize response object error code = [%ld] errorStr [%s] ",
                  static_cast<long>(code), text.c_str());
        return false;
    }
    OSC_LOG(3, "Successfuly executed procedure ArchCleanSCMPmapping");

    for (const std::string& folder : folders) {
        CQiError error = CQiDirectory::Remove(folder, true, false);
        m_removals.emplace_back(folder, error.IsError() ? error.AsString() : std::string());
        if (error.IsError()) {
            OSC_LOG(0, "Failed to delete inactive mount path backupset folder [%s]. Error [%s]",
                    folder.c_str(), error.AsString().c_str());
        } else {
            OSC_LOG(0, "Successfully deleted inactive mount path backupset folder [%s].",
                    folder.c_str());
        }
    }
    return true;
}

bool OscSweepCheck::fetchSweepSourceLocations() {
    if (!m_appId) {
        OSC_ERROR("ApplicationId object is nullptr ");
        return false;
    }
    if (m_maClientId == 0) OSC_ERROR("MA client id is 0");

    unsigned long appId = 0;
    m_appId->getAppId(appId, nullptr);
    GetSubclientMountpathListArgs_t args;
    args.appId = appId;
    args.flag1 = 0;
    args.flag2 = 0;
    args.flag3 = 1;
    args.reserved = 0;
    GetSubclientMountpathListRet_t result;
    result.status = 0;
    const int status = ArMgrClientAPI().getSubclientMountpathList(&args, &result);
    if (status != 0) {
        OSC_ERROR("Failed to getSubclientMountpathList with error [%d].", status);
        return false;
    }
    if (result.mountPaths.empty()) {
        OSC_ERROR("getSubclientMountpathList returned no library path");
        return false;
    }

    ZUAppType appType = ZU_APPTYPE_UNKNOWN;
    m_appId->getAppType(appType, nullptr);
    std::string guid;
    if (TypeHasGuidFolder(appType)) {
        BackupSet* backupSet = m_appId->getBackupSet(nullptr);
        if (!backupSet) {
            OSC_ERROR("Failed to get subclient.");
            return false;
        }
        if (backupSet->getGUIDStr(guid, nullptr) != 0) {
            OSC_ERROR("Failed to get backupset guid for appid [%lu].", appId);
            return false;
        }
        if (!PlainFolderName(guid)) {
            OSC_ERROR("Backup set guid [%s] of appid [%lu] is not a plain folder name.",
                      guid.c_str(), appId);
            return false;
        }
    }
    if (guid.empty()) OSC_ERROR("OSC subclient path is empty");

    App::DeleteSubclientToMountPathMapReq request;
    std::vector<OscUnmappedMountPath> queued;
    std::vector<std::string> folders;
    // Two entries may name one mount path: its folder is walked once.
    std::map<std::string, bool> scanned;
    for (const MountpathInfo_t& info : result.mountPaths) {
        if (info.maClientId != m_maClientId || info.descriptor.empty()) continue;
        const std::string mountPath = mountPathFromDescriptor(info.descriptor);
        if (mountPath.empty()) {
            OSC_ERROR("Mount path descriptor [%s] names no absolute mount path, skipping it",
                      info.descriptor.c_str());
            continue;
        }
        const std::string folder =
            FXPath::Append(FXPath::Append(mountPath, kDumpsFolder, 0), guid, 0);

        auto known = scanned.find(folder);
        bool keep = false;
        if (known == scanned.end()) {
            const bool hasData = mountPathContainsAnyData(folder, appType);
            if (hasData) {
                m_logbackupDataPaths.insert(folder);
            } else if (m_lastScanFailed && FolderEntryExists(folder)) {
                // Removing a folder that was not read in full could delete log backups the
                // walk never reached.
                OSC_ERROR("Mount path folder [%s] could not be scanned in full, keeping its "
                          "mapping and content",
                          folder.c_str());
                keep = true;
            }
            scanned[folder] = hasData || keep;
            keep = keep || hasData;
        } else {
            keep = known->second;
        }
        if (keep) continue;
        if (info.state == 0 || info.state == -1) continue;

        CNMessageList* entities =
            request.getlistobject(1, 1, kRequestSchema, kRequestListField, true);
        CNMessageBase* entity = entities ? entities->append() : nullptr;
        if (!entity) {
            OSC_ERROR("Failed to add mount path [%ld] to DeleteSubclientToMountPathMapReq",
                      static_cast<long>(info.mountPathId));
            continue;
        }
        entity->setint64(2, 2, static_cast<int64_t>(static_cast<int32_t>(info.mountPathId)),
                         kEntitySchema, kEntityMountPathField);
        // Only this application's mapping goes; other subclients may still use the mount path.
        entity->setint64(App::SubclientMPEntity::kSubclientId, 1,
                         static_cast<int64_t>(appId));
        OscUnmappedMountPath entry;
        entry.mountPathId = info.mountPathId;
        entry.folder = folder;
        queued.push_back(entry);
        bool listed = false;
        for (const std::string& f : folders) listed = listed || f == folder;
        if (!listed) folders.push_back(folder);
    }

    m_removals.clear();
    m_unmapped.clear();
    if (deleteInactiveMountPaths(request, folders)) {
        for (OscUnmappedMountPath& entry : queued) {
            for (const auto& removal : m_removals) {
                if (removal.first != entry.folder) continue;
                entry.removed = removal.second.empty();
                entry.removeError = removal.second;
            }
            m_unmapped.push_back(entry);
        }
    }

    if (m_logbackupDataPaths.empty()) {
        OSC_ERROR("No active mount paths found for subclient id: [%lu].", appId);
    } else {
        int counter = 1;
        for (const std::string& folder : m_logbackupDataPaths) {
            OSC_LOG(2, "  Mount path[%d] =  %s.", counter++, folder.c_str());
        }
        OSC_LOG(0, "%lu mount path(s) are found for subclient id: [%lu].",
                static_cast<unsigned long>(m_logbackupDataPaths.size()), appId);
    }
    return !m_logbackupDataPaths.empty();
}

int oscSweepCheck(unsigned long maClientId, ApplicationId* appId) {
    if (!appId) {
        OSC_ERROR("ApplicationId object is not initialized, hence skipping scanning");
        return -1;
    }
    try {
        OscSweepCheck check(maClientId, appId);
        const bool found = check.fetchSweepSourceLocations();
        const unsigned long id = static_cast<unsigned long>(appId->getAppIdInfo().appId);
        if (found) {
            OSC_LOG(0,
                    "Found log backups for appId [%lu] on MA data path [%s], therefore will kick "
                    "off sweep job",
                    id, check.getLogbackupDataPaths().begin()->c_str());
            return 0;
        }
        OSC_ERROR("Failed to scan for any paths, hence skipping sweep job for appId [%lu]", id);
    } catch (const std::exception& e) {
        OSC_ERROR("Sweep check failed [%s]", e.what());
    } catch (...) {
        OSC_ERROR("Sweep check failed");
    }
    return -1;
}
