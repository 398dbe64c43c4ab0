/*
 * Wraps POSIX file and directory calls behind CQiError-returning helpers: listing, walking and
 * removing trees, a pattern-filtered directory reader, whole-file reads and replace-by-rename
 * writes, path string helpers and a disk-usage check. Tree work goes through open descriptors,
 * with subdirectories opened using O_NOFOLLOW, and each listing is sorted by name before it is
 * acted on. Two process-wide hooks live in atomics: a probe run before each subdirectory is opened
 * while removing or walking, and an override that replaces the statvfs space check. CQiDirectory
 * keeps its DIR handle in an Impl, so Open must succeed before GetEntry returns entries.
 */
#include "platform/Files.h"

#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <string>
#include <vector>

namespace {

// Declared here because RemoveContents and WalkDirectory call it before the hook globals it reads
// are defined.
void Probe(const std::string& directory, const std::string& name);

// Owns one descriptor.
class Fd {
  public:
    // -1 means no descriptor; the destructor closes only non-negative values, so a failed open
    // wrapped here needs no cleanup.
    explicit Fd(int fd = -1) : m_fd(fd) {}
    ~Fd() {
        if (m_fd >= 0) ::close(m_fd);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return m_fd; }
    // Hands the descriptor over to the caller, who must close it; the destructor then does
    // nothing.
    int release() {
        int fd = m_fd;
        m_fd = -1;
        return fd;
    }

  private:
    int m_fd;
};

std::string Join(const std::string& dir, const std::string& name) {
    return CQiPath::Append(dir, name);
}

// One entry of a listing with the type readdir reported (DT_UNKNOWN when the file system
// does not say).
struct NamedEntry {
    std::string name;
    unsigned char type;
    // Orders by name alone, so sorting gives byte-wise name order whatever the type.
    bool operator<(const NamedEntry& other) const { return name < other.name; }
};

// The entries in an open directory, "." and ".." left out, sorted by name. The descriptor
// stays open and owned by the caller.
CQiError ListEntries(int dirFd, const std::string& dirPath, std::vector<NamedEntry>& entries) {
    entries.clear();
    // fdopendir takes over the descriptor it gets and closedir would close it, so a duplicate is
    // read instead, leaving dirFd open for the caller's later openat and unlinkat calls.
    int copy = ::fcntl(dirFd, F_DUPFD_CLOEXEC, 0);
    if (copy < 0) {
        return FXErrorUtil::ErrorErrNo(FX_HERE, errno, "Failed to read directory [%s]",
                                       dirPath.c_str());
    }
    DIR* dir = ::fdopendir(copy);
    if (!dir) {
        int err = errno;
        ::close(copy);
        return FXErrorUtil::ErrorErrNo(FX_HERE, err, "Failed to read directory [%s]",
                                       dirPath.c_str());
    }
    // The duplicate shares its offset with dirFd; start from the top whatever was read before.
    ::rewinddir(dir);
    while (true) {
        // readdir returns null both at the end and on error; clearing errno first is how the two
        // are told apart.
        errno = 0;
        struct dirent* entry = ::readdir(dir);
        if (!entry) {
            // Saved before closedir, which may change errno.
            int err = errno;
            ::closedir(dir);
            if (err != 0) {
                return FXErrorUtil::ErrorErrNo(FX_HERE, err, "Failed to read directory [%s]",
                                               dirPath.c_str());
            }
            break;
        }
        const char* name = entry->d_name;
        // Skips exactly "." and ".."; other dot names such as ".x" or "..x" are kept.
        if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
        entries.push_back(NamedEntry{name, entry->d_type});
    }
    std::sort(entries.begin(), entries.end());
    return CQiError();
}

// The names alone.
CQiError ListNames(int dirFd, const std::string& dirPath, std::vector<std::string>& names) {
    std::vector<NamedEntry> entries;
    // On error, names still gets whatever entries were gathered, and the error is returned without
    // a pushed location.
    CQiError err = ListEntries(dirFd, dirPath, entries);
    names.clear();
    names.reserve(entries.size());
    for (auto& entry : entries) names.push_back(std::move(entry.name));
    return err;
}

// Removes everything inside the directory open as dirFd. Every step is relative to an open
// descriptor and never follows a link, so swapping a directory for a link while this runs
// makes the link itself go, never what it points at.
CQiError RemoveContents(int dirFd, const std::string& dirPath) {
    std::vector<std::string> names;
    CQiError err = ListNames(dirFd, dirPath, names);
    if (err.IsError()) return err.Push(FX_HERE);
    for (const auto& name : names) {
        const std::string path = Join(dirPath, name);
        struct stat st;
        // An entry that vanished between listing and stat is skipped, since it is already gone.
        if (::fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno == ENOENT) continue;
            return FXErrorUtil::ErrorErrNo(FX_HERE, errno, "Failed to remove [%s]", path.c_str());
        }
        if (S_ISDIR(st.st_mode)) {
            // The probe runs between the stat and the openat, so a hook can act on the
            // subdirectory just before it is opened.
            Probe(dirPath, name);
            Fd child(
                ::openat(dirFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (child.get() < 0) {
                if (errno == ELOOP || errno == ENOTDIR) {
                    // Replaced by a link or file since the stat: remove that entry itself.
                    if (::unlinkat(dirFd, name.c_str(), 0) != 0 && errno != ENOENT) {
                        return FXErrorUtil::ErrorErrNo(FX_HERE, errno, "Failed to remove [%s]",
                                                       path.c_str());
                    }
                    continue;
                }
                return FXErrorUtil::ErrorErrNo(FX_HERE, errno, "Failed to remove [%s]",
                                               path.c_str());
            }
            // Recursion follows the tree, holding one open descriptor per level until that level's
            // children are done.
            err = RemoveContents(child.get(), path);
            if (err.IsError()) return err;
            // AT_REMOVEDIR can only succeed once the contents are gone; ENOENT means the directory
            // was removed meanwhile.
            if (::unlinkat(dirFd, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) {
                return FXErrorUtil::ErrorErrNo(FX_HERE, errno, "Failed to remove [%s]",
                                               path.c_str());
            }
        } else if (::unlinkat(dirFd, name.c_str(), 0) != 0 && errno != ENOENT) {
            return FXErrorUtil::ErrorErrNo(FX_HERE, errno, "Failed to remove [%s]", path.c_str());
        }
    }
    return CQiError();
}

// Walks one open directory in name order at the given level (the root is 0). The callback gets
// each non-directory and, if reportDirectories is set, each directory before it is entered. A
// negative depth means no limit; otherwise directories at level depth are reported but not
// entered, e.g. depth 0 lists only the root's own entries. The first callback error stops the
// whole walk.
CQiError WalkDirectory(int dirFd, const std::string& dirPath, int level, void* context,
                       int depth, bool reportDirectories, CQiWalkCallback callback) {
    std::vector<NamedEntry> entries;
    CQiError err = ListEntries(dirFd, dirPath, entries);
    if (err.IsError()) return err.Push(FX_HERE);
    for (const auto& entry : entries) {
        const std::string& name = entry.name;
        // The type readdir gives is that of the entry itself (a link is DT_LNK), so a large
        // tree costs no stat per file; only file systems that do not say are asked.
        bool isDirectory = entry.type == DT_DIR;
        if (entry.type == DT_UNKNOWN) {
            struct stat st;
            if (::fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
                if (errno == ENOENT) continue;  // removed while we walk
                return FXErrorUtil::ErrorErrNo(FX_HERE, errno, "Failed to read [%s]",
                                               Join(dirPath, name).c_str());
            }
            isDirectory = S_ISDIR(st.st_mode);
        }
        // Symbolic links, even ones to directories, count as non-directories here, so they are
        // reported but never followed.
        if (!isDirectory || reportDirectories) {
            err = callback(dirPath.c_str(), name.c_str(), isDirectory, context);
            if (err.IsError()) return err.Push(FX_HERE);
        }
        if (!isDirectory || (depth >= 0 && level >= depth)) continue;
        const std::string path = Join(dirPath, name);
        Probe(dirPath, name);
        // O_NOFOLLOW makes a directory swapped for a link since the listing fail to open here
        // rather than be entered.
        Fd child(::openat(dirFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (child.get() < 0) {
            if (errno == ENOENT) continue;  // removed while we walk
            return FXErrorUtil::ErrorErrNo(FX_HERE, errno, "Failed to open directory [%s]",
                                           path.c_str());
        }
        err = WalkDirectory(child.get(), path, level + 1, context, depth, reportDirectories,
                            callback);
        if (err.IsError()) return err;
    }
    return CQiError();
}

// Describes the entry itself, not a link's target. If the stat fails, only name and path are set,
// with all type flags false and size and mtime zero.
void FillEntry(int dirFd, const std::string& dirPath, const char* name, SQiDirEntry* entry) {
    entry->name = name;
    entry->path = Join(dirPath, name);
    entry->isDirectory = entry->isSymlink = entry->isRegular = false;
    entry->size = 0;
    entry->mtime = 0;
    struct stat st;
    if (::fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
        entry->isDirectory = S_ISDIR(st.st_mode);
        entry->isSymlink = S_ISLNK(st.st_mode);
        entry->isRegular = S_ISREG(st.st_mode);
        entry->size = static_cast<unsigned long long>(st.st_size);
        entry->mtime = static_cast<long long>(st.st_mtime);
    }
}

// Loops because write may take fewer bytes than asked; EINTR retries, while any other failure or a
// zero-byte write returns false.
bool WriteAll(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        ssize_t put = ::write(fd, text.data() + done, text.size() - done);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return false;
        done += static_cast<std::size_t>(put);
    }
    return true;
}

// Set by SetSubdirectoryProbe and read by Probe from any thread; a null function means no probe
// runs.
std::atomic<CQiDirectory::SubdirectoryProbe> g_probe{nullptr};
std::atomic<void*> g_probeContext{nullptr};

void Probe(const std::string& directory, const std::string& name) {
    CQiDirectory::SubdirectoryProbe probe = g_probe.load();
    if (probe) probe(directory.c_str(), name.c_str(), g_probeContext.load());
}

// Set by CZUDSpaceCheck::SetOverride; while null, the statvfs check is used.
std::atomic<CZUDSpaceCheckFn> g_spaceOverride{nullptr};
std::atomic<void*> g_spaceContext{nullptr};

}  // namespace

// ---------------------------------------------------------------------------------------------

struct CQiDirectory::Impl {
    DIR* dir = nullptr;
    std::string path;
    // An fnmatch pattern, "*" when Open was given an empty one.
    std::string pattern;
    bool includeHidden = false;
};

CQiDirectory::CQiDirectory() : m_impl(new Impl) {}

CQiDirectory::~CQiDirectory() {
    Close();
    delete m_impl;
}

CQiError CQiDirectory::Open(const std::string& path, const std::string& pattern,
                            bool includeHidden) {
    // A directory still open from before is closed first, so one object can be opened again.
    Close();
    int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        return FXErrorUtil::ErrorErrNo(FX_HERE, errno, "Failed to open directory [%s]",
                                       path.c_str());
    }
    // On success the DIR owns fd and closes it in Close.
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        int err = errno;
        ::close(fd);
        return FXErrorUtil::ErrorErrNo(FX_HERE, err, "Failed to open directory [%s]", path.c_str());
    }
    m_impl->dir = dir;
    m_impl->path = path;
    m_impl->pattern = pattern.empty() ? "*" : pattern;
    m_impl->includeHidden = includeHidden;
    return CQiError();
}

// Returns the next matching entry in readdir order, which is not sorted, or sets end when none are
// left. A null entry or a closed directory gives EBADF, and end is left unchanged on any error.
CQiError CQiDirectory::GetEntry(SQiDirEntry* entry, bool& end) {
    if (!m_impl->dir || !entry) {
        return FXErrorUtil::ErrorErrNo(FX_HERE, EBADF, "Directory is not open");
    }
    // FNM_PERIOD lets a leading dot match only a literal dot, so "*" skips hidden names unless
    // includeHidden is set.
    const int flags = m_impl->includeHidden ? 0 : FNM_PERIOD;
    while (true) {
        errno = 0;
        struct dirent* raw = ::readdir(m_impl->dir);
        if (!raw) {
            if (errno != 0) {
                return FXErrorUtil::ErrorErrNo(FX_HERE, errno, "Failed to read directory [%s]",
                                               m_impl->path.c_str());
            }
            end = true;
            return CQiError();
        }
        if (std::string(raw->d_name) == "." || std::string(raw->d_name) == "..") continue;
        if (::fnmatch(m_impl->pattern.c_str(), raw->d_name, flags) != 0) continue;
        // The stat is relative to the DIR's own descriptor, so it looks in the directory that was
        // opened even if path has since changed.
        FillEntry(::dirfd(m_impl->dir), m_impl->path, raw->d_name, entry);
        end = false;
        return CQiError();
    }
}

void CQiDirectory::Close() {
    if (m_impl->dir) {
        ::closedir(m_impl->dir);
        m_impl->dir = nullptr;
    }
}

bool CQiDirectory::IsOpen() const {
    return m_impl->dir != nullptr;
}

// With recursive set, each prefix ending before a slash is made in turn, e.g. "/a/b/c" tries "/a",
// "/a/b", then "/a/b/c", and "a//b" adds the prefix "a" only once. An existing directory counts as
// success at every step, while an existing non-directory fails with EEXIST.
CQiError CQiDirectory::Create(const std::string& path, bool recursive, mode_t mode) {
    if (path.empty()) {
        return FXErrorUtil::ErrorErrNo(FX_HERE, EINVAL, "Failed to create directory [%s]",
                                       path.c_str());
    }
    std::vector<std::string> steps;
    if (recursive) {
        for (std::string::size_type pos = path.find('/', 1); pos != std::string::npos;
             pos = path.find('/', pos + 1)) {
            if (path[pos - 1] != '/') steps.push_back(path.substr(0, pos));
        }
    }
    steps.push_back(path);
    for (const auto& step : steps) {
        if (::mkdir(step.c_str(), mode) == 0) continue;
        int err = errno;
        struct stat st;
        // stat follows links, so a link to a directory counts as an existing directory.
        if (err == EEXIST && ::stat(step.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
        return FXErrorUtil::ErrorErrNo(FX_HERE, err, "Failed to create directory [%s]",
                                       step.c_str());
    }
    return CQiError();
}

// lstat means a link given as path is unlinked itself, never followed. A non-directory is
// unlinked, or fails with ENOTDIR when contentsOnly is set. A directory is emptied first if
// recursive is set; without recursive, contentsOnly only checks that it is empty, failing with
// ENOTEMPTY otherwise. Unless contentsOnly is set, rmdir then removes the directory, which fails
// if anything is left inside.
CQiError CQiDirectory::Remove(const std::string& path, bool recursive, bool contentsOnly) {
    struct stat st;
    if (path.empty() || ::lstat(path.c_str(), &st) != 0) {
        return FXErrorUtil::ErrorErrNo(FX_HERE, path.empty() ? EINVAL : errno,
                                       "Failed to remove [%s]", path.c_str());
    }
    if (!S_ISDIR(st.st_mode)) {
        if (contentsOnly) {
            return FXErrorUtil::ErrorErrNo(FX_HERE, ENOTDIR, "Failed to remove [%s]", path.c_str());
        }
        if (::unlink(path.c_str()) != 0) {
            return FXErrorUtil::ErrorErrNo(FX_HERE, errno, "Failed to remove [%s]", path.c_str());
        }
        return CQiError();
    }
    if (recursive) {
        // O_NOFOLLOW makes the open fail if path was swapped for a link after the lstat.
        Fd dir(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (dir.get() < 0) {
            return FXErrorUtil::ErrorErrNo(FX_HERE, errno, "Failed to remove [%s]", path.c_str());
        }
        CQiError err = RemoveContents(dir.get(), path);
        if (err.IsError()) return err.Push(FX_HERE);
    } else if (contentsOnly) {
        std::vector<std::string> names;
        Fd dir(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (dir.get() < 0) {
            return FXErrorUtil::ErrorErrNo(FX_HERE, errno, "Failed to remove [%s]", path.c_str());
        }
        CQiError err = ListNames(dir.get(), path, names);
        if (err.IsError()) return err.Push(FX_HERE);
        if (!names.empty()) {
            return FXErrorUtil::ErrorErrNo(FX_HERE, ENOTEMPTY, "Failed to remove [%s]",
                                           path.c_str());
        }
    }
    if (!contentsOnly && ::rmdir(path.c_str()) != 0) {
        return FXErrorUtil::ErrorErrNo(FX_HERE, errno, "Failed to remove [%s]", path.c_str());
    }
    return CQiError();
}

// Only the root is opened without O_NOFOLLOW, so a link given as path is walked as the directory
// it names. A null callback gives EINVAL.
CQiError CQiDirectory::Walk(const std::string& path, void* context, int depth,
                            bool reportDirectories, CQiWalkCallback callback) {
    if (!callback) {
        return FXErrorUtil::ErrorErrNo(FX_HERE, EINVAL, "No callback to walk [%s]", path.c_str());
    }
    Fd dir(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() < 0) {
        return FXErrorUtil::ErrorErrNo(FX_HERE, errno, "Failed to open directory [%s]",
                                       path.c_str());
    }
    return WalkDirectory(dir.get(), path, 0, context, depth, reportDirectories, callback);
}

void CQiDirectory::SetSubdirectoryProbe(SubdirectoryProbe probe, void* context) {
    // The context is stored before the function, so a Probe that loads the new function also loads
    // its context.
    g_probeContext.store(context);
    g_probe.store(probe);
}

// ---------------------------------------------------------------------------------------------

CXDirectory::CXDirectory() : m_dir(nullptr) {}

CXDirectory::~CXDirectory() {
    close();
}

// Returns 0 or an errno value instead of a CQiError; a directory still open from before is closed
// first.
int CXDirectory::open(const char* path) {
    close();
    if (!path) return EINVAL;
    int fd = ::open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return errno;
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        int err = errno;
        ::close(fd);
        return err;
    }
    m_dir = dir;
    return 0;
}

// Unlike GetEntry this returns every name, "." and ".." included, with no filter, and null both at
// the end and on error. The pointer refers to m_name, so it is valid only until the next read or
// until the object is destroyed.
const char* CXDirectory::read() {
    if (!m_dir) return nullptr;
    struct dirent* entry = ::readdir(static_cast<DIR*>(m_dir));
    if (!entry) return nullptr;
    m_name = entry->d_name;
    return m_name.c_str();
}

void CXDirectory::close() {
    if (m_dir) {
        ::closedir(static_cast<DIR*>(m_dir));
        m_dir = nullptr;
    }
}

// ---------------------------------------------------------------------------------------------

CQiError CQiFile::ReadWholeFile(const std::string& path, std::string& content) {
    // Cleared first, so content is left empty on every error path.
    content.clear();
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) {
        return FXErrorUtil::ErrorErrNo(FX_HERE, errno, "Failed to open file [%s]", path.c_str());
    }
    // A regular file is read straight into one allocation of its size: growing the string
    // chunk by chunk copies a large file several times over and faults its memory in anew
    // each time (RMAN logs of hundreds of megabytes are read this way).
    struct stat st;
    if (::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
        content.resize(static_cast<std::size_t>(st.st_size));
        std::size_t have = 0;
        while (have < content.size()) {
            ssize_t got = ::read(fd.get(), &content[have], content.size() - have);
            if (got < 0 && errno == EINTR) continue;
            if (got < 0) {
                int err = errno;
                content.clear();
                return FXErrorUtil::ErrorErrNo(FX_HERE, err, "Failed to read file [%s]",
                                               path.c_str());
            }
            if (got == 0) break;
            have += static_cast<std::size_t>(got);
        }
        content.resize(have);  // the file may have shrunk meanwhile
        if (have < static_cast<std::size_t>(st.st_size)) return CQiError();
        // It may also have grown: the loop below appends the rest.
    }
    // Also the only path for non-regular files such as pipes and for files whose size reads as
    // zero; after a full read of a regular file it makes one more read to check for growth.
    char buffer[65536];
    while (true) {
        ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            int err = errno;
            content.clear();
            return FXErrorUtil::ErrorErrNo(FX_HERE, err, "Failed to read file [%s]", path.c_str());
        }
        if (got == 0) break;
        content.append(buffer, static_cast<std::size_t>(got));
    }
    return CQiError();
}

// Writes to a unique temporary file beside path, then renames it over path, so readers see either
// the old or the new content whole. An existing regular file's permission bits override mode. The
// temporary name joins path, the process id and a per-process counter, e.g. "conf.tmp.4242.0" and
// then "conf.tmp.4242.1", and O_EXCL makes the open fail rather than reuse a name already present.
CQiError CQiFile::WriteWholeFile(const std::string& path, const std::string& content, mode_t mode) {
    static std::atomic<unsigned long> counter{0};
    struct stat st;
    if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) mode = st.st_mode & 07777;
    const std::string temp =
        path + ".tmp." + std::to_string(::getpid()) + "." + std::to_string(counter.fetch_add(1));
    Fd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode));
    if (fd.get() < 0) {
        return FXErrorUtil::ErrorErrNo(FX_HERE, errno, "Failed to write file [%s]", path.c_str());
    }
    // fsync makes the data durable before the rename makes it visible under path.
    bool ok = WriteAll(fd.get(), content) && ::fsync(fd.get()) == 0;
    int err = errno;
    ok = (::close(fd.release()) == 0) && ok;
    if (ok && ::rename(temp.c_str(), path.c_str()) != 0) {
        ok = false;
        err = errno;
    }
    if (!ok) {
        ::unlink(temp.c_str());
        return FXErrorUtil::ErrorErrNo(FX_HERE, err, "Failed to write file [%s]", path.c_str());
    }
    return CQiError();
}

// ---------------------------------------------------------------------------------------------

std::string CQiPath::Append(const std::string& first, const std::string& second, int flags) {
    // Joins two parts with one slash: trailing slashes of first (all but a lone "/") and leading
    // slashes of second are dropped, e.g. "a/" and "/b" give "a/b", "/" and "b" give "/b", and "a"
    // with "/" gives "a/". An empty part returns the other unchanged.
    if (first.empty()) return second;
    if (second.empty()) return first;
    std::string head = first;
    while (head.size() > 1 && head.back() == '/') head.pop_back();
    std::string::size_type skip = second.find_first_not_of('/');
    std::string tail = skip == std::string::npos ? std::string() : second.substr(skip);
    if (head == "/") return head + tail;
    return tail.empty() ? head + "/" : head + "/" + tail;
}

std::string CQiPath::GetBaseName(const std::string& path) {
    // Returns the last component and ignores trailing slashes, e.g. "/a/b//" gives "b", "b" gives
    // "b" and "///" gives "/"; an empty path gives an empty result.
    std::string::size_type last = path.find_last_not_of('/');
    if (last == std::string::npos) return path.empty() ? std::string() : "/";
    std::string::size_type slash = path.rfind('/', last);
    return path.substr(slash == std::string::npos ? 0 : slash + 1,
                       slash == std::string::npos ? last + 1 : last - slash);
}

std::string CQiPath::GetDirName(const std::string& path) {
    // Returns what comes before the last component, without the slashes that separate them, e.g.
    // "/a/b/" gives "/a", "a//b" gives "a", "/b" gives "/", and both "b" and an empty path give
    // ".".
    std::string::size_type last = path.find_last_not_of('/');
    if (last == std::string::npos) return path.empty() ? "." : "/";
    std::string::size_type slash = path.rfind('/', last);
    if (slash == std::string::npos) return ".";
    std::string::size_type end = path.find_last_not_of('/', slash);
    if (end == std::string::npos) return "/";
    return path.substr(0, end + 1);
}

// ---------------------------------------------------------------------------------------------

bool CZUDSpaceCheck::isSpaceConsumedMoreThanPercentage(const char* path, unsigned int percent,
                                                       unsigned long long* freeBytes,
                                                       unsigned long long* totalBytes) {
    // An installed override decides the result, including how a null path is handled and whether
    // freeBytes and totalBytes are filled. Otherwise true means used space is at least percent of
    // total, e.g. 90 GB used of 100 GB with percent 90 gives true.
    CZUDSpaceCheckFn override = g_spaceOverride.load();
    if (override) return override(path, percent, freeBytes, totalBytes, g_spaceContext.load());
    if (!path) return false;
    struct statvfs vfs;
    if (::statvfs(path, &vfs) != 0) return false;
    // Blocks are counted in f_frsize units; f_bsize is used when f_frsize is zero.
    const unsigned long long unit = vfs.f_frsize ? vfs.f_frsize : vfs.f_bsize;
    const unsigned long long total = static_cast<unsigned long long>(vfs.f_blocks) * unit;
    // f_bavail counts only blocks open to unprivileged users, so space reserved for root counts as
    // used.
    const unsigned long long avail = static_cast<unsigned long long>(vfs.f_bavail) * unit;
    if (freeBytes) *freeBytes = avail;
    if (totalBytes) *totalBytes = total;
    // A zero-sized file system returns false, as does a failed statvfs; the out-parameters are set
    // only once statvfs succeeds.
    if (total == 0) return false;
    const unsigned long long used = total > avail ? total - avail : 0;
    // 128-bit products: byte counts times 100 can pass 2^64 on very large file systems.
    return static_cast<unsigned __int128>(used) * 100 >=
           static_cast<unsigned __int128>(total) * percent;
}

// Returns the previous override so a caller can restore it; passing null brings back the statvfs
// check.
CZUDSpaceCheckFn CZUDSpaceCheck::SetOverride(CZUDSpaceCheckFn fn, void* context) {
    g_spaceContext.store(context);
    return g_spaceOverride.exchange(fn);
}
