// Backup piece lookup through the two caches, the data server and the index, on a sandbox's real
// management database and mount-path folders. Whatever depends on the process-wide log-sweep
// setting runs in a fresh helper process (osc-lookup) per case; the tests in this process never
// determine the setting.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <sstream>
#include <string>
#include <vector>

#include "RunTool.h"
#include "Sandbox.h"
#include "TestPaths.h"
#include "oralib/OscLogBackupUtility.h"
#include "oralib/SimpleDbContext.h"
#include "platform/Log.h"

namespace {

// A context whose OSC subclient lookup can be made to fail.
class NoOscContext : public SimpleDbContext {
public:
    using SimpleDbContext::SimpleDbContext;
    // Always reports failure, so the reader can never be constructed for this context.
    int FetchOscSubclient() override { return 1; }
};

// TZ set for one test (mktime reads it through tzset).
class ScopedTimeZone {
public:
    // Keeps a copy of the previous TZ because the pointer getenv returns may not stay valid after
    // setenv runs. tzset makes the C library's time conversions use the new zone.
    explicit ScopedTimeZone(const char* tz) {
        if (const char* old = std::getenv("TZ")) {
            m_had = true;
            m_old = old;
        }
        setenv("TZ", tz, 1);
        tzset();
    }
    // Restores the earlier TZ, or removes it if there was none, then calls tzset again so later
    // tests see the old zone.
    ~ScopedTimeZone() {
        if (m_had) {
            setenv("TZ", m_old.c_str(), 1);
        } else {
            unsetenv("TZ");
        }
        tzset();
    }

private:
    bool m_had = false;
    std::string m_old;
};

class OscLookupTest : public ::testing::Test {
protected:
    // Same baseline as the context tests, plus folder: the log-backup folder of app on its mount
    // path. WritePiece puts pieces there for the data server search to find.
    void SetUp() override {
        ma = sb.AddClient("ma1");
        instance = sb.AddOracleInstance(oratest::OracleSetup("ORCL"));
        backupSet = sb.AddBackupSet(instance, "guid-main");
        app = sb.AddApplication(instance, ZU_APPTYPE_ORACLE, backupSet);
        mountPath = sb.AddMountPath(ma);
        sb.MapMountPath(app, mountPath);
        folder = sb.LogBackupFolder(app, mountPath);
    }

    std::string WritePiece(const std::string& name) {
        // Returns the path the piece was written to, which lookups report as the data path.
        return sb.WriteFile(folder + "/" + name, "piece " + name);
    }

    // Structured records at `level` (-1: errors).
    std::vector<std::string> Texts(int level) const {
        std::vector<std::string> out;
        for (const ZuLogRecord& r : log.Records()) {
            if (r.channel == ZU_LOG_STRUCTURED && r.level == level) out.push_back(r.text);
        }
        return out;
    }

    // Runs the helper in a fresh process; its output lines.
    std::vector<std::string> RunLookups(const std::string& section,
                                        const std::vector<std::string>& commands,
                                        unsigned long appId = 0) {
        // The arguments are the helper, the subclient id (the fixture's app when appId is 0), the
        // registry section, then the command words in order. Each output line is a result, an
        // instance report or a log record in the form "log <level> <text>".
        std::vector<std::string> argv = {oratest::HelperPath("osc-lookup"),
                                         std::to_string(appId ? appId : app), section};
        argv.insert(argv.end(), commands.begin(), commands.end());
        oratest::ToolResult r = oratest::RunTool(argv);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        std::vector<std::string> lines;
        std::istringstream in(r.out);
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }

    // Keeps the lines that start with prefix; on a shorter line the compare simply reports a
    // mismatch.
    static std::vector<std::string> Only(const std::vector<std::string>& lines,
                                         const std::string& prefix) {
        std::vector<std::string> out;
        for (const std::string& l : lines) {
            if (l.compare(0, prefix.size(), prefix) == 0) out.push_back(l);
        }
        return out;
    }

    oratest::Sandbox sb;
    ZuCaptureLogSink log;
    unsigned long ma = 0, instance = 0, backupSet = 0, app = 0, mountPath = 0;
    std::string folder;
};

// ---- The caches ------------------------------------------------------------------------------

TEST_F(OscLookupTest, DataPathCacheMatchesTheWholeNameExactly) {
    // An absent cache counts as a miss (1) and is logged as an error.
    OSCLogBackupSweeping sweep;
    DataServerSearchFile* found = nullptr;
    EXPECT_EQ(OscLogBackupUtility::SearchMADataPathCache(sweep, "b.piece", found), 1);
    EXPECT_EQ(Texts(-1), std::vector<std::string>{"MA DataPath Cache is empty"});

    sweep.dataPathCache.reset(new DataServerSearchResult());
    // Two equal names at positions 2 and 3, with "B.piece" before them, test case handling and
    // duplicates.
    for (const char* name : {"a/b.piece", "B.piece", "b.piece", "b.piece"}) {
        DataServerSearchFile f;
        f.path = std::string("/mp/") + name;
        f.name = name;
        sweep.dataPathCache->files.push_back(f);
    }
    struct Case {
        const char* piece;
        int result;
    } cases[] = {{"b.piece", 0}, {"b.piec", 1}, {"a/b.piece", 0}, {"x", 1}, {"", 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.piece);
        log.Clear();
        DataServerSearchFile* out = nullptr;
        EXPECT_EQ(OscLogBackupUtility::SearchMADataPathCache(sweep, c.piece, out), c.result);
        if (c.result == 0) {
            ASSERT_NE(out, nullptr);
            EXPECT_EQ(out->name, c.piece);
            EXPECT_EQ(Texts(3), std::vector<std::string>{std::string("Backup piece [") +
                                                         c.piece + "]  already present on "
                                                                   "dataserver"});
        } else {
            EXPECT_EQ(out, nullptr);
            EXPECT_TRUE(log.Records().empty());
        }
    }
    // The first of two equal names is the one handed out.
    DataServerSearchFile* out = nullptr;
    ASSERT_EQ(OscLogBackupUtility::SearchMADataPathCache(sweep, "b.piece", out), 0);
    // Position 2 holds the first lowercase "b.piece". "B.piece" at position 1 was skipped, so
    // matching is case-sensitive.
    EXPECT_EQ(out, &*std::next(sweep.dataPathCache->files.begin(), 2));
}

TEST_F(OscLookupTest, IndexCacheMatchesTheBaseNameAnywhereAndFillsTheOscSubclientOnce) {
    OSCLogBackupSweeping sweep;
    MdnUtilBrowse::MdnUtilBrowseItem* found = nullptr;
    // An absent item list is a miss, logged at level 2 rather than as an error.
    EXPECT_EQ(OscLogBackupUtility::SearchIndexingResultCache(sweep, "/d/b.piece", found), 1);
    EXPECT_EQ(Texts(2), std::vector<std::string>{"Indexing Result Cache empty"});

    sweep.indexResponse.items.reset(new std::list<MdnUtilBrowse::MdnUtilBrowseItem>());
    // Items are kept in list order; the first item whose name contains the piece's base name wins.
    const std::pair<const char*, int32_t> items[] = {
        {"/x/y/other", 5}, {"/x/y/b.piece_1", -2}, {"/z/b.piece", 9}};
    for (const auto& it : items) {
        MdnUtilBrowse::MdnUtilBrowseItem item;
        item.name = it.first;
        item.subclientId = it.second;
        sweep.indexResponse.items->push_back(item);
    }
    // The base name is the part after the last slash and may appear anywhere in an item's name, so
    // "b.piece" hits "/x/y/b.piece_1" before "/z/b.piece". An empty base name, as from "" or "/",
    // is a miss.
    struct Case {
        const char* piece;
        const char* item;  // null: not found
    } cases[] = {
        {"/some/dir/b.piece", "/x/y/b.piece_1"},
        {"b.piece", "/x/y/b.piece_1"},
        {"/some/dir/c.piece", nullptr},
        {"/q/y/", "/x/y/other"},  // base name "y", found inside the first item's folder part
        {"", nullptr},
        {"/", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.piece);
        log.Clear();
        MdnUtilBrowse::MdnUtilBrowseItem* out = nullptr;
        const int result = OscLogBackupUtility::SearchIndexingResultCache(sweep, c.piece, out);
        if (c.item) {
            EXPECT_EQ(result, 0);
            ASSERT_NE(out, nullptr);
            EXPECT_EQ(out->name, c.item);
            EXPECT_EQ(Texts(3), std::vector<std::string>{std::string("Backup piece [") + c.piece +
                                                         "] retrieved from IndexResult cache"});
        } else {
            EXPECT_EQ(result, 1);
            EXPECT_EQ(out, nullptr);
        }
    }
    // The first hit set the OSC subclient (the signed -2 widened); later hits keep it.
    EXPECT_EQ(sweep.oscSubclientId, static_cast<unsigned long long>(-2LL));
    // Reset to 0 to show that the next hit fills it again: "other" sets 5, and the following hit
    // on the -2 item leaves 5 in place.
    sweep.oscSubclientId = 0;
    MdnUtilBrowse::MdnUtilBrowseItem* out = nullptr;
    ASSERT_EQ(OscLogBackupUtility::SearchIndexingResultCache(sweep, "other", out), 0);
    EXPECT_EQ(sweep.oscSubclientId, 5u);
    ASSERT_EQ(OscLogBackupUtility::SearchIndexingResultCache(sweep, "/q/b.piece", out), 0);
    EXPECT_EQ(sweep.oscSubclientId, 5u);
}

// ---- Data server -----------------------------------------------------------------------------

TEST_F(OscLookupTest, DataServerSearchBringsThePieceIntoTheCache) {
    // The data server search finds the written file. The result handed back points into the
    // context's search result, which then serves as the data path cache.
    const std::string path = WritePiece("arch_1_100.bkp");
    SimpleDbContext ctx(app);
    ASSERT_EQ(ctx.Initialize(), 0);
    DataServerSearchFile* found = nullptr;
    ASSERT_EQ(OscLogBackupUtility::LookupMADataPathsUsingDataServerAPI(&ctx, "arch_1_100.bkp",
                                                                       found),
              0);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->path, path);
    ASSERT_TRUE(ctx.GetSearchResultPtr());
    EXPECT_EQ(found, &ctx.GetSearchResultPtr()->files.front());
    // The successful search logs one level-0 line and no error.
    EXPECT_EQ(Texts(0), std::vector<std::string>{"Doing  DBLogBackupDataReader search"});
    EXPECT_TRUE(Texts(-1).empty());

    // A piece nowhere on disk: not found, with the search's own (successful) outcome.
    log.Clear();
    DataServerSearchFile* missing = nullptr;
    EXPECT_EQ(OscLogBackupUtility::LookupMADataPathsUsingDataServerAPI(&ctx, "arch_1_101.bkp",
                                                                       missing),
              1);
    EXPECT_EQ(missing, nullptr);
    // A miss returns 1, and the error line carries the search's own status text.
    EXPECT_EQ(Texts(-1), std::vector<std::string>{
                             "Failed to lookout for backuppiece [arch_1_101.bkp]  err[Success]"});
}

TEST_F(OscLookupTest, FailedSearchIsReportedOnlyWhenTheCacheLacksThePiece) {
    WritePiece("p1");
    SimpleDbContext ctx(app);
    ASSERT_EQ(ctx.Initialize(), 0);
    DataServerSearchFile* found = nullptr;
    ASSERT_EQ(OscLogBackupUtility::LookupMADataPathsUsingDataServerAPI(&ctx, "p1", found), 0);

    // From here on, every data server search fails with code 61.
    sb.InjectFault("search", 0, 61, "media agent offline");
    log.Clear();
    found = nullptr;
    // p1 was cached by the first lookup, so the failing search goes unmentioned and p1 is still
    // found.
    EXPECT_EQ(OscLogBackupUtility::LookupMADataPathsUsingDataServerAPI(&ctx, "p1", found), 0);
    EXPECT_NE(found, nullptr);
    EXPECT_TRUE(Texts(-1).empty());

    WritePiece("p2");
    // p2 is on disk but not cached, so the lookup fails and the fault's text and code appear in
    // the error.
    EXPECT_EQ(OscLogBackupUtility::LookupMADataPathsUsingDataServerAPI(&ctx, "p2", found), 1);
    EXPECT_EQ(Texts(-1), std::vector<std::string>{
                             "Failed to lookout for backuppiece [p2]  err[media agent offline [61]]"});
}

TEST_F(OscLookupTest, DataServerLookupWithoutReaderSaysWhy) {
    NoOscContext noOsc(app);
    ASSERT_EQ(noOsc.Initialize(), 0);
    DataServerSearchFile* found = nullptr;
    // Without an OSC subclient the reader is never built. The lookup returns -1 and logs the fetch
    // error, with an empty bracket because the handler received nothing.
    EXPECT_EQ(OscLogBackupUtility::LookupMADataPathsUsingDataServerAPI(&noOsc, "p", found), -1);
    EXPECT_EQ(Texts(-1),
              (std::vector<std::string>{
                  "Failed to get OSC subclient, skipping log backups on disk pieces",
                  "Unable to initialize dataServer context []"}));
    // No search result is created on this path.
    EXPECT_FALSE(noOsc.GetSearchResultPtr());

    // A subclient without a backup set GUID: the handler's text is passed on.
    log.Clear();
    const unsigned long bare = sb.AddApplication(instance, ZU_APPTYPE_ORACLE, 0, "bare");
    sb.MapMountPath(bare, mountPath);
    SimpleDbContext ctx(bare);
    ASSERT_EQ(ctx.Initialize(), 0);
    // The data server rejects the subclient, and the handler's text is carried into the error
    // line.
    EXPECT_EQ(OscLogBackupUtility::LookupMADataPathsUsingDataServerAPI(&ctx, "p", found), -1);
    const std::string handlerText = ctx.GetOscLogBackupSweepObj().sharedErrorHandler->m_lastError;
    EXPECT_NE(handlerText.find("has no backup set GUID"), std::string::npos) << handlerText;
    EXPECT_EQ(Texts(-1).back(), "Unable to initialize dataServer context [" + handlerText + "]");
    EXPECT_EQ(found, nullptr);
}

// ---- Index -----------------------------------------------------------------------------------

TEST_F(OscLookupTest, LookupTimeZeroBrowsesFromNewYear2018LocalTime) {
    // Three hours east of UTC: local midnight is 21:00 UTC the day before.
    ScopedTimeZone tz("XST-3");
    // 1514764800 is midnight UTC on 1 January 2018. Three hours east moves local midnight to
    // 1514764800 - 10800 = 1514754000. One item lies a second before it and one exactly on it.
    const long long localMidnight = 1514764800LL - 3 * 3600;
    sb.AddIndexItem(sb.ClientId(), instance, app, "/idx/early_piece", localMidnight - 1);
    sb.AddIndexItem(sb.ClientId(), instance, app, "/idx/edge_piece", localMidnight);

    SimpleDbContext ctx(app);
    ASSERT_EQ(ctx.Initialize(), 0);
    MdnUtilBrowse::MdnUtilBrowseItem* item = nullptr;
    // Lookup time 0 browses from local midnight, so the item one second earlier is a miss. The
    // request keeps the piece name as given.
    EXPECT_EQ(OscLogBackupUtility::LookupIndexForBackupPiece(&ctx, "early_piece", item, 0), 1);
    EXPECT_EQ(item, nullptr);
    EXPECT_EQ(ctx.GetOscLogBackupSweepObj().indexRequest.browseTime, localMidnight);
    EXPECT_EQ(ctx.GetOscLogBackupSweepObj().indexRequest.itemName, "early_piece");

    // The piece's directory is dropped before the search, and an item exactly at the start time is
    // included.
    ASSERT_EQ(OscLogBackupUtility::LookupIndexForBackupPiece(&ctx, "/rman/edge_piece", item, 0), 0);
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->name, "/idx/edge_piece");
    EXPECT_EQ(item->subclientId, static_cast<int32_t>(app));
    EXPECT_EQ(ctx.GetOscLogBackupSweepObj().indexRequest.browseTime, localMidnight);

    // A given lookup time is used as it is.
    item = nullptr;
    // With a lookup time 10 seconds before midnight, the earlier item now falls inside the window.
    EXPECT_EQ(OscLogBackupUtility::LookupIndexForBackupPiece(&ctx, "early_piece", item,
                                                             localMidnight - 10),
              0);
    EXPECT_EQ(ctx.GetOscLogBackupSweepObj().indexRequest.browseTime, localMidnight - 10);
    EXPECT_TRUE(Texts(-1).empty());
}

TEST_F(OscLookupTest, IndexHitFillsTheOscSubclientOnlyWhileItIsZero) {
    const unsigned long second = sb.AddApplication(instance, ZU_APPTYPE_ORACLE, backupSet, "two");
    sb.AddIndexItem(sb.ClientId(), instance, app, "/idx/first", 1600000000);
    sb.AddIndexItem(sb.ClientId(), instance, second, "/idx/second", 1600000000);
    SimpleDbContext ctx(app);
    ASSERT_EQ(ctx.Initialize(), 0);
    MdnUtilBrowse::MdnUtilBrowseItem* item = nullptr;
    // The context's OSC subclient starts at 0, so this hit sets it to second.
    ASSERT_EQ(OscLogBackupUtility::LookupIndexForBackupPiece(&ctx, "second", item, 0), 0);
    EXPECT_EQ(ctx.GetOSCSubClientId(), second);
    // A later hit on app's item leaves the OSC subclient at second.
    ASSERT_EQ(OscLogBackupUtility::LookupIndexForBackupPiece(&ctx, "first", item, 0), 0);
    EXPECT_EQ(item->subclientId, static_cast<int32_t>(app));
    EXPECT_EQ(ctx.GetOSCSubClientId(), second);
}

TEST_F(OscLookupTest, FailedBrowseStillSearchesTheCache) {
    sb.AddIndexItem(sb.ClientId(), instance, app, "/idx/kept_piece", 1600000000);
    SimpleDbContext ctx(app);
    ASSERT_EQ(ctx.Initialize(), 0);
    MdnUtilBrowse::MdnUtilBrowseItem* item = nullptr;
    ASSERT_EQ(OscLogBackupUtility::LookupIndexForBackupPiece(&ctx, "kept_piece", item, 0), 0);

    // Every index browse now fails with code 5.
    sb.InjectFault("browseByItemName", 0, 5, "index offline");
    log.Clear();
    item = nullptr;
    // kept_piece is still served from the indexing cache filled by the first lookup, although the
    // failed browse is logged.
    EXPECT_EQ(OscLogBackupUtility::LookupIndexForBackupPiece(&ctx, "kept_piece", item, 0), 0);
    EXPECT_NE(item, nullptr);
    // other_piece was never cached, so this lookup misses. Both failures carry the fault text,
    // followed by a trailing space.
    EXPECT_EQ(OscLogBackupUtility::LookupIndexForBackupPiece(&ctx, "other_piece", item, 0), 1);
    EXPECT_EQ(Texts(-1), (std::vector<std::string>{
                             "Failed to lookup Index for backuppiece [kept_piece] error = [index "
                             "offline [5]] ",
                             "Failed to lookup Index for backuppiece [other_piece] error = [index "
                             "offline [5]] "}));
}

TEST_F(OscLookupTest, NullContextTouchesNothing) {
    // Reading the setting before and after shows that a null context leaves it unchanged and
    // leaves both out parameters untouched.
    const int before = OscLogBackupUtility::GetLogSweepSetting();
    DataServerSearchFile* dataFile = nullptr;
    MdnUtilBrowse::MdnUtilBrowseItem* indexItem = nullptr;
    EXPECT_EQ(OscLogBackupUtility::CheckIndexAndDataServerAPI(nullptr, "p", dataFile, indexItem, 0,
                                                              "OracleAgent"),
              -1);
    EXPECT_EQ(dataFile, nullptr);
    EXPECT_EQ(indexItem, nullptr);
    EXPECT_EQ(OscLogBackupUtility::GetLogSweepSetting(), before);
    EXPECT_EQ(Texts(-1), std::vector<std::string>{"DB Context not initialized"});
}

// ---- Whole lookups, each in a fresh process ----------------------------------------------------

TEST_F(OscLookupTest, EnabledSweepAsksDataServerThenIndexAndCachesBoth) {
    // Registry value 1 turns the sweep on for the helper process.
    sb.SetRegistry("OracleAgent", "EnableLogSweep", "1");
    const std::string disk = WritePiece("disk_piece");
    sb.AddIndexItem(sb.ClientId(), instance, app, "/idx/index_piece", 1600000000);
    // Each piece is looked up twice, so the second lookup shows what the first put in the caches;
    // the last piece exists nowhere.
    const std::vector<std::string> out =
        RunLookups("OracleAgent", {"lookup", "disk_piece", "0", "lookup", "disk_piece", "0",
                                   "lookup", "index_piece", "0", "lookup", "index_piece", "0",
                                   "lookup", "no_piece", "0"});
    // Index results report the item's subclient in decimal.
    const std::string app32 = std::to_string(app);
    EXPECT_EQ(Only(out, "lookup"),
              (std::vector<std::string>{
                  "lookup disk_piece = 0 data " + disk + " setting 1",
                  "lookup disk_piece = 0 data " + disk + " setting 1",
                  "lookup index_piece = 0 index /idx/index_piece " + app32 + " setting 1",
                  "lookup index_piece = 0 index /idx/index_piece " + app32 + " setting 1",
                  "lookup no_piece = 1 setting 1"}));
    // Every lookup first logs the reader's initialization at level 0. The comments below mark
    // which steps each of the five lookups took.
    const std::vector<std::string> logs = Only(out, "log 0 ");
    EXPECT_EQ(logs, (std::vector<std::string>{
                        // 1: fresh cache, both caches miss, the data server finds it
                        "log 0 Initializing DBLogBackupDataReader ",
                        "log 0 Doing  DBLogBackupDataReader search",
                        "log 0 Successful DataServer API search",
                        // 2: the data path cache answers
                        "log 0 Initializing DBLogBackupDataReader ",
                        "log 0 Found backuppiece [disk_piece] in datapath cache",
                        // 3: the data server misses, the index finds it
                        "log 0 Initializing DBLogBackupDataReader ",
                        "log 0 Doing  DBLogBackupDataReader search",
                        // 4: the indexing cache answers
                        "log 0 Initializing DBLogBackupDataReader ",
                        "log 0 Found backuppiece [index_piece] in Indexing cache",
                        // 5: nothing anywhere
                        "log 0 Initializing DBLogBackupDataReader ",
                        "log 0 Doing  DBLogBackupDataReader search"}));
    // An index hit after a data server miss still logs the data server's failure. The repeated
    // index lookup and the disk hits log no error.
    EXPECT_EQ(Only(out, "log -1 "),
              (std::vector<std::string>{
                  "log -1 Failed to lookout for backuppiece [index_piece]  err[Success]",
                  "log -1 Failed to lookout for backuppiece [no_piece]  err[Success]"}));
}

TEST_F(OscLookupTest, DisabledSweepAsksOnlyTheIndexingCache) {
    // No registry value and an instance outside any dump sweep schedule.
    WritePiece("disk_piece");
    sb.AddIndexItem(sb.ClientId(), instance, app, "/idx/disk_piece", 1600000000);
    // "instance" prints whether the context holds an instance entity, both before and after the
    // lookup.
    const std::vector<std::string> out = RunLookups(
        "OracleAgent", {"instance", "lookup", "disk_piece", "0", "instance"});
    // The piece is on disk and in the index, yet with the sweep off only the empty indexing cache
    // is asked. The lookup misses and only that cache's level-2 note is logged.
    EXPECT_EQ(Only(out, "lookup"),
              std::vector<std::string>{"lookup disk_piece = 1 setting 0"});
    // With lookup time 0 the context's own (missing) instance was made and handed to it.
    EXPECT_EQ(Only(out, "instance"), (std::vector<std::string>{"instance null", "instance set"}));
    EXPECT_EQ(Only(out, "log"), std::vector<std::string>{"log 2 Indexing Result Cache empty"});
}

TEST_F(OscLookupTest, DumpSweepScheduleEnablesSweepWhenTheRegistrySaysNothing) {
    // With no registry value, the instance's DumpSweepSchedule property of 1 turns the sweep on.
    sb.SetProperty(instance, "DumpSweepSchedule", "1");
    const std::string disk = WritePiece("disk_piece");
    const std::vector<std::string> out = RunLookups("OracleAgent", {"lookup", "disk_piece", "0"});
    EXPECT_EQ(Only(out, "lookup"),
              std::vector<std::string>{"lookup disk_piece = 0 data " + disk + " setting 1"});
}

TEST_F(OscLookupTest, LookupTimeReadsTheScheduleAsItWasThen) {
    // The instance joined a dump sweep schedule at 1600000000.
    sb.SetProperty(instance, "DumpSweepSchedule", "0", 0);
    sb.SetProperty(instance, "DumpSweepSchedule", "1", 1600000000);
    const std::string disk = WritePiece("disk_piece");
    // The lookup time picks the value in force. One second before 1600000000 reads 0 and misses;
    // 1600000000 itself reads 1 and finds the piece on disk.
    struct Case {
        const char* when;
        std::string expected;
    } cases[] = {
        {"1599999999", "lookup disk_piece = 1 setting 0"},
        {"1600000000", "lookup disk_piece = 0 data " + disk + " setting 1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.when);
        const std::vector<std::string> out =
            RunLookups("OracleAgent", {"lookup", "disk_piece", c.when, "instance"});
        EXPECT_EQ(Only(out, "lookup"), std::vector<std::string>{c.expected});
        // The entity made for a point in time is not left in the context.
        EXPECT_EQ(Only(out, "instance"), std::vector<std::string>{"instance null"});
    }
}

TEST_F(OscLookupTest, SettingIsDeterminedOncePerProcess) {
    sb.SetRegistry("OracleAgent", "EnableLogSweep", "1");
    const std::string disk = WritePiece("disk_piece");
    // The first lookup fixes the setting at 1. setreg changes the registry mid-process, yet the
    // next lookup still uses 1 and finds the piece.
    std::vector<std::string> out = RunLookups(
        "OracleAgent", {"lookup", "none_yet", "0", "setreg", "OracleAgent", "EnableLogSweep", "0",
                        "lookup", "disk_piece", "0"});
    EXPECT_EQ(Only(out, "lookup"),
              (std::vector<std::string>{"lookup none_yet = 1 setting 1",
                                        "lookup disk_piece = 0 data " + disk + " setting 1"}));

    // The next process sees the new value.
    out = RunLookups("OracleAgent", {"lookup", "disk_piece", "0"});
    EXPECT_EQ(Only(out, "lookup"), std::vector<std::string>{"lookup disk_piece = 1 setting 0"});
}

TEST_F(OscLookupTest, RegistryMinusOneEnablesButIsReadAgain) {
    // A registry value of -1 also enables the sweep, but unlike 1 it is not kept. After setreg to
    // 0, the same process reads 0 and the disk lookup misses.
    sb.SetRegistry("OracleAgent", "EnableLogSweep", "-1");
    const std::string disk = WritePiece("disk_piece");
    const std::vector<std::string> out = RunLookups(
        "OracleAgent", {"lookup", "disk_piece", "0", "setreg", "OracleAgent", "EnableLogSweep",
                        "0", "lookup", "disk_piece", "0"});
    EXPECT_EQ(Only(out, "lookup"),
              (std::vector<std::string>{"lookup disk_piece = 0 data " + disk + " setting -1",
                                        "lookup disk_piece = 1 setting 0"}));
}

TEST_F(OscLookupTest, SettingComesFromTheGivenSection) {
    // Only the first section gets the value; the other has none, so its lookup runs with the sweep
    // off.
    sb.SetRegistry("OracleSapAgent", "EnableLogSweep", "1");
    const std::string disk = WritePiece("disk_piece");
    struct Case {
        const char* section;
        std::string expected;
    } cases[] = {
        {"OracleSapAgent", "lookup disk_piece = 0 data " + disk + " setting 1"},
        {"OracleAgent", "lookup disk_piece = 1 setting 0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.section);
        EXPECT_EQ(Only(RunLookups(c.section, {"lookup", "disk_piece", "0"}), "lookup"),
                  std::vector<std::string>{c.expected});
    }
}

TEST_F(OscLookupTest, WithoutReaderTheIndexStillAnswers) {
    // The subclient's backup set has no GUID: the data server cannot serve it.
    sb.SetRegistry("OracleAgent", "EnableLogSweep", "1");
    const unsigned long bare = sb.AddApplication(instance, ZU_APPTYPE_ORACLE, 0, "bare");
    sb.MapMountPath(bare, mountPath);
    sb.AddIndexItem(sb.ClientId(), instance, bare, "/idx/index_piece", 1600000000);
    // Passes bare as the subclient instead of the fixture's app.
    const std::vector<std::string> out =
        RunLookups("OracleAgent", {"lookup", "index_piece", "0"}, bare);
    EXPECT_EQ(Only(out, "lookup"),
              std::vector<std::string>{"lookup index_piece = 0 index /idx/index_piece " +
                                       std::to_string(bare) + " setting 1"});
    // Each reader creation reports the data server's error again and is released again.
    const std::vector<std::string> errors = Only(out, "log -1 ");
    // Three errors are logged: two identical handler reports, then the relayed failure.
    ASSERT_EQ(errors.size(), 3u);
    const std::string prefix = "log -1 Got error while initializing the DataServerAPI context [";
    ASSERT_EQ(errors[0].rfind(prefix, 0), 0u) << errors[0];
    EXPECT_EQ(errors[1], errors[0]);
    // The relayed error repeats the handler's bracketed text; the substring after the prefix
    // already ends with the closing bracket.
    EXPECT_EQ(errors[2], "log -1 Unable to initialize dataServer context [" +
                             errors[0].substr(prefix.size()));
}

}  // namespace
