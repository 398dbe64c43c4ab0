#include "oralib/DirUtils.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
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

// Directories below the top that a walk keeps open at once. A deeper tree gives up the
// descriptors of the levels furthest up and gets them back as it climbs, so that its depth
// never costs the process (or the caller's other threads) descriptors.
constexpr size_t kOpenLevels = 16;
// Room for the entries of one getdents64 call.
constexpr size_t kReadBufferSize = 32 * 1024;
// The path in the failure line keeps its last characters when longer.
constexpr size_t kLoggedPathMax = 400;

// One directory of the branch being emptied.
struct Level {
    int fd = -1;  // -1 while given up to stay within kOpenLevels, or once lost
    dev_t dev = 0;
    ino_t ino = 0;  // the directory as it was entered; a re-opened level must be the same
    std::string name;  // its name in the level above
    std::vector<DirEntryName> entries;
    size_t next = 0;
    bool lost = false;  // could not be got back: what is left in it stays
};

bool SameDirectory(int fd, const Level& level) {
    struct stat st;
    return fstat(fd, &st) == 0 && st.st_dev == level.dev && st.st_ino == level.ino;
}

// Removes everything below the directory open on a descriptor. Entries are read up front (removing
// entries while a directory is still being read is not reliably supported by every file
// system), everything is removed relative to the descriptor of the directory that holds it,
// and links are never followed.
class TreeEmptier {
public:
    TreeEmptier() : m_buffer(kReadBufferSize) {}

    // Takes over `topFd`.
    void Run(int topFd) {
        m_levels.emplace_back();
        Level& top = m_levels.back();
        top.fd = topFd;
        struct stat st;
        int err = 0;
        if (fstat(topFd, &st) != 0 || !ReadEntries(topFd, top.entries, err)) {
            Fail("", std::strerror(err != 0 ? err : errno));
            close(topFd);
            m_levels.clear();
            return;
        }
        top.dev = st.st_dev;
        top.ino = st.st_ino;
        while (!m_levels.empty()) {
            Level& level = m_levels.back();
            if (level.lost || level.next == level.entries.size()) {
                Leave();
                continue;
            }
            DirEntryName entry = std::move(level.entries[level.next++]);
            Remove(level.fd, entry);
        }
    }

    size_t Failures() const { return m_failures; }
    const std::string& FirstPath() const { return m_firstPath; }
    const std::string& FirstReason() const { return m_firstReason; }

private:
    bool ReadEntries(int fd, std::vector<DirEntryName>& entries, int& err) {
        for (;;) {
            const ssize_t n = getdents64(fd, m_buffer.data(), m_buffer.size());
            if (n == 0) return true;
            if (n < 0) {
                if (errno == EINTR) continue;
                err = errno;
                return false;
            }
            for (ssize_t at = 0; at < n;) {
                const auto* d = reinterpret_cast<const dirent64*>(m_buffer.data() + at);
                at += d->d_reclen;
                const char* s = d->d_name;
                if (s[0] == '.' && (s[1] == '\0' || (s[1] == '.' && s[2] == '\0'))) continue;
                entries.push_back({s, d->d_type});
            }
        }
    }

    // The entry's path below the top, for the failure line.
    std::string PathOf(const std::string& name) const {
        std::string path;
        for (size_t i = 1; i < m_levels.size(); ++i) path += m_levels[i].name + "/";
        path += name;
        return path;
    }

    void Fail(const std::string& path, const char* reason) {
        if (m_failures++ == 0) {
            m_firstPath = path;
            m_firstReason = reason;
        }
    }

    void Remove(int dirFd, const DirEntryName& entry) {
        bool isDir = entry.type == DT_DIR;
        if (entry.type == DT_UNKNOWN) {
            struct stat st;
            if (fstatat(dirFd, entry.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
                if (errno != ENOENT) Fail(PathOf(entry.name), std::strerror(errno));
                return;
            }
            isDir = S_ISDIR(st.st_mode);
        }
        if (!isDir) {
            if (unlinkat(dirFd, entry.name.c_str(), 0) == 0 || errno == ENOENT) return;
            if (errno != EISDIR) {
                Fail(PathOf(entry.name), std::strerror(errno));
                return;
            }
            // A directory took the entry's place after it was read: empty that one too.
        }
        Enter(dirFd, entry.name);
    }

    void Enter(int dirFd, const std::string& name) {
        // O_NOFOLLOW: a link swapped in for the directory is not entered. It is removed as
        // the plain entry it now is.
        const int fd = openat(dirFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) {
            const int err = errno;
            if (err == ENOENT) return;
            if (err == ENOTDIR || err == ELOOP) {
                if (unlinkat(dirFd, name.c_str(), 0) == 0 || errno == ENOENT) return;
                Fail(PathOf(name), std::strerror(errno));
                return;
            }
            // Cannot look inside (permissions, no descriptor left): it goes only if empty.
            if (unlinkat(dirFd, name.c_str(), AT_REMOVEDIR) == 0 || errno == ENOENT) return;
            Fail(PathOf(name), std::strerror(err));
            return;
        }
        Level level;
        level.fd = fd;
        level.name = name;
        struct stat st;
        int err = 0;
        if (fstat(fd, &st) != 0 || !ReadEntries(fd, level.entries, err)) {
            Fail(PathOf(name), std::strerror(err != 0 ? err : errno));
            close(fd);
            return;
        }
        level.dev = st.st_dev;
        level.ino = st.st_ino;
        m_levels.push_back(std::move(level));
        if (++m_open > kOpenLevels) GiveUpOne();
    }

    // Closes the open level furthest up (never the top).
    void GiveUpOne() {
        for (size_t i = std::max<size_t>(m_lowestOpen, 1); i + 1 < m_levels.size(); ++i) {
            if (m_levels[i].fd >= 0) {
                close(m_levels[i].fd);
                m_levels[i].fd = -1;
                --m_open;
                m_lowestOpen = i + 1;
                return;
            }
        }
    }

    void CloseLevel(Level& level, bool isTop) {
        if (level.fd < 0) return;
        close(level.fd);
        level.fd = -1;
        if (!isTop) --m_open;
    }

    // The level on top is done: close it and remove it from the level above.
    void Leave() {
        Level done = std::move(m_levels.back());
        m_levels.pop_back();
        if (m_levels.empty()) {
            CloseLevel(done, true);
            return;
        }
        const size_t up = m_levels.size() - 1;
        if (m_lowestOpen > up) m_lowestOpen = std::max<size_t>(up, 1);
        Level& parent = m_levels[up];
        if (parent.fd < 0 && !parent.lost) Reopen(up, done.fd);
        CloseLevel(done, false);
        if (done.lost || parent.lost) return;
        if (unlinkat(parent.fd, done.name.c_str(), AT_REMOVEDIR) == 0) return;
        // Gone, or its name now holds something else: another process moved it away.
        if (errno == ENOENT || errno == ENOTDIR) return;
        Fail(PathOf(done.name), std::strerror(errno));
    }

    // Gets the descriptor of level `index` back through ".." of the level just left: one open
    // however deep the tree, and ".." is never a link. Only the very directory that was
    // entered is accepted; when the branch was moved meanwhile the rest of it is left alone.
    void Reopen(size_t index, int childFd) {
        Level& level = m_levels[index];
        const int fd = childFd < 0 ? -1 : openat(childFd, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        const int err = errno;
        if (fd >= 0 && SameDirectory(fd, level)) {
            level.fd = fd;
            ++m_open;
            return;
        }
        if (fd >= 0) close(fd);
        std::string path;
        for (size_t k = 1; k <= index; ++k) path += (k > 1 ? "/" : "") + m_levels[k].name;
        Fail(path, fd < 0 ? std::strerror(err) : "moved while it was being emptied");
        // Everything between the top and here: none of it can be reached safely any more.
        for (size_t k = 1; k <= index; ++k) {
            if (m_levels[k].fd < 0) m_levels[k].lost = true;
        }
    }

    std::vector<Level> m_levels;  // m_levels[0] is the top
    std::vector<char> m_buffer;
    size_t m_open = 0;            // open levels below the top
    size_t m_lowestOpen = 1;      // no level between the top and this one is open
    size_t m_failures = 0;
    std::string m_firstPath;
    std::string m_firstReason;
};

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
        if (fd < 0) {
            // Not a directory: there is nothing below it to remove.
            if (errno == ENOTDIR) return 0;
            EventOr(event, own)->Error("CleanupDir", "Directory<%s> cannot be opened: %s.", path,
                                       std::strerror(errno));
            return -1;
        }
        TreeEmptier emptier;
        emptier.Run(fd);
        if (emptier.Failures() == 0) return 0;
        std::string where = emptier.FirstPath();
        if (where.size() > kLoggedPathMax) {
            where = "..." + where.substr(where.size() - kLoggedPathMax);
        }
        EventOr(event, own)->Error(
            "CleanupDir", "Directory<%s> could not be emptied: %lu failures, the first at <%s>: %s.",
            path, static_cast<unsigned long>(emptier.Failures()), where.c_str(),
            emptier.FirstReason().c_str());
        return -1;
    } catch (...) {
        // Only allocation can throw here; what was removed stays removed, the rest is not.
        return -1;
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
