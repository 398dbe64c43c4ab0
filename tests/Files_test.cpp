// Files and directories: listings, creation, removal and walks that never leave the tree,
// whole-file reads and writes, path joining, and the space check.
#include "platform/Files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "TempRegistry.h"

namespace {

using oratest::TempDir;

void WriteText(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
    ASSERT_TRUE(out.good()) << path;
}

bool Exists(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

// tree/
//   a.txt  .hidden  b.log
//   sub/ c.txt  deeper/ d.txt
//   link-out -> <outside>      (a directory outside the tree)
//   link-file -> <outside>/keep.txt
struct Tree {
    TempDir dir;
    std::string root, outside;
    Tree() {
        root = dir.Sub("tree");
        outside = dir.Sub("outside");
        mkdir(root.c_str(), 0755);
        mkdir(outside.c_str(), 0755);
        mkdir((root + "/sub").c_str(), 0755);
        mkdir((root + "/sub/deeper").c_str(), 0755);
        WriteText(root + "/a.txt", "a");
        WriteText(root + "/.hidden", "h");
        WriteText(root + "/b.log", "b");
        WriteText(root + "/sub/c.txt", "c");
        WriteText(root + "/sub/deeper/d.txt", "d");
        WriteText(outside + "/keep.txt", "keep");
        mkdir((outside + "/inner").c_str(), 0755);
        WriteText(outside + "/inner/keep2.txt", "keep2");
        symlink(outside.c_str(), (root + "/link-out").c_str());
        symlink((outside + "/keep.txt").c_str(), (root + "/link-file").c_str());
    }
    void ExpectOutsideIntact() const {
        EXPECT_EQ("keep", oratest::ReadFile(outside + "/keep.txt"));
        EXPECT_EQ("keep2", oratest::ReadFile(outside + "/inner/keep2.txt"));
    }
};

std::set<std::string> List(const std::string& path, const std::string& pattern, bool hidden) {
    CQiDirectory dir;
    std::set<std::string> names;
    EXPECT_TRUE(dir.Open(path, pattern, hidden).Success());
    SQiDirEntry entry;
    bool end = false;
    while (true) {
        CQiError err = dir.GetEntry(&entry, end);
        EXPECT_TRUE(err.Success()) << err.AsString();
        if (err.IsError() || end) break;
        names.insert(entry.name);
    }
    return names;
}

TEST(QiDirectory, ListingHonoursPatternAndHiddenFlag) {
    Tree t;
    using Names = std::set<std::string>;
    EXPECT_EQ((Names{"a.txt", "b.log", "sub", "link-out", "link-file"}), List(t.root, "*", false));
    EXPECT_EQ((Names{".hidden", "a.txt", "b.log", "sub", "link-out", "link-file"}),
              List(t.root, "*", true));
    EXPECT_EQ((Names{"a.txt", "b.log", "sub", "link-out", "link-file"}), List(t.root, "", false));
    EXPECT_EQ((Names{"a.txt"}), List(t.root, "*.txt", true));
    EXPECT_EQ((Names{"link-out", "link-file"}), List(t.root, "link-*", false));
    EXPECT_EQ((Names{}), List(t.root, "nomatch*", true));
}

TEST(QiDirectory, EntriesDescribeWhatTheyAre) {
    Tree t;
    CQiDirectory dir;
    ASSERT_TRUE(dir.Open(t.root, "*", false).Success());
    SQiDirEntry entry;
    bool end = false;
    int seen = 0;
    while (dir.GetEntry(&entry, end).Success() && !end) {
        SCOPED_TRACE(entry.name);
        ++seen;
        EXPECT_EQ(t.root + "/" + entry.name, entry.path);
        EXPECT_EQ(entry.name == "sub", entry.isDirectory);
        EXPECT_EQ(entry.name.compare(0, 5, "link-") == 0, entry.isSymlink);
        EXPECT_EQ(entry.name == "a.txt" || entry.name == "b.log", entry.isRegular);
        if (entry.name == "a.txt") {
            EXPECT_EQ(1u, entry.size);
        }
    }
    EXPECT_EQ(5, seen);
    dir.Close();
    EXPECT_FALSE(dir.IsOpen());
    CQiError err = dir.GetEntry(&entry, end);
    EXPECT_TRUE(FXErrorUtil::IsErrNo(err, EBADF));
    EXPECT_EQ("Directory is not open [9]", err.AsString());
}

TEST(QiDirectory, OpenOfAMissingFolderNamesIt) {
    TempDir d;
    CQiDirectory dir;
    CQiError err = dir.Open(d.Sub("missing"), "*", true);
    ASSERT_TRUE(err.IsError());
    EXPECT_EQ(ENOENT, err.GetErrorCode());
    EXPECT_EQ("Failed to open directory [" + d.Sub("missing") + "] [2]", err.AsString());
    EXPECT_FALSE(dir.IsOpen());
    err = dir.Open(d.path() + "/../" + "nope/x", "*", true);
    EXPECT_TRUE(FXErrorUtil::IsErrNo(err, ENOENT));
}

TEST(QiDirectory, Create) {
    TempDir d;
    EXPECT_TRUE(CQiDirectory::Create(d.Sub("one"), false).Success());
    EXPECT_TRUE(CQiDirectory::Create(d.Sub("one"), false).Success()) << "existing is fine";
    CQiError err = CQiDirectory::Create(d.Sub("a/b/c"), false);
    EXPECT_TRUE(FXErrorUtil::IsErrNo(err, ENOENT)) << err.AsString();
    EXPECT_TRUE(CQiDirectory::Create(d.Sub("a//b/c/"), true).Success());
    struct stat st;
    ASSERT_EQ(0, stat(d.Sub("a/b/c").c_str(), &st));
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    WriteText(d.Sub("file"), "x");
    err = CQiDirectory::Create(d.Sub("file"), true);
    EXPECT_TRUE(FXErrorUtil::IsErrNo(err, EEXIST));
    EXPECT_EQ("Failed to create directory [" + d.Sub("file") + "] [17]", err.AsString());
    // A file where a parent folder belongs: that step reports it exists (as a file).
    err = CQiDirectory::Create(d.Sub("file/under"), true);
    EXPECT_EQ("Failed to create directory [" + d.Sub("file") + "] [17]", err.AsString());
    EXPECT_TRUE(FXErrorUtil::IsErrNo(CQiDirectory::Create("", true), EINVAL));
}

TEST(QiDirectory, RemoveTreeLeavesLinkedOutsideAlone) {
    Tree t;
    CQiError err = CQiDirectory::Remove(t.root, true, false);
    ASSERT_TRUE(err.Success()) << err.AsTrace();
    EXPECT_FALSE(Exists(t.root));
    t.ExpectOutsideIntact();
}

TEST(QiDirectory, RemoveContentsOnlyKeepsTheTop) {
    Tree t;
    ASSERT_TRUE(CQiDirectory::Remove(t.root, true, true).Success());
    EXPECT_TRUE(Exists(t.root));
    EXPECT_EQ(std::set<std::string>{}, List(t.root, "*", true));
    t.ExpectOutsideIntact();
}

TEST(QiDirectory, RemoveOfALinkRemovesTheLinkOnly) {
    Tree t;
    const std::string link = t.dir.Sub("top-link");
    ASSERT_EQ(0, symlink(t.root.c_str(), link.c_str()));
    ASSERT_TRUE(CQiDirectory::Remove(link, true, false).Success());
    EXPECT_FALSE(Exists(link));
    EXPECT_TRUE(Exists(t.root + "/sub/deeper/d.txt"));
    EXPECT_TRUE(
        FXErrorUtil::IsErrNo(CQiDirectory::Remove(t.root + "/link-out", true, true), ENOTDIR));
    ASSERT_TRUE(CQiDirectory::Remove(t.root + "/link-out", false, false).Success());
    EXPECT_FALSE(Exists(t.root + "/link-out"));
    t.ExpectOutsideIntact();
}

TEST(QiDirectory, RemoveErrors) {
    Tree t;
    CQiError err = CQiDirectory::Remove(t.root, false, false);
    EXPECT_TRUE(FXErrorUtil::IsErrNo(err, ENOTEMPTY)) << err.AsString();
    EXPECT_EQ("Failed to remove [" + t.root + "] [39]", err.AsString());
    EXPECT_TRUE(FXErrorUtil::IsErrNo(CQiDirectory::Remove(t.root, false, true), ENOTEMPTY));
    EXPECT_TRUE(Exists(t.root + "/a.txt"));
    EXPECT_TRUE(FXErrorUtil::IsErrNo(CQiDirectory::Remove(t.dir.Sub("missing"), true), ENOENT));
    ASSERT_EQ(0, mkdir(t.dir.Sub("empty").c_str(), 0755));
    EXPECT_TRUE(CQiDirectory::Remove(t.dir.Sub("empty"), false).Success());
    EXPECT_TRUE(CQiDirectory::Remove(t.root + "/a.txt", false).Success());
    EXPECT_FALSE(Exists(t.root + "/a.txt"));
}

struct WalkLog {
    std::vector<std::string> entries;
    std::string stopAt;
    int calls = 0;
};

CQiError Record(const char* directory, const char* name, bool isDirectory, void* context) {
    auto* log = static_cast<WalkLog*>(context);
    ++log->calls;
    log->entries.push_back(std::string(directory) + "/" + name + (isDirectory ? "/" : ""));
    if (!log->stopAt.empty() && log->stopAt == name) {
        return FXErrorUtil::ErrorErrNo(FX_HERE, 17, "found [%s]", name);
    }
    return CQiError();
}

// Swaps the folder `victim` for a link to `outside` at the moment Remove or Walk is about to
// open it, the window in which a path-based implementation would follow the link.
struct Swap {
    std::string victim;
    std::string outside;
    std::string parked;
    int fired = 0;
};

void SwapInLink(const char* directory, const char* name, void* context) {
    auto* swap = static_cast<Swap*>(context);
    if (std::string(directory) + "/" + name != swap->victim) return;
    ++swap->fired;
    ASSERT_EQ(0, rename(swap->victim.c_str(), swap->parked.c_str()));
    ASSERT_EQ(0, symlink(swap->outside.c_str(), swap->victim.c_str()));
}

TEST(QiDirectory, RemoveCannotBeRedirectedByALinkSwappedIn) {
    Tree t;
    Swap swap{t.root + "/sub", t.outside, t.dir.Sub("parked"), 0};
    CQiDirectory::SetSubdirectoryProbe(SwapInLink, &swap);
    CQiError err = CQiDirectory::Remove(t.root, true, false);
    CQiDirectory::SetSubdirectoryProbe(nullptr, nullptr);
    EXPECT_EQ(1, swap.fired);
    EXPECT_TRUE(err.Success()) << err.AsTrace();
    EXPECT_FALSE(Exists(t.root)) << "the swapped-in link went with the tree";
    t.ExpectOutsideIntact();
    EXPECT_TRUE(Exists(swap.parked + "/c.txt")) << "the folder moved away was not reached";
}

TEST(QiDirectory, WalkCannotBeRedirectedByALinkSwappedIn) {
    Tree t;
    Swap swap{t.root + "/sub", t.outside, t.dir.Sub("parked"), 0};
    WalkLog log;
    CQiDirectory::SetSubdirectoryProbe(SwapInLink, &swap);
    CQiError err = CQiDirectory::Walk(t.root, &log, -1, false, Record);
    CQiDirectory::SetSubdirectoryProbe(nullptr, nullptr);
    EXPECT_EQ(1, swap.fired);
    // The link is refused when opened: ENOTDIR or ELOOP depending on the kernel's order of checks.
    EXPECT_TRUE(FXErrorUtil::IsErrNo(err, ENOTDIR) || FXErrorUtil::IsErrNo(err, ELOOP))
        << err.AsString();
    for (const auto& entry : log.entries) {
        EXPECT_EQ(std::string::npos, entry.find("keep")) << entry << " is outside the tree";
    }
}

TEST(QiDirectory, WalkVisitsTheTreeButNeverThroughLinks) {
    Tree t;
    const std::string r = t.root;
    struct Case {
        int depth;
        bool reportDirectories;
        std::vector<std::string> expected;
    };
    const std::vector<Case> cases = {
        {-1,
         true,
         {r + "/.hidden", r + "/a.txt", r + "/b.log", r + "/link-file", r + "/link-out",
          r + "/sub/", r + "/sub/c.txt", r + "/sub/deeper/", r + "/sub/deeper/d.txt"}},
        {-1,
         false,
         {r + "/.hidden", r + "/a.txt", r + "/b.log", r + "/link-file", r + "/link-out",
          r + "/sub/c.txt", r + "/sub/deeper/d.txt"}},
        {0,
         true,
         {r + "/.hidden", r + "/a.txt", r + "/b.log", r + "/link-file", r + "/link-out",
          r + "/sub/"}},
        {1,
         false,
         {r + "/.hidden", r + "/a.txt", r + "/b.log", r + "/link-file", r + "/link-out",
          r + "/sub/c.txt"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("depth " + std::to_string(c.depth) + (c.reportDirectories ? " dirs" : ""));
        WalkLog log;
        CQiError err = CQiDirectory::Walk(t.root, &log, c.depth, c.reportDirectories, Record);
        ASSERT_TRUE(err.Success()) << err.AsTrace();
        EXPECT_EQ(c.expected, log.entries);
    }
}

TEST(QiDirectory, WalkStopsAtTheFirstCallbackError) {
    Tree t;
    WalkLog log;
    log.stopAt = "b.log";
    CQiError err = CQiDirectory::Walk(t.root, &log, -1, true, Record);
    ASSERT_TRUE(FXErrorUtil::IsErrNo(err, 17));
    EXPECT_EQ("found [b.log] [17]", err.AsString());
    EXPECT_EQ(3, log.calls) << ".hidden, a.txt, b.log";
    ASSERT_EQ(2u, err.GetLocations().size()) << "the walk adds its own location";
    EXPECT_EQ("Record", err.GetLocations()[0].Function());
}

TEST(QiDirectory, WalkErrors) {
    TempDir d;
    WalkLog log;
    EXPECT_TRUE(
        FXErrorUtil::IsErrNo(CQiDirectory::Walk(d.Sub("missing"), &log, -1, true, Record), ENOENT));
    EXPECT_TRUE(
        FXErrorUtil::IsErrNo(CQiDirectory::Walk(d.path(), &log, -1, true, nullptr), EINVAL));
    WriteText(d.Sub("file"), "x");
    EXPECT_TRUE(
        FXErrorUtil::IsErrNo(CQiDirectory::Walk(d.Sub("file"), &log, -1, true, Record), ENOTDIR));
    EXPECT_EQ(0, log.calls);
    if (geteuid() != 0) {
        mkdir(d.Sub("closed").c_str(), 0755);
        mkdir(d.Sub("closed/inner").c_str(), 0);
        CQiError err = CQiDirectory::Walk(d.Sub("closed"), &log, -1, false, Record);
        EXPECT_TRUE(FXErrorUtil::IsErrNo(err, EACCES)) << err.AsString();
        chmod(d.Sub("closed/inner").c_str(), 0755);
    }
}

TEST(XDirectory, ReadsEveryNameIncludingDots) {
    Tree t;
    CXDirectory dir;
    ASSERT_EQ(0, dir.open((t.root + "/sub").c_str()));
    std::set<std::string> names;
    while (const char* name = dir.read()) names.insert(name);
    EXPECT_EQ((std::set<std::string>{".", "..", "c.txt", "deeper"}), names);
    dir.close();
    EXPECT_EQ(nullptr, dir.read());
    EXPECT_EQ(ENOENT, dir.open(t.dir.Sub("missing").c_str()));
    EXPECT_EQ(ENOTDIR, dir.open((t.root + "/a.txt").c_str()));
    EXPECT_EQ(EINVAL, dir.open(nullptr));
}

TEST(QiFile, WholeFileRoundTrip) {
    TempDir d;
    const std::string path = d.Sub("data.bin");
    const std::string content("line1\nline2\0binary\xff", 19);
    ASSERT_TRUE(CQiFile::WriteWholeFile(path, content).Success());
    std::string back = "stale";
    ASSERT_TRUE(CQiFile::ReadWholeFile(path, back).Success());
    EXPECT_EQ(content, back);
    ASSERT_TRUE(CQiFile::WriteWholeFile(path, "SHUTDOWN").Success());
    ASSERT_TRUE(CQiFile::WriteWholeFile(path, "OPEN").Success());
    ASSERT_TRUE(CQiFile::ReadWholeFile(path, back).Success());
    EXPECT_EQ("OPEN", back) << "the whole file is replaced, no old tail left";
    EXPECT_EQ(std::set<std::string>{"data.bin"}, List(d.path(), "*", true)) << "no temporary left";

    const std::string big(3 * 1024 * 1024 + 7, 'z');
    ASSERT_TRUE(CQiFile::WriteWholeFile(path, big).Success());
    ASSERT_TRUE(CQiFile::ReadWholeFile(path, back).Success());
    EXPECT_EQ(big, back);
}

TEST(QiFile, ModesAndErrors) {
    TempDir d;
    const std::string path = d.Sub("f");
    ASSERT_TRUE(CQiFile::WriteWholeFile(path, "x", 0600).Success());
    struct stat st;
    ASSERT_EQ(0, stat(path.c_str(), &st));
    EXPECT_EQ(0600u, st.st_mode & 0777);
    ASSERT_EQ(0, chmod(path.c_str(), 0640));
    ASSERT_TRUE(CQiFile::WriteWholeFile(path, "y").Success());
    ASSERT_EQ(0, stat(path.c_str(), &st));
    EXPECT_EQ(0640u, st.st_mode & 0777) << "an existing file keeps its mode";

    std::string content = "stale";
    CQiError err = CQiFile::ReadWholeFile(d.Sub("missing"), content);
    EXPECT_TRUE(FXErrorUtil::IsErrNo(err, ENOENT));
    EXPECT_EQ("Failed to open file [" + d.Sub("missing") + "] [2]", err.AsString());
    EXPECT_EQ("", content);
    err = CQiFile::WriteWholeFile(d.Sub("no/folder/f"), "x");
    EXPECT_TRUE(FXErrorUtil::IsErrNo(err, ENOENT));
    EXPECT_EQ("Failed to write file [" + d.Sub("no/folder/f") + "] [2]", err.AsString());
    err = CQiFile::ReadWholeFile(d.path(), content);
    EXPECT_TRUE(FXErrorUtil::IsErrNo(err, EISDIR)) << err.AsString();
}

TEST(QiPath, AppendAndNames) {
    struct Join {
        const char* a;
        const char* b;
        const char* expected;
    };
    for (const Join& c : std::vector<Join>{{"/mnt/path", "ZU_APP_DUMPS", "/mnt/path/ZU_APP_DUMPS"},
                                           {"/mnt/path/", "/guid", "/mnt/path/guid"},
                                           {"/mnt/path//", "//guid/", "/mnt/path/guid/"},
                                           {"/mnt/path", "", "/mnt/path"},
                                           {"", "guid", "guid"},
                                           {"", "", ""},
                                           {"/", "etc", "/etc"},
                                           {"rel", "x", "rel/x"},
                                           {"a", "/", "a/"}}) {
        SCOPED_TRACE(std::string(c.a) + " + " + c.b);
        EXPECT_EQ(c.expected, CQiPath::Append(c.a, c.b));
        EXPECT_EQ(c.expected, FXPath::Append(c.a, c.b, 0));
    }
    struct Name {
        const char* path;
        const char* base;
        const char* dir;
    };
    for (const Name& c : std::vector<Name>{{"/a/b", "b", "/a"},
                                           {"/a/b/", "b", "/a"},
                                           {"b", "b", "."},
                                           {"/b", "b", "/"},
                                           {"/", "/", "/"},
                                           {"", "", "."},
                                           {"a//b", "b", "a"},
                                           {"/u01/arch/log_", "log_", "/u01/arch"}}) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(c.base, CQiPath::GetBaseName(c.path));
        EXPECT_EQ(c.dir, CQiPath::GetDirName(c.path));
    }
}

TEST(SpaceCheck, RealFileSystem) {
    TempDir d;
    struct statvfs vfs;
    ASSERT_EQ(0, statvfs(d.path().c_str(), &vfs));
    unsigned long long freeBytes = 1, totalBytes = 1;
    EXPECT_TRUE(CZUDSpaceCheck::isSpaceConsumedMoreThanPercentage(d.path().c_str(), 0, &freeBytes,
                                                                  &totalBytes))
        << "any use reaches 0 percent";
    EXPECT_EQ(static_cast<unsigned long long>(vfs.f_blocks) * vfs.f_frsize, totalBytes);
    // Free space moves while the suite runs; it must at least be a share of the total.
    EXPECT_GT(totalBytes, 0u);
    EXPECT_LE(freeBytes, totalBytes);
    EXPECT_FALSE(
        CZUDSpaceCheck::isSpaceConsumedMoreThanPercentage(d.path().c_str(), 101, nullptr, nullptr));
    // The boundary: the used share computed here, one below it must count as reached.
    const unsigned long long used = totalBytes - freeBytes;
    const unsigned int share = static_cast<unsigned int>(used * 100 / totalBytes);
    if (share > 0) {
        EXPECT_TRUE(CZUDSpaceCheck::isSpaceConsumedMoreThanPercentage(d.path().c_str(), share - 1,
                                                                      nullptr, nullptr));
    }
}

TEST(SpaceCheck, MissingPathLeavesCountsAlone) {
    unsigned long long freeBytes = 5, totalBytes = 6;
    EXPECT_FALSE(CZUDSpaceCheck::isSpaceConsumedMoreThanPercentage("/no/such/place", 0, &freeBytes,
                                                                   &totalBytes));
    EXPECT_EQ(5u, freeBytes);
    EXPECT_EQ(6u, totalBytes);
    EXPECT_FALSE(CZUDSpaceCheck::isSpaceConsumedMoreThanPercentage(nullptr, 0, nullptr, nullptr));
}

struct Seen {
    std::string path;
    unsigned int percent = 0;
};

bool Chosen(const char* path, unsigned int percent, unsigned long long* freeBytes,
            unsigned long long* totalBytes, void* context) {
    auto* seen = static_cast<Seen*>(context);
    seen->path = path;
    seen->percent = percent;
    *freeBytes = 25;
    *totalBytes = 100;
    return percent <= 75;
}

TEST(SpaceCheck, OverrideDecidesForTheWholeProcess) {
    Seen seen;
    EXPECT_EQ(nullptr, CZUDSpaceCheck::SetOverride(Chosen, &seen));
    unsigned long long freeBytes = 0, totalBytes = 0;
    EXPECT_TRUE(
        CZUDSpaceCheck::isSpaceConsumedMoreThanPercentage("/arch", 75, &freeBytes, &totalBytes));
    EXPECT_EQ("/arch", seen.path);
    EXPECT_EQ(75u, seen.percent);
    EXPECT_EQ(25u, freeBytes);
    EXPECT_EQ(100u, totalBytes);
    EXPECT_FALSE(
        CZUDSpaceCheck::isSpaceConsumedMoreThanPercentage("/arch", 76, &freeBytes, &totalBytes));
    EXPECT_EQ(Chosen, CZUDSpaceCheck::SetOverride(nullptr, nullptr));
    freeBytes = totalBytes = 0;
    CZUDSpaceCheck::isSpaceConsumedMoreThanPercentage("/", 50, &freeBytes, &totalBytes);
    EXPECT_NE(100u, totalBytes) << "the real check is back";
}

}  // namespace
