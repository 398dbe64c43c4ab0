// The oralib subcommands over RMAN logs, Oracle error output and backup piece formats, run as
// real child processes.

#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "RunTool.h"
#include "Sandbox.h"
#include "TestPaths.h"

namespace {

using oratest::RunTool;
using oratest::ToolResult;

std::string Oralib() { return oratest::ToolPath("oralib"); }
std::string Data(const std::string& name) { return oratest::TestDataDir() + "/oracle-output/" + name; }

const char k26[] = "26_rman-11g-sbt-tape-backup-fails-ora-19554-ora-27023-ora-19511-then-retry-succeeds.txt";
const char k07[] = "07_rman-12c-incremental-merge-4-channels-complete.txt";
const char k08[] = "08_rman-12c-restore-controlfile-catalog-rman-07517-warnings-complete.txt";
const char k20[] = "20_rman-backup-rman-03009-ora-19502-ora-27072-no-stack-header.txt";

TEST(RmanClassifyCli, ClassifiedErrorExitsOneWithStackAndSbtLines) {
    ORATEST_REQUIRE_TESTDATA();
    const ToolResult r = RunTool({Oralib(), "rman-classify", Data(k26)});
    EXPECT_EQ(1, r.exitCode) << r.err;
    EXPECT_EQ(Data(k26) + ": RMAN_SBT_ERRORS\n"
                          "  meaning: the media manager reported errors: see its own lines\n"
                          "  attempts: 1\n"
                          "  error stack:\n"
                          "    RMAN-03002: failure of backup plus archivelog command at 01/06/2021 18:39:19\n"
                          "    ORA-19554: error allocating device, device type: SBT_TAPE, device name:\n"
                          "    ORA-27023: skgfqsbi: media manager protocol error\n"
                          "    ORA-19511: Error received from media manager layer, error text:\n"
                          "  SBT error lines:\n"
                          "    ORA-19511: Error received from media manager layer, error text:\n"
                          "  media manager says:\n"
                          "    KBHS-01002: unable to open VENDOR Library parameter file /home/oracle/config\n",
              r.out);
    EXPECT_EQ("", r.err);
}

TEST(RmanClassifyCli, CleanLogsExitZero) {
    ORATEST_REQUIRE_TESTDATA();
    const ToolResult r = RunTool({Oralib(), "rman-classify", Data(k07)});
    EXPECT_EQ(0, r.exitCode) << r.err;
    EXPECT_EQ(Data(k07) + ": RMAN_NO_ERROR\n  meaning: the last run ended without an error\n  attempts: 1\n",
              r.out);
}

TEST(RmanClassifyCli, IgnorableFragmentsFromOptionsAndFiles) {
    ORATEST_REQUIRE_TESTDATA();
    EXPECT_EQ(1, RunTool({Oralib(), "rman-classify", Data(k08)}).exitCode);
    ToolResult r = RunTool({Oralib(), "rman-classify", "--ignore", "RMAN-07517", Data(k08)});
    EXPECT_EQ(0, r.exitCode) << r.out << r.err;
    EXPECT_EQ(Data(k08) + ": RMAN_NO_ERROR\n  meaning: the last run ended without an error\n  attempts: 1\n",
              r.out);

    oratest::Sandbox sandbox;
    const std::string list = sandbox.WriteFile("ignore.txt", "RMAN-0751\r\n\nnot present\n");
    r = RunTool({Oralib(), "rman-classify", "--ignore-file=" + list, Data(k08)});
    EXPECT_EQ(0, r.exitCode) << r.out << r.err;
    r = RunTool({Oralib(), "rman-classify", "--ignore-file", sandbox.Path("missing.txt"), Data(k08)});
    EXPECT_EQ(2, r.exitCode);
    EXPECT_NE(std::string::npos, r.err.find("ignore file: cannot open '" + sandbox.Path("missing.txt") +
                                            "': No such file or directory"));
    r = RunTool({Oralib(), "rman-classify", "--ignore=", Data(k08)});
    EXPECT_EQ(2, r.exitCode);
    r = RunTool({Oralib(), "rman-classify", "--ignore"});
    EXPECT_EQ(2, r.exitCode);
    EXPECT_EQ("", r.out);
}

TEST(RmanClassifyCli, NotAnRmanLogOrUnreadableExitsThree) {
    ORATEST_REQUIRE_TESTDATA();
    oratest::Sandbox sandbox;
    const std::string missing = sandbox.Path("none.log");
    ToolResult r = RunTool({Oralib(), "rman-classify", Data(k07), Data(k20), missing});
    EXPECT_EQ(3, r.exitCode);
    EXPECT_EQ(Data(k07) + ": RMAN_NO_ERROR\n  meaning: the last run ended without an error\n  attempts: 1\n",
              r.out);
    EXPECT_NE(std::string::npos,
              r.err.find("oralib rman-classify: '" + Data(k20) +
                         "' is not an RMAN log: no 'Recovery Manager: Release' banner: pass the whole session log\n"));
    EXPECT_NE(std::string::npos,
              r.err.find("oralib rman-classify: cannot open '" + missing + "': No such file or directory\n"));
    const std::string empty = sandbox.WriteFile("empty.log", "");
    r = RunTool({Oralib(), "rman-classify", empty});
    EXPECT_EQ(3, r.exitCode);
    EXPECT_EQ("oralib rman-classify: '" + empty + "' is empty\n", r.err);
    EXPECT_EQ(2, RunTool({Oralib(), "rman-classify"}).exitCode);
}

TEST(RmanClassifyCli, UnknownSbtErrnoLeavesNoKnownIssueAndNamesNone) {
    oratest::Sandbox sandbox;
    const std::string log = sandbox.WriteFile(
        "sbt.log",
        "Recovery Manager: Release 19.0.0.0.0 - Production\n"
        "RMAN-03009: failure of allocate command on ch1 channel\n"
        "ORA-19554: error allocating device\n"
        "ORA-27000: skgfqsbi: failed to initialize storage subsystem (SBT) layer\n"
        "ORA-19511: Error received from media manager layer, error text:\n"
        "ORA-19511: SBT error = 7111, errno = 2000, sbtopen: library load failed\n");
    ToolResult r = RunTool({Oralib(), "rman-classify", log});
    EXPECT_EQ(1, r.exitCode);
    EXPECT_NE(std::string::npos, r.out.find(log + ": no known issue"));
    EXPECT_EQ(std::string::npos, r.out.find("RMAN_"));
    r = RunTool({Oralib(), "--json", "rman-classify", log});
    EXPECT_EQ(1, r.exitCode);
    EXPECT_NE(std::string::npos, r.out.find("\"knownIssue\":null"));
    EXPECT_EQ(std::string::npos, r.out.find("RMAN_"));
}

TEST(RmanClassifyCli, JsonOutput) {
    ORATEST_REQUIRE_TESTDATA();
    const ToolResult r = RunTool({Oralib(), "--json", "rman-classify", Data(k07)});
    EXPECT_EQ(0, r.exitCode);
    EXPECT_EQ("{\"files\":[{\"file\":" + std::string("\"") + Data(k07) +
                  "\",\"knownIssue\":\"RMAN_NO_ERROR\",\"meaning\":\"the last run ended without an error\","
                  "\"attempts\":1,\"errorStack\":[],\"sbtErrorLines\":[],\"mediaManagerLines\":[]}]}\n",
              r.out);
}

TEST(OraErrorsCli, FileStdinListAndExclusions) {
    ORATEST_REQUIRE_TESTDATA();
    const std::string file = Data("55_sqlplus-ora-01045-ora-01017-ora-28000-conn.txt");
    ToolResult r = RunTool({Oralib(), "ora-errors", file});
    EXPECT_EQ(0, r.exitCode);
    EXPECT_EQ("[ORA-01045: user TEST11 lacks CREATE SESSION privilege; logon denied]"
              "[ORA-01017: invalid username/password; logon denied][ORA-28000: the account is locked]\n",
              r.out);
    r = RunTool({Oralib(), "ora-errors", "--list", "--exclude", "ORA-01017", "--exclude=locked", file});
    EXPECT_EQ("[ORA-01045: user TEST11 lacks CREATE SESSION privilege; logon denied]\n", r.out);
    r = RunTool({Oralib(), "ora-errors", "-"}, "Connected.\nno problem\n");
    EXPECT_EQ(1, r.exitCode) << "no error line: the answer is no, as grep's";
    EXPECT_EQ("Connected.\nno problem\n", r.out);
    r = RunTool({Oralib(), "ora-errors"}, "x\nORA-00942: table or view does not exist\n");
    EXPECT_EQ("[ORA-00942: table or view does not exist]\n", r.out);
    r = RunTool({Oralib(), "ora-errors", "/nonexistent/output.txt"});
    EXPECT_EQ(3, r.exitCode);
    EXPECT_EQ("oralib ora-errors: cannot open '/nonexistent/output.txt': No such file or directory\n", r.err);
    EXPECT_EQ(2, RunTool({Oralib(), "ora-errors", "a", "b"}).exitCode);
    EXPECT_EQ(2, RunTool({Oralib(), "ora-errors", "--bogus"}).exitCode);
}

TEST(PieceFormatCli, DefaultCustomDisabled) {
    oratest::Sandbox sandbox;
    const std::string zoneset = std::to_string(sandbox.AddZoneset(0x2a));
    ToolResult r = RunTool({Oralib(), "piece-format", "--zoneset", zoneset, "--job", "12345"});
    EXPECT_EQ(0, r.exitCode) << r.err;
    EXPECT_EQ("2a_12345_%d_%U\n", r.out);
    r = RunTool({Oralib(), "piece-format", "--zoneset", zoneset, "--placeholder"});
    EXPECT_EQ("2a_<ZUJOBID>_%d_%U\n", r.out);
    r = RunTool({Oralib(), "--json", "piece-format", "--zoneset", zoneset, "--job", "-4"});
    EXPECT_EQ("{\"disabled\":false,\"format\":\"2a_-4_%d_%U\"}\n", r.out);

    sandbox.SetRegistry("OracleAgent", "sCustomBackupPieceFormat", " custom_%U ");
    r = RunTool({Oralib(), "piece-format", "--zoneset", zoneset, "--job", "1"});
    EXPECT_EQ("custom_%U\n", r.out);

    sandbox.SetRegistry("OracleAgent", "sDisableBackupPieceFormat", "yes");
    r = RunTool({Oralib(), "piece-format", "--zoneset", zoneset, "--job", "1"});
    EXPECT_EQ(1, r.exitCode);
    EXPECT_EQ("", r.out);
    EXPECT_EQ("oralib piece-format: the backup piece format is disabled (sDisableBackupPieceFormat)\n", r.err);

    EXPECT_EQ(2, RunTool({Oralib(), "piece-format", "--zoneset", zoneset}).exitCode);
    EXPECT_EQ(2, RunTool({Oralib(), "piece-format", "--job", "1"}).exitCode);
    EXPECT_EQ(2, RunTool({Oralib(), "piece-format", "--zoneset", "x", "--job", "1"}).exitCode);
}

// The tool does not copy its input into its log: classifying a large log leaves the log folder
// about as it was (the parser's detail levels are not the tool's).
TEST(RmanClassifyCli, ALargeLogIsNotCopiedIntoTheToolLog) {
    oratest::Sandbox sandbox;
    std::string text = "Recovery Manager: Release 19.0.0.0.0 - Production on Mon Jan 8 10:00:00 2024\n"
                       "RMAN> backup archivelog all;\n";
    const std::string row = "input archived log thread=1 sequence=1234 RECID=99 STAMP=1100000000\n";
    while (text.size() < 8u * 1024 * 1024) text += row;
    text += "RMAN-03009: failure of backup command on ORA_DISK_1 channel\n"
            "ORA-19502: write error on file \"/u01/x\", block number 1\n"
            "Recovery Manager complete.\n";
    const std::string log = sandbox.WriteFile("big.log", text);
    const std::string toolLog = sandbox.LogDir() + "/oralib.log";
    const ToolResult r = RunTool({Oralib(), "rman-classify", log}, "", {"ZU_DEBUG_LEVEL=", "ZU_LOG_WRITER_LEVEL="});
    EXPECT_EQ(1, r.exitCode) << r.err;
    EXPECT_NE(std::string::npos, r.out.find("RMAN_UNCLASSIFIED_ERROR"));
    std::ifstream in(toolLog, std::ios::binary | std::ios::ate);
    const long long grown = in ? static_cast<long long>(in.tellg()) : 0;
    EXPECT_LT(grown, 64 * 1024) << "the log grew by " << grown << " bytes for an input of " << text.size();
}

}  // namespace
