// The backup qualification end to end: applications and instances in the sandbox's management
// database, the agent context built from them, the Oracle stand-in run as a test OS user, real
// destination folders on a small file system the test mounts (or, where mounting is not
// allowed, the platform's space check answering for that folder alone), and the RAC status
// file in the job results directory.
#include <dlfcn.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "OracleHome.h"
#include "OsUsers.h"
#include "RunTool.h"
#include "Sandbox.h"
#include "TestPaths.h"
#include "oralib/Qualification.h"
#include "platform/Files.h"
#include "platform/Log.h"

namespace {

using oratest::SimDatabase;

const char kPassword[] = "Qual#5_pw";
const char kAmpPassword[] = "Pa&ss9word";
const char kService[] = "ORCLSVC";
const char kQualifySignature[] =
    "int CheckIfSubclientQualifyForBackupUsingContext(long unsigned int, long unsigned int, long "
    "unsigned int, long unsigned int, OraAgentContext_t&)";
const char kStatusSignature[] = "int UpdateOSCRACDBStatus(int, long unsigned int)";

// A small file system for a destination folder: a tmpfs of `pages` pages mounted for the test
// where the machine allows it. Elsewhere the platform's space check is replaced, for paths in
// this folder only, by the same arithmetic over a modelled use. Either way Free() and Total()
// give exactly the counts the library sees.
class TestFileSystem {
  public:
    TestFileSystem(const std::string& dir, unsigned pages)
        : m_dir(dir), m_page(static_cast<unsigned long long>(::sysconf(_SC_PAGESIZE))),
          m_pages(pages) {
        if (::mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) {
            throw std::runtime_error("cannot create " + dir + ": " + std::strerror(errno));
        }
        const std::string options = "size=" + std::to_string(m_page * pages) + ",mode=0755";
        m_mounted = oratest::IsRoot() &&
                    ::mount("tmpfs", dir.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0;
        if (!m_mounted) {
            s_current = this;
            m_previous = CZUDSpaceCheck::SetOverride(&Modelled, this);
        }
    }
    ~TestFileSystem() {
        if (m_mounted) {
            if (::umount(m_dir.c_str()) != 0) ::umount2(m_dir.c_str(), MNT_DETACH);
        } else {
            CZUDSpaceCheck::SetOverride(m_previous, nullptr);
            s_current = nullptr;
        }
    }
    TestFileSystem(const TestFileSystem&) = delete;
    TestFileSystem& operator=(const TestFileSystem&) = delete;

    const std::string& dir() const { return m_dir; }
    bool mounted() const { return m_mounted; }

    // Makes `pages` pages of the file system used (by a file outside any destination folder).
    void Use(unsigned pages) {
        m_used = pages;
        if (!m_mounted) return;
        std::ofstream fill(m_dir + "/.fill", std::ios::trunc | std::ios::binary);
        const std::string block(m_page, 'z');
        for (unsigned i = 0; i < pages; ++i) fill << block;
        fill.close();
        if (!fill) throw std::runtime_error("cannot fill " + m_dir);
    }

    unsigned long long Total() const {
        if (!m_mounted) return m_page * m_pages;
        struct statvfs v;
        if (::statvfs(m_dir.c_str(), &v) != 0) return 0;
        return static_cast<unsigned long long>(v.f_blocks) * v.f_frsize;
    }
    unsigned long long Free() const {
        if (!m_mounted) return m_page * (m_pages - m_used);
        struct statvfs v;
        if (::statvfs(m_dir.c_str(), &v) != 0) return 0;
        return static_cast<unsigned long long>(v.f_bavail) * v.f_frsize;
    }

  private:
    static bool Modelled(const char* path, unsigned int percent, unsigned long long* freeBytes,
                         unsigned long long* totalBytes, void* context) {
        const TestFileSystem* fs = static_cast<TestFileSystem*>(context);
        const std::string p = path ? path : "";
        if (p.compare(0, fs->m_dir.size(), fs->m_dir) != 0) return false;
        const unsigned long long total = fs->Total();
        const unsigned long long avail = fs->Free();
        if (freeBytes) *freeBytes = avail;
        if (totalBytes) *totalBytes = total;
        return static_cast<unsigned __int128>(total - avail) * 100 >=
               static_cast<unsigned __int128>(total) * percent;
    }

    static TestFileSystem* s_current;
    std::string m_dir;
    unsigned long long m_page;
    unsigned m_pages;
    unsigned m_used = 0;
    bool m_mounted = false;
    CZUDSpaceCheckFn m_previous = nullptr;
};
TestFileSystem* TestFileSystem::s_current = nullptr;

oratest::SimArchivedLog Log(const std::string& name, long long backups = 0) {
    oratest::SimArchivedLog l;
    l.name = name;
    l.backupCount = backups;
    return l;
}

class QualificationTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!oratest::IsRoot()) GTEST_SKIP() << "the tools run as a test OS user: needs root";
        m_user.reset(new oratest::OsUser("zuqual"));
        m_home.reset(new oratest::OracleHome(m_sb.Path("orahome")));
        m_home->SetOwner(m_user->uid(), m_user->gid());
        oratest::AllowTraversal(m_home->path());
        m_fs.reset(new TestFileSystem(m_sb.Path("fs"), 256));
        m_dest = m_fs->dir() + "/arch";
        ASSERT_TRUE(CQiDirectory::Create(m_dest, false).Success());

        m_db.users = {{"sys", kPassword}};
        m_db.services = {kService, "RACSVC"};
        m_db.archiveDests = {{m_dest, "VALID"}};
    }

    void TearDown() override {
        // Neither log channel ever carries the password of the connect string, nor do the log
        // files that forked children wrote.
        EXPECT_FALSE(m_log.AnyContains(kPassword));
        CQiDirectory::Walk(m_sb.LogDir(), this, -1, false,
                           [](const char* dir, const char* name, bool, void*) {
                               std::string text;
                               CQiFile::ReadWholeFile(std::string(dir) + "/" + name, text);
                               EXPECT_EQ(text.find(kPassword), std::string::npos) << name;
                               return CQiError();
                           });
        if (HasFailure()) {
            for (const ZuLogRecord& r : m_log.Records()) {
                std::cerr << "  log: [" << r.tag << "] " << r.level << " " << r.text << "\n";
            }
        }
        m_fs.reset();
    }

    oratest::OracleSetup Oracle(const std::string& sid = "ORCL") const {
        return oratest::OracleSetup(sid)
            .Home(m_home->path())
            .OsUser(m_user->name())
            .ConnectUser("SYS")
            .Password(kPassword)
            .Service(kService);
    }

    unsigned long App(int appType = ZU_APPTYPE_ORACLE) {
        return m_sb.AddOracleSubclient(Oracle(), appType).app;
    }

    // A RAC database with this node's instance RAC1; returns its application.
    unsigned long RacApp() {
        const unsigned long racDb = m_sb.AddRacDatabase("RACDB");
        m_sb.AddRacInstance(racDb, m_sb.ClientId(),
                            oratest::RacSetup("RAC1")
                                .Home(m_home->path())
                                .OsUser(m_user->name())
                                .Password(kPassword)
                                .Service("RACSVC"));
        const unsigned long bs = m_sb.AddBackupSet(racDb, "GUID-RAC");
        m_sb.SetRegistry("", "sPhysicalNodeName", m_sb.ClientName());
        return m_sb.AddApplication(racDb, ZU_APPTYPE_ORACLE_RAC, bs);
    }

    void Write(const std::string& sid = "ORCL") { m_home->WriteState(sid, m_db); }

    // Logs waiting in the destination, as the database lists them.
    void Waiting(int n, const std::string& under = "") {
        const std::string dir = under.empty() ? m_dest : under;
        for (int i = 0; i < n; ++i) {
            m_db.archivedLogs.push_back(Log(dir + "/1_" + std::to_string(100 + i) + ".arc"));
        }
    }

    int Qualify(unsigned long app, unsigned long logThreshold, unsigned long diskThreshold) {
        m_log.Clear();
        ApplicationId handle(app);
        return CheckIfSubclientQualifyForBackup(&handle, logThreshold, diskThreshold, 0);
    }

    // The decision's own records, in order.
    std::vector<std::string> Decision() const {
        std::vector<std::string> out;
        for (const ZuLogRecord& r : m_log.Records()) {
            if (r.channel == ZU_LOG_STRUCTURED && r.tag == kQualifySignature) {
                EXPECT_EQ(r.level, 0) << r.text;
                out.push_back(r.text);
            }
        }
        return out;
    }

    std::vector<std::string> StatusRecords() const {
        std::vector<std::string> out;
        for (const ZuLogRecord& r : m_log.Records()) {
            if (r.channel == ZU_LOG_STRUCTURED && r.tag == kStatusSignature) {
                EXPECT_EQ(r.level, -1) << r.text;
                out.push_back(r.text);
            }
        }
        return out;
    }

    std::string CountLine(int status, int count, const std::string& dest, unsigned long thr) const {
        return std::to_string(status) + " : Number of logs to backup=[" + std::to_string(count) +
               "] destPath=[" + dest + "] logThreshold=[" + std::to_string(thr) + "]";
    }

    int UsedPercent() const {
        return 100 - static_cast<int>(static_cast<double>(m_fs->Free()) /
                                      static_cast<double>(m_fs->Total()) * 100.0);
    }

    std::string Input(const std::string& sid = "ORCL") const {
        return m_home->RecordedInput(sid);
    }

    std::string StatusFile(unsigned long id) const {
        return m_sb.JobResultsDir() + "/OSCLogBackupScripts/" + std::to_string(id) +
               "//dbstatus.txt";
    }

    oratest::Sandbox m_sb;
    ZuCaptureLogSink m_log;
    std::unique_ptr<oratest::OsUser> m_user;
    std::unique_ptr<oratest::OracleHome> m_home;
    std::unique_ptr<TestFileSystem> m_fs;
    std::string m_dest;
    SimDatabase m_db;
};

// ---- The database check and the context ----------------------------------------------------

TEST_F(QualificationTest, NoDecisionWithoutAnOpenArchivelogDatabase) {
    const unsigned long app = App();
    Waiting(5);
    struct Case {
        const char* what;
        oratest::SimOpenState state;
        bool archivelog;
    };
    // A mounted database is not among them: a SYSDBA session reads DUAL and V$DATABASE there,
    // so without the primary's read-write role bit the check passes (see below).
    const Case cases[] = {
        {"shut down", oratest::SimOpenState::kShutdown, true},
        {"noarchivelog", oratest::SimOpenState::kOpen, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        m_db.openState = c.state;
        m_db.archivelog = c.archivelog;
        Write();
        EXPECT_EQ(Qualify(app, 1, 1), -1);
        EXPECT_TRUE(Decision().empty());
        // Nothing was measured.
        EXPECT_EQ(Input().find("ARCHIVE_DEST="), std::string::npos);
    }
}

TEST_F(QualificationTest, MountedStandbyIsMeasuredAsOracleAnswersIt) {
    // A mounted physical standby answers the open check from DUAL and its mode check with
    // ARCHIVELOG and MOUNTED; its fixed views serve the measurement.
    const unsigned long app = App();
    m_db.openState = oratest::SimOpenState::kMounted;
    m_db.databaseRole = "PHYSICAL STANDBY";
    Waiting(5);
    Write();
    EXPECT_EQ(Qualify(app, 5, 0), 1);
    EXPECT_EQ(Qualify(app, 6, 0), 0);
}

TEST_F(QualificationTest, NoDecisionWithoutAnAgentContext) {
    Write();
    EXPECT_EQ(Qualify(987654, 1, 1), -1);
    bool logged = false;
    for (const ZuLogRecord& r : m_log.Records()) {
        if (r.tag == "CheckIfSubclientQualifyForBackup" && r.isError &&
            r.text == "Cannot get Agent context init params") {
            logged = true;
        }
    }
    EXPECT_TRUE(logged);
    EXPECT_EQ(CheckIfSubclientQualifyForBackup(nullptr, 1, 1, 0), -1);
}

// ---- The log test --------------------------------------------------------------------------

TEST_F(QualificationTest, LogThresholdIsReachedAtEquality) {
    const unsigned long app = App();
    Waiting(3);
    m_db.archivedLogs.push_back(Log(m_dest + "/1_99.arc", 1));  // backed up: not waiting
    Write();

    EXPECT_EQ(Qualify(app, 3, 0), 1);
    EXPECT_EQ(Decision(), (std::vector<std::string>{CountLine(0, 3, m_dest, 3),
                                                    "Log threshold has been reached."}));
    EXPECT_EQ(Qualify(app, 2, 0), 1);
    EXPECT_EQ(Qualify(app, 4, 0), 0);
    EXPECT_EQ(Decision(), (std::vector<std::string>{CountLine(0, 3, m_dest, 4)}));
    // A threshold beyond any int is never reached by a few logs; it does not wrap to a small or
    // negative number.
    for (unsigned long huge : {2147483648UL, 4294967296UL, 4294967299UL}) {
        SCOPED_TRACE(huge);
        EXPECT_EQ(Qualify(app, huge, 0), 0);
        EXPECT_EQ(Decision(), (std::vector<std::string>{CountLine(0, 3, m_dest, huge)}));
    }
}

TEST_F(QualificationTest, BothThresholdsZeroMeasureButNeverQualify) {
    const unsigned long app = App();
    Waiting(50);
    m_fs->Use(250);
    Write();
    EXPECT_EQ(Qualify(app, 0, 0), 0);
    EXPECT_TRUE(Decision().empty());
    // The database was checked and the logs counted all the same.
    EXPECT_NE(Input().find("'Mode='||log_mode"), std::string::npos);
    EXPECT_NE(Input().find("name like '" + m_dest + "%'"), std::string::npos);
}

// ---- The space test on a file-system destination ------------------------------------------

TEST_F(QualificationTest, FileSystemSpaceThresholdEquality) {
    const unsigned long app = App();
    Waiting(2);
    Write();
    m_fs->Use(128);  // half of 256 pages
    ASSERT_EQ(UsedPercent(), 50);
    const std::string used = std::to_string(UsedPercent());

    EXPECT_EQ(Qualify(app, 10, 50), 2);
    EXPECT_EQ(Decision(),
              (std::vector<std::string>{CountLine(0, 2, m_dest, 10),
                                        "Space Threshold reached; Space consumed on directory [" +
                                            m_dest + "] reached [" + used +
                                            "] percent of disk and disk threshold=[50]"}));

    EXPECT_EQ(Qualify(app, 0, 51), 0);
    EXPECT_EQ(Decision(),
              (std::vector<std::string>{
                  "Space Threshold has not been reached; Free [" + std::to_string(m_fs->Free()) +
                      "] Total [" + std::to_string(m_fs->Total()) + "]",
                  "Space Threshold has not been reached; Space consumed on directory [" + m_dest +
                      "] reached [" + used + "] percent of disk and disk threshold=[51]"}));

    // Above 100 a file system can never be full enough.
    EXPECT_EQ(Qualify(app, 0, 150), 0);
    EXPECT_EQ(Decision().size(), 2u);
}

TEST_F(QualificationTest, FileSystemSpaceReachedWithoutWaitingLogsIsNoBackup) {
    const unsigned long app = App();
    m_db.archivedLogs = {Log(m_dest + "/1_1.arc", 1)};
    Write();
    m_fs->Use(200);
    const std::string used = std::to_string(UsedPercent());
    EXPECT_EQ(Qualify(app, 0, 60), 0);
    EXPECT_EQ(Decision(),
              (std::vector<std::string>{
                  "Space Threshold reached; Space consumed on directory [" + m_dest + "] reached [" +
                      used + "] percent of disk and disk threshold=[60]",
                  "Space Threshold has been reached; But there are no logs to be backed up."}));
}

TEST_F(QualificationTest, MissingDestinationFolderIsMeasuredThroughItsParent) {
    const unsigned long app = App();
    const std::string gone = m_fs->dir() + "/not-yet";
    m_db.archiveDests = {{gone, "VALID"}};
    Waiting(1, gone);
    Write();
    m_fs->Use(192);
    const std::string used = std::to_string(UsedPercent());
    EXPECT_EQ(Qualify(app, 0, 70), 2);
    EXPECT_EQ(Decision(),
              (std::vector<std::string>{
                  "Directory [" + gone + "] is not found. Will retry with parent directory.",
                  "Space Threshold reached; Space consumed on directory [" + m_fs->dir() +
                      "] reached [" + used + "] percent of disk and disk threshold=[70]"}));
}

// ---- Never "no backup needed" when it could not see -------------------------------------------

// Each row: what the database and the disk look like, the decision, the exit code of `oralib
// qualify` for it, and the rule the report names.
TEST_F(QualificationTest, DecisionWhenAMeasurementCannotSee) {
    const unsigned long app = App();
    const std::string tool = oratest::ToolPath("oralib");
    const std::string ampDest = m_fs->dir() + "/arch&x";
    ASSERT_TRUE(CQiDirectory::Create(ampDest, false).Success());
    const SimDatabase base = m_db;
    const unsigned long ampApp =
        m_sb.AddOracleSubclient(Oracle("AMP").Password(kAmpPassword), ZU_APPTYPE_ORACLE).app;
    struct Row {
        const char* what;
        std::function<void(SimDatabase&)> setup;
        unsigned usedPages;  // of 256
        unsigned long logThreshold;
        unsigned long diskThreshold;
        int decision;
        int exitCode;
        std::string rule;
        const char* nlsLang;
        bool ampPassword = false;  // the application whose stored password holds "&"
    };
    const std::vector<Row> rows = {
        {"destination in ERROR (its disk filled)",
         [&](SimDatabase& db) {
             Waiting(6);
             db.filledDests = {{1, false}};
         },
         249, 3, 80, 2, 0, "archive destination " + m_dest + " is ERROR -> backup", nullptr},
        {"destination FULL (its quota reached)",
         [&](SimDatabase& db) {
             Waiting(6);
             db.filledDests = {{1, true}};
         },
         249, 3, 80, 2, 0, "archive destination " + m_dest + " is FULL -> backup", nullptr},
        {"the first local destination in ERROR is found behind a deferred one",
         [&](SimDatabase& db) {
             db.archiveDests = {{"/u09/old", "DEFERRED"}, {"/u09/remote", "ERROR", "STANDBY"}, {m_dest, "VALID"}};
             db.filledDests = {{3, false}};
         },
         0, 3, 80, 2, 0, "archive destination " + m_dest + " is ERROR -> backup", nullptr},
        {"no local destination is usable",
         [&](SimDatabase& db) { db.archiveDests = {{m_dest, "DEFERRED"}, {"/u09/x", "DISABLED"}}; },
         249, 3, 80, -1, 3,
         "no local archive destination is VALID (DEFERRED " + m_dest +
             ", DISABLED /u09/x) -> could not be measured",
         nullptr},
        {"the destination query fails",
         [&](SimDatabase& db) { db.errors = {{"v$archive_dest", "ORA-00942: table or view does not exist"}}; },
         249, 3, 80, -1, 3, "archive destination could not be read (ORA-00942) -> could not be measured",
         nullptr},
        {"failed count, space reached",
         [&](SimDatabase& db) {
             Waiting(6);
             db.errors = {{"v$archived_log", "ORA-00942: table or view does not exist"}};
         },
         249, 3, 90, 2, 0, "space reached, log count failed (ORA-00942) -> backup", nullptr},
        {"failed count, space not reached",
         [&](SimDatabase& db) {
             Waiting(6);
             db.errors = {{"v$archived_log", "ORA-00942: table or view does not exist"}};
         },
         128, 3, 90, -1, 3,
         "{used} % used < 90 % threshold, log count failed (ORA-00942) -> could not be measured", nullptr},
        {"failed count, no space test",
         [&](SimDatabase& db) { db.errors = {{"v$archived_log", "ORA-00942: table or view does not exist"}}; },
         0, 3, 0, -1, 3, "log count failed (ORA-00942) -> could not be measured", nullptr},
        {"count succeeded with 0, space reached",
         [&](SimDatabase&) {}, 249, 3, 90, 0, 1,
         "{used} % used >= 90 % threshold, but no logs wait -> no backup", nullptr},
        {"failed recovery area percentage",
         [&](SimDatabase& db) {
             db.archiveDests = {{"USE_DB_RECOVERY_FILE_DEST", "VALID"}};
             db.hasRecoveryDest = true;
             db.recoveryDest = "/u03/fra";
             db.errors = {{"v$recovery_area_usage", "ORA-01031: insufficient privileges"}};
         },
         0, 3, 80, -1, 3, "recovery area /u03/fra space could not be read (ORA-01031) -> could not be measured",
         nullptr},
        {"failed ASM percentage",
         [&](SimDatabase& db) {
             db.archiveDests = {{"+DATA", "VALID"}};
             db.errors = {{"v$asm_diskgroup", "ORA-15001: diskgroup \"DATA\" does not exist or is not mounted"}};
         },
         0, 3, 80, -1, 3, "disk group DATA space could not be read (ORA-15001) -> could not be measured", nullptr},
        {"ASM destination with a path",
         [&](SimDatabase& db) {
             db.archiveDests = {{"+DATA/ORCL/ARCH", "VALID"}};
             db.diskGroups = {{"DATA", 1000, 30}};
             Waiting(6, "+DATA/ORCL/ARCH");
         },
         0, 10, 80, 2, 0, "97 % used >= 80 % threshold -> backup", nullptr},
        {"ASM destination with a path, logs waiting",
         [&](SimDatabase& db) {
             db.archiveDests = {{"+DATA/ORCL/ARCH", "VALID"}};
             db.diskGroups = {{"DATA", 1000, 900}};
             Waiting(6, "+DATA/ORCL/ARCH");
             Waiting(2, "+DATA/ORCL/OTHER");
         },
         0, 6, 80, 1, 0, "6 logs waiting >= 6 -> backup", nullptr},
        {"German messages, instance shut down",
         [&](SimDatabase& db) {
             Waiting(6);
             db.openState = oratest::SimOpenState::kShutdown;
         },
         249, 3, 80, -1, 3, "database not open in ARCHIVELOG mode (ORA-01034) -> no decision",
         "GERMAN_GERMANY.AL32UTF8"},
        {"German messages, open",
         [&](SimDatabase&) { Waiting(6); }, 0, 6, 80, 1, 0, "6 logs waiting >= 6 -> backup",
         "GERMAN_GERMANY.AL32UTF8"},
        {"destination holding &",
         [&](SimDatabase& db) {
             db.archiveDests = {{ampDest, "VALID"}};
             Waiting(4, ampDest);
         },
         0, 4, 0, 1, 0, "4 logs waiting >= 4 -> backup", nullptr},
        // The stored password holds "&": taken literally it logs on.
        {"password holding &",
         [&](SimDatabase& db) {
             db.users = {{"sys", kAmpPassword}};
             Waiting(4);
         },
         0, 4, 0, 1, 0, "4 logs waiting >= 4 -> backup", nullptr, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        m_db = base;
        row.setup(m_db);
        Write(row.ampPassword ? "AMP" : "ORCL");
        m_fs->Use(row.usedPages);
        const unsigned long rowApp = row.ampPassword ? ampApp : app;
        std::string rule = row.rule;
        if (rule.find("{used}") != std::string::npos) {
            rule.replace(rule.find("{used}"), 6, std::to_string(UsedPercent()));
        }
        if (row.nlsLang) {
            m_sb.SetRegistry("OracleAgent", "ORCL_NLS_LANG", row.nlsLang);
        } else {
            m_sb.DeleteRegistry("OracleAgent", "ORCL_NLS_LANG");
        }
        m_log.Clear();
        ApplicationId handle(rowApp);
        OraQualificationReport report;
        EXPECT_EQ(CheckIfSubclientQualifyForBackupWithReport(&handle, row.logThreshold,
                                                             row.diskThreshold, report),
                  row.decision);
        EXPECT_EQ(report.decision, row.decision);
        EXPECT_EQ(report.rule, rule);
        EXPECT_FALSE(m_log.AnyContains("ss9word"));
        // A decision of -1 after the database check names the step that failed.
        if (row.decision < 0 && report.dbStatus == 0) {
            EXPECT_FALSE(report.failedSteps.empty());
        }
        oratest::ToolResult r = oratest::RunTool({tool, "qualify", "--app", std::to_string(rowApp),
                                                  "--log-threshold", std::to_string(row.logThreshold),
                                                  "--disk-threshold", std::to_string(row.diskThreshold)});
        EXPECT_EQ(r.exitCode, row.exitCode) << r.out << r.err;
        EXPECT_EQ(r.out.rfind("decision: " + std::to_string(row.decision) + " ", 0), 0u) << r.out;
    }
    m_sb.DeleteRegistry("OracleAgent", "ORCL_NLS_LANG");
    m_fs->Use(0);
}

TEST_F(QualificationTest, ReportNamesTheStepsAndTheMeasurements) {
    const unsigned long app = App();
    Waiting(6);
    m_db.errors = {{"v$archived_log", "ORA-00942: table or view does not exist",},
                   {"v$archived_log", "ORA-06512: at line 1"}};
    Write();
    m_fs->Use(128);
    ApplicationId handle(app);
    OraQualificationReport report;
    EXPECT_EQ(CheckIfSubclientQualifyForBackupWithReport(&handle, 3, 90, report), -1);
    EXPECT_TRUE(report.measured);
    EXPECT_FALSE(report.countSucceeded);
    EXPECT_EQ(report.logThreshold, 3u);
    EXPECT_EQ(report.diskThreshold, 90u);
    ASSERT_EQ(report.failedSteps.size(), 1u);
    EXPECT_EQ(report.failedSteps[0].step, "log count");
    EXPECT_EQ(report.failedSteps[0].errors,
              "ORA-00942: table or view does not exist; ORA-06512: at line 1");
    EXPECT_TRUE(report.spaceMeasured);
    EXPECT_EQ(report.usedPercent, static_cast<unsigned long>(UsedPercent()));
    EXPECT_EQ(report.spaceNotMeasured, "");
    EXPECT_EQ(report.destinationState, "");
    EXPECT_EQ(report.firstError, "");

    // The space, read and not read.
    m_db.errors.clear();
    m_db.archiveDests = {{"+DATA", "VALID"}};
    m_db.diskGroups = {{"DATA", 100, 31}};
    Write();
    EXPECT_EQ(CheckIfSubclientQualifyForBackupWithReport(&handle, 0, 90, report), 0);
    EXPECT_TRUE(report.countSucceeded);
    EXPECT_TRUE(report.spaceMeasured);
    EXPECT_EQ(report.usedPercent, 69u);
    EXPECT_EQ(report.rule, "69 % used < 90 % threshold -> no backup");
    EXPECT_TRUE(report.failedSteps.empty());
    m_db.diskGroups.clear();
    Write();
    EXPECT_EQ(CheckIfSubclientQualifyForBackupWithReport(&handle, 0, 90, report), -1);
    EXPECT_FALSE(report.spaceMeasured);
    EXPECT_EQ(report.spaceNotMeasured, "no ASM disk group named [DATA]");

    // A destination from the lookup over every state says which state it was in.
    m_db.archiveDests = {{m_dest, "VALID"}};
    m_db.filledDests = {{1, true}};
    Write();
    m_log.Clear();
    EXPECT_EQ(CheckIfSubclientQualifyForBackupWithReport(&handle, 3, 90, report), 2);
    EXPECT_EQ(report.destination, m_dest);
    EXPECT_EQ(report.destinationState, "FULL");
    EXPECT_EQ(Decision(), (std::vector<std::string>{
                              "No VALID archive destination; the local destination [" + m_dest +
                              "] is in state [FULL], archived logs cannot be written there."}));

    // The database check's errors come back, and the context's first error with them.
    m_db = SimDatabase();
    m_db.users = {{"sys", "another"}};
    m_db.services = {kService};
    Write();
    EXPECT_EQ(CheckIfSubclientQualifyForBackupWithReport(&handle, 3, 90, report), -1);
    ASSERT_EQ(report.failedSteps.size(), 1u);
    EXPECT_EQ(report.failedSteps[0].step, "database check");
    EXPECT_EQ(report.failedSteps[0].errors, "ORA-01017: invalid username/password; logon denied");
    EXPECT_EQ(report.rule, "database not open in ARCHIVELOG mode (ORA-01017) -> no decision");
}

TEST_F(QualificationTest, RacNodeIsNotActiveWhenAShutDownInstanceAnswersInGerman) {
    const unsigned long app = RacApp();
    ApplicationId handle(app);
    m_sb.SetRegistry("OracleAgent", "RAC1_NLS_LANG", "GERMAN_GERMANY.AL32UTF8");
    m_db.openState = oratest::SimOpenState::kShutdown;
    Write("RAC1");
    EXPECT_EQ(CheckIfRACNodeActive(&handle), 0);
    m_db.openState = oratest::SimOpenState::kOpen;
    Write("RAC1");
    EXPECT_EQ(CheckIfRACNodeActive(&handle), 1);
}

// ---- The space test on the recovery area and ASM -------------------------------------------

TEST_F(QualificationTest, RecoveryAreaSpaceThreshold) {
    const unsigned long app = App();
    m_db.archiveDests = {{"USE_DB_RECOVERY_FILE_DEST", "VALID"}};
    m_db.hasRecoveryDest = true;
    m_db.recoveryDest = "/u03/fra";
    m_db.areaUsage = {{"ARCHIVED LOG", 40.5, 0, 20}, {"BACKUP PIECE", 21.9, 0, 2}};  // 38 % free
    Write();

    struct Case {
        unsigned long threshold;
        int decision;
    };
    const Case cases[] = {{62, 2}, {61, 2}, {63, 0}, {150, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.threshold);
        // No log waits, and the area still qualifies: the log count plays no part here.
        EXPECT_EQ(Qualify(app, 0, c.threshold), c.decision);
        std::vector<std::string> expected = {"ASM logs disk percent free=[38] diskThreshold=[" +
                                             std::to_string(c.threshold) + "]"};
        if (c.decision == 2) {
            expected.push_back(
                "Space Threshold reached; Space consumed by ASM log volumes [/u03/fra] reached [62] "
                "percent of disk and dissk threshold=[" +
                std::to_string(c.threshold) + "]");
        }
        EXPECT_EQ(Decision(), expected);
    }

    // A threshold above 100 makes even an empty area qualify.
    m_db.areaUsage = {{"ARCHIVED LOG", 0, 0, 0}};
    Write();
    EXPECT_EQ(Qualify(app, 0, 101), 2);
    EXPECT_EQ(Qualify(app, 0, 1), 0);

    // Logs in the area reach the log threshold first.
    Waiting(2, "/u03/fra/ORCL/archivelog");
    Write();
    EXPECT_EQ(Qualify(app, 2, 101), 1);

    // An area whose use cannot be read is no decision, never "no backup needed".
    m_db.errors = {{"v$recovery_area_usage", "ORA-01031: insufficient privileges"}};
    Write();
    EXPECT_EQ(Qualify(app, 3, 101), -1);
    EXPECT_EQ(Decision(), (std::vector<std::string>{
                              CountLine(0, 2, "/u03/fra", 3),
                              "ASM logs disk percent free could not be computed",
                              "space could not be measured: ORA-01031: insufficient privileges",
                              "No decision, could not be measured: recovery area /u03/fra space "
                              "could not be read (ORA-01031) -> could not be measured"}));
}

TEST_F(QualificationTest, AsmDiskGroupSpaceThreshold) {
    const unsigned long app = App();
    m_db.archiveDests = {{"+DATA", "VALID"}};
    m_db.diskGroups = {{"DATA", 10240, 3891}};  // 37 % free
    Write();

    EXPECT_EQ(Qualify(app, 0, 63), 2);
    EXPECT_EQ(Decision(),
              (std::vector<std::string>{
                  "ASM logs disk percent free=[37] diskThreshold=[63]",
                  "Space Threshold reached; Space consumed by ASM log volumes [+DATA] reached [63] "
                  "percent of disk and dissk threshold=[63]"}));
    EXPECT_NE(Input().find("where name='DATA';"), std::string::npos);
    EXPECT_EQ(Qualify(app, 0, 64), 0);
    EXPECT_EQ(Qualify(app, 0, 250), 2);

    Waiting(3, "+DATA/orcl/archivelog");
    Write();
    EXPECT_EQ(Qualify(app, 3, 0), 1);

    // A disk group the database does not know cannot be measured: no decision.
    m_db.archiveDests = {{"+NOPE", "VALID"}};
    Write();
    EXPECT_EQ(Qualify(app, 0, 99), -1);
    EXPECT_EQ(Decision(), (std::vector<std::string>{
                              "ASM logs disk percent free could not be computed",
                              "space could not be measured: no ASM disk group named [NOPE]",
                              "No decision, could not be measured: disk group NOPE space could not "
                              "be read (no ASM disk group named [NOPE]) -> could not be measured"}));
}

// ---- The SAP variant counts on disk ---------------------------------------------------------

TEST_F(QualificationTest, SapVariantCountsTheDestinationFolder) {
    const unsigned long app = App(ZU_APPTYPE_ORACLE_SAP);
    for (const char* name : {"arch1.arc", "arch2.arc", "arch3.arc"}) {
        ASSERT_TRUE(CQiFile::WriteWholeFile(m_dest + "/" + name, "").Success());
    }
    ASSERT_TRUE(CQiDirectory::Create(m_dest + "/lost+found", false).Success());
    ASSERT_TRUE(CQiDirectory::Create(m_dest + "/.snapshot", false).Success());
    m_db.archivedLogs = {Log(m_dest + "/arch1.arc")};  // the database knows one
    Write();

    EXPECT_EQ(Qualify(app, 3, 0), 1);
    EXPECT_EQ(Decision(), (std::vector<std::string>{CountLine(0, 3, m_dest, 3),
                                                    "Log threshold has been reached."}));
    EXPECT_EQ(Qualify(app, 4, 0), 0);

    // A destination that is a name prefix is counted in its parent folder.
    const std::string prefix = m_dest + "/arch";
    m_db.archiveDests = {{prefix, "VALID"}};
    Write();
    EXPECT_EQ(Qualify(app, 3, 0), 1);
    EXPECT_EQ(Decision(), (std::vector<std::string>{CountLine(0, 3, prefix, 3),
                                                    "Log threshold has been reached."}));

    // Neither folder nor parent: the count fails, and without a space test nothing is left to
    // decide on.
    const std::string nowhere = m_fs->dir() + "/none/arch";
    m_db.archiveDests = {{nowhere, "VALID"}};
    Write();
    EXPECT_EQ(Qualify(app, 1, 0), -1);
    EXPECT_EQ(Decision(),
              (std::vector<std::string>{
                  CountLine(-1, 0, nowhere, 1),
                  "log count could not be measured: the destination folder [" + nowhere +
                      "] could not be read",
                  "No decision, could not be measured: log count failed (the destination folder [" +
                      nowhere + "] could not be read) -> could not be measured"}));
}

TEST_F(QualificationTest, SapVariantSpaceTestUsesTheDatabaseCountWithoutALogThreshold) {
    const unsigned long app = App(ZU_APPTYPE_ORACLE_SAP);
    ASSERT_TRUE(CQiFile::WriteWholeFile(m_dest + "/arch1.arc", "").Success());
    m_db.archivedLogs = {Log(m_dest + "/arch1.arc", 1)};  // on disk, but backed up already
    Write();
    m_fs->Use(230);
    // Without a log threshold the database's count (0) decides: no backup.
    EXPECT_EQ(Qualify(app, 0, 80), 0);
    EXPECT_EQ(Decision().back(),
              "Space Threshold has been reached; But there are no logs to be backed up.");
    // With one, the folder's count (1) stands in for it.
    EXPECT_EQ(Qualify(app, 5, 80), 2);
    EXPECT_EQ(Decision().front(), CountLine(0, 1, m_dest, 5));

    // An ASM destination of the SAP variant is counted by the database.
    m_db.archiveDests = {{"+DATA", "VALID"}};
    m_db.diskGroups = {{"DATA", 100, 50}};
    m_db.archivedLogs = {Log("+DATA/a/1.arc"), Log("+DATA/a/2.arc")};
    Write();
    EXPECT_EQ(Qualify(app, 2, 0), 1);
    EXPECT_EQ(Decision().front(), CountLine(0, 2, "+DATA", 2));
}

// ---- RAC ----------------------------------------------------------------------------------

TEST_F(QualificationTest, RacStatusFileFollowsEveryDatabaseCheck) {
    const unsigned long app = RacApp();
    Waiting(2);
    Write("RAC1");
    const std::string file = StatusFile(app);
    EXPECT_EQ(OraLibRacStatusFilePath(app), file);

    EXPECT_EQ(Qualify(app, 2, 0), 1);
    std::string content;
    ASSERT_TRUE(CQiFile::ReadWholeFile(file, content).Success()) << file;
    EXPECT_EQ(content, "OPEN");

    // Written also when the check fails, before the decision gives up.
    m_db.openState = oratest::SimOpenState::kShutdown;
    Write("RAC1");
    EXPECT_EQ(Qualify(app, 2, 0), -1);
    ASSERT_TRUE(CQiFile::ReadWholeFile(file, content).Success());
    EXPECT_EQ(content, "SHUTDOWN");
    EXPECT_TRUE(StatusRecords().empty());

    m_db.openState = oratest::SimOpenState::kOpen;
    m_db.archivelog = false;
    Write("RAC1");
    EXPECT_EQ(Qualify(app, 2, 0), -1);
    ASSERT_TRUE(CQiFile::ReadWholeFile(file, content).Success());
    EXPECT_EQ(content, "SHUTDOWN");

    // Plain instances never write one.
    const unsigned long plain = App();
    m_db.archivelog = true;
    Write();
    EXPECT_EQ(Qualify(plain, 2, 0), 1);
    struct stat st;
    EXPECT_NE(::stat(StatusFile(plain).c_str(), &st), 0);
}

TEST_F(QualificationTest, RacNodeActiveAnswersWhetherTheDatabaseIsOpen) {
    const unsigned long app = RacApp();
    ApplicationId handle(app);
    Write("RAC1");
    EXPECT_EQ(CheckIfRACNodeActive(&handle), 1);
    // Only open is asked for here: a NOARCHIVELOG database is active too.
    m_db.archivelog = false;
    Write("RAC1");
    EXPECT_EQ(CheckIfRACNodeActive(&handle), 1);
    // Mounted, the node answers DUAL as the real database does: active.
    m_db.openState = oratest::SimOpenState::kMounted;
    Write("RAC1");
    EXPECT_EQ(CheckIfRACNodeActive(&handle), 1);
    m_db.openState = oratest::SimOpenState::kShutdown;
    Write("RAC1");
    EXPECT_EQ(CheckIfRACNodeActive(&handle), 0);
    // This is not a status file update.
    struct stat st;
    EXPECT_NE(::stat(StatusFile(app).c_str(), &st), 0);

    // Without this node's name no context can be built; that reads as not active.
    m_db.openState = oratest::SimOpenState::kOpen;
    Write("RAC1");
    m_sb.DeleteRegistry("", "sPhysicalNodeName");
    m_log.Clear();
    EXPECT_EQ(CheckIfRACNodeActive(&handle), 0);
    bool logged = false;
    for (const ZuLogRecord& r : m_log.Records()) {
        if (r.tag == "CheckIfRACNodeActive" && r.isError &&
            r.text == "Cannot get Agent context init params") {
            logged = true;
        }
    }
    EXPECT_TRUE(logged);
    EXPECT_EQ(CheckIfRACNodeActive(nullptr), 0);
}

TEST_F(QualificationTest, StatusFileFailures) {
    const std::string scripts = m_sb.JobResultsDir() + "/OSCLogBackupScripts";

    EXPECT_EQ(UpdateOSCRACDBStatus(0, 0), -1);
    EXPECT_EQ(StatusRecords(),
              (std::vector<std::string>{"RAC InstanceId is 0, therefore skipping the update"}));

    // The status file's name taken by a folder: the write fails and says where.
    m_log.Clear();
    ASSERT_TRUE(CQiDirectory::Create(StatusFile(7), true).Success());
    EXPECT_EQ(UpdateOSCRACDBStatus(0, 7), -1);
    std::vector<std::string> records = StatusRecords();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].rfind("Failed to write to file [" + StatusFile(7) + "] error [", 0), 0u)
        << records[0];

    // The folder cannot be made: a file stands where it belongs.
    m_log.Clear();
    ASSERT_TRUE(CQiDirectory::Remove(scripts, true).Success());
    ASSERT_TRUE(CQiFile::WriteWholeFile(scripts, "").Success());
    EXPECT_EQ(UpdateOSCRACDBStatus(0, 8), -1);
    records = StatusRecords();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].rfind("Failed to create directory [" + scripts + "/8/] err =[", 0), 0u)
        << records[0];

    // Folder made on demand; the content is exactly the state, without a line end.
    m_log.Clear();
    ASSERT_EQ(::unlink(scripts.c_str()), 0);
    EXPECT_EQ(UpdateOSCRACDBStatus(-1, 9), 0);
    std::string content;
    ASSERT_TRUE(CQiFile::ReadWholeFile(StatusFile(9), content).Success());
    EXPECT_EQ(content, "SHUTDOWN");
    EXPECT_EQ(UpdateOSCRACDBStatus(0, 9), 0);
    ASSERT_TRUE(CQiFile::ReadWholeFile(StatusFile(9), content).Success());
    EXPECT_EQ(content, "OPEN");
    EXPECT_TRUE(StatusRecords().empty());

    // Without a job results directory nothing is written at the root of the file system.
    m_sb.DeleteRegistry("Base", "dJOBRESULTSDIR");
    EXPECT_EQ(OraLibRacStatusFilePath(9), "");
    EXPECT_EQ(UpdateOSCRACDBStatus(0, 9), -1);
    EXPECT_EQ(StatusRecords(), (std::vector<std::string>{
                                   "Job results directory is not configured, therefore skipping "
                                   "the update"}));
    struct stat st;
    EXPECT_NE(::stat("/OSCLogBackupScripts", &st), 0);
}

// ---- Lookup by name and the command-line tool ---------------------------------------------

TEST_F(QualificationTest, EntryPointsAreFoundByTheirPlainNames) {
    const unsigned long app = App();
    Waiting(2);
    Write();
    const std::string lib = oratest::BinaryDir() + "/oralib/liboralib.so";
    void* handle = ::dlopen(lib.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle, nullptr) << ::dlerror();
    using QualifyFn = int (*)(ApplicationId*, unsigned long, unsigned long, unsigned long);
    using ActiveFn = int (*)(ApplicationId*);
    auto qualify = reinterpret_cast<QualifyFn>(::dlsym(handle, "CheckIfSubclientQualifyForBackup"));
    auto active = reinterpret_cast<ActiveFn>(::dlsym(handle, "CheckIfRACNodeActive"));
    ASSERT_NE(qualify, nullptr) << ::dlerror();
    ASSERT_NE(active, nullptr) << ::dlerror();

    ApplicationId appHandle(app);
    EXPECT_EQ(qualify(&appHandle, 2, 0, 0), 1);
    EXPECT_EQ(qualify(&appHandle, 3, 0, 0), 0);
    EXPECT_EQ(qualify(nullptr, 2, 0, 0), -1);
    EXPECT_EQ(active(&appHandle), 1);
    EXPECT_EQ(active(nullptr), 0);
    ::dlclose(handle);
}

TEST_F(QualificationTest, CommandLinePrintsTheDecisionAndItsMeasurements) {
    const unsigned long app = App();
    Waiting(4);
    Write();
    const std::string tool = oratest::ToolPath("oralib");
    const std::string id = std::to_string(app);

    oratest::ToolResult r = oratest::RunTool(
        {tool, "qualify", "--app", id, "--log-threshold", "4", "--disk-threshold", "0"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "decision: 1 (log threshold reached)\n"
                     "application: " + id + " (type 22)\n"
                     "database: open in ARCHIVELOG mode\n"
                     "archive destination: " + m_dest + " (file system)\n"
                     "logs waiting for backup: 4 (from the database)\n"
                     "log threshold: 4\n"
                     "disk threshold: 0 (test off)\n"
                     "space: not measured\n");
    EXPECT_EQ(r.out.find(kPassword), std::string::npos);

    r = oratest::RunTool(
        {tool, "qualify", "--app", id, "--log-threshold", "5", "--disk-threshold", "0"});
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_EQ(r.out.substr(0, r.out.find('\n')), "decision: 0 (no backup needed)");

    m_db.archiveDests = {{"+DATA", "VALID"}};
    m_db.diskGroups = {{"DATA", 1000, 300}};
    Write();
    r = oratest::RunTool({tool, "--json", "qualify", "--app", id, "--log-threshold", "9",
                          "--disk-threshold", "70"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "{\"appId\":" + id + ",\"appType\":22,\"decision\":2,"
                     "\"reason\":\"space threshold reached\",\"logThreshold\":9,"
                     "\"diskThreshold\":70,\"contextBuilt\":true,\"databaseOpenArchivelog\":true,"
                     "\"destinationRead\":true,\"destination\":\"+DATA\","
                     "\"destinationKind\":\"ASM disk group\",\"logCountStatus\":0,\"logCount\":0,"
                     "\"logCountSource\":\"database\",\"spaceTest\":\"disk group\","
                     "\"spaceTarget\":\"DATA\",\"spaceMeasured\":true,\"percentFree\":30}\n");

    m_db.openState = oratest::SimOpenState::kShutdown;
    Write();
    r = oratest::RunTool(
        {tool, "qualify", "--app", id, "--log-threshold", "1", "--disk-threshold", "1"});
    EXPECT_EQ(r.exitCode, 3) << r.err;
    EXPECT_EQ(r.out, "decision: -1 (the database is not open in ARCHIVELOG mode)\n"
                     "application: " + id + " (type 22)\n"
                     "database: not open in ARCHIVELOG mode\n");

    r = oratest::RunTool(
        {tool, "qualify", "--app", "999999", "--log-threshold", "1", "--disk-threshold", "1"});
    EXPECT_EQ(r.exitCode, 3) << r.err;
    EXPECT_EQ(r.out, "decision: -1 (the instance's connection details could not be read)\n"
                     "application: 999999 (type 0)\n");

    struct Usage {
        std::vector<std::string> args;
        std::string message;
    };
    const Usage usages[] = {
        {{"--app", id, "--log-threshold", "1"}, "--disk-threshold is required"},
        {{"--app", "x", "--log-threshold", "1", "--disk-threshold", "1"},
         "--app needs a positive whole number"},
        {{"--app", id, "--log-threshold", "-1", "--disk-threshold", "1"},
         "--log-threshold needs a non-negative whole number"},
        {{"--app", id, "--log-threshold", "1", "--disk-threshold", "5%"},
         "--disk-threshold needs a non-negative whole number"},
        {{"--app", id, "--log-threshold", "1", "--disk-threshold", "1", "extra"},
         "unexpected argument 'extra'"},
    };
    for (const Usage& u : usages) {
        SCOPED_TRACE(u.message);
        std::vector<std::string> argv = {tool, "qualify"};
        argv.insert(argv.end(), u.args.begin(), u.args.end());
        r = oratest::RunTool(argv);
        EXPECT_EQ(r.exitCode, 2);
        EXPECT_EQ(r.err.rfind("oralib qualify: " + u.message + "\n", 0), 0u) << r.err;
        EXPECT_EQ(r.out, "");
    }
}

}  // namespace
