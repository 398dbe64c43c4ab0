#include "oralib/OscSweepCheck.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <exception>
#include <map>

#include "osc/OscLog.h"
#include "platform/Database.h"
#include "platform/Files.h"
#include "platform/Storage.h"
#include "platform/Strings.h"

// What the judging step saw of one entry that it judged removable: its name in its folder and
// its identity, so that the acting step removes it only while it is still that entry.
struct OscJudgedFile {
    std::string name;
    dev_t dev = 0;
    ino_t ino = 0;
};

struct OscJudgedDir {
    std::string name;
    dev_t dev = 0;
    ino_t ino = 0;
    std::vector<OscJudgedFile> files;  // files with an excluded ending (links included)
    std::vector<OscJudgedDir> subdirs;
};

// A log-backup folder judged to hold no log backups and to be removable.
struct OscJudgedFolder {
    std::string mountPath;
    std::string guid;
    bool missing = false;  // some component of the folder was not there
    dev_t dumpsDev = 0;    // ZU_APP_DUMPS as the walk reached it
    ino_t dumpsIno = 0;
    OscJudgedDir root;  // the folder itself
    std::vector<long long> mountPathIds;
};

struct OscSweepJudgement {
    App::DeleteSubclientToMountPathMapReq request;
    std::map<std::string, OscJudgedFolder> folders;
    unsigned long appId = 0;
    unsigned long backupSetId = 0;
};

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

const int kOpenDir = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// Log-backup folders are flat; a tree nested deeper than this is not read (and so kept) rather
// than walked with one descriptor and one stack frame per level on the caller's thread.
const int kMaxDepth = 256;

// Another application of the same backup set that still maps the mount path in a state that
// keeps a mapping: its writers may be at work in the folder.
const char kActiveNeighbourSql[] =
    "SELECT m.app_id, m.state FROM subclient_mount_path m JOIN application a ON a.id = m.app_id "
    "WHERE m.mount_path_id = ?1 AND a.backup_set_id = ?2 AND m.app_id <> ?3 "
    "AND m.state IN (0, -1) ORDER BY m.app_id LIMIT 1";

// The four endings of files that are not log-backup data, in the order they are tested.
const std::vector<std::string>& ExcludedEndings() {
    static const std::vector<std::string> endings = {".tmp", ".xml", ".zuf", ".restartinfo"};
    return endings;
}

bool Excluded(const std::string& name, const std::vector<std::string>& endings) {
    for (const std::string& ending : endings) {
        if (FXString::MatchRightFSCase(name, ending)) return true;
    }
    return false;
}

bool KeepsMapping(int64_t state) {
    return state == 0 || state == -1;
}

// Application types whose log-backup folder is named after the backup set's GUID.
bool TypeHasGuidFolder(int appType) {
    return appType == 3 || appType == 22 || appType == 61 || appType == 80 || appType == 135;
}

// The GUID becomes one component of a folder that is cleared: it must not be able to point
// anywhere else.
bool PlainFolderName(const std::string& name) {
    return name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

class Fd {
  public:
    explicit Fd(int fd = -1) : m_fd(fd) {}
    ~Fd() {
        if (m_fd >= 0) ::close(m_fd);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    void reset(int fd) {
        if (m_fd >= 0) ::close(m_fd);
        m_fd = fd;
    }
    int get() const { return m_fd; }

  private:
    int m_fd;
};

struct Entry {
    std::string name;
    unsigned char type;
    bool operator<(const Entry& other) const { return name < other.name; }
};

// The entries of the folder open as dirFd, "." and ".." left out, in name order. The descriptor
// stays the caller's.
CQiError ListFolder(int dirFd, const std::string& dirPath, std::vector<Entry>& entries) {
    entries.clear();
    const int copy = ::fcntl(dirFd, F_DUPFD_CLOEXEC, 0);
    DIR* dir = copy >= 0 ? ::fdopendir(copy) : nullptr;
    if (!dir) {
        const int err = errno;
        if (copy >= 0) ::close(copy);
        return FXErrorUtil::ErrorErrNo(FX_HERE, err, "Failed to read directory [%s]",
                                       dirPath.c_str());
    }
    // The copy shares its offset with dirFd: start from the top whatever was read before.
    ::rewinddir(dir);
    while (true) {
        errno = 0;
        const struct dirent* entry = ::readdir(dir);
        if (!entry) {
            const int err = errno;
            ::closedir(dir);
            if (err != 0) {
                return FXErrorUtil::ErrorErrNo(FX_HERE, err, "Failed to read directory [%s]",
                                               dirPath.c_str());
            }
            break;
        }
        const char* name = entry->d_name;
        if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
        entries.push_back(Entry{name, entry->d_type});
    }
    std::sort(entries.begin(), entries.end());
    return CQiError();
}

// The walk of one folder below its open descriptor. Every step is relative to the descriptor of
// the folder being walked and never follows a link, so the length of the full path does not
// matter and a link swapped in cannot lead the walk elsewhere.
//
// Returns success when no log-backup file was found and everything was read, an error with
// errno 17 (EEXIST) at the first log-backup file, or the error that kept a part of the folder
// from being read. With `node` set the files with an excluded ending and the subfolders are
// recorded with their identity, for the removal.
class FolderWalk {
  public:
    explicit FolderWalk(const std::vector<std::string>& endings) : m_endings(endings) {}

    CQiError Walk(int dirFd, const std::string& dirPath, OscJudgedDir* node, int level = 0) {
        if (level > kMaxDepth) {
            return FXErrorUtil::ErrorErrNo(FX_HERE, ELOOP,
                                           "Folder [%s] nests deeper than %d levels",
                                           dirPath.c_str(), kMaxDepth);
        }
        std::vector<Entry> entries;
        CQiError err = ListFolder(dirFd, dirPath, entries);
        if (err.IsError()) return err;
        for (const Entry& entry : entries) {
            const char* name = entry.name.c_str();
            bool isDirectory = entry.type == DT_DIR;
            if (entry.type == DT_UNKNOWN) {
                struct stat st;
                if (::fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
                    if (errno == ENOENT) continue;  // removed while we walk
                    return FXErrorUtil::ErrorErrNo(FX_HERE, errno, "Failed to read [%s]",
                                                   CQiPath::Append(dirPath, name).c_str());
                }
                isDirectory = S_ISDIR(st.st_mode);
            }
            if (isDirectory) {
                const std::string path = CQiPath::Append(dirPath, name);
                Fd child(::openat(dirFd, name, kOpenDir));
                if (child.get() < 0) {
                    if (errno == ENOENT) continue;  // removed while we walk
                    return FXErrorUtil::ErrorErrNo(FX_HERE, errno, "Failed to open directory [%s]",
                                                   path.c_str());
                }
                OscJudgedDir* sub = nullptr;
                if (node) {
                    struct stat st;
                    if (::fstat(child.get(), &st) != 0) {
                        return FXErrorUtil::ErrorErrNo(FX_HERE, errno, "Failed to read [%s]",
                                                       path.c_str());
                    }
                    node->subdirs.emplace_back();
                    sub = &node->subdirs.back();
                    sub->name = entry.name;
                    sub->dev = st.st_dev;
                    sub->ino = st.st_ino;
                }
                err = Walk(child.get(), path, sub, level + 1);
                if (err.IsError()) return err;
                continue;
            }
            if (Excluded(entry.name, m_endings)) {
                if (!node) continue;
                struct stat st;
                if (::fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
                    if (errno == ENOENT) continue;  // gone: nothing to remove
                    return FXErrorUtil::ErrorErrNo(FX_HERE, errno, "Failed to read [%s]",
                                                   CQiPath::Append(dirPath, name).c_str());
                }
                node->files.push_back(OscJudgedFile{entry.name, st.st_dev, st.st_ino});
                continue;
            }
            // The entry must still be there. Only "no such entry" means it is gone; any other
            // failure leaves the folder not read in full.
            struct stat st;
            const std::string path = CQiPath::Append(dirPath, name);
            if (::fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
                const int e = errno;
                OSC_ERROR("Failed to access the file [%s] errno = [%d] ", path.c_str(), e);
                if (e == ENOENT) continue;
                return FXErrorUtil::ErrorErrNo(FX_HERE, e, "Failed to access the file [%s]",
                                               path.c_str());
            }
            OSC_LOG(2, "Log backup dump [%s] exists", path.c_str());
            return FXErrorUtil::ErrorErrNo(FXCodeLocation(__FILE__, "walkTree", __LINE__), EEXIST,
                                           "Atleast one log backup file [%s] exists", path.c_str());
        }
        return CQiError();
    }

  private:
    const std::vector<std::string>& m_endings;
};

// The relative paths the removal deletes below `node`, in the order it deletes them.
void ListRemovals(const OscJudgedDir& node, const std::string& prefix,
                  std::vector<std::string>& out) {
    for (const OscJudgedFile& file : node.files) out.push_back(prefix + file.name);
    for (const OscJudgedDir& sub : node.subdirs) {
        ListRemovals(sub, prefix + sub.name + "/", out);
        out.push_back(prefix + sub.name);
    }
}

bool SameEntry(const struct stat& st, dev_t dev, ino_t ino) {
    return st.st_dev == dev && st.st_ino == ino;
}

// Removes from the folder open as dirFd exactly what the walk recorded in `node`, each entry by
// name relative to dirFd and only while it is the entry the walk saw. Returns true when the
// folder is empty afterwards. Whatever else is found stays and is logged; the first failure
// goes to *error.
bool RemoveJudged(int dirFd, const std::string& dirPath, const OscJudgedDir& node,
                  CQiError* error) {
    // Entries kept here and logged already.
    std::vector<std::string> kept;
    auto keep = [&](const std::string& name, int err, const char* why) {
        const std::string path = CQiPath::Append(dirPath, name);
        OSC_LOG(0, "Keeping [%s]: %s", path.c_str(), why);
        if (error->Success()) {
            *error = FXErrorUtil::ErrorErrNo(FX_HERE, err, "Kept [%s]: %s", path.c_str(), why);
        }
        kept.push_back(name);
    };
    for (const OscJudgedFile& file : node.files) {
        struct stat st;
        if (::fstatat(dirFd, file.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno != ENOENT) keep(file.name, errno, "it cannot be checked");
        } else if (!SameEntry(st, file.dev, file.ino)) {
            keep(file.name, ESTALE, "it was replaced after the scan");
        } else if (::unlinkat(dirFd, file.name.c_str(), 0) != 0 && errno != ENOENT) {
            keep(file.name, errno, "it cannot be removed");
        }
    }
    for (const OscJudgedDir& sub : node.subdirs) {
        Fd child(::openat(dirFd, sub.name.c_str(), kOpenDir));
        struct stat st;
        if (child.get() < 0) {
            if (errno != ENOENT) keep(sub.name, errno, "it is no longer the folder the scan read");
        } else if (::fstat(child.get(), &st) != 0) {
            keep(sub.name, errno, "it cannot be checked");
        } else if (!SameEntry(st, sub.dev, sub.ino)) {
            keep(sub.name, ESTALE, "it was replaced after the scan");
        } else if (!RemoveJudged(child.get(), CQiPath::Append(dirPath, sub.name), sub, error)) {
            kept.push_back(sub.name);  // what it still holds was logged inside
        } else {
            child.reset(-1);
            if (::unlinkat(dirFd, sub.name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) {
                keep(sub.name, errno, "it cannot be removed");
            }
        }
    }
    // Anything else still here appeared after the scan: it stays, and so does this folder.
    std::vector<Entry> left;
    CQiError listed = ListFolder(dirFd, dirPath, left);
    if (listed.IsError()) {
        if (error->Success()) *error = listed;
        return false;
    }
    for (const Entry& entry : left) {
        if (std::find(kept.begin(), kept.end(), entry.name) != kept.end()) continue;
        keep(entry.name, ENOTEMPTY, "it appeared after the scan, so it and its folder stay");
    }
    return left.empty();
}

// Opens `component` below the folder open as parentFd without following a link. `path` is the
// component's full path, `folder` the log-backup folder, for the messages.
int OpenComponent(int parentFd, const std::string& component, const std::string& path,
                  const std::string& folder, CQiError* error) {
    const int fd = ::openat(parentFd, component.c_str(), kOpenDir);
    if (fd >= 0) return fd;
    int err = errno;
    struct stat st;
    if ((err == ELOOP || err == ENOTDIR) &&
        ::fstatat(parentFd, component.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISLNK(st.st_mode)) {
        *error =
            path == folder
                ? FXErrorUtil::ErrorErrNo(
                      FX_HERE, ELOOP, "Log backup folder [%s] is a symbolic link", folder.c_str())
                : FXErrorUtil::ErrorErrNo(FX_HERE, ELOOP,
                                          "Log backup folder [%s] lies below the symbolic "
                                          "link [%s]",
                                          folder.c_str(), path.c_str());
        return -1;
    }
    *error = FXErrorUtil::ErrorErrNo(FX_HERE, err, "Failed to open directory [%s]", path.c_str());
    return -1;
}

enum class Scan { kData, kNoData, kMissing, kNotReadInFull };

// Judges one log-backup folder, reached from the mount path one component at a time. The mount
// path itself is the root the caller gave and is opened as it stands; nothing below it is
// reached through a link. With `judged` set, a folder without log backups is recorded there.
Scan ScanFolder(const std::string& mountPath, const std::string& guid, const std::string& folder,
                OscJudgedFolder* judged) {
    CQiError error;
    Scan outcome = Scan::kNotReadInFull;
    const std::string dumpsPath = FXPath::Append(mountPath, kDumpsFolder, 0);
    Fd mount(::open(mountPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    Fd dumps;
    Fd dir;
    struct stat st;
    if (mount.get() < 0) {
        error = FXErrorUtil::ErrorErrNo(FX_HERE, errno, "Failed to open directory [%s]",
                                        mountPath.c_str());
    } else {
        dumps.reset(OpenComponent(mount.get(), kDumpsFolder, dumpsPath, folder, &error));
        if (dumps.get() >= 0) dir.reset(OpenComponent(dumps.get(), guid, folder, folder, &error));
    }
    if (dir.get() >= 0) {
        if (judged) {
            if (::fstat(dumps.get(), &st) == 0) {
                judged->dumpsDev = st.st_dev;
                judged->dumpsIno = st.st_ino;
                if (::fstat(dir.get(), &st) == 0) {
                    judged->root.dev = st.st_dev;
                    judged->root.ino = st.st_ino;
                } else {
                    error = FXErrorUtil::ErrorErrNo(FX_HERE, errno, "Failed to read [%s]",
                                                    folder.c_str());
                }
            } else {
                error = FXErrorUtil::ErrorErrNo(FX_HERE, errno, "Failed to read [%s]",
                                                dumpsPath.c_str());
            }
        }
        if (error.Success()) {
            FolderWalk walk(ExcludedEndings());
            error = walk.Walk(dir.get(), folder, judged ? &judged->root : nullptr);
        }
        if (error.Success()) return Scan::kNoData;
        if (FXErrorUtil::IsErrNo(error, EEXIST)) return Scan::kData;
    } else if (error.GetErrorCode() == ENOENT) {
        // The folder is not there: nothing in it can be lost.
        outcome = Scan::kMissing;
        if (judged) judged->missing = true;
    }
    OSC_ERROR("Failed to scan mount path [%s] error = [%s]", folder.c_str(),
              error.AsString().c_str());
    return outcome;
}

// Clears a folder judged removable: opens it again one component at a time, checks that every
// component is the one the scan went through, removes what the scan recorded and then the
// folder itself when nothing else is left in it.
CQiError ClearFolder(const std::string& folder, const OscJudgedFolder& judged) {
    auto failed = [&](int err) {
        return FXErrorUtil::ErrorErrNo(FX_HERE, err, "Failed to remove [%s]", folder.c_str());
    };
    if (judged.missing) {
        struct stat st;
        if (::lstat(folder.c_str(), &st) != 0) return failed(errno);
        return FXErrorUtil::ErrorErrNo(
            FX_HERE, EEXIST, "Folder [%s] appeared after the scan, it stays", folder.c_str());
    }
    Fd mount(::open(judged.mountPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (mount.get() < 0) return failed(errno);
    Fd dumps(::openat(mount.get(), kDumpsFolder, kOpenDir));
    struct stat st;
    if (dumps.get() < 0 || ::fstat(dumps.get(), &st) != 0) return failed(errno);
    if (!SameEntry(st, judged.dumpsDev, judged.dumpsIno)) {
        return FXErrorUtil::ErrorErrNo(FX_HERE, ESTALE, "Folder [%s] was replaced after the scan",
                                       FXPath::Append(judged.mountPath, kDumpsFolder, 0).c_str());
    }
    Fd dir(::openat(dumps.get(), judged.guid.c_str(), kOpenDir));
    if (dir.get() < 0 || ::fstat(dir.get(), &st) != 0) return failed(errno);
    if (!SameEntry(st, judged.root.dev, judged.root.ino)) {
        return FXErrorUtil::ErrorErrNo(FX_HERE, ESTALE, "Folder [%s] was replaced after the scan",
                                       folder.c_str());
    }
    CQiError error;
    if (!RemoveJudged(dir.get(), folder, judged.root, &error)) {
        if (error.Success()) {
            error = FXErrorUtil::ErrorErrNo(FX_HERE, ENOTEMPTY, "Folder [%s] is not empty",
                                            folder.c_str());
        }
        return error;
    }
    dir.reset(-1);
    if (::unlinkat(dumps.get(), judged.guid.c_str(), AT_REMOVEDIR) != 0) return failed(errno);
    return CQiError();
}

// The application of the backup set, other than appId, that maps one of the mount paths in a
// state that keeps a mapping: a reason to keep the folder. Empty when there is none; when it
// cannot be told, the reason says so (a folder is never removed on a guess).
std::string ActiveNeighbour(const std::vector<long long>& mountPathIds, unsigned long backupSetId,
                            unsigned long appId) {
    try {
        ZuDbHandle handle(nullptr);
        if (!handle.ok()) {
            return "cannot tell whether another application of the backup set uses the mount "
                   "path: " +
                   handle.error();
        }
        for (long long id : mountPathIds) {
            ZuStatement query(handle.db(), kActiveNeighbourSql);
            query.bind(1, static_cast<int64_t>(id))
                .bind(2, static_cast<int64_t>(backupSetId))
                .bind(3, static_cast<int64_t>(appId));
            const int step = query.ok() ? query.step() : ZuStatement::kError;
            if (step == ZuStatement::kError) {
                return "cannot tell whether another application of the backup set uses the "
                       "mount path: " +
                       query.error();
            }
            if (step == ZuStatement::kRow) {
                return "application [" + std::to_string(query.int64(0)) +
                       "] of the same backup set maps mount path [" + std::to_string(id) +
                       "] in state [" + std::to_string(query.int64(1)) + "]";
            }
        }
        return std::string();
    } catch (const std::exception& e) {
        return std::string(
                   "cannot tell whether another application of the backup set uses the "
                   "mount path: ") +
               e.what();
    }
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
        if (Excluded(name, *endings)) return CQiError();
    }
    const std::string path = CQiPath::Append(directory, name);
    // The entry itself must exist; a link is never followed to somewhere outside the tree.
    if (::faccessat(AT_FDCWD, path.c_str(), F_OK, AT_SYMLINK_NOFOLLOW) != 0) {
        const int err = errno;
        OSC_ERROR("Failed to access the file [%s] errno = [%d] ", path.c_str(), err);
        if (err == ENOENT) return CQiError();
        // Not known to be gone: the walk cannot say the tree holds no log backups.
        return FXErrorUtil::ErrorErrNo(FX_HERE, err, "Failed to access the file [%s]",
                                       path.c_str());
    }
    OSC_LOG(2, "Log backup dump [%s] exists", path.c_str());
    return FXErrorUtil::ErrorErrNo(FXCodeLocation(__FILE__, "walkTree", __LINE__), EEXIST,
                                   "Atleast one log backup file [%s] exists", path.c_str());
}

bool OscSweepCheck::mountPathContainsAnyData(const std::string& path, int appType) {
    (void)appType;
    m_lastScanFailed = false;
    CQiError error;
    Fd dir(OpenComponent(AT_FDCWD, path, path, path, &error));
    if (dir.get() >= 0) {
        FolderWalk walk(ExcludedEndings());
        error = walk.Walk(dir.get(), path, nullptr);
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
        OSC_ERROR(
            "Execution of stored procedure ArchCleanSCMPmapping (to delete inactive mount "
            "paths) failed with error [%d].",
            status);
        return false;
    }
    App::GenericEntityResponse response;
    if (response.unserialize(responseText) != 0) {
        OSC_ERROR(
            "Failed to unserialize output xml of the stored procedure ArchCleanSCMPmapping "
            "[%s]",
            responseText.c_str());
        return false;
    }
    const int64_t code = response.getint64(6, kResponseSchema, kResponseCodeField);
    if (code != 0) {
        const std::string& text =
            response.getstringByRef(2, 2, kResponseSchema, kResponseTextField);
        OSC_ERROR("Failed to unserialize response object error code = [%ld] errorStr [%s] ",
                  static_cast<long>(code), text.c_str());
        return false;
    }
    OSC_LOG(3, "Successfuly executed procedure ArchCleanSCMPmapping");

    for (const std::string& folder : folders) {
        CQiError error;
        const OscJudgedFolder* judged = nullptr;
        if (m_judgement) {
            auto found = m_judgement->folders.find(folder);
            if (found != m_judgement->folders.end()) judged = &found->second;
        }
        if (!judged) {
            error = FXErrorUtil::ErrorErrNo(
                FX_HERE, EPERM, "Folder [%s] was not judged removable by a scan", folder.c_str());
        } else {
            // A writer of the backup set may have taken the mount path on since the scan.
            const std::string neighbour =
                ActiveNeighbour(judged->mountPathIds, m_judgement->backupSetId, m_judgement->appId);
            if (!neighbour.empty()) {
                error = FXErrorUtil::ErrorErrNo(FX_HERE, EBUSY, "Folder [%s] stays: %s",
                                                folder.c_str(), neighbour.c_str());
            } else {
                error = ClearFolder(folder, *judged);
            }
        }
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

bool OscSweepCheck::judge() {
    m_logbackupDataPaths.clear();
    m_plan.clear();
    m_unmapped.clear();
    m_removals.clear();
    m_judgement.reset();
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
    unsigned long backupSetId = 0;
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
        backupSetId = backupSet->getBackupSetId();
    }
    if (guid.empty()) {
        OSC_ERROR("OSC subclient path is empty");
        // Without a GUID the folder would be ZU_APP_DUMPS itself, which every backup set on the
        // mount path shares: what it holds cannot be told apart, so nothing is judged.
        OSC_ERROR(
            "Application type [%d] of appid [%lu] has no backup set GUID; the shared "
            "folder %s is neither scanned nor cleared and no mount path is unmapped",
            static_cast<int>(appType), appId, kDumpsFolder);
        return false;
    }

    // The entries of this media agent that name a mount path, in list order.
    struct Candidate {
        const MountpathInfo_t* info;
        std::string mountPath;
        std::string folder;
    };
    std::vector<Candidate> candidates;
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
        candidates.push_back(Candidate{&info, mountPath, folder});
    }

    // Why a folder must stay whatever it holds: an entry of this application or another
    // application of the backup set maps its mount path in a state that keeps a mapping.
    // Asked only for folders that an inactive entry would have removed.
    std::map<std::string, std::string> keepReasons;
    std::map<std::string, std::vector<long long>> idsOfFolder;
    for (const Candidate& c : candidates) {
        std::vector<long long>& ids = idsOfFolder[c.folder];
        if (std::find(ids.begin(), ids.end(), c.info->mountPathId) == ids.end()) {
            ids.push_back(c.info->mountPathId);
        }
        if (KeepsMapping(c.info->state) && !keepReasons.count(c.folder)) {
            keepReasons[c.folder] = "this application maps mount path [" +
                                    std::to_string(c.info->mountPathId) + "] in state [" +
                                    std::to_string(c.info->state) + "]";
        }
    }

    auto judgement = std::make_shared<OscSweepJudgement>();
    judgement->appId = appId;
    judgement->backupSetId = backupSetId;
    // Two entries may name one mount path: its folder is judged once.
    std::map<std::string, Scan> scanned;
    for (const Candidate& c : candidates) {
        const MountpathInfo_t& info = *c.info;
        const bool inactive = !KeepsMapping(info.state);
        auto known = scanned.find(c.folder);
        if (known == scanned.end()) {
            bool removable = inactive && !keepReasons.count(c.folder);
            if (removable) {
                const std::string neighbour =
                    ActiveNeighbour(idsOfFolder[c.folder], backupSetId, appId);
                if (!neighbour.empty()) {
                    keepReasons[c.folder] = neighbour;
                    removable = false;
                }
            }
            OscJudgedFolder judged;
            const Scan scan =
                ScanFolder(c.mountPath, guid, c.folder, removable ? &judged : nullptr);
            if (scan == Scan::kData) {
                m_logbackupDataPaths.insert(c.folder);
            } else if (scan == Scan::kNotReadInFull) {
                // Removing a folder that was not read in full could delete log backups the
                // walk never reached.
                OSC_ERROR(
                    "Mount path folder [%s] could not be scanned in full, keeping its "
                    "mapping and content",
                    c.folder.c_str());
            } else if (removable) {
                judged.mountPath = c.mountPath;
                judged.guid = guid;
                judged.mountPathIds = idsOfFolder[c.folder];
                judgement->folders[c.folder] = std::move(judged);
            }
            known = scanned.emplace(c.folder, scan).first;
        }
        if (known->second == Scan::kData || known->second == Scan::kNotReadInFull) continue;
        if (!inactive) continue;

        CNMessageList* entities =
            judgement->request.getlistobject(1, 1, kRequestSchema, kRequestListField, true);
        CNMessageBase* entity = entities ? entities->append() : nullptr;
        if (!entity) {
            OSC_ERROR("Failed to add mount path [%ld] to DeleteSubclientToMountPathMapReq",
                      static_cast<long>(info.mountPathId));
            continue;
        }
        entity->setint64(2, 2, static_cast<int64_t>(static_cast<int32_t>(info.mountPathId)),
                         kEntitySchema, kEntityMountPathField);
        // Only this application's mapping goes; other subclients may still use the mount path.
        entity->setint64(App::SubclientMPEntity::kSubclientId, 1, static_cast<int64_t>(appId));

        OscSweepPlanEntry entry;
        entry.mountPathId = info.mountPathId;
        entry.folder = c.folder;
        auto judged = judgement->folders.find(c.folder);
        if (judged != judgement->folders.end()) {
            entry.removeFolder = true;
            ListRemovals(judged->second.root, "", entry.removals);
        } else {
            entry.keepReason = keepReasons[c.folder];
            OSC_LOG(0, "Keeping inactive mount path backupset folder [%s]: %s", c.folder.c_str(),
                    entry.keepReason.c_str());
        }
        m_plan.push_back(entry);
    }
    m_judgement = judgement;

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

void OscSweepCheck::act() {
    if (!m_judgement) return;
    m_removals.clear();
    m_unmapped.clear();
    // The folders judged removable, each once, in list order.
    std::vector<std::string> removeFolders;
    for (const OscSweepPlanEntry& planned : m_plan) {
        if (planned.removeFolder && std::find(removeFolders.begin(), removeFolders.end(),
                                              planned.folder) == removeFolders.end()) {
            removeFolders.push_back(planned.folder);
        }
    }
    if (!deleteInactiveMountPaths(m_judgement->request, removeFolders)) return;
    for (const OscSweepPlanEntry& planned : m_plan) {
        OscUnmappedMountPath entry;
        entry.mountPathId = planned.mountPathId;
        entry.folder = planned.folder;
        // Every removable folder was attempted; a kept one says why it stayed.
        for (const auto& removal : m_removals) {
            if (removal.first != entry.folder) continue;
            entry.removed = removal.second.empty();
            entry.removeError = removal.second;
        }
        if (!planned.removeFolder && !planned.keepReason.empty()) {
            entry.removeError = "kept: " + planned.keepReason;
        }
        m_unmapped.push_back(entry);
    }
}

bool OscSweepCheck::judgeSweepSourceLocations() {
    return judge();
}

bool OscSweepCheck::fetchSweepSourceLocations() {
    const bool found = judge();
    act();
    return found;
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
