// Files and directories of the platform: CQiDirectory (listing, creating, removing and walking
// trees without ever following a symbolic link out of them), CXDirectory, CQiFile, CQiPath and
// FXPath, and the file-system space check CZUDSpaceCheck.
//
// Every descriptor these classes open is close-on-exec. Errors carry the errno of the failing
// call as their code.
#pragma once

#include <sys/types.h>

#include <string>

#include "platform/Error.h"
#include "platform/Export.h"

// One entry of a directory listing.
struct ZU_EXPORT SQiDirEntry {
    std::string name;             // the entry's name within its directory
    std::string path;             // directory and name joined
    bool isDirectory = false;     // a real directory (a link to one is not)
    bool isSymlink = false;       // a symbolic link, whatever it points at
    bool isRegular = false;       // a regular file
    unsigned long long size = 0;  // bytes (of the link itself for a link)
    long long mtime = 0;          // modification time, seconds since the epoch
};

// Called by CQiDirectory::Walk for each entry: the directory that holds it, its name, whether
// it is a directory (never true for a symbolic link), and the caller's context. Returning an
// error stops the walk; Walk then returns that error.
typedef CQiError (*CQiWalkCallback)(const char* directory, const char* name, bool isDirectory,
                                    void* context);

class ZU_EXPORT CQiDirectory {
  public:
    CQiDirectory();
    ~CQiDirectory();
    CQiDirectory(const CQiDirectory&) = delete;
    CQiDirectory& operator=(const CQiDirectory&) = delete;

    // Opens `path` for listing the entries whose names match the shell pattern `pattern`
    // ("*" or empty for all). With `includeHidden` a pattern also matches names that begin
    // with "."; "." and ".." are never listed. An open directory is closed first. A link named
    // as `path` is followed (the caller chose it); links inside are listed, not entered.
    CQiError Open(const std::string& path, const std::string& pattern, bool includeHidden);
    // Stores the next matching entry in *entry and clears `end`; at the end of the listing sets
    // `end` and leaves *entry alone. Fails (EBADF) when nothing is open or entry is null.
    CQiError GetEntry(SQiDirEntry* entry, bool& end);
    // Closes the listing; harmless when nothing is open. The destructor closes too.
    void Close();
    bool IsOpen() const;

    // Creates the directory `path` (mode 0755 before umask); with `recursive` its missing
    // parents too. An existing directory is success; an existing non-directory is EEXIST.
    static CQiError Create(const std::string& path, bool recursive, mode_t mode = 0755);

    // Removes `path`. A file or symbolic link is unlinked (a link's target is never touched).
    // A directory needs `recursive` unless it is empty; its contents are removed relative to
    // open directory descriptors without following links, so a link swapped in during the
    // removal cannot redirect it. With `contentsOnly` the directory itself stays. A missing
    // path is ENOENT. On an error the removal stops and returns it; what was removed stays
    // removed.
    static CQiError Remove(const std::string& path, bool recursive, bool contentsOnly = false);

    // Walks the tree below `path` and calls `callback` for every entry: files, links and other
    // entries always, directories too when `reportDirectories` is set (a directory is reported
    // before its contents). `depth` limits the descent: 0 lists `path` alone, 1 also its
    // subdirectories, and so on; a negative depth is unlimited. Symbolic links are reported as
    // entries and never entered. Entries come in name order within each directory. Returns
    // success, the first callback error (with the walk's location added) or an error of the
    // file system (a subdirectory that cannot be opened is an error, not skipped).
    static CQiError Walk(const std::string& path, void* context, int depth, bool reportDirectories,
                         CQiWalkCallback callback);

    // Test seam: called by Remove and Walk for every subdirectory, after it was seen to be a
    // directory and just before it is opened, so a test can change the tree at exactly that
    // moment. Null removes it. Process-wide; set it while no other thread removes or walks.
    typedef void (*SubdirectoryProbe)(const char* directory, const char* name, void* context);
    static void SetSubdirectoryProbe(SubdirectoryProbe probe, void* context);

  private:
    struct Impl;
    Impl* m_impl;
};

// A plain directory reader. read() returns every name, "." and ".." included.
class ZU_EXPORT CXDirectory {
  public:
    CXDirectory();
    ~CXDirectory();
    CXDirectory(const CXDirectory&) = delete;
    CXDirectory& operator=(const CXDirectory&) = delete;

    // 0 on success, else the errno of the failure. Closes an earlier listing first.
    int open(const char* path);
    // The next entry's name (valid until the next call), or null at the end or when closed.
    const char* read();
    void close();

  private:
    void* m_dir;
    std::string m_name;
};

class ZU_EXPORT CQiFile {
  public:
    // Replaces `content` with the whole file. On failure `content` is left empty.
    static CQiError ReadWholeFile(const std::string& path, std::string& content);
    // Writes `content` as the whole file atomically: a temporary file beside it, then rename,
    // so a reader sees the old or the new content, never a mix. A new file gets `mode` (before
    // umask); an existing file keeps its mode. The folder must exist.
    static CQiError WriteWholeFile(const std::string& path, const std::string& content,
                                   mode_t mode = 0644);
};

class ZU_EXPORT CQiPath {
  public:
    // Joins two path parts with exactly one "/" between them. An empty part gives the other
    // part unchanged. `flags` is reserved (pass 0).
    static std::string Append(const std::string& first, const std::string& second, int flags = 0);
    // The last component of `path`, ignoring trailing slashes ("/a/b/" -> "b"; "/" -> "/";
    // "" -> "").
    static std::string GetBaseName(const std::string& path);
    // Everything before the last component ("/a/b" -> "/a", "b" -> ".", "/b" -> "/").
    static std::string GetDirName(const std::string& path);
};

class ZU_EXPORT FXPath : public CQiPath {};

// The test CZUDSpaceCheck runs, replaceable process-wide (see SetOverride).
typedef bool (*CZUDSpaceCheckFn)(const char* path, unsigned int percent,
                                 unsigned long long* freeBytes, unsigned long long* totalBytes,
                                 void* context);

class ZU_EXPORT CZUDSpaceCheck {
  public:
    // True when the used share of the file system that holds `path` has reached `percent`
    // (used * 100 >= total * percent, equality counts). Used is total minus the space an
    // unprivileged user may still write. Fills *freeBytes (space available to an
    // unprivileged user) and *totalBytes when they are not null. When the file system cannot
    // be read it returns false and leaves both counts alone.
    static bool isSpaceConsumedMoreThanPercentage(const char* path, unsigned int percent,
                                                  unsigned long long* freeBytes,
                                                  unsigned long long* totalBytes);
    // Replaces the real test for the whole process (tests use this to get a chosen outcome);
    // null restores the real test. Returns the previous function. Set it before other threads
    // call the check.
    static CZUDSpaceCheckFn SetOverride(CZUDSpaceCheckFn fn, void* context);
};
