// The archive log and space measurements end to end: the real script runner starts the Oracle
// stand-in as a test OS user, the stand-in evaluates the library's queries over the state the
// test wrote; the directory count runs over real folders.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "OsUsers.h"
#include "SimInstance.h"
#include "TempRegistry.h"
#include "TestPaths.h"
#include "oralib/AgentContext.h"
#include "oralib/LogMeasure.h"
#include "platform/Files.h"
#include "platform/Log.h"

namespace {

using oratest::SimDatabase;

const char kPassword[] = "Meas#9_pw";
const char kService[] = "ORCLSVC";
const char kTagLogs[] = "OraLib::OraLibGetNumberOfLogsToArchive";
const char kTagOnDisk[] = "OraLib::OraLibGetNumLogsOnDisk";
const char kTagPercent[] = "OraLib::OraLibGetDiskPercentFreeByLogsToArchive";
const char kLogsSignature[] =
    "int OraLibGetNumberOfLogsToArchive(OraAgentContext_t*, int&, std::string&, bool&)";

const char kDestScript[] =
    "set heading off;\nselect 'ARCHIVE_DEST=' || DESTINATION ||'^' from (select DESTINATION from "
    "V$ARCHIVE_DEST where STATUS='VALID') where ROWNUM=1;\nquit;\n";
const char kFraNameScript[] =
    "set heading off;\nselect 'ARCHIVE_DEST=' || NAME||'^' from (select NAME from "
    "V$RECOVERY_FILE_DEST) where ROWNUM=1;\nquit;\n";
const char kFraPercentScript[] =
    "set heading off;\nselect 'PERCENT_FREE=' ||  (100 - floor(sum(PERCENT_SPACE_USED) ) ) ||'^' "
    "from V$RECOVERY_AREA_USAGE;\nquit;\n";

std::string CountScript(const std::string& quotedPattern) {
    return "set heading off;\nselect 'COUNT=' || count (*) || '^' from v$archived_log where "
           "backup_count = 0 and status = 'A' and name like '" +
           quotedPattern + "';\nquit;\n";
}

std::string AsmScript(const std::string& quotedName) {
    return "set heading off;\nselect 'PERCENT_FREE=' ||  floor ( free_mb/total_mb*100 ) ||'^' "
           "from v$asm_diskgroup where name='" +
           quotedName + "';\nquit;\n";
}

// A measurement context over strings the fixture owns, as an agent would bind its own.
class LogMeasureTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!oratest::IsRoot()) GTEST_SKIP() << "the tools run as a test OS user: needs root";
        m_sim.reset(new oratest::SimInstance("ORCL"));
        m_sim->SetConnect((std::string("sys/") + kPassword + "@" + kService + " as sysdba ").c_str());

        m_db.users = {{"sys", kPassword}};
        m_db.services = {kService};
    }

    void TearDown() override {
        // Nothing a measurement logs may carry the password of the connect string.
        EXPECT_FALSE(m_log.AnyContains(kPassword));
        // A failed case shows what the library logged on its way.
        if (HasFailure()) {
            for (const ZuLogRecord& r : m_log.Records()) {
                std::cerr << "  log: [" << r.tag << "] " << r.level << " " << r.text << "\n";
            }
        }
    }

    void Write() { m_sim->WriteState(m_db); }

    static oratest::SimArchivedLog Log(const std::string& name, const std::string& status = "A",
                                       long long backups = 0) {
        oratest::SimArchivedLog l;
        l.name = name;
        l.status = status;
        l.backupCount = backups;
        return l;
    }

    std::vector<std::string> Texts(const std::string& tag, int level) const {
        std::vector<std::string> out;
        for (const ZuLogRecord& r : m_log.Records()) {
            if (r.channel == ZU_LOG_DIAGNOSTIC && r.tag == tag && r.level == level) {
                out.push_back(r.text);
            }
        }
        return out;
    }

    // The failure line of `script`: the script verbatim, then the whole output of the run.
    bool LoggedFailure(const std::string& tag, const std::string& script,
                       const std::string& outputPart) const {
        const std::string head = "SqlScript=[" + script + "] Failed ... output=[";
        for (const std::string& t : Texts(tag, 0)) {
            if (t.compare(0, head.size(), head) == 0 && t.back() == ']' &&
                t.find(outputPart, head.size()) != std::string::npos) {
                return true;
            }
        }
        return false;
    }

    // Every statement the stand-in was sent (the scripts, in order, behind their connect
    // blocks).
    std::string Input() const { return m_sim->RecordedInput(); }

    struct Count {
        int status;
        int count;
        std::string dest;
        bool isFRA;
    };
    Count Logs(const std::string& presetDest = "", bool presetFRA = false) {
        Count c{0, -7, presetDest, presetFRA};
        c.status = OraLibGetNumberOfLogsToArchive(&m_sim->ctx(), c.count, c.dest, c.isFRA);
        return c;
    }

    ZuCaptureLogSink m_log;
    // Its own registry and log folder, a test OS user and an Oracle home owned by that user.
    std::unique_ptr<oratest::SimInstance> m_sim;
    SimDatabase m_db;
};

// ---- Number of logs to archive -----------------------------------------------------------

TEST_F(LogMeasureTest, FileSystemDestinationCountsLogsNeverBackedUpByNamePrefix) {
    m_db.archiveDests = {{"/u01/arch", "DEFERRED"}, {"/u01/arch", "VALID"}, {"/u02/x", "VALID"}};
    m_db.archivedLogs = {Log("/u01/arch/1_10.arc"),      Log("/u01/arch/1_11.arc"),
                         Log("/u01/arch/1_9.arc", "A", 1), Log("/u01/arch/1_8.arc", "D"),
                         Log("/u01/arch/1_7.arc", "X"),  Log("/u01/archive/1_12.arc"),
                         Log("/u02/x/1_13.arc"),         Log("+DATA/u01/arch/1_14.arc")};
    Write();

    const Count c = Logs("", false);
    EXPECT_EQ(c.status, 0);
    // A prefix match: /u01/archive/... counts too, as the pattern /u01/arch% says.
    EXPECT_EQ(c.count, 3);
    EXPECT_EQ(c.dest, "/u01/arch");
    EXPECT_FALSE(c.isFRA);
    // The FRA flag is only ever set, never cleared.
    EXPECT_TRUE(Logs("", true).isFRA);

    const std::string input = Input();
    EXPECT_NE(input.find(kDestScript), std::string::npos);
    EXPECT_NE(input.find(CountScript("/u01/arch%")), std::string::npos);
    EXPECT_EQ(input.find("V$RECOVERY_FILE_DEST"), std::string::npos);
    EXPECT_EQ(Texts(kTagLogs, 0), (std::vector<std::string>{"Output=[3]", "Output=[3]"}));
    const std::vector<std::string> detail = Texts(kTagLogs, 4);
    ASSERT_EQ(detail.size(), 4u);
    EXPECT_EQ(detail[0].rfind("SqlScript=[" + std::string(kDestScript) + "],Output=[", 0), 0u);
    EXPECT_NE(detail[0].find("\nARCHIVE_DEST=/u01/arch^\n"), std::string::npos);
    EXPECT_EQ(detail[1].rfind("Output=[", 0), 0u);
    EXPECT_NE(detail[1].find("\nCOUNT=3^\n"), std::string::npos);
}

TEST_F(LogMeasureTest, RecoveryAreaDestinationIsReplacedByTheAreaName) {
    m_db.archiveDests = {{"USE_DB_RECOVERY_FILE_DEST", "VALID"}};
    m_db.hasRecoveryDest = true;
    m_db.recoveryDest = "/u03/fra";
    m_db.archivedLogs = {Log("/u03/fra/ORCL/archivelog/a1.arc"),
                         Log("/u03/fra/ORCL/archivelog/a2.arc"), Log("/u01/arch/a3.arc")};
    Write();

    const Count c = Logs();
    EXPECT_EQ(c.status, 0);
    EXPECT_EQ(c.count, 2);
    EXPECT_EQ(c.dest, "/u03/fra");
    EXPECT_TRUE(c.isFRA);
    EXPECT_TRUE(m_log.HasText("Archive log location is FRA, therefore get the FRA usage",
                              ZU_LOG_STRUCTURED));
    bool signed_ = false;
    for (const ZuLogRecord& r : m_log.Records()) {
        if (r.channel == ZU_LOG_STRUCTURED && r.level == 0 && r.tag == kLogsSignature) signed_ = true;
    }
    EXPECT_TRUE(signed_);
    EXPECT_NE(Input().find(kFraNameScript), std::string::npos);
    EXPECT_NE(Input().find(CountScript("/u03/fra%")), std::string::npos);
}

TEST_F(LogMeasureTest, AsmDestinationMatchesBelowTheDiskGroupOnly) {
    m_db.archiveDests = {{"+FRA", "VALID"}};
    m_db.archivedLogs = {Log("+FRA/orcl/archivelog/1.arc"), Log("+FRA/orcl/archivelog/2.arc"),
                         Log("+FRA2/orcl/archivelog/3.arc"), Log("+FRA/orcl/4.arc", "A", 2)};
    Write();

    const Count c = Logs();
    EXPECT_EQ(c.status, 0);
    EXPECT_EQ(c.count, 2);
    EXPECT_EQ(c.dest, "+FRA");
    // "+FRA" is a disk group that happens to be called FRA, not the recovery area setting.
    EXPECT_FALSE(c.isFRA);
    EXPECT_NE(Input().find(CountScript("+FRA/%")), std::string::npos);
}

TEST_F(LogMeasureTest, DestinationWithAQuoteStaysInsideItsLiteral) {
    struct Case {
        std::string destination;
        std::string quotedPattern;
        int count;
    };
    const Case cases[] = {
        {"/u01/o'brien/arch", "/u01/o''brien/arch%", 1},
        // Unquoted, this destination would end the literal and match every log.
        {"/nowhere' or name like '%", "/nowhere'' or name like ''%%", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.destination);
        m_db.archiveDests = {{c.destination, "VALID"}};
        m_db.archivedLogs = {Log("/u01/o'brien/arch/1.arc"), Log("/u01/arch/2.arc"),
                             Log("/u01/arch/3.arc")};
        Write();
        const Count got = Logs();
        EXPECT_EQ(got.status, 0);
        EXPECT_EQ(got.count, c.count);
        EXPECT_EQ(got.dest, c.destination);
        EXPECT_NE(Input().find(CountScript(c.quotedPattern)), std::string::npos);
    }
    EXPECT_EQ(OraLibSqlQuoteLiteral("a'b''c'"), "a''b''''c''");
    EXPECT_EQ(OraLibSqlQuoteLiteral(""), "");
}

TEST_F(LogMeasureTest, FailuresLeaveCountZeroAndKeepWhatWasFound) {
    // No valid destination: the first script gives no row, so no marker.
    m_db.archiveDests = {{"/u01/arch", "DEFERRED"}};
    Write();
    Count c = Logs("before", false);
    EXPECT_EQ(c.status, -1);
    EXPECT_EQ(c.count, 0);
    EXPECT_EQ(c.dest, "before");
    EXPECT_TRUE(LoggedFailure(kTagLogs, kDestScript, "no rows selected"));

    // The count fails: the destination is already stored.
    m_log.Clear();
    m_db.archiveDests = {{"/u01/arch", "VALID"}};
    m_db.archivedLogs = {Log("/u01/arch/1.arc")};
    m_db.errors = {{"v$archived_log", "ORA-00257: Archiver error. Connect AS SYSDBA only until resolved."}};
    Write();
    c = Logs("before", false);
    EXPECT_EQ(c.status, -1);
    EXPECT_EQ(c.count, 0);
    EXPECT_EQ(c.dest, "/u01/arch");
    EXPECT_TRUE(LoggedFailure(kTagLogs, CountScript("/u01/arch%"), "ORA-00257: Archiver error."));

    // The recovery area's name cannot be read: the FRA flag is set, the destination is not.
    m_log.Clear();
    m_db.errors = {{"v$recovery_file_dest", "ORA-01031: insufficient privileges"}};
    m_db.archiveDests = {{"USE_DB_RECOVERY_FILE_DEST", "VALID"}};
    Write();
    c = Logs("before", false);
    EXPECT_EQ(c.status, -1);
    EXPECT_EQ(c.count, 0);
    EXPECT_EQ(c.dest, "before");
    EXPECT_TRUE(c.isFRA);
    EXPECT_TRUE(LoggedFailure(kTagLogs, kFraNameScript, "ORA-01031: insufficient privileges"));
}

TEST_F(LogMeasureTest, ErrorPositionLineFailsAScriptEvenBesideItsMarker) {
    // The destination's own text carries the error position marker into the output.
    m_db.archiveDests = {{"/u01/ERROR at/arch", "VALID"}};
    m_db.archivedLogs = {Log("/u01/ERROR at/arch/1.arc")};
    Write();
    const Count c = Logs();
    EXPECT_EQ(c.status, -1);
    EXPECT_EQ(c.count, 0);
    EXPECT_EQ(c.dest, "");
    EXPECT_TRUE(LoggedFailure(kTagLogs, kDestScript, "ARCHIVE_DEST=/u01/ERROR at/arch^"));
}

// A failed statement is echoed with its marker inside ("select 'COUNT=' || ..."), and under a
// translated NLS_LANG without "ERROR at": neither may pass for an answer.
TEST_F(LogMeasureTest, FailedStatementsFailInEveryLanguage) {
    m_db.archiveDests = {{"+DATA", "VALID"}};
    m_db.archivedLogs = {Log("+DATA/ORCL/1.arc")};
    m_db.diskGroups = {{"DATA", 100, 80}};
    m_db.errors = {{"v$archived_log", "ORA-00942: table or view does not exist"},
                   {"v$asm_diskgroup", "ORA-00942: table or view does not exist"}};
    Write();
    for (const char* language : {"AMERICAN_AMERICA.AL32UTF8", "GERMAN_GERMANY.AL32UTF8"}) {
        SCOPED_TRACE(language);
        ASSERT_TRUE(m_sim->sandbox().SetValue("OracleAgent", "ORCL_NLS_LANG", language));
        m_log.Clear();
        const Count c = Logs();
        EXPECT_EQ(c.status, -1);
        EXPECT_EQ(c.count, 0);
        EXPECT_EQ(c.dest, "+DATA");
        const std::string position = std::string(language).compare(0, 6, "GERMAN") == 0
                                         ? "FEHLER in Zeile 1:\nORA-00942: Tabelle oder View nicht vorhanden"
                                         : "ERROR at line 1:\nORA-00942: table or view does not exist";
        EXPECT_TRUE(LoggedFailure(kTagLogs, CountScript("+DATA/%"), position));

        unsigned long percent = 77;
        std::string group = "DATA";
        EXPECT_EQ(OraLibGetDiskPercentFreeByLogsToArchive(&m_sim->ctx(), percent, group, false), -1);
        EXPECT_EQ(percent, 77u);
        EXPECT_TRUE(LoggedFailure(kTagPercent, AsmScript("DATA"), position));
    }
    // Without the errors, the German session reads its answers.
    m_db.errors.clear();
    Write();
    const Count c = Logs();
    EXPECT_EQ(c.status, 0);
    EXPECT_EQ(c.count, 1);
    unsigned long percent = 0;
    std::string group = "DATA";
    EXPECT_EQ(OraLibGetDiskPercentFreeByLogsToArchive(&m_sim->ctx(), percent, group, false), 0);
    EXPECT_EQ(percent, 80u);
    m_sim->sandbox().DeleteValue("OracleAgent", "ORCL_NLS_LANG");
}

TEST_F(LogMeasureTest, ToolThatCannotStartIsAFailure) {
    m_db.archiveDests = {{"/u01/arch", "VALID"}};
    Write();
    m_sim->home().RemoveTool("sqlplus");
    const Count c = Logs();
    EXPECT_EQ(c.status, -1);
    EXPECT_EQ(c.count, 0);
    EXPECT_TRUE(LoggedFailure(kTagLogs, kDestScript, ""));

    int count = 5;
    std::string dest;
    bool fra = false;
    EXPECT_EQ(OraLibGetNumberOfLogsToArchive(nullptr, count, dest, fra), -1);
    EXPECT_EQ(count, 0);
}

// ---- Free share of the recovery area and of disk groups ----------------------------------

TEST_F(LogMeasureTest, RecoveryAreaFreeShare) {
    struct Case {
        const char* what;
        std::vector<oratest::SimAreaUsage> usage;
        unsigned long percentFree;
    };
    const Case cases[] = {
        {"37.9 + 10.2 used", {{"ARCHIVED LOG", 37.9, 0, 10}, {"BACKUP PIECE", 10.2, 0, 3}}, 52},
        {"nearly full", {{"ARCHIVED LOG", 99.68, 0, 96}}, 1},
        // No usage rows: the sum is null, the value empty, and that reads as 0 percent free.
        {"no rows", {}, 0},
        // Over-full: the query yields a negative number, stored as nothing free.
        {"over full", {{"ARCHIVED LOG", 70, 0, 1}, {"BACKUP PIECE", 35.5, 0, 1}}, 0},
    };
    std::string group = "ignored";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        m_db.areaUsage = c.usage;
        Write();
        unsigned long percent = 999;
        EXPECT_EQ(OraLibGetDiskPercentFreeByLogsToArchive(&m_sim->ctx(), percent, group, true), 0);
        EXPECT_EQ(percent, c.percentFree);
        EXPECT_NE(Input().find(kFraPercentScript), std::string::npos);
        EXPECT_EQ(Input().find("v$asm_diskgroup"), std::string::npos);
    }
    EXPECT_EQ(Texts(kTagPercent, 0),
              (std::vector<std::string>{"Output=[52]", "Output=[1]", "Output=[]", "Output=[-5]"}));
}

TEST_F(LogMeasureTest, DiskGroupFreeShareByExactName) {
    m_db.diskGroups = {{"DATA", 10240, 3891}, {"O'NEIL", 1000, 900}, {"EMPTY", 0, 0}};
    Write();
    struct Case {
        std::string group;
        std::string quoted;
        int status;
        unsigned long percentFree;  // 777: left alone
        std::string failureOutput;
    };
    const Case cases[] = {
        {"DATA", "DATA", 0, 37, ""},  // 3891 / 10240 = 37.99 %
        {"O'NEIL", "O''NEIL", 0, 90, ""},
        {"data", "data", -1, 777, "no rows selected"},  // names are not folded
        {"NOPE' or name like '%", "NOPE'' or name like ''%", -1, 777, "no rows selected"},
        {"EMPTY", "EMPTY", -1, 777, "ORA-01476: divisor is equal to zero"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.group);
        std::string group = c.group;
        unsigned long percent = 777;
        EXPECT_EQ(OraLibGetDiskPercentFreeByLogsToArchive(&m_sim->ctx(), percent, group, false),
                  c.status);
        EXPECT_EQ(percent, c.percentFree);
        EXPECT_NE(Input().find(AsmScript(c.quoted)), std::string::npos);
        if (c.status != 0) {
            EXPECT_TRUE(LoggedFailure(kTagPercent, AsmScript(c.quoted), c.failureOutput));
        }
    }
    unsigned long percent = 5;
    std::string group = "DATA";
    EXPECT_EQ(OraLibGetDiskPercentFreeByLogsToArchive(nullptr, percent, group, false), -1);
    EXPECT_EQ(percent, 5u);
}

// ---- Entries on disk -----------------------------------------------------------------------

class LogMeasureOnDiskTest : public ::testing::Test {
  protected:
    std::string Make(const std::string& relative, bool directory = false) {
        const std::string path = m_dir.Sub(relative);
        if (directory) {
            EXPECT_TRUE(CQiDirectory::Create(path, true).Success()) << path;
        } else {
            EXPECT_TRUE(CQiFile::WriteWholeFile(path, "x").Success()) << path;
        }
        return path;
    }

    int CountOf(const std::string& path, int* status) {
        std::string dir = path;
        int count = -5;
        EvEvent* event = &m_event;
        char* none = nullptr;
        char firstErr[1024] = {0};
        OraAgentContext_t ctx(event, none, none, none, none, firstErr, none);
        *status = OraLibGetNumLogsOnDisk(&ctx, dir, count);
        return count;
    }

    std::vector<std::string> Texts() const {
        std::vector<std::string> out;
        for (const ZuLogRecord& r : m_log.Records()) {
            if (r.tag == kTagOnDisk) out.push_back(r.text);
        }
        return out;
    }

    oratest::TempDir m_dir{"ondisk"};
    ZuCaptureLogSink m_log;
    EvEvent m_event;
};

TEST_F(LogMeasureOnDiskTest, CountsFilesAndFoldersButNotTheSystemEntries) {
    Make("arch", true);
    Make("arch/1_1.arc");
    Make("arch/1_2.arc");
    Make("arch/.hidden");
    Make("arch/sub", true);
    Make("arch/lost+found", true);
    Make("arch/.snapshot", true);
    ASSERT_EQ(::symlink("/nonexistent", m_dir.Sub("arch/dangling").c_str()), 0);
    int status = 0;
    EXPECT_EQ(CountOf(m_dir.Sub("arch"), &status), 5);
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(Texts().empty());

    Make("only", true);
    Make("only/lost+found", true);
    Make("only/.snapshot", true);
    EXPECT_EQ(CountOf(m_dir.Sub("only"), &status), 0);
    EXPECT_EQ(status, 0);
}

TEST_F(LogMeasureOnDiskTest, MissingFolderIsCountedAsANamePrefixInItsParent) {
    Make("arch", true);
    Make("arch/log_1.arc");
    Make("arch/log_2.arc");
    Make("arch/log_dir", true);
    Make("arch/other.arc");
    Make("arch/xlog_3.arc");
    int status = -9;
    EXPECT_EQ(CountOf(m_dir.Sub("arch/log_"), &status), 3);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(Texts(), (std::vector<std::string>{"Failed to open the directory: " +
                                                 m_dir.Sub("arch/log_") + "\n"}));

    // A trailing "/" on a missing folder leaves an empty prefix: the whole parent counts.
    m_log.Clear();
    EXPECT_EQ(CountOf(m_dir.Sub("arch/gone/"), &status), 0);
    EXPECT_EQ(status, -1);
    EXPECT_EQ(Texts(), (std::vector<std::string>{
                           "Failed to open the directory: " + m_dir.Sub("arch/gone/") + "\n",
                           "Failed to open the directory: " + m_dir.Sub("arch/gone") + "\n"}));
}

TEST_F(LogMeasureOnDiskTest, FailsWhenNeitherFolderNorParentOpens) {
    struct Case {
        std::string path;
        std::string second;  // the path as it stands for the second attempt
    };
    const Case cases[] = {
        {"no-such-folder", "no-such-folder"},  // no "/": the same path twice
        {m_dir.Sub("missing/arch"), m_dir.Sub("missing")},
        {"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        m_log.Clear();
        int status = 0;
        EXPECT_EQ(CountOf(c.path, &status), 0);
        EXPECT_EQ(status, -1);
        EXPECT_EQ(Texts(), (std::vector<std::string>{"Failed to open the directory: " + c.path + "\n",
                                                     "Failed to open the directory: " + c.second +
                                                         "\n"}));
    }

    // Without a context the count still works and logs on a handle of its own.
    Make("plain", true);
    Make("plain/a");
    std::string dir = m_dir.Sub("plain");
    int count = 0;
    EXPECT_EQ(OraLibGetNumLogsOnDisk(nullptr, dir, count), 0);
    EXPECT_EQ(count, 1);
}

TEST_F(LogMeasureOnDiskTest, UnreadableFolderFailsAsUserWithoutAccess) {
    if (!oratest::IsRoot()) GTEST_SKIP() << "switching to another user needs root";
    // Root reads every folder; the denial is checked in a child that drops to a test user.
    oratest::OsUser user("zuondisk");
    Make("locked", true);
    Make("locked/a");
    ASSERT_EQ(::chmod(m_dir.Sub("locked").c_str(), 0700), 0);
    // The parent may be passed but not listed, so the retry in the parent fails as well.
    oratest::AllowTraversal(m_dir.path());
    ASSERT_EQ(::chmod(m_dir.path().c_str(), 0711), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        if (::setgid(user.gid()) != 0 || ::setuid(user.uid()) != 0) ::_exit(90);
        std::string dir = m_dir.Sub("locked");
        int count = 7;
        const int status = OraLibGetNumLogsOnDisk(nullptr, dir, count);
        ::_exit(status == -1 && count == 0 ? 0 : 91);
    }
    int wstatus = 0;
    ASSERT_EQ(::waitpid(pid, &wstatus, 0), pid);
    ASSERT_TRUE(WIFEXITED(wstatus));
    EXPECT_EQ(WEXITSTATUS(wstatus), 0);
}

}  // namespace
