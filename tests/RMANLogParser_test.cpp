// The RMAN log parser over real RMAN output and over small logs that each show one rule.

#include "oralib/RMANLogParser.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include <boost/shared_ptr.hpp>
#include <gtest/gtest.h>

#include "TestPaths.h"
#include "platform/Log.h"

namespace {

const char kBanner[] = "Recovery Manager: Release 19.0.0.0.0 - Production on Wed Nov 3 05:21:46 2021\n";

std::string OutputDir() { return oratest::TestDataDir() + "/oracle-output/"; }

// Opened in binary mode so carriage returns and zero bytes reach the parser untouched. If the file
// cannot be opened, the stream fails and the iterator pair is empty, which gives an empty string.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The file of the test data whose name starts with `prefix` ("07_").
std::string DataFile(const std::string& prefix) {
    // Each name starts with a unique two-digit prefix and an underscore, so a prefix such as "07_"
    // matches exactly one entry. The loop below returns the first match.
    static const char* const kNames[] = {
        "01_rman-11g-active-duplicate-rman-06059-ora-19625-ora-27037.txt",
        "02_rman-11g-active-duplicate-rman-06136-ora-01194.txt",
        "03_rman-11g-active-duplicate-clean-ends-at-prompt.txt",
        "04_rman-19c-restore-controlfile-ends-at-prompt.txt",
        "05_rman-19c-report-schema-rman-06139-warning.txt",
        "06_rman-19c-restore-recover-complete.txt",
        "07_rman-12c-incremental-merge-4-channels-complete.txt",
        "08_rman-12c-restore-controlfile-catalog-rman-07517-warnings-complete.txt",
        "09_rman-12c-backup-validate-check-logical-complete.txt",
        "10_rman-12c-configure-session-complete.txt",
        "11_rman-tool-log-3-rman-runs-with-sqlplus-and-tool-lines.txt",
        "12_rman-11g-zh-cn-nls-syntax-errors-rman-03002-rman-06004-ora-03114.txt",
        "13_rman-11g-zh-cn-nls-banner-register-database.txt",
        "14_rman-recover-noredo-rman-03002-ora-19870-ora-19573-fragment.txt",
        "15_rman-12c-crosscheck-list-expired-delete-expired-fragment.txt",
        "16_rman-12c-banner-list-backup-of-archivelog-delete-fragment.txt",
        "17_rman-12c-sql-alter-database-open-rman-03002-ora-01113-fragment.txt",
        "18_rman-12c-duplicate-rman-05501-rman-04014-ora-00119-fragment.txt",
        "19_rman-change-backupset-keep-sbt-tape-channel-media-manager-banner.txt",
        "20_rman-backup-rman-03009-ora-19502-ora-27072-no-stack-header.txt",
        "21_rman-backup-rman-03009-ora-19504-ora-27044.txt",
        "22_rman-backup-plus-archivelog-rman-03002-ora-19510-ora-27059.txt",
        "23_rman-19c-banner-message-numbers-on-every-line-leading-part.txt",
        "24_rman-19c-stack-rman-03002-blank-line-rman-03009-ora-01580-ora-27040.txt",
        "25_rman-startup-rman-03002-rman-06171-two-lines.txt",
        "26_rman-11g-sbt-tape-backup-fails-ora-19554-ora-27023-ora-19511-then-retry-succeeds.txt",
        "27_rman-duplicate-sbt-rman-03009-ora-19554-ora-27211-additional-info-4058.txt",
        "28_rman-restore-sbt-rman-03002-ora-19870-ora-19507-ora-27029-ora-19511.txt",
        "29_rman-backup-sbt-rman-03009-ora-19506-ora-27028-ora-19511-no-stack-header.txt",
        "30_rman-10g-rman-06059-lost-of-archived-log-ora-19625-ora-27054.txt",
        "31_rman-autobackup-rman-03015-rman-03009-ora-19809-ora-19804.txt",
        "32_rman-23ai-banner-cloud-variant-cmdfile-cut-off-after-echo.txt",
        "33_rman-10g-two-sessions-first-complete-second-cut-off.txt",
        "34_rman-9i-banner-without-date-two-sessions-register-database.txt",
        "35_rman-18c-xe-show-all-defaults-output-only.txt",
    };
    for (const char* name : kNames)
        if (std::string(name).compare(0, prefix.size(), prefix) == 0) return OutputDir() + name;
    // An unknown prefix still yields a path, one that ends in "-missing". The access check in the
    // real-log test then reports missing test data instead of the lookup failing.
    return OutputDir() + prefix + "-missing";
}

// Installs a structured writer of a chosen level and a capturing sink for one test.
class WriterScope {
public:
    // m_saved is initialised before the reset, so the writer that was installed stays alive and
    // the destructor can put it back. Writers therefore nest correctly when a test opens one scope
    // per block.
    explicit WriterScope(int level) : m_saved(g_ptrLogWriter) {
        g_ptrLogWriter.reset(new ZuLogWriter(level));
    }
    ~WriterScope() { g_ptrLogWriter = m_saved; }
    ZuCaptureLogSink sink;

    // The structured records whose text equals `text`, as their levels.
    std::vector<int> LevelsOf(const std::string& text) const {
        // Levels are collected in record order from the structured channel only, and the text must
        // match exactly. Comparing the result with a one-element vector such as {7} checks both
        // that the record was written exactly once and at which level.
        std::vector<int> levels;
        for (const ZuLogRecord& record : sink.Records())
            if (record.channel == ZU_LOG_STRUCTURED && record.text == text) levels.push_back(record.level);
        return levels;
    }
    // Counts every structured text regardless of content. The logging tests use it to prove that a
    // writer level wrote nothing at all.
    std::size_t StructuredCount() const { return sink.Texts(ZU_LOG_STRUCTURED).size(); }

private:
    boost::shared_ptr<CLogWriterInterface> m_saved;
};

// Returns an empty vector when no stack was recorded. Otherwise it copies the most recent stack
// into a vector, so tests can compare it with a vector literal.
std::vector<std::string> LastStack(const RMANLogParser& parser) {
    if (parser.m_errorStacks.empty()) return {};
    return std::vector<std::string>(parser.m_errorStacks.back().begin(), parser.m_errorStacks.back().end());
}

OraErrorCases_t Classify(const std::string& text, RMANLogParser& parser) {
    // ParseOutput takes a non-const string reference, so the caller's text is copied first.
    std::string output = text;
    CQiError error = parser.ParseOutput(output);
    EXPECT_TRUE(error.Success()) << error.AsString();
    // When no known issue was recorded, the enum value -1 is returned as a marker. This lets a
    // caller's equality check against a real case fail visibly.
    if (parser.m_knownIssues.empty()) return static_cast<OraErrorCases_t>(-1);
    return parser.m_knownIssues.back();
}

// ---------------------------------------------------------------------------------------------
// Real RMAN output. Whole logs go through Parse; fragments without RMAN's banner are refused by
// Parse and then classified behind a banner through ParseOutput.

struct RealLogCase {
    const char* prefix;
    bool hasBanner;           // Parse accepts the file as it is
    OraErrorCases_t expected;
    // Counts every run cut between an opening marker and a closing line, plus a final run that is
    // never closed.
    std::size_t attempts;     // attempts cut from the text that was parsed
    std::size_t stackLines;   // lines of the last error stack (0: no stack was added)
    const char* firstLine;    // start of the first stack line ("" when none)
    const char* lastLine;     // start of the last stack line
    // Expected size of m_sbtErrorLines after the parse.
    std::size_t sbtLines;
};

// One row per file in kNames, 35 rows in all. For example, row "01_" expects a missing archived
// log, classified from a 6-line stack that runs from the RMAN-03002 line to the ORA-27037 line,
// with no SBT lines collected.
const RealLogCase kRealLogs[] = {
    {"01_", true, RMAN_ARCHIVED_LOG_MISSING, 1, 6, "RMAN-03002: failure of Duplicate Db command", "ORA-27037: unable to obtain file status", 0},
    {"02_", true, RMAN_UNCLASSIFIED_ERROR, 1, 37, "RMAN-05529: WARNING: DB_FILE_NAME_CONVERT", "ORA-01110: data file 6:", 0},
    {"03_", true, RMAN_UNCLASSIFIED_ERROR, 1, 36, "  RMAN-07518: Reason: Foreign database file DBID: 0", "  RMAN-07519: Reason: Error while cataloging.", 0},
    {"04_", true, RMAN_NO_ERROR, 1, 0, "", "", 0},
    {"05_", true, RMAN_UNCLASSIFIED_ERROR, 1, 1, "RMAN-06139: warning: control file is not current", "RMAN-06139:", 0},
    {"06_", true, RMAN_NO_ERROR, 1, 0, "", "", 0},
    {"07_", true, RMAN_NO_ERROR, 1, 0, "", "", 0},
    {"08_", true, RMAN_UNCLASSIFIED_ERROR, 1, 10, "  RMAN-07517: Reason: The file header is corrupted", "  RMAN-07517: Reason: The file header is corrupted", 0},
    {"09_", true, RMAN_NO_ERROR, 1, 0, "", "", 0},
    {"10_", true, RMAN_NO_ERROR, 1, 0, "", "", 0},
    // Three runs; the first has RMAN-07517 lines, the last none, and the tool's ORA-12545 comes
    // after the last closing line, outside every attempt.
    {"11_", true, RMAN_NO_ERROR, 3, 0, "", "", 0},
    {"12_", false, RMAN_UNCLASSIFIED_ERROR, 1, 13, "RMAN-00558: ", "RMAN-06004: ", 0},
    // Its banner is translated, so it is no RMAN log by the English marker.
    {"13_", false, RMAN_NO_ERROR, 1, 0, "", "", 0},
    {"14_", false, RMAN_UNCLASSIFIED_ERROR, 1, 3, "RMAN-03002: failure of recover command", "ORA-19573: cannot obtain exclusive enqueue", 0},
    {"15_", false, RMAN_NO_ERROR, 1, 0, "", "", 0},
    {"16_", true, RMAN_NO_ERROR, 1, 0, "", "", 0},
    {"17_", false, RMAN_UNCLASSIFIED_ERROR, 1, 3, "RMAN-03002: failure of sql statement command", "ORA-01110: data file 1:", 0},
    {"18_", false, RMAN_UNCLASSIFIED_ERROR, 1, 5, "RMAN-03002: failure of Duplicate Db command", "ORA-00132: syntax error", 0},
    {"19_", false, RMAN_NO_ERROR, 1, 0, "", "", 0},
    {"20_", false, RMAN_UNCLASSIFIED_ERROR, 1, 3, "RMAN-03009: failure of backup command on disk1", "ORA-27072: File I/O error", 0},
    {"21_", false, RMAN_UNCLASSIFIED_ERROR, 1, 3, "RMAN-03009: failure of backup command on ORA_DISK_1", "ORA-27044:", 0},
    {"22_", false, RMAN_UNCLASSIFIED_ERROR, 1, 3, "RMAN-03002: failure of backup plus archivelog", "ORA-27059: could not reduce file size", 0},
    // Informational lines carry message numbers, so they all count as error lines.
    {"23_", true, RMAN_UNCLASSIFIED_ERROR, 1, 6, "RMAN-06005: connected to target database", "RMAN-08500: channel c2:", 0},
    {"24_", false, RMAN_UNCLASSIFIED_ERROR, 1, 4, "RMAN-03002: failure of backup plus archivelog", "ORA-27040: file create error", 0},
    {"25_", false, RMAN_UNCLASSIFIED_ERROR, 1, 2, "RMAN-03002: failure of startup command", "RMAN-06171: not connected", 0},
    // The failed backup and its retry are one run; the failure's ORA-19511 is its last error
    // line, so it is collected alone.
    {"26_", true, RMAN_SBT_ERRORS, 1, 4, "RMAN-03002: failure of backup plus archivelog", "ORA-19511: Error received from media manager layer", 1},
    {"27_", false, RMAN_MML_LOAD_FAILED, 1, 5, "RMAN-03002: failure of Duplicate Db command", "ORA-27211: Failed to load Media Management Library", 0},
    {"28_", false, RMAN_SBT_ERRORS, 1, 5, "RMAN-03002: failure of restore command", "ORA-19511: Error received from media manager layer", 1},
    // Holds RMAN-03009, ORA-19506, ORA-27028 and ORA-19511 but no "Unable to contact the client".
    {"29_", false, RMAN_SBT_ERRORS, 1, 4, "RMAN-03009: failure of backup command on dev_0", "ORA-19511: Error received from media manager layer", 1},
    {"30_", false, RMAN_ARCHIVED_LOG_MISSING, 1, 4, "RMAN-03002: failure of backup command", "ORA-27054: NFS file system", 0},
    {"31_", false, RMAN_UNCLASSIFIED_ERROR, 1, 4, "RMAN-03015: error occurred in stored script", "ORA-19804: cannot reclaim", 0},
    {"32_", true, RMAN_NO_ERROR, 1, 0, "", "", 0},
    {"33_", true, RMAN_NO_ERROR, 2, 0, "", "", 0},
    {"34_", true, RMAN_NO_ERROR, 2, 0, "", "", 0},
    {"35_", false, RMAN_NO_ERROR, 1, 0, "", "", 0},
};

bool StartsWith(const std::string& text, const std::string& prefix) {
    // An empty prefix always matches. The real-log test compares firstLine and lastLine only when
    // the stack is non-empty, so their "" entries are never used.
    return text.compare(0, prefix.size(), prefix) == 0;
}

TEST(RMANLogParserRealLogs, EveryFileIsClassifiedByTheRules) {
    ORATEST_REQUIRE_TESTDATA();
    for (const RealLogCase& c : kRealLogs) {
        const std::string path = DataFile(c.prefix);
        SCOPED_TRACE(path);
        // Asserting readability first separates absent test data from a parse failure.
        ASSERT_EQ(0, access(path.c_str(), R_OK)) << "test data missing";
        RMANLogParser parser;
        CQiError error = parser.Parse(path);
        if (c.hasBanner) {
            ASSERT_TRUE(error.Success()) << error.AsString();
        } else {
            // A file without the English banner is refused with code 1627 and a message quoting
            // the path, and no classification is recorded.
            ASSERT_TRUE(error.IsError());
            EXPECT_EQ(1627, error.GetErrorCode());
            EXPECT_EQ("[" + path + "] is not an RMAN log file", error.GetMessage());
            EXPECT_TRUE(parser.m_knownIssues.empty());
            // The same content is then classified behind kBanner by a fresh parser. The fresh
            // parser is copied into parser so the checks below apply to both paths.
            std::string wrapped = std::string(kBanner) + ReadFile(path);
            RMANLogParser fresh;
            error = fresh.ParseOutput(wrapped);
            ASSERT_TRUE(error.Success()) << error.AsString();
            parser = fresh;
        }
        // m_logFilePath holds the path after Parse. It stays empty after ParseOutput on a fresh
        // parser.
        EXPECT_EQ(parser.m_logFilePath, c.hasBanner ? path : std::string());
        EXPECT_TRUE(parser.m_logText.empty());
        // A successful parse records exactly one classification.
        ASSERT_EQ(1u, parser.m_knownIssues.size());
        // The cases are compared by name, so a mismatch prints readable case names instead of
        // numbers.
        EXPECT_STREQ(OraErrorCaseName(c.expected), OraErrorCaseName(parser.m_knownIssues.back()));
        EXPECT_EQ(c.attempts, parser.m_attempts.size());
        const std::vector<std::string> stack = LastStack(parser);
        EXPECT_EQ(c.stackLines, stack.size());
        // At most one stack is recorded per parse, and none when the examined run had no error
        // lines. Row "11_" therefore expects zero stacks even though an earlier run holds
        // RMAN-07517 lines.
        EXPECT_EQ(c.stackLines == 0 ? 0u : 1u, parser.m_errorStacks.size());
        if (!stack.empty()) {
            EXPECT_TRUE(StartsWith(stack.front(), c.firstLine)) << stack.front();
            EXPECT_TRUE(StartsWith(stack.back(), c.lastLine)) << stack.back();
        }
        EXPECT_EQ(c.sbtLines, parser.m_sbtErrorLines.size());
        // The stack-header lines RMAN-00571 and RMAN-00569 and the echoed "RMAN>" prompts are
        // never taken as error lines.
        for (const std::string& line : stack) {
            EXPECT_EQ(std::string::npos, line.find("RMAN-00571"));
            EXPECT_EQ(std::string::npos, line.find("RMAN-00569"));
            EXPECT_EQ(std::string::npos, line.find("RMAN>"));
        }
        // Every attempt starts at its opening marker and excludes its own closing line.
        for (const std::string& attempt : parser.m_attempts) {
            EXPECT_TRUE(StartsWith(attempt, "Recovery Manager:"));
            EXPECT_EQ(std::string::npos, attempt.find("Recovery Manager complete"));
        }
    }
}

TEST(RMANLogParserRealLogs, ClosedRunEndsBeforeTheNewlineInFrontOfItsClosingLine) {
    ORATEST_REQUIRE_TESTDATA();
    // 33: the first run is closed ("RMAN> exit", a blank line, "Recovery Manager complete."),
    // the second one is cut off after the echo of its command.
    RMANLogParser parser;
    ASSERT_TRUE(parser.Parse(DataFile("33_")).Success());
    ASSERT_EQ(2u, parser.m_attempts.size());
    const std::string& first = parser.m_attempts.front();
    EXPECT_TRUE(StartsWith(first, "Recovery Manager: Release 10.2.0.2.0 - Production on Sun May 13"));
    // The 11 characters are "RMAN> exit\n". The newline that ends the echo is kept, while the
    // blank line's newline, the one in front of the closing line, is cut off.
    EXPECT_EQ("RMAN> exit\n", first.substr(first.size() - 11));
    const std::string& second = parser.m_attempts.back();
    EXPECT_TRUE(StartsWith(second, "Recovery Manager: Release 10.2.0.2.0 - Production on Mon May 28"));
    // The unclosed second run reaches the end of the file and keeps its final newline. The 25
    // characters are the echoed command and that newline.
    EXPECT_EQ("RMAN> Register database;\n", second.substr(second.size() - 25));
    // The shell line between the runs belongs to neither.
    for (const std::string& attempt : parser.m_attempts)
        EXPECT_EQ(std::string::npos, attempt.find("[oracle@oracle2 archback]$ rman target / CATALOG"));
}

TEST(RMANLogParserRealLogs, OnlyTheLastOfThreeRunsIsExamined) {
    ORATEST_REQUIRE_TESTDATA();
    RMANLogParser parser;
    ASSERT_TRUE(parser.Parse(DataFile("11_")).Success());
    // The first run contains RMAN-07517 lines, yet no stack is recorded. Only the last run is
    // examined, and it has no error lines.
    ASSERT_EQ(3u, parser.m_attempts.size());
    EXPECT_NE(std::string::npos, parser.m_attempts.front().find("RMAN-07517"));
    EXPECT_TRUE(parser.m_errorStacks.empty());
    // The tool's ORA-12545 line lies after the last closing line, so no attempt contains it.
    for (const std::string& attempt : parser.m_attempts) EXPECT_EQ(std::string::npos, attempt.find("ORA-12545"));
}

// ---------------------------------------------------------------------------------------------
// Cutting attempts.

TEST(RMANLogParserAttempts, RetryYieldsTwoAttemptsAndOnlyTheSecondIsExamined) {
    // The shell line before the first banner and the "retrying" line between the runs lie outside
    // every attempt.
    const std::string log = std::string("$ rman target /\n") + kBanner +
                            "RMAN-03002: failure of backup command\nORA-19625: first run\n"
                            "Recovery Manager complete.\n"
                            "retrying\n" + kBanner +
                            "RMAN-03009: failure of backup command\nORA-19502: write error\n"
                            "Recovery Manager complete.\n";
    RMANLogParser parser;
    EXPECT_EQ(RMAN_UNCLASSIFIED_ERROR, Classify(log, parser));
    ASSERT_EQ(2u, parser.m_attempts.size());
    // A closed attempt loses the newline in front of its closing line, so it ends at the text of
    // its last error line.
    EXPECT_EQ(std::string(kBanner) + "RMAN-03002: failure of backup command\nORA-19625: first run",
              parser.m_attempts.front());
    EXPECT_EQ(std::string(kBanner) + "RMAN-03009: failure of backup command\nORA-19502: write error",
              parser.m_attempts.back());
    // Only the second attempt is searched. The first run's ORA-19625 never reaches the stack, and
    // the result is unclassified instead of a missing archived log.
    EXPECT_EQ((std::vector<std::string>{"RMAN-03009: failure of backup command", "ORA-19502: write error"}),
              LastStack(parser));
}

TEST(RMANLogParserAttempts, UnclosedRunReachesTheEndAndLeadingTextBelongsToNone) {
    // The ORA line before the banner belongs to no attempt, so it cannot enter the stack. The echo
    // and "channel killed" carry no message number, which leaves no error lines and a result of
    // RMAN_NO_ERROR.
    const std::string log = std::string("ORA-00001: before any banner\n") + kBanner +
                            "RMAN> backup database;\nchannel killed\n";
    RMANLogParser parser;
    EXPECT_EQ(RMAN_NO_ERROR, Classify(log, parser));
    ASSERT_EQ(1u, parser.m_attempts.size());
    EXPECT_EQ(std::string(kBanner) + "RMAN> backup database;\nchannel killed\n", parser.m_attempts.back());
    EXPECT_TRUE(parser.m_errorStacks.empty());
}

TEST(RMANLogParserAttempts, ABannerInsideAnOpenRunDoesNotOpenAnother) {
    // While a run is open, a second banner is plain text. One closing line then ends a single
    // attempt that holds both banners.
    const std::string log = std::string(kBanner) + "text\n" + kBanner + "more\nRecovery Manager complete.\n";
    RMANLogParser parser;
    Classify(log, parser);
    ASSERT_EQ(1u, parser.m_attempts.size());
    EXPECT_EQ(std::string(kBanner) + "text\n" + kBanner + "more", parser.m_attempts.front());
}

// A closing line that follows the opening marker at once: the character dropped before the
// closing line is then the marker's own colon, and the attempt is the bare 16 characters, the
// shortest attempt there can be.
TEST(RMANLogParserAttempts, ClosingLineRightAfterTheOpeningMarkerCutsTheMarkersColon) {
    // The first line's attempt is the bare "Recovery Manager", because the colon is the character
    // dropped before the closing line. The second line's attempt keeps the colon and drops the
    // newline. The third attempt is unclosed and keeps its trailing newline.
    const std::string log = "Recovery Manager:Recovery Manager complete\n"
                            "Recovery Manager:\nRecovery Manager complete.\n" +
                            std::string(kBanner) + "RMAN-03002: failure of backup command\n";
    RMANLogParser parser;
    EXPECT_EQ(RMAN_UNCLASSIFIED_ERROR, Classify(log, parser));
    EXPECT_EQ((std::vector<std::string>{"Recovery Manager", "Recovery Manager:",
                                        std::string(kBanner) + "RMAN-03002: failure of backup command\n"}),
              std::vector<std::string>(parser.m_attempts.begin(), parser.m_attempts.end()));
    EXPECT_EQ(std::vector<std::string>{"RMAN-03002: failure of backup command"}, LastStack(parser));
}

TEST(RMANLogParserAttempts, BannerLinesOfTheErrorStackAndPromptsAreNeverErrorLines) {
    // Header lines and a prompt line that all contain "ORA-" text are excluded. The indented
    // ORA-00942 line stays in the stack with its leading blanks, and "plain line" carries no
    // message number.
    const std::string log = std::string(kBanner) +
                            "RMAN-00571: ====== ORA-00000 ======\n"
                            "RMAN-00569: === ERROR MESSAGE STACK FOLLOWS === ORA-1\n"
                            "RMAN> sql 'select ORA-1 from dual';\n"
                            "RMAN-03002: failure of sql command\n"
                            "  ORA-00942: table or view does not exist\n"
                            "plain line\n";
    RMANLogParser parser;
    EXPECT_EQ(RMAN_UNCLASSIFIED_ERROR, Classify(log, parser));
    EXPECT_EQ((std::vector<std::string>{"RMAN-03002: failure of sql command", "  ORA-00942: table or view does not exist"}),
              LastStack(parser));
}

// ---------------------------------------------------------------------------------------------
// Classification rules.

struct RuleCase {
    const char* name;
    const char* stack;        // error lines after the banner
    OraErrorCases_t expected;
    // The exact text of the one structured record the rule writes.
    const char* logged;       // the structured record written, "" for none
    // The level at which that record is expected.
    int level;
};

// The rules are tried in order, so rule 1's stack also holds the codes of rules 3 to 6 and still
// wins. In the errno cases only the last stack line is read: a 1002 on an earlier line is ignored
// when the last line carries 1004. Rules 1 to 3 log at level -1, rules 4 to 6 at level 0. An
// unclassified stack is logged as "Error stack:[[...]]" with each line followed by a newline.
const RuleCase kRules[] = {
    {"rule 1", "RMAN-03009: x\nORA-19554: y\nORA-27211: z\n", RMAN_MML_LOAD_FAILED, "libobk.so/orasbt.dll load failed", -1},
    {"rule 1 wins over rules 3 to 6",
     "RMAN-03009: x\nORA-19554: y\nORA-27211: z\nORA-19506: a\nORA-27028: b\nORA-19511: c\nUnable to contact the client ORA-1\nRMAN-03002\nORA-19625 MAN-06059\n",
     RMAN_MML_LOAD_FAILED, "libobk.so/orasbt.dll load failed", -1},
    {"rule 2 without errno",
     "RMAN-03009: x\nORA-19554: y\nORA-27000: z\nORA-19511: SBT error = 7111\nORA-19511: no number here\n",
     RMAN_AGENT_SBT_LOAD_FAILED, "libZiVev.so/ZiDAZIVI.dll load failed", -1},
    {"rule 2 errno 1004",
     "RMAN-03009: x\nORA-19554: y\nORA-27000: z\nORA-19511: SBT error = 7111, errno = 1004, sbtopen: open failed\n",
     RMAN_AGENT_SBT_LOAD_FAILED, "libZiVev.so/ZiDAZIVI.dll load failed", -1},
    {"rule 2 errno 1002",
     "RMAN-03009: x\nORA-19554: y\nORA-27000: z\nORA-19511: SBT error = 7111, errno = 1002, sbtopen: denied\n",
     RMAN_INSUFFICIENT_ACCESS, "Insufficient access to install", -1},
    {"rule 2 errno 1007 after blanks",
     "RMAN-03009: x\nORA-19554: y\nORA-27000: z\nORA-19511: SBT error = 7111, errno =    1007,\n",
     RMAN_INSUFFICIENT_ACCESS, "Insufficient access to install", -1},
    {"rule 2 errno read from the last line only",
     "RMAN-03009: x\nORA-19554: y\nORA-19511: SBT error = 7111, errno = 1002\nORA-27000: z errno = 1004\n",
     RMAN_AGENT_SBT_LOAD_FAILED, "libZiVev.so/ZiDAZIVI.dll load failed", -1},
    {"rule 3",
     "RMAN-03009: x\nORA-19506: y\nORA-27028: z\nORA-19511: Unable to contact the client\n",
     RMAN_INSUFFICIENT_ACCESS, "Insufficient access to install", -1},
    {"rule 4 by SBT line", "RMAN-03002: x\nORA-19511: media manager\n", RMAN_SBT_ERRORS, "Some SBTLIB Errors found", 0},
    {"rule 4 by codes", "RMAN-03009: x\nORA-19506: y\nORA-27028: z\nORA-19511: c\n", RMAN_SBT_ERRORS, "Some SBTLIB Errors found", 0},
    {"rule 5 ORMAN-06726", "RMAN-03002: x\nRMAN-06726: ORMAN-06726 could not locate archived log\n", RMAN_ARCHIVED_LOG_MISSING, "", 0},
    {"rule 5 MAN-06059", "RMAN-03002: x\nRMAN-06059: expected archived log not found\nORA-19625: y\n", RMAN_ARCHIVED_LOG_MISSING, "", 0},
    {"rule 5 needs ORA-19625", "RMAN-03002: x\nRMAN-06059: expected archived log not found\n", RMAN_UNCLASSIFIED_ERROR,
     "Error stack:[[RMAN-03002: x\nRMAN-06059: expected archived log not found\n]]", 0},
    {"rule 5 RMAN-06726 alone is not ORMAN-06726", "RMAN-03002: x\nRMAN-06726: could not locate\n", RMAN_UNCLASSIFIED_ERROR,
     "Error stack:[[RMAN-03002: x\nRMAN-06726: could not locate\n]]", 0},
    {"rule 6", "ORA-01017: invalid username/password\n", RMAN_UNCLASSIFIED_ERROR,
     "Error stack:[[ORA-01017: invalid username/password\n]]", 0},
};

TEST(RMANLogParserRules, EachRuleYieldsItsValueAndItsLogLine) {
    for (const RuleCase& c : kRules) {
        SCOPED_TRACE(c.name);
        // Level 10 lets every record through, so each rule's record can be checked for presence.
        WriterScope writer(10);
        RMANLogParser parser;
        EXPECT_STREQ(OraErrorCaseName(c.expected),
                     OraErrorCaseName(Classify(std::string(kBanner) + c.stack, parser)));
        // A case with no expected record skips the presence check, but still gets the absence
        // check below.
        if (*c.logged != '\0') {
            EXPECT_EQ(std::vector<int>{c.level}, writer.LevelsOf(c.logged));
        }
        // None of the other fixed messages may appear. This catches a stack that matches more than
        // one rule and logs twice.
        for (const char* other : {"libobk.so/orasbt.dll load failed", "libZiVev.so/ZiDAZIVI.dll load failed",
                                  "Insufficient access to install", "Some SBTLIB Errors found",
                                  "No errors found in RMAN callstack", "No error stacks found"})
            if (std::string(other) != c.logged) {
                EXPECT_TRUE(writer.LevelsOf(other).empty()) << other;
            }
    }
}

TEST(RMANLogParserRules, Rule2WithAnUnknownErrnoAppendsNothingAndSucceeds) {
    // An errno of 2000, a non-numeric errno, and 1008 are all outside the handled values.
    for (const char* last : {"ORA-19511: SBT error = 7111, errno = 2000, x", "ORA-19511: SBT error = 7111, errno = abc",
                             "ORA-19511: SBT error = 7111, errno = 1008"}) {
        SCOPED_TRACE(last);
        WriterScope writer(10);
        RMANLogParser parser;
        // Classify is not used here because no known issue is appended, so the test inspects
        // m_knownIssues directly.
        std::string log = std::string(kBanner) + "RMAN-03009: x\nORA-19554: y\nORA-27000: z\n" + last + "\n";
        CQiError error = parser.ParseOutput(log);
        EXPECT_TRUE(error.Success()) << error.AsString();
        EXPECT_TRUE(parser.m_knownIssues.empty());
        EXPECT_TRUE(writer.LevelsOf("libZiVev.so/ZiDAZIVI.dll load failed").empty());
        EXPECT_TRUE(writer.LevelsOf("Insufficient access to install").empty());
    }
}

TEST(RMANLogParserRules, SbtLinesAreTheMarkedLinesAndTheLineAfterEach) {
    RMANLogParser parser;
    // The collected lines are each ORA-19511 line and the line directly after it. ORA-27028
    // follows the second marked line and is taken. ORA-00001 follows a collected but unmarked line
    // and is skipped. The last marked line has no successor, which gives four lines without their
    // newlines.
    EXPECT_EQ(RMAN_SBT_ERRORS, Classify(std::string(kBanner) +
                                            "RMAN-03009: a\n"
                                            "ORA-19511: first\n"
                                            "ORA-19511: second\n"
                                            "ORA-27028: after second\n"
                                            "ORA-00001: not collected\n"
                                            "ORA-19511: last\n",
                                        parser));
    EXPECT_EQ((std::list<std::string>{"ORA-19511: first", "ORA-19511: second", "ORA-27028: after second",
                                      "ORA-19511: last"}),
              parser.m_sbtErrorLines);
}

TEST(RMANLogParserRules, NoStackLogsAtErrorLevelAndGivesNoError) {
    WriterScope writer(10);
    RMANLogParser parser;
    EXPECT_EQ(RMAN_NO_ERROR, Classify(std::string(kBanner) + "all good\n", parser));
    // A run with no error lines gives RMAN_NO_ERROR and logs "No error stacks found" once at level
    // -1.
    EXPECT_EQ(std::vector<int>{-1}, writer.LevelsOf("No error stacks found"));
}

// ---------------------------------------------------------------------------------------------
// Ignorable errors and repeated parses.

TEST(RMANLogParserIgnorable, BothListsDropMatchingLinesInOrder) {
    RMANLogParser parser;
    // Entries from both lists are applied. The remaining stack keeps its original order.
    parser.m_ignorableErrors = {"RMAN-07517"};
    parser.m_additionalIgnorableErrors = {"ORA-19625"};
    // With ORA-19625 dropped, rule 5 no longer matches, so the stack is unclassified.
    EXPECT_EQ(RMAN_UNCLASSIFIED_ERROR,
              Classify(std::string(kBanner) + "RMAN-03002: a\nRMAN-07517: corrupt\nRMAN-06059: b\nORA-19625: c\n", parser));
    EXPECT_EQ((std::vector<std::string>{"RMAN-03002: a", "RMAN-06059: b"}), LastStack(parser));
}

TEST(RMANLogParserIgnorable, AllLinesIgnorableGivesNoErrorUnlessSbtLinesRemain) {
    {
        WriterScope writer(10);
        RMANLogParser parser;
        // The shorter entry "RMAN-0751" also removes the RMAN-07519 line, so every error line is
        // dropped.
        parser.m_ignorableErrors = {"RMAN-07517", "RMAN-0751"};
        EXPECT_EQ(RMAN_NO_ERROR, Classify(std::string(kBanner) + "RMAN-07517: x\nRMAN-07519: y\n", parser));
        // A stack is still recorded, but it is empty. The result is RMAN_NO_ERROR, logged as "No
        // errors found in RMAN callstack" at level 0.
        ASSERT_EQ(1u, parser.m_errorStacks.size());
        EXPECT_TRUE(parser.m_errorStacks.back().empty());
        EXPECT_EQ(std::vector<int>{0}, writer.LevelsOf("No errors found in RMAN callstack"));
    }
    {
        // SBT lines of an earlier parse stay and make the empty stack an SBT error.
        RMANLogParser parser;
        // The first parse on this parser collects one SBT line.
        EXPECT_EQ(RMAN_SBT_ERRORS, Classify(std::string(kBanner) + "ORA-19511: x\n", parser));
        parser.m_ignorableErrors = {"RMAN-07517"};
        // m_sbtErrorLines is not cleared between parses. The second parse's stack is emptied by
        // the ignore list, yet it is still classified as an SBT error from the earlier line.
        EXPECT_EQ(RMAN_SBT_ERRORS, Classify(std::string(kBanner) + "RMAN-07517: only this\n", parser));
        // Known issues accumulate, one per parse on the same parser.
        EXPECT_EQ((std::vector<OraErrorCases_t>{RMAN_SBT_ERRORS, RMAN_SBT_ERRORS}),
                  std::vector<OraErrorCases_t>(parser.m_knownIssues.begin(), parser.m_knownIssues.end()));
    }
}

TEST(RMANLogParserIgnorable, ACleanSecondParseReclassifiesTheEarlierStack) {
    RMANLogParser parser;
    EXPECT_EQ(RMAN_ARCHIVED_LOG_MISSING,
              Classify(std::string(kBanner) + "RMAN-03002: a\nRMAN-06059: b\nORA-19625: c\n", parser));
    // The second parse finds no error lines, so it adds no stack. The earlier stack stays the last
    // one and is classified again with the same result. Attempts and known issues each grow to
    // two.
    EXPECT_EQ(RMAN_ARCHIVED_LOG_MISSING, Classify(std::string(kBanner) + "all fine\n", parser));
    EXPECT_EQ(2u, parser.m_attempts.size());
    EXPECT_EQ(1u, parser.m_errorStacks.size());
    EXPECT_EQ(2u, parser.m_knownIssues.size());
}

// ---------------------------------------------------------------------------------------------
// Failures and their code locations.

bool PassedThrough(const CQiError& error, const std::string& function) {
    // Walks every code location the error recorded on its way up and matches on the function name
    // only.
    for (const FXCodeLocation& where : error.GetLocations())
        if (where.Function() == function) return true;
    return false;
}

TEST(RMANLogParserFailures, EmptyOutputOnAFreshParserIsNotAnRmanLog) {
    RMANLogParser parser;
    std::string empty;
    // With no text at all, there is no banner to find.
    CQiError error = parser.ParseOutput(empty);
    ASSERT_TRUE(error.IsError());
    EXPECT_EQ(1627, error.GetErrorCode());
    // The message quotes the whole output, which here is empty.
    EXPECT_EQ("[] is not an RMAN log file", error.GetMessage());
    EXPECT_TRUE(PassedThrough(error, "ParseOutput"));
}

TEST(RMANLogParserFailures, OutputWithoutBannerIsQuotedWithCredentialsMasked) {
    RMANLogParser parser;
    std::string output = "RMAN> connect target sys/Hidden9@ORCL\nORA-01017: denied\n";
    CQiError error = parser.ParseOutput(output);
    ASSERT_TRUE(error.IsError());
    // The quoted output has its password replaced by as many asterisks as it had characters. The
    // host part after "@" is kept.
    EXPECT_EQ("[RMAN> connect target sys/*******@ORCL\nORA-01017: denied\n] is not an RMAN log file",
              error.GetMessage());
}

TEST(RMANLogParserFailures, OutputWithoutBannerNamesTheOutputItself) {
    RMANLogParser parser;
    // The text contains "Recovery Manager:" but not the full banner. It is refused, and no
    // attempts are cut.
    std::string output = "Recovery Manager complete.\nRecovery Manager: 19c\n";
    CQiError error = parser.ParseOutput(output);
    ASSERT_TRUE(error.IsError());
    EXPECT_EQ("[" + output + "] is not an RMAN log file", error.GetMessage());
    EXPECT_TRUE(parser.m_attempts.empty());
}

class TempDir {
public:
    TempDir() {
        // mkdtemp replaces the X characters in place, so the pattern must be a writable array and
        // not a string literal.
        char pattern[] = "/tmp/rmanparserXXXXXX";
        m_path = mkdtemp(pattern);
    }
    ~TempDir() {
        // The recorded files are removed before the directory, because rmdir removes only an empty
        // directory.
        for (const std::string& file : m_files) unlink(file.c_str());
        rmdir(m_path.c_str());
    }
    std::string Write(const std::string& name, const std::string& content) {
        const std::string path = m_path + "/" + name;
        // The temporary stream is flushed and closed at the end of the statement, before the path
        // is returned.
        std::ofstream(path, std::ios::binary) << content;
        m_files.push_back(path);
        return path;
    }
    // Builds a path without creating the file, for the missing-file case.
    std::string Path(const std::string& name) const { return m_path + "/" + name; }

private:
    std::string m_path;
    std::vector<std::string> m_files;
};

TEST(RMANLogParserFailures, FileErrorsCarryTheirMessagesAndLocations) {
    TempDir dir;
    {
        RMANLogParser parser;
        const std::string path = dir.Write("empty.log", "");
        CQiError error = parser.Parse(path);
        ASSERT_TRUE(error.IsError());
        EXPECT_EQ(1627, error.GetErrorCode());
        // An empty file fails with code 1627 and its own message. It does not fall through to the
        // banner check.
        EXPECT_EQ("RMAN Log File [" + path + "] is empty", error.GetMessage());
        EXPECT_TRUE(PassedThrough(error, "ReadLinesFromFile"));
        EXPECT_TRUE(PassedThrough(error, "Parse"));
    }
    {
        RMANLogParser parser;
        const std::string path = dir.Write("other.log", "SQL*Plus: Release 19.0.0.0.0\nORA-01034\n");
        CQiError error = parser.Parse(path);
        ASSERT_TRUE(error.IsError());
        EXPECT_EQ("[" + path + "] is not an RMAN log file", error.GetMessage());
        // The path is stored even though the file is then refused.
        EXPECT_EQ(path, parser.m_logFilePath);
    }
    {
        RMANLogParser parser;
        const std::string path = dir.Path("missing.log");
        CQiError error = parser.Parse(path);
        ASSERT_TRUE(error.IsError());
        // A missing file fails with the system's ENOENT code instead of 1627, and no
        // classification is recorded.
        EXPECT_EQ(ENOENT, error.GetErrorCode());
        EXPECT_TRUE(PassedThrough(error, "ReadLinesFromFile"));
        EXPECT_TRUE(PassedThrough(error, "Parse"));
        EXPECT_TRUE(parser.m_knownIssues.empty());
    }
}

TEST(RMANLogParserFailures, IsolatingWithoutAttemptsFails) {
    RMANLogParser parser;
    // Called on a fresh parser, before any parse has cut attempts.
    CQiError error = parser.IsolateErrorStacks();
    ASSERT_TRUE(error.IsError());
    EXPECT_EQ(1627, error.GetErrorCode());
    EXPECT_EQ("No attempts identified.", error.GetMessage());
    EXPECT_TRUE(PassedThrough(error, "IsolateErrorStacks"));
}

// ---------------------------------------------------------------------------------------------
// Log levels.

// An attempt is logged as it stands: a zero byte in the log does not cut the record short, and
// a "%" in it is text.
TEST(RMANLogParserLogging, AttemptsAreLoggedWhole) {
    // The literal contains a zero byte, so the size of the array minus its terminator keeps the
    // bytes after it. The "%s" checks that the attempt is not used as a format string.
    static const char kBody[] = "RMAN-03002: 100%s\0 after zero\nconnect target u/pw@S";
    // The same body with the two-character password replaced by two asterisks.
    static const char kMasked[] = "RMAN-03002: 100%s\0 after zero\nconnect target u/**@S";
    WriterScope writer(7);
    RMANLogParser parser;
    Classify(std::string(kBanner) + std::string(kBody, sizeof kBody - 1) +
                 "\nRecovery Manager complete.\n",
             parser);
    const std::string record =
        "attempt:<<" + std::string(kBanner) + std::string(kMasked, sizeof kMasked - 1) + ">>\n";
    EXPECT_EQ(std::vector<int>{7}, writer.LevelsOf(record));
}

TEST(RMANLogParserLogging, AttemptsAreLoggedAtLevelSevenOnly) {
    const std::string log = std::string(kBanner) + "RMAN-03002: a\nRecovery Manager complete.\n";
    {
        // The attempt record appears at writer level 7.
        WriterScope writer(7);
        RMANLogParser parser;
        Classify(log, parser);
        EXPECT_EQ(std::vector<int>{7}, writer.LevelsOf("attempt:<<" + std::string(kBanner) + "RMAN-03002: a>>\n"));
    }
    {
        // At level 6 the level-7 attempt record is dropped, while the level-0 stack record is
        // still written. A record passes only when its level does not exceed the writer's.
        WriterScope writer(6);
        RMANLogParser parser;
        Classify(log, parser);
        EXPECT_TRUE(writer.LevelsOf("attempt:<<" + std::string(kBanner) + "RMAN-03002: a>>\n").empty());
        EXPECT_EQ(std::vector<int>{0}, writer.LevelsOf("Error stack:[[RMAN-03002: a\n]]"));
    }
    {
        // At level -1 the level-0 stack record is dropped. Rule 1's level -1 record still passes.
        WriterScope writer(-1);
        RMANLogParser parser;
        Classify(log, parser);
        EXPECT_EQ(0u, writer.StructuredCount());
        Classify(std::string(kBanner) + "RMAN-03009\nORA-19554\nORA-27211\n", parser);
        EXPECT_EQ(std::vector<int>{-1}, writer.LevelsOf("libobk.so/orasbt.dll load failed"));
    }
    {
        // At level -2 even the level -1 "No error stacks found" record is dropped, so nothing
        // structured is written.
        WriterScope writer(-2);
        RMANLogParser parser;
        Classify(std::string(kBanner) + "nothing\n", parser);
        EXPECT_EQ(0u, writer.StructuredCount());
    }
}

TEST(RMANLogParserLogging, EchoedCredentialsNeverReachTheLog) {
    WriterScope writer(10);
    RMANLogParser parser;
    // The echoed lines cover a lower-case connect, an upper-case CONNECT CATALOG, and a password
    // given by a quoted IDENTIFIED BY clause.
    Classify(std::string(kBanner) +
                 "RMAN> connect target sys/Tiger#Secret1@ORCL\n"
                 "RMAN> CONNECT CATALOG rman/CatSecret2\n"
                 "RMAN> SET ENCRYPTION IDENTIFIED BY \"EncSecret3\" ONLY;\n"
                 "ORA-01017: invalid username/password; logon denied\n",
             parser);
    // The check below would pass trivially if nothing had been logged.
    ASSERT_FALSE(writer.sink.Records().empty());
    EXPECT_FALSE(writer.sink.AnyContains("Tiger#Secret1"));
    EXPECT_FALSE(writer.sink.AnyContains("CatSecret2"));
    EXPECT_FALSE(writer.sink.AnyContains("EncSecret3"));
    // The target password becomes as many asterisks as it had characters, with the user and host
    // kept.
    EXPECT_TRUE(writer.sink.AnyContains("connect target sys/*************@ORCL"));
}

// ---------------------------------------------------------------------------------------------
// Awkward input: nothing crashes, nothing throws.

TEST(RMANLogParserRobustness, AwkwardLogsParse) {
    // One line of 100,000 characters, used three times.
    const std::string longLine(100000, 'x');
    struct Case {
        const char* name;
        std::string text;
        OraErrorCases_t expected;
        std::size_t stackLines;
    };
    // A one-byte string holding a zero byte. The length is given explicitly so the byte is kept.
    const std::string nul("\0", 1);
    const Case cases[] = {
        {"CR LF", "Recovery Manager: Release 12.1\r\nRMAN-00571: ===\r\nRMAN-03002: a\r\nORA-19625: b\r\nRMAN-06059: c\r\nRecovery Manager complete.\r\n",
         RMAN_ARCHIVED_LOG_MISSING, 3},
        {"no final newline", std::string(kBanner) + "ORA-01017: denied", RMAN_UNCLASSIFIED_ERROR, 1},
        {"NUL bytes", std::string(kBanner) + "RMAN-03009: a" + nul + "b\n" + nul + nul + "\nORA-19554" + nul +
                          "\nORA-27211: c\n" + nul,
         RMAN_MML_LOAD_FAILED, 3},
        {"100,000-character lines", std::string(kBanner) + longLine + "\nRMAN-03002: " + longLine + "\n" + longLine,
         RMAN_UNCLASSIFIED_ERROR, 1},
        {"banner only", "Recovery Manager: Release", RMAN_NO_ERROR, 0},
        {"closing line first", std::string("Recovery Manager complete.\n") + kBanner + "ORA-1\n", RMAN_UNCLASSIFIED_ERROR, 1},
        {"newlines only", std::string(kBanner) + std::string(1000, '\n'), RMAN_NO_ERROR, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RMANLogParser parser;
        std::string text = c.text;
        CQiError error;
        // Any exception fails the check. The following assertion then sees a default-constructed
        // error.
        EXPECT_NO_THROW(error = parser.ParseOutput(text));
        ASSERT_TRUE(error.Success()) << error.AsString();
        ASSERT_EQ(1u, parser.m_knownIssues.size());
        EXPECT_EQ(c.expected, parser.m_knownIssues.back());
        EXPECT_EQ(c.stackLines, LastStack(parser).size());
    }
}

TEST(RMANLogParserRobustness, CrLfLinesKeepTheirCarriageReturn) {
    RMANLogParser parser;
    Classify("Recovery Manager: Release 12.1\r\nORA-01017: denied\r\n", parser);
    // Lines are split on "\n" only, so the carriage return stays at the end of the stack line.
    EXPECT_EQ(std::vector<std::string>{"ORA-01017: denied\r"}, LastStack(parser));
}

TEST(RMANLogParserRobustness, LargeFileWithManyRunsParsesThroughTheFile) {
    TempDir dir;
    std::string log;
    // Runs 0, 7, ..., 1995 each carry error lines, 286 runs in all. Only the last attempt is
    // examined, so none of them affects the result.
    for (int run = 0; run < 2000; ++run) {
        log += kBanner;
        log += "RMAN> backup database;\nchannel ORA_DISK_1: starting piece 1\n";
        if (run % 7 == 0) log += "RMAN-03009: failure of backup command on ORA_DISK_1\nORA-19502: write error\n";
        log += "\nRecovery Manager complete.\n";
    }
    // The final run has no closing line, which gives 2000 closed attempts plus this one, 2001 in
    // all. Its three lines match rule 5.
    log += kBanner;
    log += "RMAN-03002: failure\nRMAN-06059: expected archived log not found\nORA-19625: error identifying file\n";
    RMANLogParser parser;
    CQiError error = parser.Parse(dir.Write("big.log", log));
    ASSERT_TRUE(error.Success()) << error.AsString();
    EXPECT_EQ(2001u, parser.m_attempts.size());
    EXPECT_EQ(RMAN_ARCHIVED_LOG_MISSING, parser.m_knownIssues.back());
    EXPECT_EQ(3u, LastStack(parser).size());
}

TEST(RMANLogParserRobustness, LongEchoesOfConnectsAreMaskedInLinearTime) {
    // The credential masking runs over the whole text in the "not an RMAN log file" message
    // (any level) and over every attempt at the default writer level; 100,000 echoed connects
    // used to take over a minute. The bound only catches that; it is no speed target.
    std::string lines;
    std::string masked;
    // Each of the 100,000 lines becomes 24 characters, about 2.4 million characters in total. The
    // one-character password becomes one asterisk.
    for (int i = 0; i < 100000; ++i) {
        lines += "RMAN-00001: connect a/b\n";
        masked += "RMAN-00001: connect a/*\n";
    }
    for (const bool banner : {false, true}) {
        SCOPED_TRACE(banner ? "attempt logged at the default level" : "not an RMAN log");
        WriterScope writer(10);
        RMANLogParser parser;
        // Without the banner, the masked text is quoted in the error message. With the banner, the
        // whole text is one unclosed attempt, logged at level 7, which writer level 10 lets
        // through.
        std::string text = banner ? kBanner + lines : lines;
        const auto start = std::chrono::steady_clock::now();
        CQiError error = parser.ParseOutput(text);
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        EXPECT_LT(seconds, 10.0);
        if (banner) {
            ASSERT_TRUE(error.Success()) << error.AsString();
            EXPECT_EQ(std::vector<int>{7}, writer.LevelsOf("attempt:<<" + std::string(kBanner) + masked + ">>\n"));
        } else {
            ASSERT_TRUE(error.IsError());
            EXPECT_EQ("[" + masked + "] is not an RMAN log file", error.GetMessage());
        }
        // No record may hold the unmasked credential in either case.
        EXPECT_FALSE(writer.sink.AnyContains("a/b\n"));
    }
}

}  // namespace
