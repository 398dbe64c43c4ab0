// Clone cleanup end to end: the clean-up stand-in installed as <installation>/Modulon/ZaVivArize
// in a sandbox installation, started for real, connecting back over the platform's messaging,
// receiving the snapshot and exiting with the status each test chooses.
#include "oralib/CloneCleanup.h"

#include <dirent.h>
#include <dlfcn.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "Sandbox.h"
#include "TempRegistry.h"
#include "TestPaths.h"
#include "oralib/OraLib.h"
#include "platform/Log.h"
#include "platform/Messages.h"
#include "platform/Network.h"
#include "platform/Process.h"
#include "platform/Snapshot.h"

namespace {

const char* const kSimVars[] = {"ZU_CLEANUP_SIM_RECORD", "ZU_CLEANUP_SIM_EXIT",
                                "ZU_CLEANUP_SIM_MODE", "ZU_CLEANUP_SIM_LINGER_MS",
                                "ZU_CLEANUP_SIM_EXPECT", "ZU_CLEANUP_SIM_AFTER"};

// The clone's metadata as the snapshot framework would send it; each field can be left out.
struct Meta {
    long long srcInstanceId = 101;
    long long auxInstId = 202;
    long long srcAppType = 22;
    long long destClientId = 0;  // the fixture's destination client unless set
    std::string hostName = "srchost.example.com";
    std::string vmName = "vm-clone-1";
    std::string oraSID = "CLONE1";
    std::string oraHome = "/u01/app/oracle/product/19c";
    std::string oraUser = "oracle";
    std::string stagingPath = "/stage/clone1";
    long long cleanupId = 0;  // the fixture's unless set
    bool setAppType = true;
    bool setDestClient = true;
    bool setHome = true;
    bool setUser = true;
    bool setSource = true;
    bool setDestination = true;
};

std::string Serialize(const Meta& m) {
    using M = Mdn::OracleTestCloneMetaData;
    using E = Mdn::CloneEntity;
    M msg;
    msg.setint64(M::kSrcInstanceId, 0, m.srcInstanceId);
    msg.setint64(M::kAuxInstanceId, 0, m.auxInstId);
    msg.setstring(M::kHostName, 0, m.hostName);
    msg.setstring(M::kVmName, 0, m.vmName);
    if (m.setUser) msg.setstring(M::kOracleUser, 0, m.oraUser);
    msg.setstring(M::kStagingPath, 0, m.stagingPath);
    msg.setint64(M::kCleanupId, 0, m.cleanupId);
    if (m.setSource) {
        auto source = std::make_unique<E>();
        source->setint64(E::kInstanceId, 0, m.srcInstanceId);
        if (m.setAppType) source->setint64(E::kAppType, 0, m.srcAppType);
        EXPECT_EQ(0, msg.setobject(M::kSource, std::move(source)));
    }
    if (m.setDestination) {
        auto dest = std::make_unique<E>();
        if (m.setDestClient) dest->setint64(E::kClientId, 0, m.destClientId);
        dest->setstring(E::kInstanceName, 0, m.oraSID);
        if (m.setHome) dest->setstring(E::kOracleHome, 0, m.oraHome);
        EXPECT_EQ(0, msg.setobject(M::kDestination, std::move(dest)));
    }
    std::string text;
    EXPECT_EQ(0, msg.serialize(text, false)) << msg.getLastError();
    return text;
}

std::string Escape(const std::string& value) {
    std::string out;
    for (char c : value) {
        if (c == '\\') out += "\\\\";
        else if (c == '\n') out += "\\n";
        else if (c == '\r') out += "\\r";
        else out += c;
    }
    return out;
}

std::string Unescape(const std::string& value) {
    std::string out;
    for (size_t i = 0; i < value.size(); ++i) {
        if (value[i] == '\\' && i + 1 < value.size()) {
            const char n = value[++i];
            out += n == 'n' ? '\n' : n == 'r' ? '\r' : n;
        } else {
            out += value[i];
        }
    }
    return out;
}

// The record lines the sim writes for a snapshot it received.
std::vector<std::string> SnapshotLines(const SMVolSnapInfo& info) {
    std::vector<std::string> lines = {
        "snapshot.sourceVolume " + Escape(info.getSourceVolume()),
        "snapshot.snapVolume " + Escape(info.getSnapVolume()),
        "snapshot.mountPoint " + Escape(info.getMountPoint()),
        "snapshot.snapId " + std::to_string(info.getSnapId()),
        "snapshot.creationTime " + std::to_string(info.getCreationTime()),
    };
    for (auto it = info.metaDataListBegin(); it != info.metaDataListEnd(); ++it) {
        lines.push_back("snapshot.metadata " + std::to_string(it->getMetaDataType()) + " " +
                        Escape(it->getMetaData()));
    }
    return lines;
}

// What the sim recorded.
struct SimRecord {
    bool exists = false;
    std::vector<std::string> args;
    std::vector<std::string> snapshot;
    std::map<std::string, std::string> facts;  // the last value of every other key
};

SimRecord ReadRecord(const std::string& path) {
    SimRecord r;
    std::ifstream in(path);
    if (!in) return r;
    r.exists = true;
    std::string line;
    while (std::getline(in, line)) {
        const size_t blank = line.find(' ');
        const std::string key = line.substr(0, blank);
        const std::string value = blank == std::string::npos ? "" : line.substr(blank + 1);
        if (key == "arg") {
            r.args.push_back(Unescape(value));
        } else if (key.compare(0, 9, "snapshot.") == 0) {
            r.snapshot.push_back(line);
        } else {
            r.facts[key] = value;
        }
    }
    return r;
}

// A recorded fact, "" when the sim did not record it.
std::string Fact(const SimRecord& rec, const std::string& key) {
    const auto it = rec.facts.find(key);
    return it == rec.facts.end() ? std::string() : it->second;
}

bool ProcessExists(pid_t pid) {
    const std::string stat = oratest::ReadFile("/proc/" + std::to_string(pid) + "/stat");
    if (stat.empty()) return false;
    const size_t paren = stat.rfind(')');
    // A zombie still has a /proc entry; it does not count as running.
    return paren == std::string::npos || stat.compare(paren + 2, 1, "Z") != 0;
}

bool ProcessGone(pid_t pid) {
    return oratest::ReadFile("/proc/" + std::to_string(pid) + "/stat").empty();
}

// Waits (bounded) for a condition that another process brings about.
template <typename Pred>
bool WaitFor(Pred pred, int seconds = 20) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

int OpenDescriptors() {
    int count = 0;
    if (DIR* d = opendir("/proc/self/fd")) {
        while (readdir(d) != nullptr) ++count;
        closedir(d);
    }
    return count;
}

class CloneCleanupTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Network waits of 600 units end in 3 seconds instead of 10 minutes.
        m_sandbox.SetRegistry("Base", "nZUNETTIMEOUTUNITMS", "5");
        for (const char* var : kSimVars) unsetenv(var);
        m_record = m_sandbox.Path("sim-record.txt");
        setenv("ZU_CLEANUP_SIM_RECORD", m_record.c_str(), 1);
        m_destClient = m_sandbox.AddClient("clonehost", "clonehost.example.com");
        m_meta.destClientId = static_cast<long long>(m_destClient);
        m_meta.cleanupId = 7000 + getpid() % 1000;

        m_snap.setSourceVolume("/dev/vg0/oradata");
        m_snap.setSnapVolume("/dev/vg0/oradata-snap");
        m_snap.setMountPoint("/mnt/clone 1");
        m_snap.setSnapId(0x1234567890ULL);
        m_snap.setCreationTime(1700000000);
        m_snap.addMetaData(SMMetaDataInfo(7, "first|entry"));
        m_snap.addMetaData(SMMetaDataInfo(38, "clone of PROD on clonehost"));
        m_snap.addMetaData(SMMetaDataInfo(38, "a second type-38 entry"));
        m_snap.addMetaData(SMMetaDataInfo(9, "line one\nline two"));
    }

    void TearDown() override {
        for (const char* var : kSimVars) unsetenv(var);
        for (pid_t pid : m_toKill) kill(pid, SIGKILL);
    }

    std::string Executable() const { return m_sandbox.InstallDir() + "/Modulon/ZaVivArize"; }

    void InstallSim() {
        ASSERT_EQ(0, mkdir((m_sandbox.InstallDir() + "/Modulon").c_str(), 0755));
        std::ifstream in(oratest::ToolPath("cleanup-sim"), std::ios::binary);
        ASSERT_TRUE(in.good()) << oratest::ToolPath("cleanup-sim");
        {
            std::ofstream out(Executable(), std::ios::binary);
            out << in.rdbuf();
        }
        ASSERT_EQ(0, chmod(Executable().c_str(), 0755));
    }

    void WriteExpectation(const SMVolSnapInfo& snap) {
        const std::string path = m_sandbox.Path("sim-expect.txt");
        std::ofstream out(path);
        for (const std::string& line : SnapshotLines(snap)) out << line << "\n";
        setenv("ZU_CLEANUP_SIM_EXPECT", path.c_str(), 1);
    }

    std::vector<std::string> ExpectedArgs(const Meta& m) const {
        return {Executable(),
                "CLONECLEANUP",
                "-j",
                "0",
                "-ins",
                std::to_string(static_cast<int>(m.srcInstanceId)),
                "-hn",
                m.hostName,
                "-cl",
                std::to_string(static_cast<int>(m.destClientId)),
                "-cn",
                m_destName,
                "-at",
                std::to_string(static_cast<int>(m.srcAppType)),
                "-ohome",
                m.oraHome,
                "-osid",
                m.oraSID,
                "-ouser",
                m.oraUser,
                "-auxInsId",
                std::to_string(static_cast<int>(m.auxInstId)),
                "-spath",
                m.stagingPath,
                "-parentServiceName",
                "OraDBCleanup." + std::to_string(m.cleanupId)};
    }

    // Diagnostic lines of the operation, in order.
    static std::vector<ZuLogRecord> Lines(const ZuCaptureLogSink& sink) {
        std::vector<ZuLogRecord> lines;
        for (const ZuLogRecord& r : sink.Records()) {
            if (r.channel == ZU_LOG_DIAGNOSTIC && r.tag == "shutDownOracleDatabase") {
                lines.push_back(r);
            }
        }
        return lines;
    }
    static std::vector<std::string> ErrorTexts(const ZuCaptureLogSink& sink) {
        std::vector<std::string> texts;
        for (const ZuLogRecord& r : Lines(sink)) {
            if (r.isError) texts.push_back(r.text);
        }
        return texts;
    }
    static bool Has(const ZuCaptureLogSink& sink, const std::string& text) {
        for (const ZuLogRecord& r : Lines(sink)) {
            if (r.text == text) return true;
        }
        return false;
    }
    // The child's process id from the line that reports it; 0 when no child was started.
    static pid_t ChildPid(const ZuCaptureLogSink& sink) {
        const std::string prefix = "After StartProcess ZaVivArizePid=";
        for (const ZuLogRecord& r : Lines(sink)) {
            if (r.text.compare(0, prefix.size(), prefix) == 0) {
                return static_cast<pid_t>(std::stol(r.text.substr(prefix.size())));
            }
        }
        return 0;
    }

    // Runs the operation on m_meta and m_snap.
    int Run() {
        const std::string text = Serialize(m_meta);
        return shutDownOracleDatabase(&m_snap, text.c_str());
    }

    oratest::Sandbox m_sandbox;
    unsigned long m_destClient = 0;
    std::string m_destName = "clonehost";
    std::string m_record;
    Meta m_meta;
    SMVolSnapInfo m_snap;
    std::vector<pid_t> m_toKill;
};

TEST_F(CloneCleanupTest, CleanupProcessGetsTheSnapshotAndItsStatusIsTheResult) {
    InstallSim();
    WriteExpectation(m_snap);
    struct Case {
        int status;
        const char* verdict;
    };
    for (const Case& c : {Case{0, "SUCCESS"}, Case{3, "FAIL"}}) {
        SCOPED_TRACE(c.status);
        unlink(m_record.c_str());
        setenv("ZU_CLEANUP_SIM_EXIT", std::to_string(c.status).c_str(), 1);
        const int fdsBefore = OpenDescriptors();
        ZuCaptureLogSink sink;

        EXPECT_EQ(c.status, Run());

        const SimRecord rec = ReadRecord(m_record);
        ASSERT_TRUE(rec.exists);
        EXPECT_EQ(ExpectedArgs(m_meta), rec.args);
        EXPECT_EQ("OraDBCleanup." + std::to_string(m_meta.cleanupId), rec.facts.at("connected"));
        EXPECT_EQ(1u, rec.facts.count("attached"));
        EXPECT_EQ("536871890", rec.facts.at("message").substr(0, 9));
        EXPECT_EQ("0000000000000000", rec.facts.at("header"));
        EXPECT_EQ(SnapshotLines(m_snap), rec.snapshot);
        EXPECT_EQ("", Fact(rec, "error"));
        EXPECT_EQ(std::to_string(c.status), rec.facts.at("exit"));

        const pid_t pid = ChildPid(sink);
        ASSERT_GT(pid, 0);
        EXPECT_EQ((std::vector<std::string>{"After StartProcess ZaVivArizePid=" +
                                            std::to_string(pid)}),
                  ErrorTexts(sink));
        EXPECT_TRUE(Has(sink, "Listening with serviceName=OraDBCleanup." +
                                  std::to_string(m_meta.cleanupId) + " ..."));
        EXPECT_TRUE(Has(sink, "Sending msgType 536871890"));
        EXPECT_TRUE(Has(sink, "Wait for pid " + std::to_string(pid) +
                                  " to end..  check every 4 secs"));
        EXPECT_TRUE(Has(sink, "ZaVivArize RetCode =" + std::to_string(c.status) + "|" +
                                  c.verdict));
        // The first type-38 entry is logged, and only that one.
        EXPECT_TRUE(Has(sink, "MetaData Received: clone of PROD on clonehost"));
        EXPECT_FALSE(Has(sink, "MetaData Received: a second type-38 entry"));
        EXPECT_TRUE(Has(sink,
                        "MetaData.destClientId:" + std::to_string(m_destClient) +
                            "|srcInstanceId:101|auxInstId:202|mOraHome=/u01/app/oracle/product/"
                            "19c|mHostName:srchost.example.com|vmName:vm-clone-1|\n|oraSID:CLONE1|"
                            "srcAppType:22|oraUser:oracle\nstagingPath:/stage/clone1"));
        // Nothing is left behind: the child is reaped, every descriptor closed, the service's
        // socket file removed.
        EXPECT_TRUE(ProcessGone(pid));
        EXPECT_EQ(fdsBefore, OpenDescriptors());
        std::string why;
        const std::string socket =
            CZuNetwork::SocketPathFor(("OraDBCleanup." + std::to_string(m_meta.cleanupId)).c_str(),
                                      &why);
        ASSERT_FALSE(socket.empty()) << why;
        struct stat st;
        EXPECT_NE(0, lstat(socket.c_str(), &st));
    }
}

TEST_F(CloneCleanupTest, SnapshotWithoutCloneEntryAndEmptyStagingPath) {
    InstallSim();
    m_snap.clearMetaData();
    m_snap.addMetaData(SMMetaDataInfo(5, "only entry"));
    WriteExpectation(m_snap);
    m_meta.stagingPath = "";
    m_meta.srcInstanceId = 0;  // the auxiliary instance alone is enough
    ZuCaptureLogSink sink;
    EXPECT_EQ(0, Run());
    const SimRecord rec = ReadRecord(m_record);
    // The empty staging path is still an argument of its own.
    EXPECT_EQ(ExpectedArgs(m_meta), rec.args);
    EXPECT_EQ(SnapshotLines(m_snap), rec.snapshot);
    int received = 0;
    for (const ZuLogRecord& r : Lines(sink)) {
        if (r.text.compare(0, 18, "MetaData Received:") == 0) ++received;
    }
    EXPECT_EQ(1, received);  // the metadata text only
    EXPECT_TRUE(Has(sink, "ZaVivArize RetCode =0|SUCCESS"));
}

TEST_F(CloneCleanupTest, ArgumentsWithShellSyntaxArrivePlain) {
    InstallSim();
    const std::string marker = m_sandbox.Path("injected");
    const std::string touch = "touch " + marker;
    m_destName = "client;" + touch + ";";
    m_destClient = m_sandbox.AddClient(m_destName, "odd.example.com");
    m_meta.destClientId = static_cast<long long>(m_destClient);
    m_meta.hostName = "host;" + touch + " | " + touch;
    m_meta.oraSID = "SID$(" + touch + ")";
    m_meta.oraHome = "/u01/o`" + touch + "`/it's \"home\"";
    m_meta.oraUser = "oracle && " + touch;
    m_meta.stagingPath = "/stage dir/'quoted' \"too\"; $(" + touch + ")";
    ZuCaptureLogSink sink;
    EXPECT_EQ(0, Run());
    const SimRecord rec = ReadRecord(m_record);
    EXPECT_EQ(ExpectedArgs(m_meta), rec.args);
    EXPECT_EQ("", Fact(rec, "error"));
    struct stat st;
    EXPECT_NE(0, lstat(marker.c_str(), &st)) << "a shell ran a command from the metadata";
}

TEST_F(CloneCleanupTest, StagingPathNamingACloneJob) {
    InstallSim();
    struct Case {
        std::string path;
        std::string jobId;
    };
    const std::vector<Case> cases = {
        {"|a|b|JOB42|rest", "JOB42"},
        {"src|inst|x||more|bars", ""},
        // Longer than any fixed buffer: still examined and passed on whole.
        {std::string(300, 's') + "|1|2|3141|tail", "3141"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        unlink(m_record.c_str());
        m_meta.stagingPath = c.path;
        ZuCaptureLogSink sink;
        EXPECT_EQ(0, Run());
        EXPECT_TRUE(Has(sink, "Clone JOB ID=" + c.jobId));
        EXPECT_EQ(ExpectedArgs(m_meta), ReadRecord(m_record).args);
    }
}

TEST_F(CloneCleanupTest, MalformedStagingPathsStartNothing) {
    InstallSim();
    struct Case {
        std::string path;
        const char* message;
    };
    const Case cases[] = {
        {"a|b", "Unexpected metadata format in staging path 2"},
        {"|", "Unexpected metadata format in staging path 2"},
        {"a|b|c", "Unexpected metadata format in staging path 3"},
        {"a|b|c|d", "Unexpected metadata format in staging path 4"},
        {std::string(300, 'x') + "|||", "Unexpected metadata format in staging path 4"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        m_meta.stagingPath = c.path;
        ZuCaptureLogSink sink;
        EXPECT_EQ(-1, Run());
        EXPECT_EQ(std::vector<std::string>{std::string("eRRoR -- ") + c.message}, ErrorTexts(sink));
        EXPECT_EQ(0, ChildPid(sink));
    }
    EXPECT_FALSE(ReadRecord(m_record).exists);
}

TEST_F(CloneCleanupTest, ClientWhoseNameCannotBeRead) {
    InstallSim();
    m_meta.destClientId = 999999;
    ZuCaptureLogSink sink;
    EXPECT_EQ(-1, Run());
    EXPECT_EQ(
        std::vector<std::string>{"eRRoR -- Failed to retrieve Tarvik Client Name from Kestrane???"},
        ErrorTexts(sink));
    EXPECT_FALSE(ReadRecord(m_record).exists);
}

TEST_F(CloneCleanupTest, InstallationDirectoryNotInTheRegistry) {
    InstallSim();
    m_sandbox.DeleteRegistry("Base", "dTARVIKHOME");
    ZuCaptureLogSink sink;
    EXPECT_EQ(-1, Run());
    EXPECT_EQ(
        std::vector<std::string>{"eRRoR -- Failed to retrieve dTARVIKHOME from the Base registry"},
        ErrorTexts(sink));
    EXPECT_FALSE(ReadRecord(m_record).exists);
}

TEST_F(CloneCleanupTest, MissingRequiredMetadataIsAFailure) {
    InstallSim();
    struct Case {
        const char* what;
        void (*change)(Meta&);
    };
    const Case cases[] = {
        {"both instance ids 0", [](Meta& m) { m.srcInstanceId = m.auxInstId = 0; }},
        {"no host name", [](Meta& m) { m.hostName.clear(); }},
        {"no vm name", [](Meta& m) { m.vmName.clear(); }},
        {"no SID", [](Meta& m) { m.oraSID.clear(); }},
        {"Oracle home not set", [](Meta& m) { m.setHome = false; }},
        {"empty Oracle home", [](Meta& m) { m.oraHome.clear(); }},
        {"Oracle user not set", [](Meta& m) { m.setUser = false; }},
        {"application type not set", [](Meta& m) { m.setAppType = false; }},
        {"application type 0", [](Meta& m) { m.srcAppType = 0; }},
        {"destination client not set", [](Meta& m) { m.setDestClient = false; }},
        {"no source entity", [](Meta& m) { m.setSource = false; }},
        {"no destination entity", [](Meta& m) { m.setDestination = false; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Meta meta = m_meta;
        c.change(meta);
        const std::string text = Serialize(meta);
        ZuCaptureLogSink sink;
        EXPECT_EQ(-1, shutDownOracleDatabase(&m_snap, text.c_str()));
        EXPECT_EQ((std::vector<std::string>{
                      "TODO:Handle Unable to get required parameters from cleanup meta data"}),
                  ErrorTexts(sink));
    }
    // Text that is no clone metadata at all, and none.
    for (const char* text : {"<not xml", "", static_cast<const char*>(nullptr)}) {
        SCOPED_TRACE(text ? text : "null");
        ZuCaptureLogSink sink;
        EXPECT_EQ(-1, shutDownOracleDatabase(&m_snap, text));
        EXPECT_EQ((std::vector<std::string>{
                      "TODO:Handle Unable to get required parameters from cleanup meta data"}),
                  ErrorTexts(sink));
    }
    EXPECT_FALSE(ReadRecord(m_record).exists);
}

TEST_F(CloneCleanupTest, MissingSnapshotInformationStartsNothing) {
    InstallSim();
    const std::string text = Serialize(m_meta);
    ZuCaptureLogSink sink;
    EXPECT_EQ(-1, shutDownOracleDatabase(nullptr, text.c_str()));
    EXPECT_EQ(std::vector<std::string>{"No snapshot volume information to send to ZaVivArize"},
              ErrorTexts(sink));
    EXPECT_FALSE(ReadRecord(m_record).exists);
}

TEST_F(CloneCleanupTest, ProgramThatCannotBeStarted) {
    // Nothing installed.
    ZuCaptureLogSink sink;
    EXPECT_EQ(-1, Run());
    EXPECT_EQ((std::vector<std::string>{"Unable to start ZaVivArize to cleanup;sErrorText:unable "
                                        "to execute '" +
                                        Executable() + "': [2] No such file or directory"}),
              ErrorTexts(sink));
}

TEST_F(CloneCleanupTest, ProcessThatNeverConnectsKeepsRunning) {
    InstallSim();
    setenv("ZU_CLEANUP_SIM_MODE", "never-connect", 1);
    ZuCaptureLogSink sink;
    EXPECT_EQ(-1, Run());
    const pid_t pid = ChildPid(sink);
    ASSERT_GT(pid, 0);
    m_toKill.push_back(pid);
    EXPECT_TRUE(Has(sink, "[shutDownOracleDatabase]: Accept timed out try=[0]"));
    EXPECT_FALSE(Has(sink, "Sending msgType 536871890"));
    // The clean-up process is left alone, not killed.
    EXPECT_TRUE(ProcessExists(pid));
    // It started with the right arguments and never got as far as connecting.
    const SimRecord rec = ReadRecord(m_record);
    EXPECT_EQ(ExpectedArgs(m_meta), rec.args);
    EXPECT_EQ(0u, rec.facts.count("connected"));
    // Once it ends it is reaped: no zombie stays behind.
    ASSERT_EQ(0, kill(pid, SIGKILL));
    EXPECT_TRUE(WaitFor([&] { return ProcessGone(pid); }));
}

TEST_F(CloneCleanupTest, ProcessThatEndsBeforeConnectingIsAFailure) {
    InstallSim();
    // Even a clean exit is no clean-up when the snapshot never reached the process.
    setenv("ZU_CLEANUP_SIM_MODE", "exit-early", 1);
    ZuCaptureLogSink sink;
    EXPECT_EQ(-1, Run());
    const pid_t pid = ChildPid(sink);
    ASSERT_GT(pid, 0);
    EXPECT_TRUE(Has(sink, "[shutDownOracleDatabase]: Accept timed out try=[0]"));
    EXPECT_EQ("0", ReadRecord(m_record).facts.at("exit"));
    EXPECT_TRUE(WaitFor([&] { return ProcessGone(pid); }));
}

TEST_F(CloneCleanupTest, ProcessThatConnectsButNeverAttaches) {
    InstallSim();
    setenv("ZU_CLEANUP_SIM_MODE", "no-attach", 1);
    ZuCaptureLogSink sink;
    EXPECT_EQ(-1, Run());
    const pid_t pid = ChildPid(sink);
    ASSERT_GT(pid, 0);
    m_toKill.push_back(pid);
    bool replied = false;
    for (const ZuLogRecord& r : Lines(sink)) {
        if (r.text.compare(0, 27, "ReplyAttach received error ") == 0) replied = true;
    }
    EXPECT_TRUE(replied);
    EXPECT_FALSE(Has(sink, "Sending msgType 536871890"));
    EXPECT_EQ(1u, ReadRecord(m_record).facts.count("connected"));
}

TEST_F(CloneCleanupTest, LongRunningCleanupIsWaitedFor) {
    InstallSim();
    setenv("ZU_CLEANUP_SIM_LINGER_MS", "5000", 1);
    setenv("ZU_CLEANUP_SIM_EXIT", "0", 1);
    ZuCaptureLogSink sink;
    EXPECT_EQ(0, Run());
    EXPECT_TRUE(Has(sink, "Coniune to wait for ZaVivArize to return.. after timeout"));
    EXPECT_TRUE(Has(sink, "ZaVivArize RetCode =0|SUCCESS"));
}

TEST_F(CloneCleanupTest, LeftOverProcessOnTheSameNameNeverGetsTheSnapshot) {
    InstallSim();
    WriteExpectation(m_snap);
    // A clean-up process of an earlier attempt on the same name, already trying to connect. It
    // would report success had it been handed the snapshot.
    const std::string strayRecord = m_sandbox.Path("stray-record.txt");
    setenv("ZU_CLEANUP_SIM_RECORD", strayRecord.c_str(), 1);
    ZuProcess stray;
    std::string error;
    ASSERT_EQ(1, stray.StartProcess(Executable().c_str(), ExpectedArgs(m_meta), &error, 0))
        << error;
    m_toKill.push_back(stray.GetChildPid());
    // The call's own process connects only once the left-over one has: it is second in line.
    setenv("ZU_CLEANUP_SIM_RECORD", m_record.c_str(), 1);
    setenv("ZU_CLEANUP_SIM_AFTER", strayRecord.c_str(), 1);
    setenv("ZU_CLEANUP_SIM_EXIT", "5", 1);
    ZuCaptureLogSink sink;

    EXPECT_EQ(5, Run());

    const pid_t pid = ChildPid(sink);
    ASSERT_GT(pid, 0);
    const SimRecord own = ReadRecord(m_record);
    EXPECT_EQ(SnapshotLines(m_snap), own.snapshot);
    EXPECT_EQ("5", Fact(own, "exit"));
    EXPECT_TRUE(Has(sink, "ZaVivArize RetCode =5|FAIL"));
    // The left-over process was turned away unanswered and got nothing.
    int strayStatus = -2;
    ASSERT_EQ(1, stray.WaitForProcessToEnd(&strayStatus, &error, 30)) << error;
    const SimRecord other = ReadRecord(strayRecord);
    EXPECT_EQ("OraDBCleanup." + std::to_string(m_meta.cleanupId), Fact(other, "connected"));
    EXPECT_EQ(0u, other.facts.count("attached"));
    EXPECT_TRUE(other.snapshot.empty());
    EXPECT_EQ(99, strayStatus);
    EXPECT_EQ((std::vector<std::string>{
                  "After StartProcess ZaVivArizePid=" + std::to_string(pid),
                  "Closed 1 connection(s) not from ZaVivArizePid=" + std::to_string(pid) +
                      ", last from pid " + std::to_string(stray.GetChildPid())}),
              ErrorTexts(sink));
}

TEST_F(CloneCleanupTest, SecondCallOnTheSameNameFailsWithoutHarmingTheFirst) {
    InstallSim();
    WriteExpectation(m_snap);
    // The first call's process holds back until the test lets it connect, so that the second
    // call comes while the first one is waiting for its process.
    const std::string gate = m_sandbox.Path("gate.txt");
    setenv("ZU_CLEANUP_SIM_AFTER", gate.c_str(), 1);
    ZuCaptureLogSink sink;
    const std::string text = Serialize(m_meta);
    int first = -2;
    std::thread call([&] { first = shutDownOracleDatabase(&m_snap, text.c_str()); });
    const bool started = WaitFor([&] { return ReadRecord(m_record).exists; });

    // Its process is recorded elsewhere, should it (wrongly) be started.
    const std::string secondRecord = m_sandbox.Path("second-record.txt");
    setenv("ZU_CLEANUP_SIM_RECORD", secondRecord.c_str(), 1);
    const int second = started ? shutDownOracleDatabase(&m_snap, text.c_str()) : -2;
    std::ofstream(gate) << "connected now\n";
    call.join();
    ASSERT_TRUE(started);

    EXPECT_EQ(-1, second);
    EXPECT_FALSE(ReadRecord(secondRecord).exists);
    EXPECT_TRUE(Has(sink, "CZuNetwork returned error service OraDBCleanup." +
                              std::to_string(m_meta.cleanupId) + " is already listening [" +
                              std::to_string(EADDRINUSE) + "] on Listen() call"));
    EXPECT_EQ(0, first);
    const SimRecord rec = ReadRecord(m_record);
    EXPECT_EQ(SnapshotLines(m_snap), rec.snapshot);
    EXPECT_EQ("0", Fact(rec, "exit"));
    // The first call saw nothing of the second: no connection came to it but its process's.
    EXPECT_EQ(std::vector<std::string>{"After StartProcess ZaVivArizePid=" +
                                       std::to_string(ChildPid(sink))},
              ErrorTexts(sink));
    EXPECT_TRUE(Has(sink, "ZaVivArize RetCode =0|SUCCESS"));
}

TEST_F(CloneCleanupTest, ExportedUnderItsPlainNameForLookUpByName) {
    InstallSim();
    WriteExpectation(m_snap);
    setenv("ZU_CLEANUP_SIM_EXIT", "3", 1);
    const std::string library = oratest::BinaryDir() + "/oralib/liboralib.so";
    void* handle = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(nullptr, handle) << dlerror();
    using Entry = int (*)(SMVolSnapInfo*, const char*);
    auto entry = reinterpret_cast<Entry>(dlsym(handle, "shutDownOracleDatabase"));
    ASSERT_NE(nullptr, entry) << dlerror();

    const std::string text = Serialize(m_meta);
    EXPECT_EQ(3, entry(&m_snap, text.c_str()));
    EXPECT_EQ(SnapshotLines(m_snap), ReadRecord(m_record).snapshot);
    Meta incomplete = m_meta;
    incomplete.vmName.clear();
    EXPECT_EQ(-1, entry(&m_snap, Serialize(incomplete).c_str()));
    EXPECT_EQ(0, dlclose(handle));
}

}  // namespace
