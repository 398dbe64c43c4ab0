// The database probes end to end: sqlplus (oracle-sim, or the scripted fake-tool) run as a
// created Oracle user. The backup role flags are read once per process, so every case that
// depends on them runs the probes in a fresh process (tests/helpers/db-probe.cpp) over the test's
// registry; the cases that do not run here, where the log lines can be read back exactly.
#include "oralib/DbProbes.h"

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "RunTool.h"
#include "SimInstance.h"
#include "TestPaths.h"
#include "platform/Log.h"

namespace {

using oratest::SimAccount;
using oratest::SimDatabase;
using oratest::SimInstance;
using oratest::SimOpenState;

const char kPassword[] = "Probe#Pw_41";
const char kService[] = "orcl.example.com";
const char kStatusTag[] = "OraLib::OraLibCheckDBStatus";
const char kModeTag[] = "OraLib::OraLibCheckDBStatusAndArchiveLogMode";
const char kOpenCheck[] = "set heading off;\nselect 'STATUS=OPEN;' FROM DUAL;\nquit;\n";
const char kReadWriteCheck[] = "set heading off;\nselect open_mode from v$database;\nquit;\n";
const char kModeCheck[] =
    "set heading off;\nselect 'Mode='||log_mode,  ',OpenM='||open_mode from v$database;\nquit;\n";

std::string Connect() { return std::string("sys/") + kPassword + "@" + kService + " as sysdba "; }

std::string SqlBlock() {
  return "set define off\n\n\n\nconnect " + Connect() + ";\n\n\nset linesize 1000;\nset heading on;\n";
}

// The input of one probe run as the tool received it.
std::string Input(const char* script) { return SqlBlock() + script + std::string(1, '\0'); }

enum class State { kReadWrite, kReadOnly, kMounted, kNoArchiveLog, kViewError };

SimDatabase Database(State state) {
  SimDatabase db;
  db.services = {kService};
  db.users = {{"sys", kPassword, SimAccount::kOpen, {"sysdba"}}};
  switch (state) {
    case State::kReadWrite:
      break;
    case State::kReadOnly:
      db.openMode = "READ ONLY";
      break;
    case State::kMounted:
      // A mounted physical standby, as log backups on the standby find it.
      db.openState = SimOpenState::kMounted;
      db.databaseRole = "PHYSICAL STANDBY";
      break;
    case State::kNoArchiveLog:
      db.archivelog = false;
      break;
    case State::kViewError:
      db.errors = {{"v$database", "ORA-01219: database not open: queries allowed on fixed tables/views only"}};
      break;
  }
  return db;
}

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

class DbProbesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!oratest::IsRoot()) GTEST_SKIP() << "needs root: sqlplus runs as a created Oracle user";
    db.reset(new SimInstance("ORCL"));
    db->SetConnect(Connect().c_str());
  }
  void TearDown() override { db.reset(); }

  // Runs the probes in a fresh process; the registry is this test's.
  oratest::ToolResult Probe(const std::vector<std::string>& extra = {}) {
    std::vector<std::string> argv = {oratest::HelperPath("db-probe"), db->home().path(), "ORCL",
                                     db->user().name(), Connect()};
    argv.insert(argv.end(), extra.begin(), extra.end());
    return oratest::RunTool(argv);
  }

  std::unique_ptr<SimInstance> db;
};

TEST_F(DbProbesTest, RoleFlagsChooseTheChecks) {
  struct Case {
    const char* name;
    const char* agentValue;  // "sORARUNBKPONDBROLE" in OracleAgent (null: absent)
    const char* hubValue;    // the same in Hubnode
    const char* platformType;
    State state;
    const char* flagsLine;
    int status;
    int archive;
    const char* statusScript;  // the first run's script
    const char* why;           // a line that must have been logged (tag|text prefix)
  };
  const char* const kFlags0 = "flags=0 dataStandby=0 logStandby=0 logPrimary=0 dataPrimary=0";
  const char* const kFlags3 = "flags=3 dataStandby=1 logStandby=2 logPrimary=0 dataPrimary=0";
  const char* const kFlags4 = "flags=4 dataStandby=0 logStandby=0 logPrimary=4 dataPrimary=0";
  const char* const kFlags2 = "flags=2 dataStandby=0 logStandby=2 logPrimary=0 dataPrimary=0";
  const char* const kFlags6 = "flags=6 dataStandby=0 logStandby=2 logPrimary=4 dataPrimary=0";
  const std::string notArchive = std::string(kModeTag) + "|Database mode is not in the ARCHIVELOG mode :[";
  const std::string notReadWrite =
      std::string(kModeTag) + "|Database mode is not in the READ WRITE for primary node:[";
  const Case cases[] = {
      {"absent, read write", nullptr, nullptr, "0", State::kReadWrite, kFlags0, 0, 0, kOpenCheck, nullptr},
      {"absent, read only", nullptr, nullptr, "0", State::kReadOnly, kFlags0, 0, 0, kOpenCheck, nullptr},
      // Mounted, a SYSDBA session reads DUAL (X$DUAL) and v$database: without the primary's
      // read-write bit both probes pass, as they do against Oracle.
      {"absent, mounted", nullptr, nullptr, "0", State::kMounted, kFlags0, 0, 0, kOpenCheck, nullptr},
      {"absent, noarchivelog", nullptr, nullptr, "0", State::kNoArchiveLog, kFlags0, 0, -1, kOpenCheck,
       notArchive.c_str()},
      {"0, read only", "0", nullptr, "0", State::kReadOnly, kFlags0, 0, 0, kOpenCheck, nullptr},
      {"3, read only", "3", nullptr, "0", State::kReadOnly, kFlags3, 0, 0, kOpenCheck, nullptr},
      {"3, noarchivelog", "3", nullptr, "0", State::kNoArchiveLog, kFlags3, 0, -1, kOpenCheck,
       notArchive.c_str()},
      {"3, mounted", "3", nullptr, "0", State::kMounted, kFlags3, 0, 0, kOpenCheck, nullptr},
      {"2, mounted", "2", nullptr, "0", State::kMounted, kFlags2, 0, 0, kOpenCheck, nullptr},
      // Log backups on the primary as well: a mounted database is not open READ WRITE.
      {"6, mounted", "6", nullptr, "0", State::kMounted, kFlags6, -1, -1, kReadWriteCheck, notReadWrite.c_str()},
      {"4, read write", "4", nullptr, "0", State::kReadWrite, kFlags4, 0, 0, kReadWriteCheck, nullptr},
      {"4, read only", "4", nullptr, "0", State::kReadOnly, kFlags4, -1, -1, kReadWriteCheck,
       notReadWrite.c_str()},
      // A mounted database answers v$database with MOUNTED: the read-write marker is missing.
      {"4, mounted", "4", nullptr, "0", State::kMounted, kFlags4, -1, -1, kReadWriteCheck,
       "OraLib::OraLibCheckDBStatus|Status output:\nSQL*Plus"},
      {"4, mounted, mode check", "4", nullptr, "0", State::kMounted, kFlags4, -1, -1, kReadWriteCheck,
       notReadWrite.c_str()},
      {"4, noarchivelog", "4", nullptr, "0", State::kNoArchiveLog, kFlags4, 0, -1, kReadWriteCheck,
       notArchive.c_str()},
      // The open check reads DUAL only; the read-write and mode checks read v$database.
      {"0, v$database fails", nullptr, nullptr, "0", State::kViewError, kFlags0, 0, -1, kOpenCheck,
       "OraLib::OraLibCheckDBStatusAndArchiveLogMode|SqlScript=[set heading off;\nselect 'Mode='||log_mode,  "
       "',OpenM='||open_mode from v$database;\nquit;\n] Failed ... output=["},
      {"4, v$database fails", "4", nullptr, "0", State::kViewError, kFlags4, -1, -1, kReadWriteCheck,
       "OraLib::OraLibCheckDBStatus|SqlScript=[set heading off;\nselect open_mode from v$database;\nquit;\n] "
       "Failed ... output=["},
      // The management server reads the flags from "Hubnode", everyone else from "OracleAgent".
      {"hubnode bit, hubnode 4", "0", "4", "1", State::kReadOnly, kFlags4, -1, -1, kReadWriteCheck,
       notReadWrite.c_str()},
      {"hubnode bit, hubnode absent", "4", nullptr, "3", State::kReadOnly, kFlags0, 0, 0, kOpenCheck, nullptr},
      {"no hubnode bit, agent 3", "3", "4", "2", State::kReadOnly, kFlags3, 0, 0, kOpenCheck, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto set = [&](const char* section, const char* value) {
      if (value) {
        ASSERT_TRUE(db->sandbox().SetValue(section, "sORARUNBKPONDBROLE", value));
      } else {
        db->sandbox().DeleteValue(section, "sORARUNBKPONDBROLE");
      }
    };
    set("OracleAgent", c.agentValue);
    set("Hubnode", c.hubValue);
    ASSERT_TRUE(db->sandbox().SetValue("Base", "nPlatformType", c.platformType));
    db->WriteState(Database(c.state));

    const oratest::ToolResult r = Probe();
    ASSERT_EQ(0, r.exitCode) << r.err;
    EXPECT_EQ(0u, r.out.find(std::string(c.flagsLine) + "\n")) << r.out;
    EXPECT_TRUE(Contains(r.out, "\nstatus=" + std::to_string(c.status) + "\n")) << r.out;
    EXPECT_TRUE(Contains(r.out, "\narchive=" + std::to_string(c.archive) + "\n")) << r.out;
    // The probes leave the first error alone: their verdict is in the result and the log.
    EXPECT_TRUE(Contains(r.out, "\nfirstErr=\n")) << r.out;
    if (c.why) {
      EXPECT_TRUE(Contains(r.out, std::string("\nlog=") + c.why)) << r.out;
    }

    // The scripts the tool received, in order: the status probe's, then the open check and the
    // mode check of the second probe (the open check reads DUAL, which every state here answers).
    EXPECT_EQ(Input(c.statusScript) + Input(kOpenCheck) + Input(kModeCheck), db->RecordedInput());
  }
}

TEST_F(DbProbesTest, RoleFlagsAreReadOncePerProcess) {
  ASSERT_TRUE(db->sandbox().SetValue("OracleAgent", "sORARUNBKPONDBROLE", "4"));
  db->WriteState(Database(State::kReadWrite));
  oratest::ToolResult r = Probe({"OracleAgent", "3"});
  ASSERT_EQ(0, r.exitCode) << r.err;
  EXPECT_TRUE(Contains(r.out, "\nflagsAgain=4\n")) << r.out;
  // A new process sees the new value.
  r = Probe();
  EXPECT_EQ(0u, r.out.find("flags=3 ")) << r.out;

  // Only the low 32 bits count; a value without any bit of the four leaves all four clear.
  ASSERT_TRUE(db->sandbox().SetValue("OracleAgent", "sORARUNBKPONDBROLE", "0x100000004"));
  r = Probe();
  EXPECT_EQ(0u, r.out.find("flags=4 dataStandby=0 logStandby=0 logPrimary=4 dataPrimary=0\n")) << r.out;
  ASSERT_TRUE(db->sandbox().SetValue("OracleAgent", "sORARUNBKPONDBROLE", "16"));
  r = Probe();
  EXPECT_EQ(0u, r.out.find("flags=16 dataStandby=0 logStandby=0 logPrimary=0 dataPrimary=0\n")) << r.out;
}

// The cases below do not depend on the role flags: this process never stores the value, so it
// reads 0 whenever its first read happens.
class DbProbesLogTest : public DbProbesTest {
 protected:
  void SetUp() override {
    DbProbesTest::SetUp();
    if (IsSkipped()) return;
    ASSERT_EQ(0u, GetOraRunBackupOnStandby());
    capture.reset(new ZuCaptureLogSink(true));
  }
  void TearDown() override {
    capture.reset();
    DbProbesTest::TearDown();
  }
  std::vector<std::string> Lines(const char* tag) const {
    std::vector<std::string> out;
    for (const auto& r : capture->Records())
      if (r.tag == tag) out.push_back(r.text);
    return out;
  }
  std::unique_ptr<ZuCaptureLogSink> capture;
};

TEST_F(DbProbesLogTest, ErrorAtFailsEvenWithTheMarkerPresent) {
  const std::string answer = "STATUS=OPEN;\nMode=ARCHIVELOG ,OpenM=READ WRITE\nERROR at line 2:\nORA-00600: internal\n";
  db->UseFakeTool("sqlplus", "read\nout STATUS=OPEN;\\nMode=ARCHIVELOG ,OpenM=READ WRITE\\nERROR at line 2:\\n"
                             "ORA-00600: internal\\n\n");
  EXPECT_EQ(-1, OraLibCheckDBStatus(&db->ctx()));
  EXPECT_EQ((std::vector<std::string>{"Output=[" + answer + "]",
                                      std::string("SqlScript=[") + kOpenCheck + "] Failed ... output=[" + answer + "]"}),
            Lines(kStatusTag));
  EXPECT_EQ(-1, OraLibCheckDBStatusAndArchiveLogMode(&db->ctx()));
  EXPECT_EQ((std::vector<std::string>{"Output=[" + answer + "]",
                                      std::string("SqlScript=[") + kOpenCheck + "] Failed ... output=[" + answer + "]"}),
            Lines(kModeTag));
  // The first probe ran the open check once; the second stopped after it.
  EXPECT_EQ(SqlBlock() + kOpenCheck + SqlBlock() + kOpenCheck, db->FakeInput());
}

// An answer only counts on a line that begins with it; an Oracle error line fails the probe
// whatever else the output says, except the ORA-28002 warning.
TEST_F(DbProbesLogTest, MarkersCountOnlyAtTheStartOfAnAnswerLine) {
  struct Case {
    const char* what;
    const char* output;  // fake-tool "out" text
    int status;
  };
  const Case cases[] = {
      {"answer line", "\\nSTATUS=OPEN;\\n", 0},
      {"after prompts", "SQL> SQL> \\nSQL> STATUS=OPEN;\\n", 0},
      {"only in the echoed statement", "select 'STATUS=OPEN;' FROM DUAL\\n*\\n", -1},
      {"echo and a translated position line",
       "select 'STATUS=OPEN;' FROM DUAL\\n*\\nFEHLER in Zeile 1:\\nORA-01034: ORACLE nicht verfuegbar\\n", -1},
      {"inside a line", "x STATUS=OPEN;\\n", -1},
      {"answer beside an Oracle error", "\\nSTATUS=OPEN;\\nORA-03113: end-of-file on communication channel\\n", -1},
      {"indented Oracle error", "\\nSTATUS=OPEN;\\n  ORA-00600: internal error code\\n", -1},
      {"password warning only", "ERROR:\\nORA-28002: the password will expire within 7 days\\n\\nSTATUS=OPEN;\\n", 0},
      {"ORA- text that is no error line", "\\nSTATUS=OPEN;\\nsee ORA-01034: in the guide\\n", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    db->UseFakeTool("sqlplus", std::string("read\nout ") + c.output + "\n");
    capture->Clear();
    EXPECT_EQ(c.status, OraLibCheckDBStatus(&db->ctx()));
    // The second probe's open check reads the same way: it goes on to the mode check (whose
    // answer here lacks the mode) only when the open check passed.
    EXPECT_EQ(-1, OraLibCheckDBStatusAndArchiveLogMode(&db->ctx()));
    const auto lines = Lines(kModeTag);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(c.status == 0, lines.back().find("Database mode is not in the ARCHIVELOG mode :[") == 0) << lines.back();
  }
}

// Under NLS_LANG the position line is translated and no "ERROR at" appears: a shut-down instance
// must still fail both probes, in German as in English, and an open one pass them.
TEST_F(DbProbesLogTest, TranslatedOutputOfAShutDownInstanceFailsTheProbes) {
  struct Case {
    const char* language;
    SimOpenState state;
    int status;
  };
  const Case cases[] = {
      {"AMERICAN_AMERICA.AL32UTF8", SimOpenState::kShutdown, -1},
      {"GERMAN_GERMANY.AL32UTF8", SimOpenState::kShutdown, -1},
      {"GERMAN_GERMANY.AL32UTF8", SimOpenState::kOpen, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.language) + (c.state == SimOpenState::kOpen ? " open" : " shut down"));
    ASSERT_TRUE(db->sandbox().SetValue("OracleAgent", "ORCL_NLS_LANG", c.language));
    SimDatabase state = Database(State::kReadWrite);
    state.openState = c.state;
    db->WriteState(state);
    capture->Clear();
    EXPECT_EQ(c.status, OraLibCheckDBStatus(&db->ctx()));
    EXPECT_EQ(c.status, OraLibCheckDBStatusAndArchiveLogMode(&db->ctx()));
    if (c.state == SimOpenState::kShutdown) {
      const auto lines = Lines(kStatusTag);
      ASSERT_FALSE(lines.empty());
      EXPECT_EQ(0u, lines.back().find(std::string("SqlScript=[") + kOpenCheck + "] Failed ... output=["));
      const bool german = std::string(c.language).compare(0, 6, "GERMAN") == 0;
      EXPECT_EQ(german, Contains(lines.back(), "FEHLER in Zeile 1:\nORA-01034: ORACLE nicht verf"));
    }
  }
  db->sandbox().DeleteValue("OracleAgent", "ORCL_NLS_LANG");
}

TEST_F(DbProbesLogTest, StatusLinesAndMissingMarkers) {
  // Open: the status line once. Answer without the marker: the line twice, -1.
  db->UseFakeTool("sqlplus", "read\nout STATUS=OPEN;\\n\n");
  EXPECT_EQ(0, OraLibCheckDBStatus(&db->ctx()));
  EXPECT_EQ((std::vector<std::string>{"Output=[STATUS=OPEN;\n]", "Status output:STATUS=OPEN;\n"}),
            Lines(kStatusTag));
  capture->Clear();
  db->UseFakeTool("sqlplus", "read\nout STATUS=CLOSED\\n\n");
  EXPECT_EQ(-1, OraLibCheckDBStatus(&db->ctx()));
  EXPECT_EQ((std::vector<std::string>{"Output=[STATUS=CLOSED\n]", "Status output:STATUS=CLOSED\n",
                                      "Status output:STATUS=CLOSED\n"}),
            Lines(kStatusTag));
  // The second probe: no open marker stops it before the mode check.
  capture->Clear();
  EXPECT_EQ(-1, OraLibCheckDBStatusAndArchiveLogMode(&db->ctx()));
  EXPECT_EQ((std::vector<std::string>{"Output=[STATUS=CLOSED\n]", "Status output:STATUS=CLOSED\n"}),
            Lines(kModeTag));
  // A run that fails without output is judged by the missing marker.
  capture->Clear();
  db->home().RemoveTool("sqlplus");
  EXPECT_EQ(-1, OraLibCheckDBStatus(&db->ctx()));
  EXPECT_EQ((std::vector<std::string>{"Output=[]", "Status output:", "Status output:"}), Lines(kStatusTag));
}

TEST_F(DbProbesLogTest, ExpiredPasswordAndWrongLogonFailTheProbes) {
  struct Case {
    const char* name;
    SimAccount status;
    std::string password;
  };
  const Case cases[] = {
      {"locked", SimAccount::kLocked, kPassword},
      {"expired", SimAccount::kExpired, kPassword},
      {"wrong password", SimAccount::kOpen, "nope"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SimDatabase state = Database(State::kReadWrite);
    state.users[0].status = c.status;
    state.users[0].password = c.password;
    db->WriteState(state);
    EXPECT_EQ(-1, OraLibCheckDBStatus(&db->ctx()));
    EXPECT_EQ(-1, OraLibCheckDBStatusAndArchiveLogMode(&db->ctx()));
  }
  // And with the account open both pass.
  db->WriteState(Database(State::kReadWrite));
  EXPECT_EQ(0, OraLibCheckDBStatus(&db->ctx()));
  EXPECT_EQ(0, OraLibCheckDBStatusAndArchiveLogMode(&db->ctx()));
}

TEST_F(DbProbesLogTest, ExpiringPasswordIsJudgedByWhatWasReadBeforeTheRunStopped) {
  // The run stops after the read that shows ORA-28002; the probe judges the output read so far.
  db->UseFakeTool("sqlplus", "read\nout ERROR:\\nORA-28002: the password will expire within 7 days\\n\n"
                             "sleep 300\nout STATUS=OPEN;\\n\n");
  EXPECT_EQ(-1, OraLibCheckDBStatus(&db->ctx()));
  EXPECT_EQ((std::vector<std::string>{"The Oracle account password is about to expire (ORA-28002 detected)"}),
            Lines("OraLib::executeSQLScript"));
  EXPECT_EQ("Status output:ERROR:\nORA-28002: the password will expire within 7 days\n", Lines(kStatusTag).back());
  // Both in one piece: the marker is there, and the database counts as open.
  capture->Clear();
  db->UseFakeTool("sqlplus", "read\nout ERROR:\\nORA-28002: the password will expire within 7 days\\n"
                             "STATUS=OPEN;\\n\n");
  EXPECT_EQ(0, OraLibCheckDBStatus(&db->ctx()));
  EXPECT_EQ((std::vector<std::string>{"The Oracle account password is about to expire (ORA-28002 detected)"}),
            Lines("OraLib::executeSQLScript"));
}

TEST_F(DbProbesLogTest, WithoutLogHandleTheProbesStillRunAndLog) {
  db->DropEvent();
  db->WriteState(Database(State::kNoArchiveLog));
  EXPECT_EQ(0, OraLibCheckDBStatus(&db->ctx()));
  EXPECT_EQ(-1, OraLibCheckDBStatusAndArchiveLogMode(&db->ctx()));
  const auto lines = Lines(kModeTag);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(0u, lines.back().find("Database mode is not in the ARCHIVELOG mode :[")) << lines.back();
  EXPECT_TRUE(Contains(lines.back(), "Mode=NOARCHIVELOG")) << lines.back();
  EXPECT_EQ(-1, OraLibCheckDBStatus(nullptr));
  EXPECT_EQ(-1, OraLibCheckDBStatusAndArchiveLogMode(nullptr));
}

}  // namespace
