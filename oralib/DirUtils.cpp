#include "oralib/DirUtils.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "oralib/Registry.h"
#include "platform/Log.h"
#include "platform/Process.h"
#include "platform/Storage.h"

namespace {

// Seconds of one step of the agent's time grid, and the part of a step that still counts as
// belonging to the step before.
constexpr unsigned long long kGridSeconds = 180;
constexpr unsigned long long kGraceSeconds = 59;
constexpr unsigned long long kGraceStepBack = 60;

const char* const kRoundedSignature = "long long unsigned int GetProcessTimeRoundedOffInMinutes()";

struct DirEntryName {
    std::string name;
    unsigned char type;  // d_type; DT_UNKNOWN when the file system does not say
};

// One directory being emptied: its open stream (whose descriptor every *at call is relative
// to), its entries read up front, and its name in the directory above.
struct Frame {
    DIR* dir = nullptr;
    std::vector<DirEntryName> entries;
    size_t next = 0;
    std::string name;
};

// Opens `fd` as a stream and reads all its entries at once: removing entries while a
// directory is still being read is not reliably supported by every file system.
bool OpenFrame(int fd, std::string name, Frame& frame) {
    DIR* dir = fdopendir(fd);
    if (dir == nullptr) {
        close(fd);
        return false;
    }
    frame.dir = dir;
    frame.name = std::move(name);
    frame.next = 0;
    frame.entries.clear();
    while (dirent* entry = readdir(dir)) {
        const char* n = entry->d_name;
        if (n[0] == '.' && (n[1] == '\0' || (n[1] == '.' && n[2] == '\0'))) continue;
        frame.entries.push_back({n, entry->d_type});
    }
    return true;
}

// True when the entry is a real directory (never a link to one). False with `known` cleared
// when its status cannot be read.
bool IsDirectoryAt(int dirFd, const DirEntryName& entry, bool& known) {
    known = true;
    if (entry.type != DT_UNKNOWN) return entry.type == DT_DIR;
    struct stat st;
    if (fstatat(dirFd, entry.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        known = false;
        return false;
    }
    return S_ISDIR(st.st_mode);
}

// Empties the directory open on `topFd` (which it takes over). Works through the tree with an
// explicit stack so that depth costs no call stack; each level holds one descriptor.
void EmptyTree(int topFd) {
    std::vector<Frame> stack;
    stack.emplace_back();
    if (!OpenFrame(topFd, std::string(), stack.back())) return;

    while (!stack.empty()) {
        Frame& frame = stack.back();
        if (frame.next == frame.entries.size()) {
            std::string name = std::move(frame.name);
            closedir(frame.dir);
            stack.pop_back();
            // Removing an emptied directory; one that kept entries we could not remove stays.
            if (!stack.empty()) unlinkat(dirfd(stack.back().dir), name.c_str(), AT_REMOVEDIR);
            continue;
        }
        const DirEntryName& entry = frame.entries[frame.next++];
        const int fd = dirfd(frame.dir);
        bool known = true;
        if (!IsDirectoryAt(fd, entry, known)) {
            if (!known) continue;
            if (unlinkat(fd, entry.name.c_str(), 0) == 0 || errno != EISDIR) continue;
            // A directory took the entry's place after it was read: empty that one too.
        }
        // O_NOFOLLOW: a link swapped in for the directory is not entered. It is removed as
        // the plain entry it now is.
        const int sub =
            openat(fd, entry.name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (sub < 0) {
            if (errno == ENOTDIR || errno == ELOOP) {
                unlinkat(fd, entry.name.c_str(), 0);
            } else {
                // Cannot look inside (permissions, descriptors used up): it goes only if empty.
                unlinkat(fd, entry.name.c_str(), AT_REMOVEDIR);
            }
            continue;
        }
        std::string name = entry.name;  // `entry` dies with a reallocation of the stack
        stack.emplace_back();
        if (!OpenFrame(sub, std::move(name), stack.back())) stack.pop_back();
    }
}

EvEvent* EventOr(EvEvent* event, EvEvent& own) { return event != nullptr ? event : &own; }

}  // namespace

bool CreateIndexIfShouldQuit::checkIfShouldQuit() {
    return m_job != nullptr && m_job->checkQuitFlag();
}

int CleanupDir(const char* path, EvEvent* event) {
    try {
        EvEvent own;
        if (path == nullptr || access(path, F_OK) != 0) {
            EventOr(event, own)->Debug("CleanupDir", "Directory<%s> does not exist.",
                                       path ? path : "");
            return -1;
        }
        const int fd = open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd >= 0) EmptyTree(fd);
        return 0;
    } catch (...) {
        // Only allocation can throw here; what was removed stays removed.
        return 0;
    }
}

int OpenDirectory(const char* path, EvEvent* event) {
    try {
        if (path == nullptr) return -1;
        if (access(path, F_OK) == 0) return 0;
        EvEvent own;
        EvEvent* log = EventOr(event, own);
        log->Debug("OpenDirectory", "Directory<%s> does not exist.", path);
        if (CreateSubclientDir(path) != 0) {
            char text[128];
            snprintf(text, sizeof text, "LastError = %d while opening dir", GETLASTERROR());
            log->Debug("OpenDirectory", "%s: <%s>.", text, path);
            return -1;
        }
        log->Debug("OpenDirectory", "Directory<%s> is opened.", path);
        return 0;
    } catch (...) {
        return -1;
    }
}

unsigned long long GetProcessStartTime(int pid) {
    return UXService::getProcessRelStartTime(static_cast<pid_t>(pid));
}

bool IsProcessRunning(int pid, unsigned long long startTime) {
    const unsigned long long current = GetProcessStartTime(pid);
    // 0 is what a missing process reads as; it must not match a recorded 0.
    return current != 0 && current == startTime;
}

unsigned long long GetProcessTimeRoundedOffInMinutes(unsigned long long now) {
    unsigned long long rounded = now - now % kGridSeconds;
    if (g_ptrLogWriter && g_ptrLogWriter->getLevel() >= 0) {
        g_ptrLogWriter->write(0, kRoundedSignature, __LINE__, 0, 0,
                              "processStartTime=[%llu] processStartTimeRoundedOffInMiuntes [%llu]",
                              now, rounded);
    }
    if (now - rounded <= kGraceSeconds) {
        rounded = rounded >= kGraceStepBack ? rounded - kGraceStepBack : 0;
    }
    return rounded;
}

unsigned long long GetProcessTimeRoundedOffInMinutes() {
    return GetProcessTimeRoundedOffInMinutes(static_cast<unsigned long long>(time(nullptr)));
}

int doCreateIndex(const backupIndexArgs_t* args, ZUJobCtrlClient* job, EvEvent* event) {
    static const char* const kTag = "::doCreateIndex";
    try {
        EvEvent own;
        EvEvent* log = EventOr(event, own);
        if (args == nullptr) {
            log->Error(kTag, "no index arguments given");
            return -1;
        }
        CreateIndexIfShouldQuit quit(job);
        std::string token;
        const char* jobToken = job != nullptr ? job->GetJobToken() : nullptr;
        if (jobToken != nullptr) {
            token = jobToken;
        } else {
            token = constructJobToken(args->jobId, 0, 0);
        }
        const bool createNew = args->createNewIndex == 1;
        log->DebugJob(kTag, args->jobId, "jobToken used '%s'", token.c_str());
        log->DebugJob(kTag, args->jobId, "CreateIndex started");
        log->DebugJob(kTag, args->jobId, "create new Index %d ", createNew ? 1 : 0);

        const int result = sendDirChange(
            args->dirChangeArg1, args->dirChangeArg2, args->createNewIndex, token.c_str(),
            args->path, args->path2, '/', false, false, true, createNew, &quit, false, 240, 0,
            nullptr, nullptr, args->extra, false);
        if (result < 0) {
            if (job != nullptr && job->checkQuitFlag()) {
                log->DebugLvl(kTag, 1, "CreateIndex interrupted by Job Manager during createIndex");
            }
            log->DebugLvl(kTag, 1, "Error During sendDirChange%s",
                          result < -1 ? " (fail job)" : "");
        }
        return result;
    } catch (...) {
        return -1;
    }
}
