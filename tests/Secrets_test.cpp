// One known password through every flow of the library that handles one, then a search for it
// everywhere the library may write: every file below the sandbox (registry, logs, temporary
// files, job results), the child trace file's switch in /tmp, the files that appeared directly
// in /tmp during the run, and every record that reached the process's log sink. The password
// may live only in the database: the management database holds it encrypted, and the Oracle
// stand-in's own folder (its state and the record of what the tool read) is the database's side
// of the connection.
//
// Each flow also proves that the password really went through it (a context whose connect
// string holds it, a decrypted script, a tool that logged on with it), so that the search
// cannot pass because a flow quietly did nothing.
#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ChildRun.h"
#include "ContextOut.h"
#include "OracleHome.h"
#include "RunTool.h"
#include "OsUsers.h"
#include "Sandbox.h"
#include "TempRegistry.h"
#include "TestPaths.h"
#include "oralib/OraLib.h"
#include "platform/Log.h"
#include "platform/Messages.h"
#include "platform/Snapshot.h"

namespace {

// Unlike any text the library or the tools print of their own.
const char kPassword[] = "Kn0wn#Secret_9q";
const char kTraceSwitch[] = "/tmp/OraChildProcess.log";
const char kService[] = "ORCLSVC";
const char kOpenCheck[] = "set heading off;\nselect 'STATUS=OPEN;' FROM DUAL;\nquit;\n";

// Lets the Oracle user that a child becomes read the registry and append to the logs.
int OpenUp(const char* path, const struct stat* st, int type, struct FTW*) {
    if (type == FTW_D || type == FTW_DP) {
        ::chmod(path, 0755);
    } else if (type == FTW_F) {
        ::chmod(path, (st->st_mode & 07777) | 0644);
    }
    return 0;
}

std::string Contains(const std::string& haystack, const std::string& needle) {
    return haystack.find(needle) == std::string::npos ? "" : "found";
}

// Every regular file below `dir` (links not followed), except below the folders in `skip`.
void CollectFiles(const std::string& dir, const std::vector<std::string>& skip,
                  std::vector<std::string>& files) {
    for (const std::string& s : skip) {
        if (dir == s) return;
    }
    DIR* d = ::opendir(dir.c_str());
    if (!d) return;
    while (dirent* e = ::readdir(d)) {
        const std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        const std::string path = dir + "/" + name;
        struct stat st;
        if (::lstat(path.c_str(), &st) != 0) continue;
        if (S_ISDIR(st.st_mode)) {
            CollectFiles(path, skip, files);
        } else if (S_ISREG(st.st_mode)) {
            files.push_back(path);
        }
    }
    ::closedir(d);
}

// Regular files directly in /tmp changed since `since`.
std::vector<std::string> NewTmpFiles(time_t since) {
    std::vector<std::string> files;
    DIR* d = ::opendir("/tmp");
    if (!d) return files;
    while (dirent* e = ::readdir(d)) {
        const std::string path = std::string("/tmp/") + e->d_name;
        struct stat st;
        if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_mtime >= since &&
            st.st_size < (64 << 20)) {
            files.push_back(path);
        }
    }
    ::closedir(d);
    return files;
}

// The clone's metadata for the clean-up flow.
std::string CloneMetadata(unsigned long destClient, long long cleanupId) {
    using M = Mdn::OracleTestCloneMetaData;
    using E = Mdn::CloneEntity;
    M meta;
    meta.setint64(M::kSrcInstanceId, 0, 101);
    meta.setint64(M::kAuxInstanceId, 0, 202);
    meta.setstring(M::kHostName, 0, "srchost");
    meta.setstring(M::kVmName, 0, "vm1");
    meta.setstring(M::kOracleUser, 0, "oracle");
    meta.setstring(M::kStagingPath, 0, "/stage/clone1");
    meta.setint64(M::kCleanupId, 0, cleanupId);
    auto source = std::make_unique<E>();
    source->setint64(E::kInstanceId, 0, 101);
    source->setint64(E::kAppType, 0, 22);
    meta.setobject(M::kSource, std::move(source));
    auto dest = std::make_unique<E>();
    dest->setint64(E::kClientId, 0, static_cast<long long>(destClient));
    dest->setstring(E::kInstanceName, 0, "CLONE1");
    dest->setstring(E::kOracleHome, 0, "/u01/db");
    meta.setobject(M::kDestination, std::move(dest));
    std::string text;
    meta.serialize(text, false);
    return text;
}

// Switches the child trace on for as long as the object lives, when it was off. The switch is a
// file every process on the machine sees, so it must not outlive this test even when the test
// process is killed: a watchdog process removes it as soon as the pipe from this process closes,
// which the kernel does however this process ends.
class TraceSwitch {
  public:
    TraceSwitch() {
        struct stat st;
        if (::stat(kTraceSwitch, &st) == 0) return;  // on already: someone else's to remove
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) return;
        const int fd = ::open(kTraceSwitch, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd < 0) {
            ::close(fds[0]);
            ::close(fds[1]);
            return;
        }
        ::close(fd);
        m_watchdog = ::fork();
        if (m_watchdog == 0) {
            // Only system calls here: the parent may run other threads.
            ::close(fds[1]);
            char byte;
            while (::read(fds[0], &byte, 1) != 0) {
                if (errno != EINTR) break;
            }
            ::unlink(kTraceSwitch);
            ::_exit(0);
        }
        ::close(fds[0]);
        m_pipe = fds[1];
        m_mine = true;
    }
    ~TraceSwitch() {
        if (!m_mine) return;
        ::unlink(kTraceSwitch);
        ::close(m_pipe);
        if (m_watchdog > 0) ::waitpid(m_watchdog, nullptr, 0);
    }
    TraceSwitch(const TraceSwitch&) = delete;
    TraceSwitch& operator=(const TraceSwitch&) = delete;

    bool on() const {
        struct stat st;
        return ::stat(kTraceSwitch, &st) == 0;
    }

  private:
    bool m_mine = false;
    int m_pipe = -1;
    pid_t m_watchdog = -1;
};

class SecretsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        m_start = ::time(nullptr) - 1;
        // The child trace is on for the whole run.
        m_trace.reset(new TraceSwitch());
        ASSERT_TRUE(m_trace->on());
        m_sb.SetRegistry("Base", "nZUNETTIMEOUTUNITMS", "5");
        m_sb.SetRegistry("EventManager", "nDebugLevel", "10");
        m_sb.SetRegistry("EventManager", "nLogWriterLevel", "10");
        ::nftw(m_sb.RegistryRoot().c_str(), OpenUp, 16, FTW_PHYS);
        ::chmod(m_sb.LogDir().c_str(), 0777);
        const std::string logFile =
            m_sb.LogDir() + "/" + program_invocation_short_name + ".log";
        const int fd = ::open(logFile.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
        if (fd >= 0) {
            ::fchmod(fd, 0666);
            ::close(fd);
        }
        if (oratest::IsRoot()) {
            m_user.reset(new oratest::OsUser("zusec"));
            m_home.reset(new oratest::OracleHome(m_sb.Path("orahome")));
            oratest::AllowTraversal(m_home->path());
            m_home->SetOracleBinary(m_user->gid());
            m_home->SetOwner(m_user->uid(), m_user->gid());
            oratest::SimDatabase db;
            db.services = {kService};
            db.users = {{"sys", kPassword, oratest::SimAccount::kOpen, {"sysdba", "sysbackup"}}};
            m_dest = m_sb.Path("arch");
            ::mkdir(m_dest.c_str(), 0755);
            db.archiveDests = {{m_dest, "VALID"}};
            for (int i = 0; i < 3; ++i) {
                oratest::SimArchivedLog log;
                log.name = m_dest + "/1_" + std::to_string(10 + i) + ".arc";
                db.archivedLogs.push_back(log);
            }
            db.hasRecoveryDest = true;
            db.recoveryDest = "+FRA";
            db.areaUsage = {{"ARCHIVED LOG", 40.5, 0, 3}};
            db.diskGroups = {{"DATA", 1000, 250}};
            m_home->WriteState("ORCL", db);
            m_home->WriteState("RAC1", db);
        }
    }
    void TearDown() override { m_trace.reset(); }

    // Every place the search covers, with the password's findings.
    std::vector<std::string> Leaks(const std::vector<std::string>& skip,
                                   const std::string& secret = kPassword) {
        std::vector<std::string> leaks;
        std::vector<std::string> files;
        CollectFiles(m_sb.Root(), skip, files);
        for (const std::string& f : NewTmpFiles(m_start)) files.push_back(f);
        files.push_back(kTraceSwitch);
        for (const std::string& f : files) {
            if (f == m_sb.DatabasePath()) continue;
            if (!Contains(oratest::ReadFile(f), secret).empty()) leaks.push_back("file " + f);
        }
        for (const ZuLogRecord& r : m_log.Records()) {
            if (!Contains(r.text, secret).empty() || !Contains(r.tag, secret).empty()) {
                leaks.push_back("log record [" + r.tag + "] " + r.text);
            }
        }
        return leaks;
    }

    // An instance whose Oracle home is the stand-in's and whose connect user is sys with the
    // known password; 0 without root (the tools then cannot run as another user).
    unsigned long ToolApp(const std::string& sid, int appType = ZU_APPTYPE_ORACLE) {
        return m_sb
            .AddOracleSubclient(oratest::OracleSetup(sid)
                                    .Home(m_home->path())
                                    .OsUser(m_user->name())
                                    .Service(kService)
                                    .Password(kPassword),
                                appType)
            .app;
    }

    oratest::Sandbox m_sb;
    std::unique_ptr<oratest::OsUser> m_user;
    std::unique_ptr<oratest::OracleHome> m_home;
    std::string m_dest;
    // Records are kept and also written to the log files as usual.
    ZuCaptureLogSink m_log{true};
    time_t m_start = 0;
    std::unique_ptr<TraceSwitch> m_trace;
};

TEST_F(SecretsTest, KnownPasswordReachesNoLogTraceOrFile) {
    struct Flow {
        const char* name;
        std::function<void()> run;
    };
    const std::string stored = m_sb.Encrypt(kPassword);
    std::vector<Flow> flows;

    // Agent context: every kind of instance whose connect string carries the password.
    flows.push_back({"agent context", [&] {
        struct Kind {
            const char* name;
            unsigned long app;
        };
        const unsigned long rac = m_sb.AddRacDatabase("RACDB");
        m_sb.AddRacInstance(rac, m_sb.ClientId(),
                            oratest::RacSetup("RAC1").Password(kPassword).ConnectUser("SYS"));
        m_sb.SetRegistry("", "sPhysicalNodeName", m_sb.ClientName());
        const unsigned long racBs = m_sb.AddBackupSet(rac, "GUID-RAC");
        const std::vector<Kind> kinds = {
            {"plain", m_sb.AddOracleSubclient(oratest::OracleSetup("ORCL").Password(kPassword))
                          .app},
            {"backup role", m_sb.AddOracleSubclient(
                                    oratest::OracleSetup("BKR").Password(kPassword).BackupRole(2))
                                .app},
            {"SAP", m_sb.AddOracleSubclient(oratest::OracleSetup("SAPDB").Password(kPassword),
                                            ZU_APPTYPE_ORACLE_SAP)
                        .app},
            {"internal", m_sb.AddOracleSubclient(
                                 oratest::OracleSetup("INT").ConnectUser("internal").Password(
                                     kPassword))
                             .app},
            {"RAC", m_sb.AddApplication(rac, ZU_APPTYPE_ORACLE_RAC, racBs)},
        };
        for (const Kind& k : kinds) {
            SCOPED_TRACE(k.name);
            oratest::ContextOut out;
            ASSERT_EQ(0, out.Init(k.app));
            ASSERT_NE(nullptr, out.connectString);
            EXPECT_EQ("found", Contains(out.connectString, kPassword))
                << "the flow did not use the password";
        }
    }});

    // A stored password that does not decrypt with this key: the failure is logged without it.
    flows.push_back({"agent context whose password does not decrypt", [&] {
        const unsigned long app =
            m_sb.AddOracleSubclient(oratest::OracleSetup("BADPW").StoredPassword("5" + stored))
                .app;
        oratest::ContextOut out;
        EXPECT_EQ(1, out.Init(app));
    }});

    // RMAN scripts: channel passwords decrypted before the run and masked before logging.
    flows.push_back({"RMAN script decryption and masking", [&] {
        const std::string script =
            "run {\n"
            "allocate channel c1 type 'sbt_tape' connect 'sys/" + stored + "@ORCL1';\n"
            "allocate channel c2 type 'sbt_tape' connect 'sys/" + stored + "@ORCL2';\n"
            "backup database;\n}\n";
        EvEvent ev;
        std::string plain;
        ASSERT_EQ(0, DecryptChannelConnectPassword(&ev, script, plain));
        EXPECT_EQ("found", Contains(plain, std::string("sys/") + kPassword + "@ORCL2"));
        // Decrypting a script that is plain already logs its line without the text.
        std::string again;
        ASSERT_EQ(0, DecryptChannelConnectPassword(&ev, plain, again));
        EXPECT_EQ(plain, again);
        std::string masked;
        MaskRmanConnectPassword(plain, masked);
        EXPECT_EQ("", Contains(masked, kPassword));
        ev.Debug("SecretsTest", "masked script: %s", masked.c_str());
        const std::string echoed = MaskConnectCredentials(
            std::string("RMAN> connect target sys/") + kPassword + "@ORCL\n" +
            "RMAN> connect catalog rco/" + kPassword + "@RCAT\n");
        EXPECT_EQ("", Contains(echoed, kPassword));
        ev.Debug("SecretsTest", "masked output: %s", echoed.c_str());
        std::string quoted;
        insertDoubleQuoteToPassword(std::string("sys/") + kPassword, quoted);
        EXPECT_EQ(std::string("sys/\"") + kPassword + "\"", quoted);
    }});

    // RMAN output that echoes a connect line, parsed as a log.
    flows.push_back({"RMAN log parser", [&] {
        std::string output = std::string("connect target 'sys/") + kPassword +
                             "@ORCL as sysbackup';\nnot an RMAN log at all\n";
        RMANLogParser parser;
        CQiError err = parser.ParseOutput(output);
        EXPECT_EQ("", Contains(err.AsTrace(), kPassword));
        EvEvent ev;
        ev.Debug("SecretsTest", "parse result: %s", err.AsTrace().c_str());
        const std::string log = m_sb.WriteFile(
            m_sb.JobResultsDir() + "/rman.log",
            "Recovery Manager: Release 19.0.0.0.0 - Production\n\n"
            "RMAN> connect target *\n"
            "RMAN-00571: ===========================================================\n"
            "RMAN-03009: failure of backup command on c1 channel\n"
            "ORA-01017: invalid username/password; logon denied\n");
        RMANLogParser fromFile;
        EXPECT_TRUE(fromFile.Parse(log).Success());
    }});

    // Clone cleanup, end to end with the clean-up stand-in, in an installation whose database
    // holds the password.
    flows.push_back({"clone cleanup", [&] {
        const std::string modulon = m_sb.InstallDir() + "/Modulon";
        ASSERT_EQ(0, ::mkdir(modulon.c_str(), 0755));
        {
            std::ifstream in(oratest::ToolPath("cleanup-sim"), std::ios::binary);
            std::ofstream out(modulon + "/ZaVivArize", std::ios::binary);
            out << in.rdbuf();
        }
        ASSERT_EQ(0, ::chmod((modulon + "/ZaVivArize").c_str(), 0755));
        const std::string record = m_sb.Path("cleanup-record.txt");
        ::setenv("ZU_CLEANUP_SIM_RECORD", record.c_str(), 1);
        const unsigned long dest = m_sb.AddClient("clonehost", "clonehost.example.com");
        SMVolSnapInfo snap;
        snap.setSourceVolume("/dev/vg0/oradata");
        snap.addMetaData(SMMetaDataInfo(38, "clone of PROD"));
        const std::string meta = CloneMetadata(dest, 9000 + ::getpid() % 1000);
        const int rc = shutDownOracleDatabase(&snap, meta.c_str());
        ::unsetenv("ZU_CLEANUP_SIM_RECORD");
        EXPECT_EQ(0, rc);
        EXPECT_NE("", oratest::ReadFile(record)) << "the clean-up process recorded nothing";
    }});

    // Script execution and the database probes over a context built from the database: sqlplus
    // and rman log on with the password.
    if (oratest::IsRoot()) {
        flows.push_back({"script execution and probes", [&] {
            const unsigned long app = ToolApp("ORCL");
            oratest::ContextOut out;
            ASSERT_EQ(0, out.Init(app));
            OraAgentContext_t& ctx = out.ctx;

            std::string script = kOpenCheck;
            std::string output;
            EXPECT_EQ(0, OraLibExecuteSQLScript(&ctx, script, output, nullptr, false));
            EXPECT_EQ("found", Contains(output, "Connected.")) << output;
            EXPECT_EQ("found", Contains(output, "STATUS=OPEN;")) << output;
            EXPECT_EQ(0, OraLibCheckDBStatus(&ctx));
            EXPECT_EQ(0, OraLibCheckDBStatusAndArchiveLogMode(&ctx));

            // An RMAN script whose channels log on with the password: rman echoes the commands.
            std::string plain;
            EvEvent ev;
            ASSERT_EQ(0, DecryptChannelConnectPassword(
                             &ev,
                             "run {\nallocate channel c1 type disk connect 'sys/" + stored +
                                 "@" + kService + "';\nbackup database;\nrelease channel c1;\n}\n"
                                 "exit;\n",
                             plain));
            output.clear();
            EXPECT_EQ(0, OraLibExecuteRMANScript(&ctx, plain, output, nullptr));
            EXPECT_EQ("found", Contains(output, "connected to target database")) << output;
            EXPECT_EQ("found", Contains(output, kPassword)) << "rman did not echo the channel";
            // The echo went to the log, masked.
            EXPECT_TRUE(m_log.AnyContains("sys/" + std::string(sizeof kPassword - 1, '*') + "@" +
                                          kService));

            // A tool run that fails: the script is logged on the way.
            std::string bad = "set heading off;\nselect bogus from nowhere;\nquit;\n";
            output.clear();
            OraLibExecuteSQLScript(&ctx, bad, output, nullptr, false);
        }});

        // The measurements and the log-backup decision, for a plain and a RAC instance, and
        // the command-line tool that shows them.
        flows.push_back({"measurements and qualification", [&] {
            const unsigned long app = ToolApp("ORCL");
            oratest::ContextOut out;
            ASSERT_EQ(0, out.Init(app));
            OraAgentContext_t& ctx = out.ctx;
            int count = -1;
            std::string dest;
            bool isFRA = false;
            EXPECT_EQ(0, OraLibGetNumberOfLogsToArchive(&ctx, count, dest, isFRA));
            EXPECT_EQ(3, count);
            EXPECT_EQ(m_dest, dest);
            unsigned long percent = 0;
            std::string group = "DATA";
            EXPECT_EQ(0, OraLibGetDiskPercentFreeByLogsToArchive(&ctx, percent, group, false));
            EXPECT_EQ(25u, percent);
            EXPECT_EQ(0, OraLibGetDiskPercentFreeByLogsToArchive(&ctx, percent, group, true));
            EXPECT_EQ(60u, percent);
            int onDisk = -1;
            EXPECT_EQ(0, OraLibGetNumLogsOnDisk(&ctx, m_dest, onDisk));

            ApplicationId decision(app);
            EXPECT_EQ(1, CheckIfSubclientQualifyForBackup(&decision, 2, 0, 0));

            const unsigned long rac = m_sb.AddRacDatabase("RACQ");
            m_sb.AddRacInstance(rac, m_sb.ClientId(),
                                oratest::RacSetup("RAC1")
                                    .Home(m_home->path())
                                    .OsUser(m_user->name())
                                    .Password(kPassword)
                                    .Service(kService));
            m_sb.SetRegistry("", "sPhysicalNodeName", m_sb.ClientName());
            const unsigned long racApp =
                m_sb.AddApplication(rac, ZU_APPTYPE_ORACLE_RAC, m_sb.AddBackupSet(rac, "G-RAC"));
            ApplicationId racHandle(racApp);
            EXPECT_EQ(1, CheckIfRACNodeActive(&racHandle));
            EXPECT_EQ(1, CheckIfSubclientQualifyForBackup(&racHandle, 1, 90, 0));

            // The tool writes its own log files into the sandbox's log folder.
            for (const std::vector<std::string>& args :
                 {std::vector<std::string>{"probe", "--app", std::to_string(app)},
                  std::vector<std::string>{"qualify", "--app", std::to_string(app),
                                           "--log-threshold", "2", "--disk-threshold", "0"},
                  std::vector<std::string>{"--json", "qualify", "--app", std::to_string(racApp),
                                           "--log-threshold", "9", "--disk-threshold", "1"}}) {
                std::vector<std::string> argv = {oratest::ToolPath("oralib")};
                argv.insert(argv.end(), args.begin(), args.end());
                const oratest::ToolResult r = oratest::RunTool(argv);
                SCOPED_TRACE(args[0] + " " + args[1]);
                EXPECT_GE(r.exitCode, 0) << r.err;
                EXPECT_EQ("", Contains(r.out, kPassword)) << "the tool printed the password";
                EXPECT_EQ("", Contains(r.err, kPassword)) << "the tool printed the password";
            }
        }});

        // A logon with a wrong password and with an expired account: the failures are logged.
        flows.push_back({"refused logons", [&] {
            oratest::SimDatabase db;
            db.services = {kService};
            db.users = {{"sys", "other-pw", oratest::SimAccount::kOpen, {"sysdba"}}};
            m_home->WriteState("WRONG", db);
            db.users = {{"sys", kPassword, oratest::SimAccount::kExpired, {"sysdba"}}};
            m_home->WriteState("EXPIRED", db);
            for (const char* sidName : {"WRONG", "EXPIRED"}) {
                SCOPED_TRACE(sidName);
                const unsigned long app = ToolApp(sidName);
                oratest::ContextOut out;
                ASSERT_EQ(0, out.Init(app));
                OraAgentContext_t& ctx = out.ctx;
                EXPECT_EQ(-1, OraLibCheckDBStatus(&ctx));
                ASSERT_TRUE(oratest::WaitUntilSingleThreaded());
                std::string script = kOpenCheck;
                std::string output;
                EXPECT_EQ(-1, OraLibExecuteRMANScript(&ctx, script, output, nullptr));
                ASSERT_TRUE(oratest::WaitUntilSingleThreaded());
            }
        }});
    }

    for (const Flow& f : flows) {
        SCOPED_TRACE(f.name);
        f.run();
        ASSERT_TRUE(oratest::WaitUntilSingleThreaded());
    }
    if (oratest::IsRoot()) {
        // The children traced their set-up into the log folder: the trace was searched too.
        std::vector<std::string> logs;
        CollectFiles(m_sb.LogDir(), {}, logs);
        std::string all;
        for (const std::string& f : logs) all += oratest::ReadFile(f);
        EXPECT_EQ("found", Contains(all, "Child exec ")) << "no child trace was written";
    }
    // The stand-in's own folder is the database's side: its state names the users with their
    // passwords and it records the connect block it was sent.
    const std::vector<std::string> skip = {m_sb.Path("orahome/sim")};
    const std::vector<std::string> leaks = Leaks(skip);
    EXPECT_TRUE(leaks.empty()) << ::testing::PrintToString(leaks);
    // The search itself must be able to find the password where it is.
    const std::string canary = m_sb.WriteFile(m_sb.LogDir() + "/canary.log", kPassword);
    EXPECT_EQ(leaks.size() + 1, Leaks(skip).size());
    if (oratest::IsRoot()) {
        EXPECT_GT(Leaks({}).size(), leaks.size() + 1) << "the stand-in did not see the password";
    }
    ::unlink(canary.c_str());
}

// SQL*Plus substitutes "&name" on every line, the connect line included: a stored password with
// "&" would make it ask "Enter value for ..." for the text after it, log on with the wrong
// password and print that fragment into output the library logs. Taken literally, it logs on
// and neither the password nor its fragment is written anywhere. (Passwords with a blank or "@"
// depend on how the connect string quotes them, which is handled where it is built.)
TEST_F(SecretsTest, PasswordHoldingAmpersandIsTakenLiterallyAndReachesNoLog) {
    if (!oratest::IsRoot()) GTEST_SKIP() << "the tools run as a test OS user: needs root";
    const std::string password = "Kn0wn&Amp_7z";
    const std::string fragment = "Amp_7z";
    oratest::SimDatabase db;
    db.services = {kService};
    db.users = {{"sys", password, oratest::SimAccount::kOpen, {"sysdba"}}};
    db.archiveDests = {{m_dest, "VALID"}};
    for (int i = 0; i < 3; ++i) {
        oratest::SimArchivedLog log;
        log.name = m_dest + "/1_" + std::to_string(20 + i) + ".arc";
        db.archivedLogs.push_back(log);
    }
    m_home->WriteState("AMP", db);
    const unsigned long app = m_sb
                                  .AddOracleSubclient(oratest::OracleSetup("AMP")
                                                          .Home(m_home->path())
                                                          .OsUser(m_user->name())
                                                          .Service(kService)
                                                          .Password(password))
                                  .app;
    {
        oratest::ContextOut out;
        ASSERT_EQ(0, out.Init(app));
        ASSERT_NE(nullptr, out.connectString);
        EXPECT_EQ("found", Contains(out.connectString, password)) << "the flow did not use the password";
        EXPECT_EQ(0, OraLibCheckDBStatus(&out.ctx)) << "the logon with the literal password failed";
    }
    ASSERT_TRUE(oratest::WaitUntilSingleThreaded());
    ApplicationId handle(app);
    EXPECT_EQ(1, CheckIfSubclientQualifyForBackup(&handle, 3, 0, 0));
    ASSERT_TRUE(oratest::WaitUntilSingleThreaded());
    const oratest::ToolResult r = oratest::RunTool({oratest::ToolPath("oralib"), "qualify", "--app",
                                                    std::to_string(app), "--log-threshold", "3",
                                                    "--disk-threshold", "0"});
    EXPECT_EQ(0, r.exitCode) << r.out << r.err;
    EXPECT_EQ("", Contains(r.out + r.err, fragment));

    const std::vector<std::string> skip = {m_sb.Path("orahome/sim")};
    for (const std::string& secret : {password, fragment}) {
        SCOPED_TRACE(secret);
        const std::vector<std::string> leaks = Leaks(skip, secret);
        EXPECT_TRUE(leaks.empty()) << ::testing::PrintToString(leaks);
    }
    // The tool read the password as it stands (its own folder is the database's side).
    EXPECT_EQ("found", Contains(m_home->RecordedInput("AMP"), "set define off\n"));
    EXPECT_FALSE(Leaks({}, password).empty()) << "the stand-in did not see the password";
}

}  // namespace
