#include "platform/Storage.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Sandbox.h"
#include "platform/Files.h"
#include "platform/JobControl.h"
#include "platform/Messages.h"

namespace {

using oratest::OracleSetup;
using oratest::Sandbox;

Sandbox::SubclientIds AddSubclient(Sandbox& sb, const std::string& sid, const std::string& guid) {
    return sb.AddOracleSubclient(OracleSetup(sid), ZU_APPTYPE_ORACLE, guid);
}

class RecordingHandler : public DBLogBackupErrorHandler {
  public:
    RecordingHandler() : DBLogBackupErrorHandler(nullptr) {}
    void errorHandler(CQiError& error) override { errors.push_back(error.AsString()); }
    std::vector<std::string> errors;
};

// ---- Mount path list ---------------------------------------------------------------------

TEST(Storage, MountPathListOfASubclient) {
    Sandbox sb;
    auto sc = AddSubclient(sb, "ORCL", "G1");
    unsigned long ma1 = sb.AddClient("ma1");
    unsigned long ma2 = sb.AddClient("ma2");
    unsigned long mpA = sb.AddMountPath(ma1);
    unsigned long mpB = sb.AddMountPath(ma2, sb.Path("disk/b"));
    unsigned long mpOther = sb.AddMountPath(ma1);
    sb.MapMountPath(sc.app, mpB, -1);
    sb.MapMountPath(sc.app, mpA, 5);
    auto other = AddSubclient(sb, "OTHER", "G2");
    sb.MapMountPath(other.app, mpOther);

    GetSubclientMountpathListArgs_t args;
    args.appId = sc.app;
    args.flag3 = 1;
    GetSubclientMountpathListRet_t ret;
    ArMgrClientAPI api;
    ASSERT_EQ(0, api.getSubclientMountpathList(&args, &ret)) << api.getLastError();
    ASSERT_EQ(2u, ret.mountPaths.size());
    const MountpathInfo_t& a = ret.mountPaths[0];
    EXPECT_EQ(static_cast<int64_t>(mpA), a.mountPathId);
    EXPECT_EQ("lib" + std::to_string(mpA) + "|[" + sb.MountPathDir(mpA) + "]|ma1", a.descriptor);
    EXPECT_EQ(5, a.state);
    EXPECT_EQ(ma1, a.maClientId);
    const MountpathInfo_t& b = ret.mountPaths[1];
    EXPECT_EQ(static_cast<int64_t>(mpB), b.mountPathId);
    EXPECT_EQ("lib" + std::to_string(mpB) + "|[" + sb.Path("disk/b") + "]|ma2", b.descriptor);
    EXPECT_EQ(-1, b.state);
    EXPECT_EQ(ma2, b.maClientId);

    // The mount path sits between "[" and "]" of the descriptor.
    const std::string& d = a.descriptor;
    size_t first = d.find('|'), last = d.rfind('|');
    EXPECT_EQ(sb.MountPathDir(mpA), d.substr(first + 2, last - first - 3));

    args.appId = sc.app + 1000;
    ASSERT_EQ(0, api.getSubclientMountpathList(&args, &ret));
    EXPECT_TRUE(ret.mountPaths.empty());
    EXPECT_NE(0, api.getSubclientMountpathList(nullptr, &ret));

    sb.InjectFault("getSubclientMountpathList", 1627, 0, "media manager unavailable");
    args.appId = sc.app;
    EXPECT_EQ(1627, api.getSubclientMountpathList(&args, &ret));
    EXPECT_TRUE(ret.mountPaths.empty());
    EXPECT_EQ("media manager unavailable", api.getLastError());
}

// ---- Stored procedure ------------------------------------------------------------------

// The request as the sweep check builds it: entity field 2 only, or with the subclient too.
std::string UnmapRequest(const std::vector<int64_t>& mountPaths, int64_t subclient = 0) {
    App::DeleteSubclientToMountPathMapReq req;
    CNMessageList* list = req.getlistobject(1, 1, 515476101, 12454769, true);
    for (int64_t id : mountPaths) {
        CNMessageBase* e = list->append();
        e->setint64(2, 2, id, 505403985, 10742169);
        if (subclient != 0) e->setint64(1, 1, subclient);
    }
    std::string text;
    req.serialize(text, false);
    return text;
}

struct SpOutcome {
    int64_t code;
    std::string text;
};

SpOutcome ReadResponse(const std::string& response) {
    App::GenericEntityResponse resp;
    EXPECT_EQ(0, resp.unserialize(response)) << resp.getLastError() << "\n" << response;
    return {resp.getint64(6, 518941403, 10268693), resp.getstringByRef(2, 2, 518941403, 13334585)};
}

TEST(Storage, UnmappingRunsAsOneTransaction) {
    Sandbox sb;
    auto sc = AddSubclient(sb, "ORCL", "G1");
    auto other = AddSubclient(sb, "OTHER", "G2");
    unsigned long ma = sb.AddClient("ma1");
    unsigned long mp1 = sb.AddMountPath(ma), mp2 = sb.AddMountPath(ma), mp3 = sb.AddMountPath(ma);
    for (unsigned long mp : {mp1, mp2, mp3}) sb.MapMountPath(sc.app, mp);
    sb.MapMountPath(other.app, mp1);
    App_ExecuteSP sp;
    std::string response;

    // For one subclient only.
    ASSERT_EQ(
        0, sp.executeStoredProcedure(515476101, UnmapRequest({int64_t(mp1), int64_t(mp2)}, sc.app),
                                     response, nullptr))
        << sp.getLastError();
    SpOutcome ok = ReadResponse(response);
    EXPECT_EQ(0, ok.code);
    EXPECT_EQ("", ok.text);
    EXPECT_FALSE(sb.IsMapped(sc.app, mp1));
    EXPECT_FALSE(sb.IsMapped(sc.app, mp2));
    EXPECT_TRUE(sb.IsMapped(sc.app, mp3));
    EXPECT_TRUE(sb.IsMapped(other.app, mp1));

    // An unknown mount path id in the middle: error, and the first one stays mapped.
    ASSERT_EQ(0, sp.executeStoredProcedure(
                     515476101, UnmapRequest({int64_t(mp3), 9999, int64_t(mp1)}, sc.app), response));
    SpOutcome bad = ReadResponse(response);
    EXPECT_EQ(ZUSP_UNKNOWN_MOUNT_PATH, bad.code);
    EXPECT_EQ("ArchCleanSCMPmapping: no mount path with id 9999", bad.text);
    EXPECT_TRUE(sb.IsMapped(sc.app, mp3));
    EXPECT_TRUE(sb.IsMapped(other.app, mp1));

    // An entity without a subclient would take the mount path from every subclient: the
    // request is refused, and the valid entity before it is rolled back.
    {
        App::DeleteSubclientToMountPathMapReq req;
        CNMessageList* list = req.getlistobject(1, 1, 515476101, 12454769, true);
        CNMessageBase* valid = list->append();
        valid->setint64(2, 2, int64_t(mp3), 505403985, 10742169);
        valid->setint64(1, 1, int64_t(sc.app));
        list->append()->setint64(2, 2, int64_t(mp1), 505403985, 10742169);
        std::string text;
        req.serialize(text, false);
        ASSERT_EQ(0, sp.executeStoredProcedure(515476101, text, response));
    }
    SpOutcome noSubclient = ReadResponse(response);
    EXPECT_EQ(ZUSP_BAD_REQUEST, noSubclient.code);
    EXPECT_EQ("ArchCleanSCMPmapping: an entity without a subclient id", noSubclient.text);
    EXPECT_TRUE(sb.IsMapped(other.app, mp1));
    EXPECT_TRUE(sb.IsMapped(sc.app, mp3));

    // Already gone is fine.
    ASSERT_EQ(0, sp.executeStoredProcedure(515476101, UnmapRequest({int64_t(mp1), int64_t(mp2)}, sc.app),
                                           response));
    EXPECT_EQ(0, ReadResponse(response).code);
    EXPECT_TRUE(sb.IsMapped(other.app, mp1));

    // An empty list changes nothing and succeeds.
    ASSERT_EQ(0, sp.executeStoredProcedure(515476101, UnmapRequest({}), response));
    EXPECT_EQ(0, ReadResponse(response).code);
    EXPECT_EQ(2, sb.QueryInt("SELECT COUNT(*) FROM subclient_mount_path"));
}

TEST(Storage, StoredProcedureFailuresAreReportedNotHidden) {
    Sandbox sb;
    auto sc = AddSubclient(sb, "ORCL", "G1");
    unsigned long mp = sb.AddMountPath(sb.AddClient("ma1"));
    sb.MapMountPath(sc.app, mp);
    App_ExecuteSP sp;
    std::string response = "stale";

    EXPECT_EQ(ZUDB_NOT_FOUND, sp.executeStoredProcedure(42, UnmapRequest({int64_t(mp)}), response));
    EXPECT_EQ("", response);
    EXPECT_EQ("no stored procedure with id 42", sp.getLastError());

    ASSERT_EQ(0, sp.executeStoredProcedure(515476101, "<CNMessage", response));
    SpOutcome malformed = ReadResponse(response);
    EXPECT_EQ(ZUSP_BAD_REQUEST, malformed.code);
    EXPECT_EQ(0u, malformed.text.rfind("ArchCleanSCMPmapping: malformed message XML", 0))
        << malformed.text;

    ASSERT_EQ(0,
              sp.executeStoredProcedure(515476101,
                                        "<CNMessage ns=\"30\" type=\"2599\"><list no=\"1\"><item "
                                        "ns=\"30\" type=\"2598\"/></list></CNMessage>",
                                        response));
    SpOutcome noId = ReadResponse(response);
    EXPECT_EQ(ZUSP_BAD_REQUEST, noId.code);
    EXPECT_EQ("ArchCleanSCMPmapping: an entity without a mount path id", noId.text);

    // Injected: an error code in the response, nothing changed.
    sb.InjectFault("ArchCleanSCMPmapping", 0, 1234, "mapping is locked by job 77");
    ASSERT_EQ(0, sp.executeStoredProcedure(515476101, UnmapRequest({int64_t(mp)}), response));
    SpOutcome injected = ReadResponse(response);
    EXPECT_EQ(1234, injected.code);
    EXPECT_EQ("mapping is locked by job 77", injected.text);
    EXPECT_TRUE(sb.IsMapped(sc.app, mp));

    // Injected: the call itself fails.
    sb.InjectFault("ArchCleanSCMPmapping", -5);
    response = "stale";
    EXPECT_EQ(-5, sp.executeStoredProcedure(515476101, UnmapRequest({int64_t(mp)}), response));
    EXPECT_EQ("", response);
    EXPECT_TRUE(sb.IsMapped(sc.app, mp));
}

// ---- Data server ---------------------------------------------------------------------------

TEST(Storage, ReaderFindsPiecesOnTheSubclientsMountPaths) {
    Sandbox sb;
    auto sc = AddSubclient(sb, "ORCL", "GUID-A");
    unsigned long ma = sb.AddClient("ma1");
    unsigned long mp1 = sb.AddMountPath(ma), mp2 = sb.AddMountPath(ma), mp3 = sb.AddMountPath(ma);
    sb.MapMountPath(sc.app, mp1);
    sb.MapMountPath(sc.app, mp2);  // mp3 belongs to nobody
    std::string f1 = sb.WriteFile(sb.LogBackupFolder(sc.app, mp1) + "/arch_1.piece", "one");
    std::string f2 = sb.WriteFile(sb.LogBackupFolder(sc.app, mp2) + "/arch_1.piece", "second");
    sb.WriteFile(sb.LogBackupFolder(sc.app, mp2) + "/arch_2.piece", "2");
    sb.WriteFile(sb.MountPathDir(mp3) + "/ZU_APP_DUMPS/GUID-A/arch_3.piece", "3");
    sb.WriteFile(sb.LogBackupFolder(sc.app, mp1) + "/sub/arch_4.piece", "4");
    ASSERT_EQ(0, mkdir((sb.LogBackupFolder(sc.app, mp1) + "/arch_5.piece").c_str(), 0755));

    auto handler = std::make_shared<RecordingHandler>();
    DBLogBackupDataReader reader(sc.app, false, "", handler);
    ASSERT_TRUE(reader.isReady());
    EXPECT_TRUE(handler->errors.empty());

    DataServerSearchResult result;
    EXPECT_EQ(nullptr, result.context);
    ASSERT_TRUE(reader.search("arch_1.piece", result, false).Success());
    ASSERT_EQ(2u, result.files.size());
    EXPECT_EQ(f1, result.files.front().path);
    EXPECT_EQ("arch_1.piece", result.files.front().name);
    EXPECT_EQ(3u, result.files.front().size);
    EXPECT_EQ(f2, result.files.back().path);
    ASSERT_NE(nullptr, result.context);
    EXPECT_EQ(sc.app, result.context->subclientId);
    EXPECT_EQ((std::vector<std::string>{sb.LogBackupFolder(sc.app, mp1),
                                        sb.LogBackupFolder(sc.app, mp2)}),
              result.context->folders);

    // Extending keeps what was found and never lists a file twice.
    ASSERT_TRUE(reader.search("arch_2.piece", result, false).Success());
    ASSERT_TRUE(reader.search("arch_1.piece", result, false).Success());
    EXPECT_EQ(3u, result.files.size());
    // Not found: other subclient's folder, a subfolder, a directory of that name.
    for (const char* name : {"arch_3.piece", "arch_4.piece", "arch_5.piece", "missing"}) {
        SCOPED_TRACE(name);
        DataServerSearchResult none;
        ASSERT_TRUE(reader.search(name, none, false).Success());
        EXPECT_TRUE(none.files.empty());
    }
    ASSERT_TRUE(reader.search("arch_2.piece", result, true).Success());
    ASSERT_EQ(1u, result.files.size());
    EXPECT_EQ("arch_2.piece", result.files.front().name);

    // Names that would leave the folder are refused; the list stays.
    for (const char* name : {"../GUID-A/arch_1.piece", "sub/arch_4.piece", "..", ""}) {
        SCOPED_TRACE(name);
        CQiError err = reader.search(name, result, true);
        EXPECT_TRUE(err.IsError());
        EXPECT_EQ(EINVAL, err.GetErrorCode());
        EXPECT_EQ(std::string("not a backup piece name: \"") + name + "\"", err.GetMessage());
        EXPECT_EQ(1u, result.files.size());
    }

    sb.InjectFault("search", 0, 5, "data path offline");
    CQiError err = reader.search("arch_1.piece", result, true);
    EXPECT_EQ("data path offline [5]", err.AsString());
    EXPECT_EQ(1u, result.files.size());
}

TEST(Storage, WriterAndReaderReportSetUpErrorsToTheHandler) {
    Sandbox sb;
    auto sc = AddSubclient(sb, "ORCL", "GUID-W");
    unsigned long inst = sb.AddOracleInstance(OracleSetup("NOSET"));
    unsigned long noSet = sb.AddApplication(inst, ZU_APPTYPE_ORACLE);
    struct Case {
        unsigned long subclient;
        std::string error;
    };
    const std::vector<Case> cases = {
        {sc.app, "subclient " + std::to_string(sc.app) + " has no mount path [2]"},
        {noSet, "subclient " + std::to_string(noSet) + " has no backup set GUID [2]"},
        {999, "no subclient with id 999 [2]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.error);
        auto handler = std::make_shared<RecordingHandler>();
        DBLogBackupDataWriter writer(c.subclient, false, 100, 1, "", handler, true);
        EXPECT_FALSE(writer.isReady());
        DBLogBackupDataReader reader(c.subclient, false, "", handler);
        EXPECT_FALSE(reader.isReady());
        EXPECT_EQ((std::vector<std::string>{c.error, c.error}), handler->errors);
        DataServerSearchResult result;
        EXPECT_TRUE(reader.search("x", result, false).IsError());
    }

    // With a mount path the writer puts a piece where the reader finds it.
    unsigned long mp = sb.AddMountPath(sb.AddClient("ma1"));
    sb.MapMountPath(sc.app, mp);
    auto handler = std::make_shared<RecordingHandler>();
    DBLogBackupDataWriter writer(sc.app, false, 1700000000, 3, "", handler, true);
    ASSERT_TRUE(writer.isReady());
    EXPECT_EQ(1700000000, writer.getBackupStartTime());
    EXPECT_EQ(3, writer.getWriterNumber());
    ASSERT_TRUE(writer.writePiece("c-123-20240101-00", "piece data").Success());
    EXPECT_TRUE(writer.writePiece("../escape", "x").IsError());
    EXPECT_EQ(1u, handler->errors.size());
    DBLogBackupDataReader reader(sc.app, false, "", handler);
    DataServerSearchResult result;
    ASSERT_TRUE(reader.search("c-123-20240101-00", result, false).Success());
    ASSERT_EQ(1u, result.files.size());
    std::string content;
    ASSERT_TRUE(CQiFile::ReadWholeFile(result.files.front().path, content).Success());
    EXPECT_EQ("piece data", content);
    EXPECT_EQ(sb.LogBackupFolder(sc.app, mp) + "/c-123-20240101-00", result.files.front().path);
}

// ---- Index browse ----------------------------------------------------------------------------

TEST(Storage, BrowseFindsIndexItemsByName) {
    Sandbox sb;
    const unsigned long client = 7, inst = 70;
    sb.AddIndexItem(client, inst, 3, "/rman/arch_b.piece_1", 1000, 11);
    sb.AddIndexItem(client, inst, 4, "/rman/arch_b.piece_1", 3000, 12);
    sb.AddIndexItem(client, inst, 3, "/rman/arch_b.piece_2", 2000, 13);
    sb.AddIndexItem(client, inst, 3, "/rman/other.piece", 2500, 14);
    sb.AddIndexItem(client, inst + 1, 3, "/rman/arch_b.piece_9", 2500, 15);
    sb.AddIndexItem(client + 1, inst, 3, "/rman/arch_b.piece_8", 2500, 16);
    sb.AddIndexItem(client, inst, 3, "/rman/100%_b_x", 2500, 17);

    struct Case {
        const char* what;
        uint32_t instance;
        uint32_t subclient;
        int64_t from;
        int64_t to;
        int32_t option;
        std::string name;
        std::vector<int64_t> jobs;  // expected, in order
    };
    const std::vector<Case> cases = {
        {"base name of a path, newest first",
         inst,
         0,
         0,
         0,
         0,
         "/some/dir/arch_b.piece",
         {12, 13, 11}},
        {"from time", inst, 0, 1500, 0, 0, "arch_b.piece", {12, 13}},
        {"time window", inst, 0, 1500, 2500, 0, "arch_b.piece", {13}},
        {"one subclient", inst, 3, 0, 0, 0, "arch_b.piece", {13, 11}},
        {"any instance", 0, 0, 0, 0, 0, "arch_b.piece", {12, 15, 13, 11}},
        {"latest of each name",
         inst,
         0,
         0,
         0,
         MdnUtilBrowse::kBrowseLatestOnly,
         "arch_b",
         {12, 13}},
        {"wildcards are plain text", inst, 0, 0, 0, 0, "0%_b", {17}},
        {"underscore is plain text", inst, 0, 0, 0, 0, "arch_b.piece_", {12, 13, 11}},
        {"no match", inst, 0, 0, 0, 0, "nothing", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MdnUtilBrowse::MdnUtilBrowseRequest req;
        req.clientId = client;
        req.instanceId = c.instance;
        req.subclientId = c.subclient;
        req.browseTime = c.from;
        req.toTime = c.to;
        req.browseOption = c.option;
        req.itemName = c.name;
        MdnUtilBrowse::MdnUtilBrowseResponse resp;
        CQiError err = MdnUtilBrowse::browseByItemName(req, resp);
        ASSERT_TRUE(err.Success()) << err.AsString();
        ASSERT_NE(nullptr, resp.items);
        std::vector<int64_t> jobs;
        for (const auto& item : *resp.items) jobs.push_back(item.jobId);
        EXPECT_EQ(c.jobs, jobs);
    }

    MdnUtilBrowse::MdnUtilBrowseRequest req;
    req.clientId = client;
    req.instanceId = inst;
    req.itemName = "arch_b.piece_2";
    MdnUtilBrowse::MdnUtilBrowseResponse resp;
    ASSERT_TRUE(MdnUtilBrowse::browseByItemName(req, resp).Success());
    ASSERT_EQ(1u, resp.items->size());
    const MdnUtilBrowse::MdnUtilBrowseItem& item = resp.items->front();
    EXPECT_EQ("/rman/arch_b.piece_2", item.name);
    EXPECT_EQ(3, item.subclientId);
    EXPECT_EQ(2000, item.backupTime);

    // Errors leave the earlier result in place.
    req.itemName = "";
    CQiError err = MdnUtilBrowse::browseByItemName(req, resp);
    EXPECT_EQ("index browse without an item name [22]", err.AsString());
    EXPECT_EQ(1u, resp.items->size());
    sb.InjectFault("browseByItemName", 0, 110, "index server timed out");
    req.itemName = "arch_b";
    err = MdnUtilBrowse::browseByItemName(req, resp);
    EXPECT_EQ("index server timed out [110]", err.AsString());
    EXPECT_EQ(1u, resp.items->size());
}

// ---- Directory change ------------------------------------------------------------------------

class QuitWhen : public CheckIfShouldQuit {
  public:
    explicit QuitWhen(ZUJobCtrlClient* job) : m_job(job) {}
    bool checkIfShouldQuit() override {
        ++polls;
        return m_job->checkQuitFlag();
    }
    std::atomic<int> polls{0};

  private:
    ZUJobCtrlClient* m_job;
};

int SendDirChange(const char* token, CheckIfShouldQuit* quit, int timeout, int64_t extra = 0) {
    return sendDirChange(11, 22, 1, token, "/idx/path", "/idx/path2", '/', false, false, true, true,
                         quit, false, timeout, 0, nullptr, nullptr, extra, false);
}

TEST(Storage, DirectoryChangeIsRecorded) {
    Sandbox sb;
    EXPECT_EQ("4711:0:0", constructJobToken(4711, 0, 0));
    EXPECT_EQ("-1:2:3", constructJobToken(-1, 2, 3));
    ZUJobCtrlClient job(4711);
    QuitWhen quit(&job);
    ASSERT_EQ(0, SendDirChange(constructJobToken(4711, 0, 0).c_str(), &quit, 240, 99));
    EXPECT_GE(quit.polls.load(), 1);
    ZuStatement st(sb.Db(),
                   "SELECT value1, value2, value3, job_token, path, path2, create_new, extra"
                   " FROM dir_change");
    ASSERT_EQ(ZuStatement::kRow, st.step());
    EXPECT_EQ(11, st.int64(0));
    EXPECT_EQ(22, st.int64(1));
    EXPECT_EQ(1, st.int64(2));
    EXPECT_EQ("4711:0:0", st.text(3));
    EXPECT_EQ("/idx/path", st.text(4));
    EXPECT_EQ("/idx/path2", st.text(5));
    EXPECT_EQ(1, st.int64(6));
    EXPECT_EQ(99, st.int64(7));
    EXPECT_EQ(ZuStatement::kDone, st.step());

    // Refusals record nothing.
    EXPECT_EQ(-1, SendDirChange(nullptr, nullptr, 240));
    EXPECT_EQ(-1, SendDirChange("", nullptr, 240));
    job.raiseQuitFlag();
    EXPECT_EQ(-2, SendDirChange("t", &quit, 240));
    sb.InjectFault("sendDirChange", -3);
    EXPECT_EQ(-3, SendDirChange("t", nullptr, 240));
    EXPECT_EQ(1, sb.QueryInt("SELECT COUNT(*) FROM dir_change"));
}

TEST(Storage, DirectoryChangeWaitsOnABusyDatabaseUntilQuitOrTimeOut) {
    Sandbox sb;
    ZuTransaction lock(sb.Db());  // another writer holds the database
    ASSERT_TRUE(lock.ok());

    // Time-out: an ordinary failure.
    EXPECT_EQ(-1, SendDirChange("t", nullptr, 1));

    // Quit raised from another thread while the call waits.
    ZUJobCtrlClient job(1);
    QuitWhen quit(&job);
    std::thread owner([&] {
        while (quit.polls.load() < 3) std::this_thread::yield();
        job.raiseQuitFlag();
    });
    EXPECT_EQ(-2, SendDirChange("t", &quit, 60));
    owner.join();
}

TEST(Storage, CreateSubclientDirMakesTheWholePath) {
    Sandbox sb;
    const std::string path = sb.Path("jobs/a/b/c");
    ASSERT_EQ(0, CreateSubclientDir(path));
    struct stat st;
    ASSERT_EQ(0, stat(path.c_str(), &st));
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(0, CreateSubclientDir(path));  // exists already

    const std::string file = sb.WriteFile(sb.Path("jobs/file"), "x");
    errno = 0;
    EXPECT_EQ(-1, CreateSubclientDir(file));
    EXPECT_EQ(EEXIST, errno);
    errno = 0;
    EXPECT_EQ(-1, CreateSubclientDir(file + "/below"));  // a file where a parent belongs
    EXPECT_EQ(EEXIST, errno);
    errno = 0;
    EXPECT_EQ(-1, CreateSubclientDir(""));
    EXPECT_EQ(EINVAL, errno);
}

}  // namespace
