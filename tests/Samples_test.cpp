// The project's own small samples of RMAN and SQL*Plus output (tests/samples, demo/samples):
// every classification rule of the RMAN log parser, the Oracle error extraction and each shape
// of answer the database probes judge, once each, so that a checkout without the real tool
// output still exercises every rule. The real output, where it is present, runs in the suites
// of each subsystem as well.
#include <dirent.h>
#include <sys/stat.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <boost/shared_ptr.hpp>
#include <gtest/gtest.h>

#include "RunTool.h"
#include "SimInstance.h"
#include "TempRegistry.h"
#include "TestPaths.h"
#include "oralib/DbProbes.h"
#include "oralib/OraErrors.h"
#include "oralib/RMANLogParser.h"
#include "platform/Log.h"

namespace {

std::string Rman(const std::string& name) { return oratest::SamplePath("rman/" + name); }
std::string Demo(const std::string& name) { return oratest::SourceDir() + "/demo/samples/" + name; }
std::string SqlPlus(const std::string& name) { return oratest::SamplePath("sqlplus/" + name); }

std::string Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<std::string> FilesIn(const std::string& dir) {
    std::vector<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.') names.push_back(e->d_name);
        closedir(d);
    }
    return names;
}

// A structured writer at level 10 and a sink that keeps its records, for one case.
class WriterScope {
  public:
    WriterScope() : m_saved(g_ptrLogWriter) { g_ptrLogWriter.reset(new ZuLogWriter(10)); }
    ~WriterScope() { g_ptrLogWriter = m_saved; }
    // The levels of the structured records whose text starts with `text`.
    std::vector<int> LevelsOf(const std::string& text) const {
        std::vector<int> levels;
        for (const ZuLogRecord& r : m_sink.Records())
            if (r.channel == ZU_LOG_STRUCTURED && r.text.compare(0, text.size(), text) == 0)
                levels.push_back(r.level);
        return levels;
    }

  private:
    boost::shared_ptr<CLogWriterInterface> m_saved;
    ZuCaptureLogSink m_sink;
};

// ---------------------------------------------------------------------------------------------
// Without the real output (a clean clone): the cases that read it are skipped, saying why, and
// their suites still pass. Each suite runs as a child with ORALIB_TESTDATA_DIR naming an empty
// folder.

TEST(WithoutRealOutput, CasesThatNeedItSkipNamingTheVariable) {
    // Cases that need the real output are added over time: at least these must skip.
    struct Case {
        const char* suite;
        const char* filter;
        int skipped;
    };
    const Case cases[] = {
        {"RMANLogParser_test", "RMANLogParserRealLogs.*", 3},
        {"OraErrors_test", "GetORAPrefixErrors.*", 1},
        {"RmanCli_test", "RmanClassifyCli.*:OraErrorsCli.*", 6},
        {"BadInput_test", "BadToolTest.RmanLogsCutAnywhereParseOrAreRefused", 1},
    };
    oratest::TempDir empty("no-testdata");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.suite);
        const oratest::ToolResult r =
            oratest::RunTool({oratest::BinaryDir() + "/tests/" + c.suite, std::string("--gtest_filter=") + c.filter},
                             "", {"ORALIB_TESTDATA_DIR=" + empty.path()});
        EXPECT_EQ(0, r.exitCode) << r.out << r.err;
        // The summary line, "[  SKIPPED ] N test(s), listed below:".
        size_t at = r.out.find("[  SKIPPED ] ");
        while (at != std::string::npos && !std::isdigit(static_cast<unsigned char>(r.out[at + 13])))
            at = r.out.find("[  SKIPPED ] ", at + 1);
        ASSERT_NE(std::string::npos, at) << r.out;
        EXPECT_LE(c.skipped, std::atoi(r.out.c_str() + at + 13)) << r.out;
        EXPECT_EQ(std::string::npos, r.out.find("[  FAILED  ]")) << r.out;
        EXPECT_NE(std::string::npos, r.out.find("set ORALIB_TESTDATA_DIR")) << r.out;
        EXPECT_NE(std::string::npos, r.out.find(empty.path() + "/oracle-output")) << r.out;
    }
}

// ---------------------------------------------------------------------------------------------
// RMAN logs.

const int kNoKnownIssue = -1;  // the one successful parse that appends no classification

struct RmanSample {
    std::string path;
    int expected;             // an OraErrorCases_t, or kNoKnownIssue
    const char* rule;         // the rule that decides, as the parser's log names it
    size_t attempts;
    std::vector<std::string> stack;  // the start of each line of the last error stack
    size_t sbtLines;
    const char* logged;       // start of the structured record the rule writes ("" for none)
    int level;
};

std::vector<RmanSample> RmanSamples() {
    return {
        {Rman("mml-load-failed.log"), RMAN_MML_LOAD_FAILED, "rule 1", 1,
         {"RMAN-03009: failure of allocate command", "ORA-19554: ", "ORA-27211: "}, 0,
         "libobk.so/orasbt.dll load failed", -1},
        {Rman("agent-sbt-load-failed.log"), RMAN_AGENT_SBT_LOAD_FAILED, "rule 2, no errno", 1,
         {"RMAN-03009: ", "ORA-19554: ", "ORA-27000: ", "ORA-19511: "}, 1,
         "libZiVev.so/ZiDAZIVI.dll load failed", -1},
        {Rman("agent-sbt-errno-1004.log"), RMAN_AGENT_SBT_LOAD_FAILED, "rule 2, errno 1004", 1,
         {"RMAN-03009: ", "ORA-19554: ", "ORA-27000: ", "ORA-19511: "}, 1,
         "libZiVev.so/ZiDAZIVI.dll load failed", -1},
        {Rman("agent-sbt-errno-1002.log"), RMAN_INSUFFICIENT_ACCESS, "rule 2, errno 1002", 1,
         {"RMAN-03009: ", "ORA-19554: ", "ORA-27000: ", "ORA-19511: "}, 1,
         "Insufficient access to install", -1},
        {Rman("agent-sbt-errno-2000.log"), kNoKnownIssue, "rule 2, unknown errno", 1,
         {"RMAN-03009: ", "ORA-19554: ", "ORA-27000: ", "ORA-19511: "}, 1, "", 0},
        {Rman("client-unreachable.log"), RMAN_INSUFFICIENT_ACCESS, "rule 3", 1,
         {"RMAN-03009: failure of backup command", "ORA-19506: ", "ORA-27028: ",
          "ORA-19511: Error received from media manager layer, error text: Unable to contact"},
         1, "Insufficient access to install", -1},
        // The ORA-19511 line and the one after it are the SBT lines.
        {Rman("sbt-errors.log"), RMAN_SBT_ERRORS, "rule 4", 1,
         {"RMAN-03002: failure of restore command", "ORA-19870: ", "ORA-19507: ", "ORA-19511: ",
          "ORA-27029: "},
         2, "Some SBTLIB Errors found", 0},
        {Demo("rman-archived-log-missing.log"), RMAN_ARCHIVED_LOG_MISSING, "rule 5", 1,
         {"RMAN-03002: failure of backup command", "RMAN-06059: ", "ORA-19625: ", "ORA-27037: "},
         0, "", 0},
        {Demo("rman-fra-full.log"), RMAN_UNCLASSIFIED_ERROR, "rule 6", 1,
         {"RMAN-03009: ", "ORA-19809: ", "ORA-19804: "}, 0, "Error stack:[[RMAN-03009: ", 0},
        {Rman("logon-denied.log"), RMAN_UNCLASSIFIED_ERROR, "rule 6, logon", 1,
         {"RMAN-00554: ", "RMAN-04005: ", "ORA-01017: "}, 0, "Error stack:[[RMAN-00554: ", 0},
        {Rman("warning-only.log"), RMAN_UNCLASSIFIED_ERROR, "rule 6, a warning", 1,
         {"RMAN-06139: warning: control file is not current"}, 0, "Error stack:[[RMAN-06139", 0},
        // No error line at all: no stack.
        {Demo("rman-archivelog-backup-complete.log"), RMAN_NO_ERROR, "no stack", 1, {}, 0,
         "No error stacks found", -1},
        // A failed run and its retry: only the second, clean one is examined.
        {Rman("retry-then-complete.log"), RMAN_NO_ERROR, "retry", 2, {}, 0,
         "No error stacks found", -1},
        // RMAN ended without its closing line: the run reaches the end of the log.
        {Rman("cut-off.log"), RMAN_NO_ERROR, "cut off", 1, {}, 0, "No error stacks found", -1},
    };
}

TEST(SampleRmanLogs, EachRuleOnceThroughTheParser) {
    std::set<int> seen;
    for (const RmanSample& c : RmanSamples()) {
        SCOPED_TRACE(c.path + " (" + c.rule + ")");
        WriterScope writer;
        RMANLogParser parser;
        const CQiError error = parser.Parse(c.path);
        ASSERT_TRUE(error.Success()) << error.AsString();
        if (c.expected == kNoKnownIssue) {
            EXPECT_TRUE(parser.m_knownIssues.empty());
        } else {
            ASSERT_EQ(1u, parser.m_knownIssues.size());
            EXPECT_STREQ(OraErrorCaseName(static_cast<OraErrorCases_t>(c.expected)),
                         OraErrorCaseName(parser.m_knownIssues.back()));
        }
        seen.insert(c.expected);
        EXPECT_EQ(c.attempts, parser.m_attempts.size());
        for (const std::string& attempt : parser.m_attempts) {
            EXPECT_EQ(0u, attempt.find("Recovery Manager: Release"));
            EXPECT_EQ(std::string::npos, attempt.find("Recovery Manager complete"));
            EXPECT_EQ(std::string::npos, attempt.find("$ rman target"));
        }
        if (c.stack.empty()) {
            EXPECT_TRUE(parser.m_errorStacks.empty());
        } else {
            ASSERT_EQ(1u, parser.m_errorStacks.size());
            const std::vector<std::string> stack(parser.m_errorStacks.back().begin(),
                                                 parser.m_errorStacks.back().end());
            ASSERT_EQ(c.stack.size(), stack.size());
            for (size_t i = 0; i < stack.size(); ++i)
                EXPECT_EQ(0u, stack[i].find(c.stack[i])) << stack[i];
        }
        EXPECT_EQ(c.sbtLines, parser.m_sbtErrorLines.size());
        if (*c.logged != '\0') {
            EXPECT_EQ(std::vector<int>{c.level}, writer.LevelsOf(c.logged));
        }
    }
    // Every value a parse can give, and the parse that gives none, has a sample.
    for (int value = kNoKnownIssue; value <= RMAN_SBT_ERRORS; ++value) {
        EXPECT_EQ(1u, seen.count(value)) << "no sample gives "
                                         << (value == kNoKnownIssue ? "no known issue"
                                                                    : OraErrorCaseName(static_cast<OraErrorCases_t>(value)));
    }
}

// The last rule: a stack whose every line the owner declared ignorable.
TEST(SampleRmanLogs, AStackOfIgnorableLinesOnlyIsNoError) {
    WriterScope writer;
    RMANLogParser parser;
    parser.m_ignorableErrors.push_back("RMAN-06139");
    const CQiError error = parser.Parse(Rman("warning-only.log"));
    ASSERT_TRUE(error.Success()) << error.AsString();
    ASSERT_EQ(1u, parser.m_knownIssues.size());
    EXPECT_EQ(RMAN_NO_ERROR, parser.m_knownIssues.back());
    ASSERT_EQ(1u, parser.m_errorStacks.size());
    EXPECT_TRUE(parser.m_errorStacks.back().empty());
    EXPECT_EQ(std::vector<int>{0}, writer.LevelsOf("No errors found in RMAN callstack"));
}

// Output that is not an RMAN log, and an empty file, are refused with their messages.
TEST(SampleRmanLogs, OtherOutputIsRefused) {
    for (const std::string& name : FilesIn(oratest::SamplePath("sqlplus"))) {
        SCOPED_TRACE(name);
        RMANLogParser parser;
        const CQiError error = parser.Parse(SqlPlus(name));
        ASSERT_TRUE(error.IsError());
        EXPECT_EQ(1627, error.GetErrorCode());
        EXPECT_EQ("[" + SqlPlus(name) + "] is not an RMAN log file", error.GetMessage());
        EXPECT_TRUE(parser.m_knownIssues.empty());
    }
    oratest::TempDir dir("samples");
    const std::string empty = dir.Sub("empty.log");
    std::ofstream(empty).close();
    RMANLogParser parser;
    EXPECT_EQ("RMAN Log File [" + empty + "] is empty", parser.Parse(empty).GetMessage());
}

// The same samples through `oralib rman-classify`: its first line and its exit code.
TEST(SampleRmanLogs, ClassifyCommandOverEverySample) {
    std::set<std::string> covered;
    for (const RmanSample& c : RmanSamples()) {
        SCOPED_TRACE(c.path);
        covered.insert(c.path);
        const oratest::ToolResult r = oratest::RunTool({oratest::ToolPath("oralib"), "rman-classify", c.path});
        const std::string name =
            c.expected == kNoKnownIssue
                ? "no known issue: an SBT library failure with an errno the rules do not name"
                : OraErrorCaseName(static_cast<OraErrorCases_t>(c.expected));
        // A named issue also gets a one-line meaning between the name and the attempts.
        EXPECT_EQ(0u, r.out.find(c.path + ": " + name + "\n")) << r.out;
        EXPECT_NE(std::string::npos, r.out.find("\n  attempts: " + std::to_string(c.attempts) + "\n")) << r.out;
        EXPECT_EQ(c.expected != kNoKnownIssue, r.out.find("\n  meaning: ") != std::string::npos) << r.out;
        EXPECT_EQ(c.expected == RMAN_NO_ERROR ? 0 : 1, r.exitCode) << r.err;
    }
    // Every RMAN sample of the project is in the table above.
    for (const std::string& name : FilesIn(oratest::SamplePath("rman")))
        EXPECT_EQ(1u, covered.count(Rman(name))) << name << " has no expected classification";
    for (const std::string& name : FilesIn(oratest::SourceDir() + "/demo/samples"))
        EXPECT_EQ(1u, covered.count(Demo(name))) << name << " has no expected classification";

    const oratest::ToolResult refused =
        oratest::RunTool({oratest::ToolPath("oralib"), "rman-classify", SqlPlus("open.txt")});
    EXPECT_EQ(3, refused.exitCode);
    EXPECT_EQ("oralib rman-classify: '" + SqlPlus("open.txt") +
                  "' is not an RMAN log: no 'Recovery Manager: Release' banner: pass the whole session log\n",
              refused.err);
}

// ---------------------------------------------------------------------------------------------
// Oracle error lines of SQL*Plus output.

TEST(SampleSqlPlusOutput, OracleErrorLinesAreTakenWholeInOrder) {
    struct Case {
        const char* name;
        std::vector<std::string> errors;  // GetORAPrefixErrors without concatenation
    };
    const Case cases[] = {
        {"open.txt", {}},
        {"archivelog-read-write.txt", {}},
        {"logon-denied.txt", {"[ORA-01017: invalid username/password; logon denied]"}},
        {"not-available.txt",
         {"[ORA-01034: ORACLE not available]", "[ORA-27101: shared memory realm does not exist]"}},
        // Leading and trailing blanks stay part of the line.
        {"account-locked.txt", {"[  ORA-28000: The account is locked. ]"}},
        {"mounted-view-error.txt",
         {"[ORA-01219: database not open: queries allowed on fixed tables/views only]"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string output = Slurp(SqlPlus(c.name));
        ASSERT_FALSE(output.empty());
        std::vector<std::string> errors;
        GetORAPrefixErrors(output, errors, false, nullptr);
        EXPECT_EQ(c.errors, errors);
        std::string joined;
        for (const std::string& e : c.errors) joined += e;
        // The text a job reports: the joined lines, or the whole output when it has none.
        EXPECT_EQ(joined.empty() ? output : joined, GetJPRErrorFromOracleOutput(output));
        std::vector<std::string> exclusions = {"ORA-27101"};
        errors.clear();
        GetORAPrefixErrors(output, errors, true, &exclusions);
        ASSERT_EQ(1u, errors.size());
        std::string kept;
        for (const std::string& e : c.errors)
            if (e.find("ORA-27101") == std::string::npos) kept += e;
        EXPECT_EQ(kept, errors.front());
    }
}

TEST(SampleSqlPlusOutput, ErrorsCommandPrintsTheLinesOfASample) {
    const oratest::ToolResult r =
        oratest::RunTool({oratest::ToolPath("oralib"), "ora-errors", "--list", SqlPlus("not-available.txt")});
    EXPECT_EQ(0, r.exitCode) << r.err;
    EXPECT_EQ("[ORA-01034: ORACLE not available]\n[ORA-27101: shared memory realm does not exist]\n", r.out);
}

// ---------------------------------------------------------------------------------------------
// The probes over each shape of answer. bin/sqlplus is a small script run as the Oracle user:
// it reads the input up to its zero byte like the tool does, and answers the mode query with
// one sample and every other script with another.

class SampleProbes : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!oratest::IsRoot()) GTEST_SKIP() << "needs root: sqlplus runs as a created Oracle user";
        m_db.reset(new oratest::SimInstance("SMPL"));
        const std::string bin = m_db->home().BinPath("sqlplus");
        std::remove(bin.c_str());
        std::ofstream(bin) << "#!/bin/bash\n"
                              "IFS= read -r -d '' input\n"
                              "case \"$input\" in\n"
                              "  *log_mode*) exec cat \"$ORACLE_HOME/mode-answer.txt\" ;;\n"
                              "  *) exec cat \"$ORACLE_HOME/answer.txt\" ;;\n"
                              "esac\n";
        ASSERT_EQ(0, chmod(bin.c_str(), 0755));
    }
    void TearDown() override { m_db.reset(); }

    void Answer(const std::string& sample, const std::string& modeSample) {
        for (const auto& file : {std::make_pair(sample, "answer.txt"), std::make_pair(modeSample, "mode-answer.txt")}) {
            std::ofstream out(m_db->home().path() + "/" + file.second, std::ios::binary | std::ios::trunc);
            out << Slurp(SqlPlus(file.first));
            ASSERT_TRUE(out.good());
        }
        m_db->home().SetOwner(m_db->user().uid(), m_db->user().gid());
    }

    std::unique_ptr<oratest::SimInstance> m_db;
};

TEST_F(SampleProbes, EachShapeOfAnswerIsJudged) {
    struct Case {
        const char* answer;      // what every script but the mode query gets
        const char* modeAnswer;  // what the mode query gets
        int status;              // OraLibCheckDBStatus
        int statusAndMode;       // OraLibCheckDBStatusAndArchiveLogMode
    };
    const Case cases[] = {
        {"open.txt", "archivelog-read-write.txt", 0, 0},
        {"open.txt", "noarchivelog.txt", 0, -1},
        // With no backup role configured, a mounted standby in ARCHIVELOG mode passes.
        {"open.txt", "archivelog-mounted-standby.txt", 0, 0},
        {"open.txt", "mounted-view-error.txt", 0, -1},
        // "ERROR at" fails a run even when the marker is there too.
        {"open-after-login-script-error.txt", "archivelog-read-write.txt", -1, -1},
        {"not-available.txt", "archivelog-read-write.txt", -1, -1},
        {"logon-denied.txt", "archivelog-read-write.txt", -1, -1},
        {"account-locked.txt", "archivelog-read-write.txt", -1, -1},
        // The mode query's answer holds no open marker.
        {"archivelog-read-write.txt", "archivelog-read-write.txt", -1, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.answer) + " / " + c.modeAnswer);
        Answer(c.answer, c.modeAnswer);
        EXPECT_EQ(c.status, OraLibCheckDBStatus(&m_db->ctx()));
        EXPECT_EQ(c.statusAndMode, OraLibCheckDBStatusAndArchiveLogMode(&m_db->ctx()));
    }
}

}  // namespace
