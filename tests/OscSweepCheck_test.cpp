// The sweep check end to end: real mount-path folders of a sandbox, the real management database
// with its mount path list and the stored procedure ArchCleanSCMPmapping.
#include "oralib/OscSweepCheck.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "OsUsers.h"
#include "RunTool.h"
#include "Sandbox.h"
#include "TestPaths.h"
#include "platform/Files.h"
#include "platform/Log.h"

namespace {

bool Exists(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

// A child process whose standard output the test reads line by line.
struct Child {
    pid_t pid = -1;
    int out = -1;
    std::string buffered;

    std::string ReadLine() {
        for (;;) {
            const std::string::size_type end = buffered.find('\n');
            if (end != std::string::npos) {
                std::string line = buffered.substr(0, end);
                buffered.erase(0, end + 1);
                return line;
            }
            char chunk[256];
            const ssize_t n = ::read(out, chunk, sizeof chunk);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                std::string rest;
                rest.swap(buffered);
                return rest;
            }
            buffered.append(chunk, static_cast<std::size_t>(n));
        }
    }

    int Wait() {
        int status = 0;
        if (out >= 0) ::close(out);
        out = -1;
        if (pid <= 0 || ::waitpid(pid, &status, 0) != pid) return -1;
        pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

    ~Child() {
        if (pid > 0) ::kill(pid, SIGKILL);
        Wait();
    }
};

Child Start(const std::vector<std::string>& argv) {
    Child child;
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return child;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    if (posix_spawn(&child.pid, args[0], &actions, nullptr, args.data(), environ) != 0) {
        child.pid = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    child.out = fds[0];
    return child;
}

class OscSweepCheckTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ma = sb.AddClient("ma1");
        otherMa = sb.AddClient("ma2");
        instance = sb.AddOracleInstance(oratest::OracleSetup("ORCL"));
        app = NewApp(ZU_APPTYPE_ORACLE, "guid-sweep");
    }

    unsigned long NewApp(int appType, const std::string& guid) {
        const unsigned long bs = sb.AddBackupSet(instance, guid, "bs-" + guid);
        return sb.AddApplication(instance, appType, bs, "app-" + guid);
    }

    // A mount path of `onMa` mapped to `appId` with `state`; its log-backup folder is created.
    unsigned long Mapped(long long state, unsigned long appId = 0, unsigned long onMa = 0) {
        const unsigned long mp = sb.AddMountPath(onMa ? onMa : ma);
        sb.MapMountPath(appId ? appId : app, mp, state);
        EXPECT_EQ(CQiDirectory::Create(Folder(mp, appId), true).GetErrorCode(), 0);
        return mp;
    }

    std::string Folder(unsigned long mp, unsigned long appId = 0) {
        return sb.LogBackupFolder(appId ? appId : app, mp);
    }

    int Check(unsigned long appId = 0, unsigned long onMa = 0) {
        ApplicationId handle(appId ? appId : app);
        return oscSweepCheck(onMa ? onMa : ma, &handle);
    }

    std::vector<std::string> Texts(int level) const {
        std::vector<std::string> out;
        for (const ZuLogRecord& r : log.Records()) {
            if (r.channel == ZU_LOG_STRUCTURED && r.level == level) out.push_back(r.text);
        }
        return out;
    }

    bool Logged(int level, const std::string& text) const {
        for (const std::string& t : Texts(level)) {
            if (t == text) return true;
        }
        return false;
    }

    std::string Id(unsigned long id) const { return std::to_string(id); }

    std::string NoDataMessages(unsigned long appId) const {
        return "No active mount paths found for subclient id: [" + Id(appId) + "].";
    }

    oratest::Sandbox sb;
    ZuCaptureLogSink log;
    unsigned long ma = 0, otherMa = 0, instance = 0, app = 0;
};

// ---- Finding log backups ---------------------------------------------------------------------

TEST_F(OscSweepCheckTest, FileThreeLevelsDownHoldsDataAndEndsTheWalk) {
    const unsigned long mp = Mapped(5);
    const std::string folder = Folder(mp);
    const std::string piece = sb.WriteFile(folder + "/d1/d2/d3/piece_1", "x");
    sb.WriteFile(folder + "/z_later_piece", "x");  // after d1 in name order: never reached

    EXPECT_EQ(Check(), 0);
    EXPECT_EQ(Texts(2), (std::vector<std::string>{"Log backup dump [" + piece + "] exists",
                                                  "  Mount path[1] =  " + folder + "."}));
    EXPECT_EQ(Texts(0), (std::vector<std::string>{
                            "1 mount path(s) are found for subclient id: [" + Id(app) + "].",
                            "Found log backups for appId [" + Id(app) + "] on MA data path [" +
                                folder + "], therefore will kick off sweep job"}));
    EXPECT_TRUE(Texts(-1).empty());
    // Holding data, the inactive mount path stays mapped and its folder stays whole.
    EXPECT_TRUE(sb.IsMapped(app, mp));
    EXPECT_TRUE(Exists(piece));
}

TEST_F(OscSweepCheckTest, FoldersAreReportedSortedAndCounted) {
    const unsigned long mpA = Mapped(1);
    const unsigned long mpB = Mapped(0);  // empty, but in a state that keeps its mapping
    const unsigned long mpC = Mapped(1);
    sb.WriteFile(Folder(mpA) + "/p", "x");
    sb.WriteFile(Folder(mpC) + "/p", "x");
    OscSweepCheck check(ma, nullptr);
    ApplicationId handle(app);
    OscSweepCheck real(ma, &handle);
    EXPECT_FALSE(check.fetchSweepSourceLocations());
    EXPECT_EQ(Texts(-1), std::vector<std::string>{"ApplicationId object is nullptr "});
    log.Clear();
    ASSERT_TRUE(real.fetchSweepSourceLocations());
    EXPECT_EQ(real.getLogbackupDataPaths(), (std::set<std::string>{Folder(mpA), Folder(mpC)}));
    EXPECT_TRUE(real.getUnmappedMountPaths().empty());
    EXPECT_TRUE(Exists(Folder(mpB)));
    const std::string first = std::min(Folder(mpA), Folder(mpC));
    const std::string second = std::max(Folder(mpA), Folder(mpC));
    std::vector<std::string> mountLines;
    for (const std::string& t : Texts(2)) {
        if (t.rfind("  Mount path[", 0) == 0) mountLines.push_back(t);
    }
    EXPECT_EQ(mountLines, (std::vector<std::string>{"  Mount path[1] =  " + first + ".",
                                                    "  Mount path[2] =  " + second + "."}));
    EXPECT_TRUE(Logged(0, "2 mount path(s) are found for subclient id: [" + Id(app) + "]."));
}

TEST_F(OscSweepCheckTest, OnlyExcludedEndingsOrEmptyFoldersHoldNoData) {
    struct Layout {
        const char* name;
        std::function<void(const std::string&)> fill;
    };
    const std::vector<Layout> layouts = {
        {"excluded endings",
         [this](const std::string& f) {
             for (const char* n : {"a.tmp", "b.xml", "c.zuf", "d.restartinfo", "deep/e/f.tmp"})
                 sb.WriteFile(f + "/" + n, "x");
         }},
        {"empty subfolders",
         [](const std::string& f) {
             ASSERT_EQ(CQiDirectory::Create(f + "/s1/s2/s3", true).GetErrorCode(), 0);
             ASSERT_EQ(CQiDirectory::Create(f + "/t1", true).GetErrorCode(), 0);
         }},
        {"nothing", [](const std::string&) {}},
    };
    struct State {
        long long value;
        bool unmapped;
    } states[] = {{0, false}, {-1, false}, {5, true}};
    int n = 0;
    for (const Layout& layout : layouts) {
        for (const State& s : states) {
            SCOPED_TRACE(std::string(layout.name) + " state " + std::to_string(s.value));
            const unsigned long a = NewApp(ZU_APPTYPE_ORACLE, "g" + std::to_string(++n));
            const unsigned long mp = Mapped(s.value, a);
            const std::string folder = Folder(mp, a);
            layout.fill(folder);
            log.Clear();

            EXPECT_EQ(Check(a), -1);
            EXPECT_EQ(sb.IsMapped(a, mp), !s.unmapped);
            EXPECT_EQ(Exists(folder), !s.unmapped);
            EXPECT_EQ(Texts(-1), (std::vector<std::string>{
                                     NoDataMessages(a),
                                     "Failed to scan for any paths, hence skipping sweep job for "
                                     "appId [" +
                                         Id(a) + "]"}));
            if (s.unmapped) {
                EXPECT_EQ(Texts(3), std::vector<std::string>{
                                        "Successfuly executed procedure ArchCleanSCMPmapping"});
                EXPECT_EQ(Texts(0), std::vector<std::string>{
                                        "Successfully deleted inactive mount path backupset "
                                        "folder [" +
                                        folder + "]."});
                // The mount path's own folders beside the backup set's stay.
                EXPECT_TRUE(Exists(sb.MountPathDir(mp) + "/ZU_APP_DUMPS"));
            } else {
                EXPECT_TRUE(Texts(3).empty());
                EXPECT_TRUE(Texts(0).empty());
            }
        }
    }
}

TEST_F(OscSweepCheckTest, EndingsAreMatchedCaseSensitivelyAtTheEnd) {
    struct Case {
        const char* name;
        bool data;
    } cases[] = {
        {"piece_1", true}, {"x.tmp", false}, {"x.TMP", true},          {"x.tmp.bak", true},
        {"x.xml", false},  {"x.zuf", false}, {"x.restartinfo", false}, {"restartinfo", true},
        {".tmp", false},   {"x.Xml", true},  {"arch.zu", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string folder = sb.Path(std::string("endings/") + c.name);
        sb.WriteFile(folder + "/" + c.name, "x");
        OscSweepCheck check(ma, nullptr);
        EXPECT_EQ(check.mountPathContainsAnyData(folder, ZU_APPTYPE_ORACLE), c.data);
        EXPECT_FALSE(check.lastScanFailed());
        // The application type does not change the rule.
        EXPECT_EQ(check.mountPathContainsAnyData(folder, 12345), c.data);
    }
}

TEST_F(OscSweepCheckTest, WalkCallbackStopsOnlyAtAnExistingNonExcludedFile) {
    const std::string dir = sb.Path("cb");
    sb.WriteFile(dir + "/real", "x");
    std::vector<std::string> endings = {".tmp", ".xml", ".zuf", ".restartinfo"};

    EXPECT_TRUE(OscSweepCheck::walkTree(dir.c_str(), "real", true, &endings).Success());
    EXPECT_TRUE(OscSweepCheck::walkTree(dir.c_str(), "gone.tmp", false, &endings).Success());
    EXPECT_TRUE(log.Records().empty());

    CQiError found = OscSweepCheck::walkTree(dir.c_str(), "real", false, &endings);
    EXPECT_EQ(found.GetErrorCode(), EEXIST);
    EXPECT_EQ(found.GetMessage(), "Atleast one log backup file [" + dir + "/real] exists");
    ASSERT_FALSE(found.GetLocations().empty());
    EXPECT_EQ(found.GetLocations()[0].Function(), "walkTree");
    EXPECT_EQ(Texts(2), std::vector<std::string>{"Log backup dump [" + dir + "/real] exists"});

    // Without a context nothing is excluded.
    sb.WriteFile(dir + "/x.tmp", "x");
    EXPECT_EQ(OscSweepCheck::walkTree(dir.c_str(), "x.tmp", false, nullptr).GetErrorCode(), EEXIST);

    // An entry that is gone by the time it is tested does not count.
    log.Clear();
    EXPECT_TRUE(OscSweepCheck::walkTree(dir.c_str(), "gone", false, &endings).Success());
    EXPECT_EQ(Texts(-1), std::vector<std::string>{"Failed to access the file [" + dir +
                                                  "/gone] errno = [2] "});
}

// ---- Which mount paths are looked at ---------------------------------------------------------

TEST_F(OscSweepCheckTest, AnotherMediaAgentsPathsAreUntouched) {
    const unsigned long mine = Mapped(1);
    const unsigned long theirsEmpty = Mapped(5, app, otherMa);
    const unsigned long theirsFull = Mapped(1, app, otherMa);
    sb.WriteFile(Folder(mine) + "/p", "x");
    const std::string theirPiece = sb.WriteFile(Folder(theirsFull) + "/q", "x");

    ApplicationId handle(app);
    OscSweepCheck check(ma, &handle);
    ASSERT_TRUE(check.fetchSweepSourceLocations());
    EXPECT_EQ(check.getLogbackupDataPaths(), std::set<std::string>{Folder(mine)});
    EXPECT_TRUE(sb.IsMapped(app, theirsEmpty));
    EXPECT_TRUE(Exists(Folder(theirsEmpty)));
    EXPECT_TRUE(Exists(theirPiece));
    EXPECT_EQ(Texts(2)[0], "Log backup dump [" + Folder(mine) + "/p] exists");

    // Seen from the other media agent, its own empty inactive path goes.
    log.Clear();
    EXPECT_EQ(Check(app, otherMa), 0);
    EXPECT_FALSE(sb.IsMapped(app, theirsEmpty));
    EXPECT_FALSE(Exists(Folder(theirsEmpty)));
    EXPECT_TRUE(sb.IsMapped(app, mine));
}

TEST_F(OscSweepCheckTest, TwoEntriesNamingOneMountPathGiveOneFolder) {
    const unsigned long first = Mapped(1);
    const std::string dir = sb.MountPathDir(first);
    const unsigned long second = sb.AddMountPath(ma, dir);
    sb.MapMountPath(app, second, 1);
    sb.WriteFile(Folder(first) + "/p", "x");

    ApplicationId handle(app);
    OscSweepCheck check(ma, &handle);
    ASSERT_TRUE(check.fetchSweepSourceLocations());
    EXPECT_EQ(check.getLogbackupDataPaths(), std::set<std::string>{Folder(first)});
    EXPECT_TRUE(Logged(0, "1 mount path(s) are found for subclient id: [" + Id(app) + "]."));

    // Both inactive and empty: both mappings go, the folder is removed once.
    const unsigned long a = NewApp(ZU_APPTYPE_ORACLE, "twice");
    const unsigned long mp1 = Mapped(5, a);
    const unsigned long mp2 = sb.AddMountPath(ma, sb.MountPathDir(mp1));
    sb.MapMountPath(a, mp2, 7);
    log.Clear();
    ApplicationId twice(a);
    OscSweepCheck both(ma, &twice);
    EXPECT_FALSE(both.fetchSweepSourceLocations());
    const std::vector<OscUnmappedMountPath>& unmapped = both.getUnmappedMountPaths();
    ASSERT_EQ(unmapped.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(unmapped[i].mountPathId, static_cast<long long>(i == 0 ? mp1 : mp2));
        EXPECT_EQ(unmapped[i].folder, Folder(mp1, a));
        EXPECT_TRUE(unmapped[i].removed);
    }
    EXPECT_FALSE(sb.IsMapped(a, mp1));
    EXPECT_FALSE(sb.IsMapped(a, mp2));
    EXPECT_FALSE(Exists(Folder(mp1, a)));
    EXPECT_EQ(Texts(0), std::vector<std::string>{
                            "Successfully deleted inactive mount path backupset folder [" +
                            Folder(mp1, a) + "]."});
}

TEST_F(OscSweepCheckTest, ApplicationTypeDecidesWhetherTheGuidNamesTheFolder) {
    struct Case {
        int type;
        bool guid;
    } cases[] = {{3, true},   {22, true},  {61, true},  {80, true},
                 {135, true}, {33, false}, {128, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        const std::string guid = "gt" + std::to_string(c.type);
        const unsigned long a = NewApp(c.type, guid);
        const unsigned long mp = sb.AddMountPath(ma);
        sb.MapMountPath(a, mp, 1);
        const std::string dumps = sb.MountPathDir(mp) + "/ZU_APP_DUMPS";
        sb.WriteFile(dumps + "/" + guid + "/piece", "x");
        log.Clear();
        ApplicationId handle(a);
        OscSweepCheck check(ma, &handle);
        // Without a GUID the folder would be the shared ZU_APP_DUMPS: the check ends there.
        EXPECT_EQ(check.fetchSweepSourceLocations(), c.guid);
        EXPECT_EQ(check.getLogbackupDataPaths(),
                  c.guid ? std::set<std::string>{dumps + "/" + guid} : std::set<std::string>{});
        EXPECT_EQ(Logged(-1, "OSC subclient path is empty"), !c.guid);
    }
}

TEST_F(OscSweepCheckTest, WithoutInactiveMountPathTheProcedureIsNotCalled) {
    sb.InjectFault("ArchCleanSCMPmapping", 9);
    const unsigned long kept0 = Mapped(0);
    const unsigned long keptMinus = Mapped(-1);
    const unsigned long full = Mapped(5);
    sb.WriteFile(Folder(full) + "/p", "x");
    EXPECT_EQ(Check(), 0);
    EXPECT_TRUE(Texts(-1).empty());
    EXPECT_TRUE(sb.IsMapped(app, kept0));
    EXPECT_TRUE(sb.IsMapped(app, keptMinus));
}

// ---- Unmapping -------------------------------------------------------------------------------

TEST_F(OscSweepCheckTest, FailedUnmappingDeletesNoFolder) {
    struct Case {
        long long status;
        long long code;
        std::string message;
    } cases[] = {
        {9, 0,
         "Execution of stored procedure ArchCleanSCMPmapping (to delete inactive mount paths) "
         "failed with error [9]."},
        {0, 7, "Failed to unserialize response object error code = [7] errorStr [mapping locked] "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        sb.InjectFault("ArchCleanSCMPmapping", c.status, c.code, "mapping locked");
        const unsigned long a = NewApp(ZU_APPTYPE_ORACLE, "sp" + std::to_string(c.status));
        const unsigned long full = Mapped(1, a);
        const unsigned long stale = Mapped(5, a);
        sb.WriteFile(Folder(full, a) + "/p", "x");
        const std::string leftover = sb.WriteFile(Folder(stale, a) + "/old.tmp", "x");
        log.Clear();
        // The result depends only on the folders found with data.
        ApplicationId handle(a);
        OscSweepCheck check(ma, &handle);
        EXPECT_TRUE(check.fetchSweepSourceLocations());
        EXPECT_TRUE(check.getUnmappedMountPaths().empty());
        EXPECT_EQ(Texts(-1), std::vector<std::string>{c.message});
        EXPECT_TRUE(sb.IsMapped(a, stale));
        EXPECT_TRUE(Exists(leftover));
    }
}

TEST_F(OscSweepCheckTest, UnmappingLeavesOtherSubclientsOfTheMountPath) {
    const unsigned long mp = Mapped(5);
    const unsigned long neighbour = NewApp(ZU_APPTYPE_ORACLE, "neighbour");
    sb.MapMountPath(neighbour, mp, 1);
    const std::string theirs = sb.WriteFile(Folder(mp, neighbour) + "/p", "x");
    EXPECT_EQ(Check(), -1);
    EXPECT_FALSE(sb.IsMapped(app, mp));
    EXPECT_FALSE(Exists(Folder(mp)));
    EXPECT_TRUE(sb.IsMapped(neighbour, mp));
    EXPECT_TRUE(Exists(theirs));
}

TEST_F(OscSweepCheckTest, MissingFolderIsUnmappedAndOnlyItsRemovalFailureLogged) {
    const unsigned long mp = sb.AddMountPath(ma);
    sb.MapMountPath(app, mp, 5);
    const std::string folder = Folder(mp);
    ASSERT_FALSE(Exists(folder));
    ApplicationId handle(app);
    OscSweepCheck check(ma, &handle);
    EXPECT_FALSE(check.fetchSweepSourceLocations());
    ASSERT_EQ(check.getUnmappedMountPaths().size(), 1u);
    EXPECT_FALSE(check.getUnmappedMountPaths()[0].removed);
    EXPECT_EQ(check.getUnmappedMountPaths()[0].removeError,
              "Failed to remove [" + folder + "] [2]");
    EXPECT_FALSE(sb.IsMapped(app, mp));
    EXPECT_EQ(Texts(0), std::vector<std::string>{
                            "Failed to delete inactive mount path backupset folder [" + folder +
                            "]. Error [Failed to remove [" + folder + "] [2]]"});
    EXPECT_EQ(Texts(-1)[0], "Failed to scan mount path [" + folder +
                                "] error = [Failed to open directory [" + sb.MountPathDir(mp) +
                                "/ZU_APP_DUMPS] [2]]");
}

// ---- Folders that cannot be read in full, and links ------------------------------------------

TEST_F(OscSweepCheckTest, FolderThatCannotBeWalkedButExistsIsKept) {
    // The backup set's folder is a plain file: the walk fails, yet something is there.
    const unsigned long mp = sb.AddMountPath(ma);
    sb.MapMountPath(app, mp, 5);
    const std::string folder = Folder(mp);
    sb.WriteFile(folder, "not a folder");
    EXPECT_EQ(Check(), -1);
    EXPECT_TRUE(sb.IsMapped(app, mp));
    EXPECT_TRUE(Exists(folder));
    const std::vector<std::string> errors = Texts(-1);
    ASSERT_GE(errors.size(), 2u);
    EXPECT_EQ(errors[0], "Failed to scan mount path [" + folder +
                             "] error = [Failed to open directory [" + folder + "] [20]]");
    EXPECT_EQ(errors[1], "Mount path folder [" + folder +
                             "] could not be scanned in full, keeping its mapping and content");
    EXPECT_TRUE(Texts(0).empty());
}

TEST_F(OscSweepCheckTest, TreeNestedTooDeepIsKeptWhole) {
    struct Case {
        int levels;
        bool kept;
    } cases[] = {{20, false}, {300, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.levels);
        const unsigned long a = NewApp(ZU_APPTYPE_ORACLE, "deep" + std::to_string(c.levels));
        const unsigned long mp = Mapped(5, a);
        std::string deepest = Folder(mp, a);
        for (int i = 0; i < c.levels; ++i) deepest += "/d";
        const std::string work = sb.WriteFile(deepest + "/arch_1_1.tmp", "x");
        EXPECT_EQ(Check(a), -1);
        EXPECT_EQ(sb.IsMapped(a, mp), c.kept);
        EXPECT_EQ(Exists(work), c.kept);
        EXPECT_EQ(Exists(Folder(mp, a)), c.kept);
    }
}

TEST_F(OscSweepCheckTest, LinkBelowTheMountPathIsRefusedAndNothingBehindItRemoved) {
    // Behind each link lies a folder holding only files that are not log backups, so a check
    // that followed the link would judge it empty and clear it.
    struct Case {
        const char* name;
        bool dumpsIsLink;  // ZU_APP_DUMPS itself is the link, else the GUID folder
    } cases[] = {{"GUID folder is a link", false}, {"ZU_APP_DUMPS is a link", true}};
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string guid = "lnk" + std::to_string(++n);
        const unsigned long a = NewApp(ZU_APPTYPE_ORACLE, guid);
        const unsigned long mp = sb.AddMountPath(ma);
        sb.MapMountPath(a, mp, 5);
        const std::string folder = Folder(mp, a);
        const std::string dumps = sb.MountPathDir(mp) + "/ZU_APP_DUMPS";
        // Another file system's (or another mount path's) dump folder of the same backup set.
        const std::string outsideDumps = sb.Path("outside" + std::to_string(n) + "/ZU_APP_DUMPS");
        const std::string outsideFolder = outsideDumps + "/" + guid;
        const std::vector<std::string> outsideFiles = {
            sb.WriteFile(outsideFolder + "/arch_1_9.tmp", "x"),
            sb.WriteFile(outsideFolder + "/sub/arch_1_9.xml", "x")};
        std::string link;
        if (c.dumpsIsLink) {
            link = dumps;
            ASSERT_EQ(::symlink(outsideDumps.c_str(), dumps.c_str()), 0);
        } else {
            link = folder;
            ASSERT_EQ(CQiDirectory::Create(dumps, true).GetErrorCode(), 0);
            ASSERT_EQ(::symlink(outsideFolder.c_str(), folder.c_str()), 0);
        }
        log.Clear();

        EXPECT_EQ(Check(a), -1);
        EXPECT_TRUE(sb.IsMapped(a, mp));
        for (const std::string& f : outsideFiles) EXPECT_TRUE(Exists(f)) << f;
        struct stat st;
        EXPECT_TRUE(::lstat(link.c_str(), &st) == 0 && S_ISLNK(st.st_mode));
        const std::string why = c.dumpsIsLink
                                    ? "Log backup folder [" + folder +
                                          "] lies below the symbolic link [" + dumps + "] [40]"
                                    : "Log backup folder [" + folder + "] is a symbolic link [40]";
        EXPECT_TRUE(Logged(-1, "Failed to scan mount path [" + folder + "] error = [" + why + "]"))
            << ::testing::PrintToString(Texts(-1));
        EXPECT_TRUE(Logged(-1, "Mount path folder [" + folder +
                                   "] could not be scanned in full, keeping its mapping and "
                                   "content"));
        EXPECT_TRUE(Texts(2).empty());
        EXPECT_TRUE(Texts(0).empty());
    }
}

TEST_F(OscSweepCheckTest, LinksInsideAreNeverFollowed) {
    const std::string outside = sb.Path("outside");
    const std::string outsidePiece = sb.WriteFile(outside + "/real_piece", "x");

    // A link to a folder is an entry of its own; the walk does not descend into it.
    const unsigned long a = NewApp(ZU_APPTYPE_ORACLE, "links");
    const unsigned long mp = Mapped(5, a);
    ASSERT_EQ(::symlink(outside.c_str(), (Folder(mp, a) + "/sub").c_str()), 0);
    EXPECT_EQ(Check(a), 0);
    EXPECT_EQ(Texts(2)[0], "Log backup dump [" + Folder(mp, a) + "/sub] exists");

    // A link with an excluded ending does not count; removing the folder removes the link only.
    log.Clear();
    const unsigned long b = NewApp(ZU_APPTYPE_ORACLE, "links2");
    const unsigned long mpB = Mapped(5, b);
    ASSERT_EQ(::symlink(outside.c_str(), (Folder(mpB, b) + "/dir.tmp").c_str()), 0);
    EXPECT_EQ(Check(b), -1);
    EXPECT_FALSE(sb.IsMapped(b, mpB));
    EXPECT_FALSE(Exists(Folder(mpB, b)));
    EXPECT_TRUE(Exists(outsidePiece));
}

TEST_F(OscSweepCheckTest, UnreadableSubfolderKeepsMappingAndPieces) {
    if (!oratest::IsRoot()) GTEST_SKIP() << "needs root to run the check as another user";
    oratest::OsUser user("zuosc");
    const unsigned long locked = Mapped(5);
    const unsigned long empty = Mapped(5);
    const std::string lockedDir = Folder(locked) + "/locked";
    const std::string piece = sb.WriteFile(lockedDir + "/deep/piece_1", "x");
    std::string out;
    ASSERT_EQ(oratest::RunProgram(
                  {"chown", "-R", user.name() + ":" + std::to_string(user.gid()), sb.Root()}, &out),
              0)
        << out;
    // The one folder the user cannot read.
    ASSERT_EQ(::chown(lockedDir.c_str(), 0, 0), 0);
    ASSERT_EQ(::chmod(lockedDir.c_str(), 0700), 0);

    oratest::ToolResult r =
        oratest::RunTool({oratest::HelperPath("osc-sweep"), Id(ma), Id(app),
                          std::to_string(user.uid()), std::to_string(user.gid())});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("result -1\n"), std::string::npos) << r.out;
    const std::string folder = Folder(locked);
    EXPECT_NE(r.out.find("log -1 Failed to scan mount path [" + folder +
                         "] error = [Failed to open directory [" + lockedDir + "] [13]]\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("log -1 Mount path folder [" + folder +
                         "] could not be scanned in full, keeping its mapping and content\n"),
              std::string::npos)
        << r.out;
    EXPECT_TRUE(sb.IsMapped(app, locked));
    EXPECT_TRUE(Exists(piece));
    // The same user did unmap and remove the readable empty folder.
    EXPECT_FALSE(sb.IsMapped(app, empty));
    EXPECT_FALSE(Exists(Folder(empty)));
}

// ---- Removing only what the walk judged ------------------------------------------------------

// Another application of the same backup set finishes a piece (renames its .tmp) the moment
// the check's walk has read the folder. However the two interleave, the finished piece stays.
TEST_F(OscSweepCheckTest, PieceFinishedRightAfterTheWalkAlwaysSurvives) {
    struct Variant {
        const char* name;
        long long writerState;  // the writer's own mapping of the mount path
        bool cleared;           // the judged entries may go
    } variants[] = {
        {"writer maps the mount path in state 0", 0, false},
        {"writer maps the mount path in state -1", -1, false},
        {"writer's mapping is inactive too", 5, true},
    };
    const int kRuns = 10;
    int renamedWhereClearing = 0;
    int n = 0;
    for (const Variant& v : variants) {
        for (int run = 0; run < kRuns; ++run) {
            SCOPED_TRACE(std::string(v.name) + ", run " + std::to_string(run));
            const std::string guid = "race" + std::to_string(++n);
            const unsigned long bs = sb.AddBackupSet(instance, guid, "bs-" + guid);
            const unsigned long app1 =
                sb.AddApplication(instance, ZU_APPTYPE_ORACLE, bs, "a1" + guid);
            const unsigned long app4 =
                sb.AddApplication(instance, ZU_APPTYPE_ORACLE, bs, "a4" + guid);
            const unsigned long mp = Mapped(5, app1);
            sb.MapMountPath(app4, mp, v.writerState);
            const std::string folder = Folder(mp, app1);
            sb.WriteFile(folder + "/arch_1_800_piece.tmp", "piece 800");
            const std::string judged = sb.WriteFile(folder + "/sub/arch_1_799.xml", "x");
            const std::string piece = folder + "/arch_1_800_piece";

            Child writer = Start({oratest::HelperPath("rename-on-close"), folder,
                                  "arch_1_800_piece.tmp", "arch_1_800_piece"});
            ASSERT_GT(writer.pid, 0);
            ASSERT_EQ(writer.ReadLine(), "ready");
            log.Clear();
            EXPECT_EQ(Check(app1), -1);
            const std::string outcome = writer.ReadLine();
            EXPECT_EQ(writer.Wait(), 0);

            EXPECT_FALSE(sb.IsMapped(app1, mp));
            EXPECT_TRUE(sb.IsMapped(app4, mp));
            EXPECT_EQ(Exists(judged), !v.cleared);
            if (outcome == "renamed") {
                if (v.cleared) ++renamedWhereClearing;
                EXPECT_TRUE(Exists(piece));
                if (v.cleared) {
                    EXPECT_TRUE(Logged(0, "Keeping [" + piece +
                                              "]: it appeared after the scan, so it and its "
                                              "folder stay"))
                        << ::testing::PrintToString(Texts(0));
                }
            } else {
                // The writer came after the removal of its judged temporary file; that can
                // only happen where the judged entries may go.
                EXPECT_EQ(outcome, "rename failed 2");
                EXPECT_TRUE(v.cleared);
            }
            if (!v.cleared) {
                EXPECT_TRUE(Exists(folder + "/sub"));
            }
        }
    }
    // The race was run where it matters, not only lost by the writer.
    EXPECT_GT(renamedWhereClearing, 0);
}

// A judged name that names another file by the time of the removal is not removed: the removal
// checks that each entry is still the one the walk saw.
TEST_F(OscSweepCheckTest, JudgedNameReplacedAfterTheWalkStays) {
    const int kRuns = 5;
    int replaced = 0;
    for (int run = 0; run < kRuns; ++run) {
        SCOPED_TRACE(run);
        const unsigned long a = NewApp(ZU_APPTYPE_ORACLE, "repl" + std::to_string(run));
        const unsigned long mp = Mapped(5, a);
        const std::string folder = Folder(mp, a);
        const std::string judged = sb.WriteFile(folder + "/arch_1_9.tmp", "old attempt");
        sb.WriteFile(folder + "/next.tmp", "new attempt");

        Child writer =
            Start({oratest::HelperPath("rename-on-close"), folder, "next.tmp", "arch_1_9.tmp"});
        ASSERT_GT(writer.pid, 0);
        ASSERT_EQ(writer.ReadLine(), "ready");
        log.Clear();
        EXPECT_EQ(Check(a), -1);
        const std::string outcome = writer.ReadLine();
        EXPECT_EQ(writer.Wait(), 0);
        EXPECT_FALSE(sb.IsMapped(a, mp));
        if (outcome == "renamed") {
            ++replaced;
            std::string content;
            EXPECT_EQ(CQiFile::ReadWholeFile(judged, content).GetErrorCode(), 0);
            EXPECT_EQ(content, "new attempt");
            EXPECT_TRUE(Logged(0, "Keeping [" + judged + "]: it was replaced after the scan"))
                << ::testing::PrintToString(Texts(0));
        } else {
            // Both judged files were gone before the writer moved.
            EXPECT_EQ(outcome, "rename failed 2");
            EXPECT_FALSE(Exists(folder));
        }
    }
    EXPECT_GT(replaced, 0);
}

// A folder stays, whatever it holds, while another application of the same backup set still
// maps its mount path in a state that keeps a mapping; the inactive mapping itself goes.
TEST_F(OscSweepCheckTest, FolderStaysWhileAnotherApplicationOfTheSetMapsItActively) {
    enum Who { kSameSet, kOtherSet, kSelf };  // kSelf: this application, through a second entry
    struct Case {
        const char* name;
        Who who;
        long long state;
        bool cleared;
    } cases[] = {
        {"same set, state 0", kSameSet, 0, false},
        {"same set, state -1", kSameSet, -1, false},
        {"same set, state 3", kSameSet, 3, true},
        {"other set, state 0", kOtherSet, 0, true},
        {"this application's second entry for the path, state 0", kSelf, 0, false},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string guid = "nb" + std::to_string(++n);
        const unsigned long bs = sb.AddBackupSet(instance, guid, "bs-" + guid);
        const unsigned long a = sb.AddApplication(instance, ZU_APPTYPE_ORACLE, bs, "a-" + guid);
        const unsigned long other =
            c.who == kSameSet    ? sb.AddApplication(instance, ZU_APPTYPE_ORACLE, bs, "o-" + guid)
            : c.who == kOtherSet ? NewApp(ZU_APPTYPE_ORACLE, "other-" + guid)
                                 : a;
        const unsigned long mp = Mapped(5, a);
        const unsigned long otherMp =
            c.who == kSelf ? sb.AddMountPath(ma, sb.MountPathDir(mp)) : mp;
        sb.MapMountPath(other, otherMp, c.state);
        const std::string folder = Folder(mp, a);
        const std::string work = sb.WriteFile(folder + "/arch_1_5_piece.tmp", "x");
        log.Clear();

        ApplicationId handle(a);
        OscSweepCheck check(ma, &handle);
        EXPECT_FALSE(check.fetchSweepSourceLocations());
        EXPECT_FALSE(sb.IsMapped(a, mp));
        EXPECT_TRUE(sb.IsMapped(other, otherMp));
        EXPECT_EQ(Exists(work), !c.cleared);
        EXPECT_EQ(Exists(folder), !c.cleared);
        ASSERT_EQ(check.getUnmappedMountPaths().size(), 1u);
        EXPECT_EQ(check.getUnmappedMountPaths()[0].removed, c.cleared);
        ASSERT_EQ(check.getPlan().size(), 1u);
        EXPECT_EQ(check.getPlan()[0].removeFolder, c.cleared);
        if (!c.cleared) {
            const std::string why =
                (c.who == kSelf ? "this application"
                                : "application [" + Id(other) + "] of the same backup set") +
                " maps mount path [" + Id(otherMp) + "] in state [" + std::to_string(c.state) + "]";
            EXPECT_EQ(check.getPlan()[0].keepReason, why);
            EXPECT_EQ(check.getUnmappedMountPaths()[0].removeError, "kept: " + why);
            EXPECT_EQ(Texts(0),
                      std::vector<std::string>{"Keeping inactive mount path backupset folder [" +
                                               folder + "]: " + why});
        }
    }
}

TEST_F(OscSweepCheckTest, DryRunReportsThePlanAndChangesNothing) {
    const unsigned long full = Mapped(1);
    const unsigned long stale = Mapped(5);
    const unsigned long busy = Mapped(7);
    const unsigned long writer = sb.AddApplication(instance, ZU_APPTYPE_ORACLE,
                                                   sb.QueryInt("SELECT backup_set_id FROM "
                                                               "application WHERE id = " +
                                                               Id(app)),
                                                   "writer");
    sb.MapMountPath(writer, busy, 0);
    const std::string piece = sb.WriteFile(Folder(full) + "/arch_1_1", "x");
    const std::vector<std::string> staleFiles = {sb.WriteFile(Folder(stale) + "/a.tmp", "x"),
                                                 sb.WriteFile(Folder(stale) + "/z.zuf", "x"),
                                                 sb.WriteFile(Folder(stale) + "/sub/b.xml", "x")};
    ASSERT_EQ(CQiDirectory::Create(Folder(stale) + "/sub/deeper", true).GetErrorCode(), 0);
    const std::string busyWork = sb.WriteFile(Folder(busy) + "/arch_1_2.tmp", "x");

    auto checkPlan = [&](const OscSweepCheck& check) {
        EXPECT_EQ(check.getLogbackupDataPaths(), std::set<std::string>{Folder(full)});
        ASSERT_EQ(check.getPlan().size(), 2u);
        const OscSweepPlanEntry& clear = check.getPlan()[0];
        EXPECT_EQ(clear.mountPathId, static_cast<long long>(stale));
        EXPECT_EQ(clear.folder, Folder(stale));
        EXPECT_TRUE(clear.removeFolder);
        EXPECT_EQ(clear.removals,
                  (std::vector<std::string>{"a.tmp", "z.zuf", "sub/b.xml", "sub/deeper", "sub"}));
        const OscSweepPlanEntry& keep = check.getPlan()[1];
        EXPECT_EQ(keep.mountPathId, static_cast<long long>(busy));
        EXPECT_FALSE(keep.removeFolder);
        EXPECT_TRUE(keep.removals.empty());
        EXPECT_EQ(keep.keepReason, "application [" + Id(writer) +
                                       "] of the same backup set maps mount path [" + Id(busy) +
                                       "] in state [0]");
    };

    ApplicationId handle(app);
    OscSweepCheck dry(ma, &handle);
    EXPECT_TRUE(dry.judgeSweepSourceLocations());
    checkPlan(dry);
    EXPECT_TRUE(dry.getUnmappedMountPaths().empty());
    for (unsigned long mp : {full, stale, busy}) EXPECT_TRUE(sb.IsMapped(app, mp));
    for (const std::string& f : staleFiles) EXPECT_TRUE(Exists(f)) << f;
    EXPECT_TRUE(Exists(Folder(stale) + "/sub/deeper"));
    EXPECT_TRUE(Texts(3).empty());  // the procedure was not run

    // Acting does what the dry run reported, and only that.
    log.Clear();
    OscSweepCheck real(ma, &handle);
    EXPECT_TRUE(real.fetchSweepSourceLocations());
    checkPlan(real);
    EXPECT_TRUE(sb.IsMapped(app, full));
    EXPECT_FALSE(sb.IsMapped(app, stale));
    EXPECT_FALSE(sb.IsMapped(app, busy));
    EXPECT_FALSE(Exists(Folder(stale)));
    EXPECT_TRUE(Exists(busyWork));
    EXPECT_TRUE(Exists(piece));
    EXPECT_TRUE(Exists(sb.MountPathDir(stale) + "/ZU_APP_DUMPS"));
}

// ---- What the walk may conclude --------------------------------------------------------------

// Without a backup-set GUID the folder would be ZU_APP_DUMPS itself, which every backup set on
// the mount path shares: nothing is scanned, unmapped or removed.
TEST_F(OscSweepCheckTest, WithoutBackupSetGuidNothingIsUnmappedOrRemoved) {
    struct Case {
        int type;
        const char* content;  // what lies in ZU_APP_DUMPS besides the other set's work
    } cases[] = {{33, ""}, {128, "GUID-C/arch_3_1_piece"}, {7, "stray.xml"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        const unsigned long a = NewApp(c.type, "ng" + std::to_string(c.type));
        const unsigned long mp = sb.AddMountPath(ma);
        sb.MapMountPath(a, mp, 5);
        const std::string dumps = sb.MountPathDir(mp) + "/ZU_APP_DUMPS";
        std::vector<std::string> files = {sb.WriteFile(dumps + "/GUID-B/arch_2_10_piece.tmp", "x")};
        if (*c.content) files.push_back(sb.WriteFile(dumps + "/" + c.content, "x"));
        log.Clear();

        EXPECT_EQ(Check(a), -1);
        EXPECT_TRUE(sb.IsMapped(a, mp));
        for (const std::string& f : files) EXPECT_TRUE(Exists(f)) << f;
        EXPECT_EQ(Texts(-1),
                  (std::vector<std::string>{
                      "OSC subclient path is empty",
                      "Application type [" + std::to_string(c.type) + "] of appid [" + Id(a) +
                          "] has no backup set GUID; the shared folder ZU_APP_DUMPS is neither "
                          "scanned nor cleared and no mount path is unmapped",
                      "Failed to scan for any paths, hence skipping sweep job for appId [" + Id(a) +
                          "]"}));
        EXPECT_TRUE(Texts(0).empty());
        EXPECT_TRUE(Texts(2).empty());
    }
}

// Only "no such file" means a listed file is gone. A piece that a full path cannot reach (longer
// than PATH_MAX) is still found, and one that cannot be checked keeps its folder whole. Run in
// a process of its own, as a user without rights where the case needs one.
TEST_F(OscSweepCheckTest, FileThatCannotBeCheckedIsNeverTakenForGone) {
    if (!oratest::IsRoot()) GTEST_SKIP() << "needs root to run the check as another user";
    oratest::OsUser user("zuosc");
    struct Case {
        const char* name;
        bool asUser;
        int result;
        std::function<std::string(const std::string&)> place;  // puts the piece, returns its path
        std::string log;                                       // a line the check logs about it
    };
    const std::string longName(200, 'd');
    const std::vector<Case> cases = {
        {"full path longer than PATH_MAX", false, 0,
         [&](const std::string& folder) {
             // Made relative to open folders: no full path reaches that deep.
             std::string path = folder;
             int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY);
             for (int level = 0; level < 25 && dir >= 0; ++level) {
                 ::mkdirat(dir, longName.c_str(), 0755);
                 const int next = ::openat(dir, longName.c_str(), O_RDONLY | O_DIRECTORY);
                 ::close(dir);
                 dir = next;
                 path += "/" + longName;
             }
             EXPECT_GE(dir, 0);
             const int file = ::openat(dir, "arch_1_77_piece", O_WRONLY | O_CREAT, 0644);
             EXPECT_GE(file, 0);
             ::close(file);
             ::close(dir);
             EXPECT_GT(path.size(), static_cast<std::size_t>(PATH_MAX));
             return path + "/arch_1_77_piece";
         },
         "Log backup dump [%s] exists"},
        {"folder that can be listed but not searched", true, -1,
         [&](const std::string& folder) {
             const std::string piece = sb.WriteFile(folder + "/listonly/arch_1_78_piece", "x");
             EXPECT_EQ(::chown((folder + "/listonly").c_str(), 0, 0), 0);
             EXPECT_EQ(::chmod((folder + "/listonly").c_str(), 0744), 0);
             return piece;
         },
         "Failed to access the file [%s] errno = [13] "},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const unsigned long a = NewApp(ZU_APPTYPE_ORACLE, "chk" + std::to_string(++n));
        const unsigned long mp = Mapped(5, a);
        const std::string folder = Folder(mp, a);
        const std::string other = sb.WriteFile(folder + "/arch_1_76.tmp", "x");
        // The user owns the sandbox (registry, database, folders) but what the case places.
        std::string out;
        ASSERT_EQ(
            oratest::RunProgram(
                {"chown", "-R", user.name() + ":" + std::to_string(user.gid()), sb.Root()}, &out),
            0)
            << out;
        const std::string piece = c.place(folder);
        std::vector<std::string> argv = {oratest::HelperPath("osc-sweep"), Id(ma), Id(a)};
        if (c.asUser) {
            argv.push_back(std::to_string(user.uid()));
            argv.push_back(std::to_string(user.gid()));
        }
        oratest::ToolResult r = oratest::RunTool(argv);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_NE(r.out.find("result " + std::to_string(c.result) + "\n"), std::string::npos)
            << r.out;
        std::string line = c.log;
        line.replace(line.find("%s"), 2, piece);
        EXPECT_NE(r.out.find(line + "\n"), std::string::npos) << r.out;
        EXPECT_TRUE(sb.IsMapped(a, mp));
        EXPECT_TRUE(Exists(other));
        // The piece is still there (checked relative to its folder, as no path reaches it).
        std::string rel = piece.substr(folder.size() + 1);
        const int base = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY);
        ASSERT_GE(base, 0);
        int dir = base;
        for (std::string::size_type slash; (slash = rel.find('/')) != std::string::npos;) {
            const int next = ::openat(dir, rel.substr(0, slash).c_str(), O_RDONLY | O_DIRECTORY);
            if (dir != base) ::close(dir);
            ASSERT_GE(next, 0);
            dir = next;
            rel = rel.substr(slash + 1);
        }
        struct stat st;
        EXPECT_EQ(::fstatat(dir, rel.c_str(), &st, AT_SYMLINK_NOFOLLOW), 0) << piece;
        if (dir != base) ::close(dir);
        ::close(base);
    }
}

// ---- Failures before the scan ----------------------------------------------------------------

TEST_F(OscSweepCheckTest, NothingToScanFailsWithItsReason) {
    const unsigned long noSet = sb.AddApplication(instance, ZU_APPTYPE_ORACLE, 0, "noset");
    const unsigned long emptyGuid = NewApp(ZU_APPTYPE_ORACLE, "");
    const unsigned long badGuid = NewApp(ZU_APPTYPE_ORACLE, "../../escape");
    const unsigned long unmapped = NewApp(ZU_APPTYPE_ORACLE, "unmapped");
    for (unsigned long a : {noSet, emptyGuid, badGuid}) {
        sb.MapMountPath(a, sb.AddMountPath(ma), 5);
    }
    struct Case {
        std::string name;
        unsigned long appId;
        std::function<void()> prepare;
        std::string error;
    } cases[] = {
        {"no mount path", unmapped, [] {}, "getSubclientMountpathList returned no library path"},
        {"list fails", app, [this] { sb.InjectFault("getSubclientMountpathList", 5); },
         "Failed to getSubclientMountpathList with error [5]."},
        {"no backup set", noSet, [this] { sb.InjectFault("getSubclientMountpathList", 0); },
         "Failed to get subclient."},
        {"empty guid", emptyGuid, [] {},
         "Failed to get backupset guid for appid [" + Id(emptyGuid) + "]."},
        {"guid leading out", badGuid, [] {},
         "Backup set guid [../../escape] of appid [" + Id(badGuid) +
             "] is not a plain folder name."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.prepare();
        log.Clear();
        EXPECT_EQ(Check(c.appId), -1);
        EXPECT_EQ(Texts(-1), (std::vector<std::string>{
                                 c.error,
                                 "Failed to scan for any paths, hence skipping sweep job "
                                 "for appId [" +
                                     Id(c.appId) + "]"}));
        EXPECT_TRUE(Texts(0).empty());
    }
    // Nothing was unmapped on the way.
    EXPECT_EQ(sb.QueryInt("SELECT COUNT(*) FROM subclient_mount_path"), 3);
}

TEST_F(OscSweepCheckTest, EntryPointWithoutApplicationAndMediaAgentZero) {
    EXPECT_EQ(oscSweepCheck(ma, nullptr), -1);
    EXPECT_EQ(Texts(-1), std::vector<std::string>{
                             "ApplicationId object is not initialized, hence skipping scanning"});

    const unsigned long mp = Mapped(5);
    log.Clear();
    ApplicationId handle(app);
    EXPECT_EQ(oscSweepCheck(0, &handle), -1);
    EXPECT_EQ(Texts(-1), (std::vector<std::string>{
                             "MA client id is 0", NoDataMessages(app),
                             "Failed to scan for any paths, hence skipping sweep job for appId [" +
                                 Id(app) + "]"}));
    EXPECT_TRUE(sb.IsMapped(app, mp));
}

TEST_F(OscSweepCheckTest, DescriptorsYieldTheMountPathBetweenTheBars) {
    struct Case {
        const char* descriptor;
        const char* path;
    } cases[] = {
        {"lib1|[/mnt/lib1]|ma1", "/mnt/lib1"},
        {"lib|[/mnt/a|b]|ma", "/mnt/a|b"},
        {"lib|[/mnt/x]", "/mnt/x]"},
        {"lib|[/mnt/x", "/mnt/x"},
        {"|[/m]|", "/m"},
        {"lib|[/m]|ma|more", "/m]|m"},
        {"no bars", ""},
        {"lib|", ""},
        {"lib|x", ""},
        {"lib|[rel/path]|ma", ""},
        {"lib||/ma", "/ma"},  // adjacent bars: the length wraps and the rest is taken
        {"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.descriptor);
        EXPECT_EQ(OscSweepCheck::mountPathFromDescriptor(c.descriptor), c.path);
    }
}

TEST_F(OscSweepCheckTest, EntryPointIsFoundByItsPlainName) {
    const unsigned long mp = Mapped(1);
    sb.WriteFile(Folder(mp) + "/p", "x");
    const std::string lib = oratest::BinaryDir() + "/oralib/liboralib.so";
    void* handle = ::dlopen(lib.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle, nullptr) << ::dlerror();
    using Fn = int (*)(unsigned long, ApplicationId*);
    auto fn = reinterpret_cast<Fn>(::dlsym(handle, "oscSweepCheck"));
    ASSERT_NE(fn, nullptr) << ::dlerror();
    ApplicationId app1(app);
    EXPECT_EQ(fn(ma, &app1), 0);
    EXPECT_EQ(fn(ma, nullptr), -1);
    EXPECT_EQ(fn(otherMa, &app1), -1);
    ::dlclose(handle);
}

// ---- Command-line tool -----------------------------------------------------------------------

TEST_F(OscSweepCheckTest, CommandLinePrintsFoldersAndWhatWasUnmapped) {
    const unsigned long full = Mapped(1);
    const unsigned long stale = Mapped(5);
    const unsigned long gone = sb.AddMountPath(ma);  // mapped, its folder never made
    sb.MapMountPath(app, gone, 3);
    sb.WriteFile(Folder(full) + "/p", "x");
    const std::string tool = oratest::ToolPath("oralib");

    oratest::ToolResult r =
        oratest::RunTool({tool, "sweep-check", "--ma-client", Id(ma), "--app", Id(app)});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "log backups: " + Folder(full) + "\n" + "unmapped mount path " + Id(stale) +
                         ": " + Folder(stale) + " (folder deleted)\n" + "unmapped mount path " +
                         Id(gone) + ": " + Folder(gone) +
                         " (folder not deleted: Failed to remove [" + Folder(gone) + "] [2])\n" +
                         "sweep job due: log backups found\n");
    EXPECT_FALSE(sb.IsMapped(app, stale));
    EXPECT_FALSE(sb.IsMapped(app, gone));

    // Nothing left to unmap; no log backups through the other media agent.
    r = oratest::RunTool(
        {tool, "--json", "sweep-check", "--ma-client", Id(otherMa), "--app", Id(app)});
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_EQ(r.out, "{\"maClientId\":" + Id(otherMa) + ",\"appId\":" + Id(app) +
                         ",\"logBackupsFound\":false,\"folders\":[],\"unmapped\":[]}\n");

    r = oratest::RunTool({tool, "--json", "sweep-check", "--ma-client", Id(ma), "--app", Id(app)});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "{\"maClientId\":" + Id(ma) + ",\"appId\":" + Id(app) +
                         ",\"logBackupsFound\":true,\"folders\":[\"" + Folder(full) +
                         "\"],\"unmapped\":[]}\n");
}

TEST_F(OscSweepCheckTest, CommandLineRefusesBadArguments) {
    const std::string tool = oratest::ToolPath("oralib");
    struct Case {
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        {{"--app", "1"}, "--ma-client is required"},
        {{"--ma-client", "1"}, "--app is required"},
        {{"--ma-client", "x", "--app", "1"}, "--ma-client needs a non-negative whole number"},
        {{"--ma-client", "1", "--app", "-4"}, "--app needs a non-negative whole number"},
        {{"--ma-client", "1", "--app", "2", "extra"}, "unexpected argument 'extra'"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> argv = {tool, "sweep-check"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        SCOPED_TRACE(c.message);
        oratest::ToolResult r = oratest::RunTool(argv);
        EXPECT_EQ(r.exitCode, 2);
        EXPECT_EQ(r.err,
                  "oralib sweep-check: " + c.message + "\nTry 'oralib sweep-check --help'.\n");
        EXPECT_EQ(r.out, "");
    }
}

}  // namespace
