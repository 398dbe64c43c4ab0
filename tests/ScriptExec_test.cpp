// Script execution end to end: sqlplus and rman (the oracle-sim stand-in, or the scripted
// fake-tool where the test needs exact control over the output) started as a created Oracle
// user, with the input each tool received and the lines the library logged compared exactly.
#include "oralib/ScriptExec.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ChildRun.h"
#include "SimInstance.h"
#include "TestPaths.h"
#include "oralib/DbProbes.h"
#include "oralib/OracleEnv.h"
#include "platform/JobControl.h"
#include "platform/Log.h"

namespace {

using oratest::SimAccount;
using oratest::SimDatabase;
using oratest::SimInstance;
using oratest::SimOpenState;

const char kTag[] = "OraLib::executeSQLScript";
const char kPassword[] = "Pw#7_s3cret";
const char kService[] = "orcl.example.com";
const char kOpenCheck[] = "set heading off;\nselect 'STATUS=OPEN;' FROM DUAL;\nquit;\n";
const char kDisconnect[] =
    "Disconnected from Oracle Database 19c Enterprise Edition Release 19.0.0.0.0 - Production\n"
    "Version 19.3.0.0.0\n";
// What sqlplus prints for the connect block followed by "set heading off;".
const char kConnectedHeadingOff[] = "SQL> SQL> SQL> SQL> SQL> Connected.\nSQL> SQL> SQL> SQL> SQL> SQL> ";

std::string SysConnect(const std::string& password = kPassword) {
  return "sys/" + password + "@" + kService + " as sysdba ";
}

std::string SqlBlock(const std::string& connect) {
  return "set define off\n\n\n\nconnect " + connect + ";\n\n\nset linesize 1000;\nset heading on;\n";
}

std::string RmanBlock(const std::string& connect) {
  return "\n\n\nconnect target '" + connect + "';\n\n";
}

SimDatabase Database() {
  SimDatabase db;
  db.services = {kService};
  db.users = {{"sys", kPassword, SimAccount::kOpen, {"sysdba", "sysbackup"}}};
  return db;
}

// The text after sqlplus's banner (which holds the date); "" and a failure when it is wrong.
std::string AfterSqlBanner(const std::string& out) {
  const std::string head = "\nSQL*Plus: Release 19.0.0.0.0 - Production on ";
  const std::string tail =
      "\nVersion 19.3.0.0.0\n\nCopyright (c) 1982, 2019, Oracle.  All rights reserved.\n\n";
  const size_t t = out.find(tail);
  EXPECT_EQ(0u, out.find(head)) << out;
  EXPECT_NE(std::string::npos, t) << out;
  if (out.find(head) != 0 || t == std::string::npos) return "";
  return out.substr(t + tail.size());
}

bool HasPrefix(const std::vector<std::string>& texts, const std::string& prefix) {
  for (const auto& t : texts)
    if (t.compare(0, prefix.size(), prefix) == 0) return true;
  return false;
}

size_t CountPrefix(const std::vector<std::string>& texts, const std::string& prefix) {
  size_t n = 0;
  for (const auto& t : texts)
    if (t.compare(0, prefix.size(), prefix) == 0) ++n;
  return n;
}

class ScriptExecTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!oratest::IsRoot()) GTEST_SKIP() << "needs root: the tools run as a created Oracle user";
    db.reset(new SimInstance("ORCL"));
    capture.reset(new ZuCaptureLogSink(true));
    db->WriteState(Database());
    db->SetConnect(SysConnect().c_str());
  }
  void TearDown() override {
    capture.reset();
    db.reset();
  }

  int Run(const std::string& script, std::string* output, bool rman = false,
          ZUJobCtrlClient* job = nullptr) {
    std::string text = script;
    return OraLibExecuteSQLScript(&db->ctx(), text, *output, job, rman);
  }
  // The library's own lines (the runner's have other tags).
  std::vector<std::string> Lines() const {
    std::vector<std::string> out;
    for (const auto& r : capture->Records())
      if (r.tag == kTag) out.push_back(r.text);
    return out;
  }
  std::vector<std::string> AllTexts() const { return capture->Texts(); }

  std::unique_ptr<SimInstance> db;
  std::unique_ptr<ZuCaptureLogSink> capture;
};

TEST_F(ScriptExecTest, SqlRunFeedsConnectBlockAndScriptAndReturnsWholeOutput) {
  std::string output = "left over from before";
  ASSERT_EQ(0, Run(kOpenCheck, &output)) << output;
  EXPECT_EQ(std::string(kConnectedHeadingOff) + "\nSTATUS=OPEN;\n\nSQL> " + kDisconnect,
            AfterSqlBanner(output));
  // The tool read the connect block, the script and one zero byte, in one piece.
  EXPECT_EQ(SqlBlock(SysConnect()) + kOpenCheck + std::string(1, '\0'), db->RecordedInput());
  EXPECT_STREQ("", db->firstErr());
  EXPECT_STREQ("American_America.US7ASCII", std::getenv("NLS_LANG"));
  EXPECT_STREQ("Mon DD YYYY HH24:MI:SS", std::getenv("NLS_DATE_FORMAT"));
  EXPECT_TRUE(HasPrefix(Lines(), "Output string is \nSQL*Plus: Release")) << ::testing::PrintToString(Lines());
}

TEST_F(ScriptExecTest, RmanRunStartsRmanAloneWithTargetBlock) {
  std::string output;
  ASSERT_EQ(0, Run("list backup;\nexit;\n", &output, true)) << output;
  EXPECT_EQ(RmanBlock(SysConnect()) + "list backup;\nexit;\n" + std::string(1, '\0'),
            db->RecordedInput());
  EXPECT_NE(std::string::npos, output.find("\nRecovery Manager: Release 19.0.0.0.0")) << output;
  EXPECT_NE(std::string::npos, output.find("RMAN> connect target *\n")) << output;
  EXPECT_NE(std::string::npos, output.find("connected to target database: ORCL (DBID=")) << output;
  EXPECT_NE(std::string::npos, output.find("Recovery Manager complete.")) << output;

  // The argument vector as the tool saw it: "rman" and nothing else; sqlplus gets "/NOLOG".
  db->UseFakeTool("rman", "argv\nread\n");
  std::string forwarded = "exit;\n";
  ASSERT_EQ(0, OraLibExecuteRMANScript(&db->ctx(), forwarded, output, nullptr));
  EXPECT_EQ("argv:[rman]\n", output);
  EXPECT_EQ(RmanBlock(SysConnect()) + "exit;\n", db->FakeInput());
  db->UseFakeTool("sqlplus", "argv\nread\n");
  ASSERT_EQ(0, Run("quit;\n", &output));
  EXPECT_EQ("argv:[sqlplus][/NOLOG]\n", output);
  EXPECT_EQ(SqlBlock(SysConnect()) + "quit;\n", db->FakeInput());
}

TEST_F(ScriptExecTest, ToolGetsOracleEnvironmentAsOracleUser) {
  db->SetTnsAdmin("/etc/tns admin");
  db->UseFakeTool("sqlplus",
                  "read\nenv ORACLE_HOME\nenv ORACLE_SID\nenv ORACLE_USER\nenv NLS_LANG\n"
                  "env NLS_DATE_FORMAT\nenv TNS_ADMIN\nenv LD_LIBRARY_PATH\nid\n");
  db->sandbox().SetValue("OracleAgent", "ORCL_NLS_LANG", "GERMAN_GERMANY.AL32UTF8");
  db->sandbox().SetValue("OracleAgent", "NLS_DATE_FORMAT", "YYYY-MM-DD");
  const char* saved = std::getenv("LD_LIBRARY_PATH");
  const std::string savedPath = saved ? saved : "";
  setenv("LD_LIBRARY_PATH", "/opt/extra", 1);
  std::string output;
  const int rc = Run("quit;\n", &output);
  if (saved) setenv("LD_LIBRARY_PATH", savedPath.c_str(), 1); else unsetenv("LD_LIBRARY_PATH");
  ASSERT_EQ(0, rc) << output;
  const std::string home = db->home().path();
  const std::string base = db->sandbox().dir() + "/home/Base";
  EXPECT_EQ("ORACLE_HOME=" + home + "\nORACLE_SID=ORCL\nORACLE_USER=" + db->user().name() +
                "\nNLS_LANG=GERMAN_GERMANY.AL32UTF8\nNLS_DATE_FORMAT=YYYY-MM-DD\n"
                "TNS_ADMIN=/etc/tns admin\nLD_LIBRARY_PATH=/opt/extra:" + base + ":" + base +
                "64:" + home + "/lib64:" + home + "/lib\nuid=" + std::to_string(db->user().uid()) +
                " gid=" + std::to_string(db->user().gid()) + " groups=" +
                std::to_string(db->user().gid()) + "\n",
            output);
}

TEST_F(ScriptExecTest, ExitCodeTenCountsAsSuccessAndOneAsFailure) {
  struct Case {
    int exitCode;
    int result;
    const char* line;
  };
  const Case cases[] = {
      {0, 0, nullptr},
      {1, -1, "OraChildProcess::Wait failed; lastErr=1"},
      {10, 0, "OraChildProcess::Wait lastErr=10"},
      {2, -1, "OraChildProcess::Wait failed; lastErr=2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.exitCode);
    SimDatabase state = Database();
    state.exitCode = c.exitCode;
    db->WriteState(state);
    capture->Clear();
    std::string output;
    EXPECT_EQ(c.result, Run(kOpenCheck, &output));
    // The output is kept whatever the result.
    EXPECT_EQ(std::string(kConnectedHeadingOff) + "\nSTATUS=OPEN;\n\nSQL> " + kDisconnect,
              AfterSqlBanner(output));
    const auto lines = Lines();
    EXPECT_EQ(c.line ? 1u : 0u, CountPrefix(lines, "OraChildProcess::Wait"))
        << ::testing::PrintToString(lines);
    if (c.line) {
      EXPECT_TRUE(capture->HasText(c.line));
    }
    EXPECT_EQ(c.result == 0 ? 1u : 0u, CountPrefix(lines, "Output string is "));
  }
}

TEST_F(ScriptExecTest, MissingSqlplusFailsBeforeAnyChild) {
  db->home().RemoveTool("sqlplus");
  std::string output = "kept";
  EXPECT_EQ(-1, Run(kOpenCheck, &output));
  EXPECT_EQ("kept", output);
  const std::string path = db->home().BinPath("sqlplus");
  EXPECT_EQ(std::vector<std::string>{"OraChildProcess::Initialize failed: path=[" + path +
                                     "] lastErr=[0]"},
            Lines());
  EXPECT_TRUE(capture->HasText("path " + path + " is not found"));
  EXPECT_FALSE(HasPrefix(AllTexts(), "Parent: child process pid="));
  EXPECT_EQ("", db->RecordedInput());
  EXPECT_TRUE(oratest::ZombieChildren().empty());
}

TEST_F(ScriptExecTest, AccountStatesStopTheRunWithoutWaiting) {
  struct Case {
    SimAccount status;
    const char* message;
    const char* ora;
  };
  const Case cases[] = {
      {SimAccount::kLocked, "The Oracle account is locked (ORA-28000 detected)",
       "ORA-28000: the account is locked"},
      {SimAccount::kExpired, "The Oracle account password has expired (ORA-28001 detected)",
       "ORA-28001: the password has expired"},
      {SimAccount::kExpiringGrace,
       "The Oracle account password is about to expire (ORA-28002 detected)",
       "ORA-28002: the password will expire within 7 days"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    SimDatabase state = Database();
    state.users[0].status = c.status;
    db->WriteState(state);
    capture->Clear();
    std::string output;
    EXPECT_EQ(-1, Run(kOpenCheck, &output));
    EXPECT_NE(std::string::npos, output.find(c.ora)) << output;
    EXPECT_EQ(std::vector<std::string>{c.message}, Lines());
    // Left at once: the tool is not waited for.
    EXPECT_FALSE(HasPrefix(AllTexts(), "Waiting for pid=")) << ::testing::PrintToString(AllTexts());
  }
}

TEST_F(ScriptExecTest, AccountMarkerNeedsItsBlankAndIsFoundAcrossReads) {
  struct Case {
    const char* name;
    const char* plan;
    int result;
  };
  const Case cases[] = {
      {"no blank after the colon", "read\nout ORA-28002:the password\\n\n", 0},
      {"other code", "read\nout ORA-28003: password verification failed\\n\n", 0},
      {"split in the number", "read\nout text ORA-2800\nsleep 300\nout 2: will expire\\n\n", -1},
      // The second piece starts with the marker's last byte: the search must look back the
      // whole rest of the marker.
      {"split before the blank", "read\nout text ORA-28001:\nsleep 300\nout  expired\\n\n", -1},
      {"marker right at the start of the second piece",
       "read\nout 0123456789\nsleep 300\nout ORA-28000: locked\\n\n", -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    db->UseFakeTool("sqlplus", c.plan);
    capture->Clear();
    std::string output;
    EXPECT_EQ(c.result, Run("quit;\n", &output));
    EXPECT_EQ(c.result == 0 ? 0u : 1u, CountPrefix(Lines(), "The Oracle account"));
  }
  // The split cases did arrive in two reads.
  db->UseFakeTool("sqlplus", cases[3].plan);
  capture->Clear();
  std::string output;
  EXPECT_EQ(-1, Run("quit;\n", &output));
  EXPECT_EQ("text ORA-28001: expired\n", output);
  EXPECT_EQ(2u, CountPrefix(AllTexts(), "Received(")) << ::testing::PrintToString(AllTexts());
  EXPECT_TRUE(capture->HasText("The Oracle account password has expired (ORA-28001 detected)"));
}

// The marker search looks at sixteen positions at a time: a marker must be found wherever it
// sits in a piece, also ending on the piece's last byte, and look-alikes must not count.
TEST_F(ScriptExecTest, AccountMarkerIsFoundAtEveryOffsetOfAPiece) {
  for (size_t offset : {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20,
                        29, 30, 31, 32, 33, 47, 48, 49, 1000}) {
    for (bool atEnd : {true, false}) {
      SCOPED_TRACE("offset " + std::to_string(offset) + (atEnd ? ", last in the output" : ""));
      const std::string piece =
          std::string(offset, 'O') + "ORA-28001: " + (atEnd ? "" : "expired -2-2\\n");
      db->UseFakeTool("sqlplus", "read\nout " + piece + "\n");
      std::string output;
      EXPECT_EQ(-1, Run("quit;\n", &output));
      EXPECT_EQ(std::vector<std::string>{
                    "The Oracle account password has expired (ORA-28001 detected)"},
                Lines());
      capture->Clear();
    }
  }
  const char* lookAlikes[] = {
      "-2-2-2-2-2-2-2-2-2-2-2-2-2-2-2-2-2-2-2-2-2-2-2-2-2-2-2-2-2-2-2-2-2-2-2-2\\n",
      "ORA-2800 ORA-28009: ORA-28000:: XRA-28001: ORA-2800",
      "OR-28001: ORA-28101: ORA-38001: ORA-28001:\\tx ORA-28",
      "------------------------------------------------------------ -2800: ORA-28001",
  };
  for (const char* text : lookAlikes) {
    SCOPED_TRACE(text);
    db->UseFakeTool("sqlplus", std::string("read\nout ") + text + "\n");
    std::string output;
    EXPECT_EQ(0, Run("quit;\n", &output));
    EXPECT_EQ(0u, CountPrefix(Lines(), "The Oracle account"));
    capture->Clear();
  }
}

TEST_F(ScriptExecTest, OutputOverManyReadsKeepsPiecesInOrder) {
  // Standard error is merged in order, a piece ends at its first zero byte, and a large output
  // arrives in many pieces that are joined without separators.
  db->UseFakeTool("sqlplus",
                  "read\nout first\\n\nsleep 100\nerr on stderr\\n\nsleep 100\n"
                  "out kept\\0dropped\nsleep 100\nout |\\n\nfill 1000000\nout last\\n\n");
  std::string output;
  ASSERT_EQ(0, Run("quit;\n", &output));
  std::string filler;
  const std::string row = std::string(79, 'F') + "\n";
  while (filler.size() < 1000000) filler += row;
  filler.resize(1000000);
  EXPECT_EQ("first\non stderr\nkept|\n" + filler + "last\n", output);
  EXPECT_GE(CountPrefix(AllTexts(), "Received("), 1000000u / ORA_SCRIPT_READ_SIZE);
}

TEST_F(ScriptExecTest, LargeOutputIsKeptWholeAlsoWhenAMarkerEndsTheRun) {
  auto Filler = [](size_t bytes) {
    const std::string row = std::string(79, 'F') + "\n";
    std::string text;
    text.reserve(bytes + row.size());
    while (text.size() < bytes) text += row;
    text.resize(bytes);
    return text;
  };
  // More than two of the blocks the output is collected in.
  db->UseFakeTool("sqlplus", "read\nout head\\n\nfill 40000000\nout tail\\n\n");
  std::string output;
  ASSERT_EQ(0, Run("quit;\n", &output));
  EXPECT_TRUE(output == "head\n" + Filler(40000000) + "tail\n") << output.size();

  // A marker cut by a read boundary after a block boundary: the run ends there, and everything
  // read up to then is handed back.
  db->UseFakeTool("sqlplus", "read\nfill 20000000\nsleep 200\nout ORA-280\nsleep 300\nout 00: locked\\n\n"
                             "sleep 300\nout never read\\n\n");
  capture->Clear();
  output = "stale";
  EXPECT_EQ(-1, Run("quit;\n", &output));
  EXPECT_TRUE(output == Filler(20000000) + "ORA-28000: locked\n") << output.size();
  EXPECT_EQ(std::vector<std::string>{"The Oracle account is locked (ORA-28000 detected)"}, Lines());
}

// Where the process may not take much address space (a strict commit limit, a ulimit), the
// output still arrives whole: the string then grows step by step.
TEST_F(ScriptExecTest, LargeOutputArrivesWholeWithLittleAddressSpace) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizers reserve far more address space than any limit leaves";
#else
  const size_t bytes = 40000000;
  db->UseFakeTool("sqlplus", "read\nfill " + std::to_string(bytes) + "\nout tail\\n\n");
  const pid_t pid = fork();
  ASSERT_NE(-1, pid);
  if (pid == 0) {
    // Room for this process as it is, a few copies of the output and the runner's threads (each
    // may open an allocator arena of 64 MiB), but not for 1 GiB more.
    long pages = 0;
    FILE* statm = fopen("/proc/self/statm", "r");
    if (!statm || fscanf(statm, "%ld", &pages) != 1) _exit(3);
    fclose(statm);
    const rlim_t limit = static_cast<rlim_t>(pages) * 4096 + (rlim_t(640) << 20);
    const rlimit cap = {limit, limit};
    if (setrlimit(RLIMIT_AS, &cap) != 0) _exit(4);
    std::string output;
    if (Run("quit;\n", &output) != 0) _exit(1);
    const std::string row = std::string(79, 'F') + "\n";
    bool whole = output.size() == bytes + 5 && output.compare(bytes, 5, "tail\n") == 0;
    for (size_t at = 0; whole && at + row.size() <= bytes; at += row.size())
      whole = output.compare(at, row.size(), row) == 0;
    _exit(whole ? 0 : 2);
  }
  int status = 0;
  ASSERT_EQ(pid, waitpid(pid, &status, 0));
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(0, WEXITSTATUS(status)) << "1: the run failed, 2: the output differs";
#endif
}

TEST_F(ScriptExecTest, SqlErrorOutputIsReturnedForTheCallerToJudge) {
  std::string output;
  ASSERT_EQ(0, Run("set heading off;\nselect name from v$no_such_view;\nquit;\n", &output));
  EXPECT_NE(std::string::npos, output.find("ERROR at line 1:\nORA-00942: table or view does not exist"))
      << output;
}

TEST_F(ScriptExecTest, WithJobControlClientRunsTheSame) {
  ZUJobCtrlClient job(42);
  std::string output;
  ASSERT_EQ(0, Run(kOpenCheck, &output, false, &job));
  EXPECT_EQ(std::string(kConnectedHeadingOff) + "\nSTATUS=OPEN;\n\nSQL> " + kDisconnect,
            AfterSqlBanner(output));
}

// Takes one wake-up of the reader: 30 seconds.
TEST_F(ScriptExecTest, RaisedQuitFlagKillsAHangingToolAndFailsTheRun) {
  SimDatabase state = Database();
  state.hang = true;
  db->WriteState(state);
  ZUJobCtrlClient job(7);
  job.raiseQuitFlag();
  std::string output;
  EXPECT_EQ(-1, Run(kOpenCheck, &output, false, &job));
  // What the tool printed before it hung is kept.
  EXPECT_EQ(0u, output.find("\nSQL*Plus: Release 19.0.0.0.0 - Production on ")) << output;
  EXPECT_EQ(std::vector<std::string>{"OraChildProcess::Wait failed; lastErr=1"}, Lines());
  EXPECT_TRUE(HasPrefix(AllTexts(), "Killed pid ")) << ::testing::PrintToString(AllTexts());
}

TEST_F(ScriptExecTest, UnsafeOrOversizedInputIsRefusedBeforeTheToolStarts) {
  // <home>/bin/sqlplus of exactly 4,096 characters: one more than the path buffer holds.
  const std::string longHome = "/" + std::string(4096 - sizeof("/bin/sqlplus"), 'h');
  struct Case {
    const char* name;
    std::string connect;
    std::string script;
    bool rman;
    std::string home;  // empty: the real one
    std::string message;
  };
  const Case cases[] = {
      {"line break", "sys/pw\nhost id;\n@" + std::string(kService), kOpenCheck, false, "",
       "Connect string refused: it holds a line break or a carriage return."},
      {"carriage return", "sys/pw\r@svc as sysdba ", kOpenCheck, false, "",
       "Connect string refused: it holds a line break or a carriage return."},
      {"line break for rman", "sys/pw@svc\n", "exit;\n", true, "",
       "Connect string refused: it holds a line break or a carriage return."},
      {"quote for rman", "sys/pw'; shutdown abort; '@svc", "exit;\n", true, "",
       "Connect string refused for RMAN: it holds a single quote."},
      {"connect block too long", std::string(974, 'c'), kOpenCheck, false, "",
       "Connect string of 974 characters does not fit the 1024-byte connect block."},
      {"rman connect block too long", std::string(1001, 'c'), "exit;\n", true, "",
       "Connect string of 1001 characters does not fit the 1024-byte connect block."},
      {"zero byte in the script", SysConnect(), std::string("select 1 from dual;\0quit;\n", 26),
       false, "", "Script refused: it holds a zero byte at offset 19."},
      {"tool path too long", SysConnect(), kOpenCheck, false, longHome,
       "Path of sqlplus is 4096 characters, limit 4095."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    db->ClearFirstErr();
    db->SetConnect(c.connect.c_str());
    db->SetOracleHome(c.home.empty() ? db->home().path().c_str() : c.home.c_str());
    capture->Clear();
    std::string output = "untouched";
    std::string script = c.script;
    EXPECT_EQ(-1, OraLibExecuteSQLScript(&db->ctx(), script, output, nullptr, c.rman));
    EXPECT_EQ(c.message, std::string(db->firstErr()));
    EXPECT_EQ("untouched", output);
    EXPECT_EQ("", db->RecordedInput());
    EXPECT_FALSE(HasPrefix(AllTexts(), "Parent: child process pid="));
  }
  // The longest connect strings that fit are used.
  for (bool rman : {false, true}) {
    SCOPED_TRACE(rman);
    db->ClearFirstErr();
    db->SetOracleHome(db->home().path().c_str());
    const std::string connect(rman ? 1000 : 973, 'c');
    db->SetConnect(connect.c_str());
    db->UseFakeTool(rman ? "rman" : "sqlplus", "read\n");
    std::string output;
    std::string script = "quit;\n";
    EXPECT_EQ(0, OraLibExecuteSQLScript(&db->ctx(), script, output, nullptr, rman));
    EXPECT_EQ((rman ? RmanBlock(connect) : SqlBlock(connect)) + "quit;\n", db->FakeInput());
    EXPECT_STREQ("", db->firstErr());
  }
}

TEST_F(ScriptExecTest, FirstErrorStaysInFirstErr) {
  std::strcpy(db->ctx().firstErr, "earlier failure.");
  db->SetConnect("sys/pw\n@svc");
  std::string output;
  std::string script = kOpenCheck;
  EXPECT_EQ(-1, OraLibExecuteSQLScript(&db->ctx(), script, output, nullptr, false));
  EXPECT_STREQ("earlier failure.", db->firstErr());
  // The refusal is still logged.
  EXPECT_TRUE(capture->HasText("Connect string refused: it holds a line break or a carriage return."));
}

TEST_F(ScriptExecTest, EnvironmentFailureEndsTheRunBeforeAnyChild) {
  db->sandbox().DeleteValue("Base", "dBASEHOME");
  std::string output;
  EXPECT_EQ(-1, Run(kOpenCheck, &output));
  EXPECT_EQ(std::vector<std::string>{"FillUNIXEnv() failed"}, Lines());
  EXPECT_EQ("", db->RecordedInput());
}

TEST_F(ScriptExecTest, WriteFailureLogsTheScriptWithCredentialsMasked) {
  // The tool ends without reading; the input is larger than a pipe holds, so the write fails.
  db->UseFakeTool("sqlplus", "exit 3\n");
  std::string script = "connect catalog rcat/CatSecret9@rcatdb\n" + std::string(1 << 20, '-') + "\n";
  std::string output;
  EXPECT_EQ(-1, OraLibExecuteSQLScript(&db->ctx(), script, output, nullptr, false));
  const auto lines = Lines();
  ASSERT_EQ(1u, lines.size()) << ::testing::PrintToString(lines);
  EXPECT_EQ(0u, lines[0].find("OraChildProcess::WriteBuf() failed; sqlScript=[connect catalog "
                              "rcat/**********@rcatdb\n---"))
      << lines[0].substr(0, 200);
  EXPECT_NE(std::string::npos, lines[0].find("] lastErr=[32]"));
  EXPECT_FALSE(capture->AnyContains("CatSecret9"));
  EXPECT_FALSE(capture->AnyContains(kPassword));
}

// Every operation of the environment, script and probe families runs with a known password (in
// the connect string, a catalog connect in the script and a wrong logon); no record, log file or
// trace holds it afterwards.
TEST_F(ScriptExecTest, PasswordReachesNoLogOrTrace) {
  const std::string traceSwitch = oratest::kTraceSwitchPath;
  const bool traceExisted = access(traceSwitch.c_str(), F_OK) == 0;
  if (!traceExisted) close(open(traceSwitch.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));

  std::string output;
  EXPECT_EQ(0, Run(kOpenCheck, &output));
  EXPECT_EQ(0, Run("list backup;\nexit;\n", &output, true));
  // Quoted: unquoted, the "#" of the password would start an RMAN comment and leave the command
  // open, and RMAN would wait for the rest of it.
  Run("connect catalog 'rcat/" + std::string(kPassword) + "@rcat';\nexit;\n", &output, true);
  EXPECT_EQ(0, OraLibCheckDBStatus(&db->ctx()));
  EXPECT_EQ(0, OraLibCheckDBStatusAndArchiveLogMode(&db->ctx()));
  GetOraRunBackupOnStandby();
  db->SetConnect(SysConnect(std::string(kPassword) + "x").c_str());
  EXPECT_EQ(0, Run(kOpenCheck, &output));
  EXPECT_NE(std::string::npos, output.find("ORA-01017")) << output;
  EXPECT_EQ(-1, OraLibCheckDBStatus(&db->ctx()));
  SimDatabase expired = Database();
  expired.users[0].status = SimAccount::kExpired;
  db->WriteState(expired);
  db->SetConnect(SysConnect().c_str());
  EXPECT_EQ(-1, Run(kOpenCheck, &output));
  db->SetConnect(("sys/" + std::string(kPassword) + "\n").c_str());
  EXPECT_EQ(-1, Run(kOpenCheck, &output));
  char* names[8] = {};
  char* values[8] = {};
  EXPECT_EQ(0, OraLibFillUnixEnv(names, values, &db->ctx(), nullptr, nullptr, nullptr));
  for (int i = 0; i < 8; ++i) {
    std::free(names[i]);
    std::free(values[i]);
  }

  const std::string trace = oratest::ReadFile(traceSwitch);
  if (!traceExisted) unlink(traceSwitch.c_str());
  EXPECT_FALSE(capture->AnyContains(kPassword));
  const std::string logs = db->sandbox().AllLogText();
  EXPECT_NE(std::string::npos, logs.find("PostFork")) << "the child's trace was not written";
  EXPECT_EQ(std::string::npos, logs.find(kPassword));
  EXPECT_EQ(std::string::npos, trace.find(kPassword));
}

}  // namespace
