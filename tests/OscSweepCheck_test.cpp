// The sweep check end to end: real mount-path folders of a sandbox, the real management database
// with its mount path list and the stored procedure ArchCleanSCMPmapping.
#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "OsUsers.h"
#include "RunTool.h"
#include "Sandbox.h"
#include "TestPaths.h"
#include "oralib/OscSweepCheck.h"
#include "platform/Files.h"
#include "platform/Log.h"

namespace {

bool Exists(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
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
        {"piece_1", true},        {"x.tmp", false},       {"x.TMP", true},
        {"x.tmp.bak", true},      {"x.xml", false},       {"x.zuf", false},
        {"x.restartinfo", false}, {"restartinfo", true},  {".tmp", false},
        {"x.Xml", true},          {"arch.zu", true},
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
    } cases[] = {{3, true}, {22, true}, {61, true}, {80, true}, {135, true}, {33, false}, {128, false}};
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
        ASSERT_TRUE(check.fetchSweepSourceLocations());
        EXPECT_EQ(check.getLogbackupDataPaths(),
                  std::set<std::string>{c.guid ? dumps + "/" + guid : dumps});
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
        {0, 7,
         "Failed to unserialize response object error code = [7] errorStr [mapping locked] "},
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
    EXPECT_EQ(check.getUnmappedMountPaths()[0].removeError, "Failed to remove [" + folder + "] [2]");
    EXPECT_FALSE(sb.IsMapped(app, mp));
    EXPECT_EQ(Texts(0), std::vector<std::string>{
                            "Failed to delete inactive mount path backupset folder [" + folder +
                            "]. Error [Failed to remove [" + folder + "] [2]]"});
    EXPECT_EQ(Texts(-1)[0], "Failed to scan mount path [" + folder +
                                "] error = [Failed to open directory [" + folder + "] [2]]");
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

TEST_F(OscSweepCheckTest, LinkedFolderIsNeitherWalkedNorRemoved) {
    const unsigned long mp = sb.AddMountPath(ma);
    sb.MapMountPath(app, mp, 5);
    const std::string folder = Folder(mp);
    const std::string outside = sb.Path("outside");
    const std::string outsidePiece = sb.WriteFile(outside + "/real_piece", "x");
    ASSERT_EQ(CQiDirectory::Create(sb.MountPathDir(mp) + "/ZU_APP_DUMPS", true).GetErrorCode(), 0);
    ASSERT_EQ(::symlink(outside.c_str(), folder.c_str()), 0);

    EXPECT_EQ(Check(), -1);
    EXPECT_TRUE(sb.IsMapped(app, mp));
    EXPECT_TRUE(Exists(folder));
    EXPECT_TRUE(Exists(outsidePiece));
    EXPECT_TRUE(Logged(-1, "Failed to scan mount path [" + folder +
                               "] error = [Log backup folder [" + folder +
                               "] is a symbolic link [40]]"));
    EXPECT_TRUE(Texts(2).empty());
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
    ASSERT_EQ(oratest::RunProgram({"chown", "-R", user.name() + ":" + std::to_string(user.gid()),
                                   sb.Root()},
                                  &out),
              0)
        << out;
    // The one folder the user cannot read.
    ASSERT_EQ(::chown(lockedDir.c_str(), 0, 0), 0);
    ASSERT_EQ(::chmod(lockedDir.c_str(), 0700), 0);

    oratest::ToolResult r = oratest::RunTool({oratest::HelperPath("osc-sweep"), Id(ma), Id(app),
                                              std::to_string(user.uid()),
                                              std::to_string(user.gid())});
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
                                 c.error, "Failed to scan for any paths, hence skipping sweep job "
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
    EXPECT_EQ(r.out, "log backups: " + Folder(full) + "\n" +
                         "unmapped mount path " + Id(stale) + ": " + Folder(stale) +
                         " (folder deleted)\n" +
                         "unmapped mount path " + Id(gone) + ": " + Folder(gone) +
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
        EXPECT_EQ(r.err, "oralib sweep-check: " + c.message +
                             "\nTry 'oralib sweep-check --help'.\n");
        EXPECT_EQ(r.out, "");
    }
}

}  // namespace
