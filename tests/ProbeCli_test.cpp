// `oralib probe --app ID` end to end: the agent context built from a sandbox's management
// database (plain, SAP, RAC, wallet, "internal" and "/" logons), then both probes through
// oracle-sim as a created Oracle user, each run a fresh process. The connect line is checked as
// the tool received it.
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "OracleHome.h"
#include "OsUsers.h"
#include "RunTool.h"
#include "Sandbox.h"
#include "TempRegistry.h"
#include "TestPaths.h"

namespace {

using oratest::SimAccount;
using oratest::SimDatabase;

const char kPassword[] = "Cli#Probe_77";
const char kService[] = "orclsvc";

std::string SqlBlock(const std::string& connect) {
  return "set define off\n\n\n\nconnect " + connect + ";\n\n\nset linesize 1000;\nset heading on;\n";
}

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

class ProbeCliTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!oratest::IsRoot()) GTEST_SKIP() << "needs root: sqlplus runs as a created Oracle user";
    sandbox.reset(new oratest::Sandbox());
    user.reset(new oratest::OsUser("zuprobe"));
    homeDir.reset(new oratest::TempDir("oralib-probehome"));
    home.reset(new oratest::OracleHome(homeDir->Sub("db")));
    oratest::AllowTraversal(home->path());
    home->SetOracleBinary(user->gid());
    home->SetOwner(user->uid(), user->gid());
  }
  void TearDown() override {
    home.reset();
    homeDir.reset();
    user.reset();
    sandbox.reset();
  }

  oratest::OracleSetup Oracle(const std::string& sid) {
    return oratest::OracleSetup(sid)
        .Home(home->path())
        .OsUser(user->name())
        .ConnectUser("SYS")
        .Password(kPassword)
        .Service(kService);
  }
  SimDatabase Database() {
    SimDatabase db;
    db.services = {kService};
    db.users = {{"sys", kPassword, SimAccount::kOpen, {"sysdba", "sysbackup"}}};
    return db;
  }
  oratest::ToolResult Probe(unsigned long app, bool json = false) {
    std::vector<std::string> argv = {oratest::ToolPath("oralib")};
    if (json) argv.push_back("--json");
    argv.insert(argv.end(), {"probe", "--app", std::to_string(app)});
    return oratest::RunTool(argv);
  }
  // The connect lines the tool received over all runs of one probe command (three runs); a
  // password reaches the tool in double quotes.
  std::string ThreeRuns(const std::string& connect) {
    const char open[] = "set heading off;\nselect 'STATUS=OPEN;' FROM DUAL;\nquit;\n";
    const char mode[] = "set heading off;\nselect 'Mode='||log_mode,  ',OpenM='||open_mode from v$database;\nquit;\n";
    const std::string nul(1, '\0');
    return SqlBlock(connect) + open + nul + SqlBlock(connect) + open + nul + SqlBlock(connect) + mode + nul;
  }

  std::unique_ptr<oratest::Sandbox> sandbox;
  std::unique_ptr<oratest::OsUser> user;
  std::unique_ptr<oratest::TempDir> homeDir;
  std::unique_ptr<oratest::OracleHome> home;
};

TEST_F(ProbeCliTest, PlainInstancePrintsContextAndVerdicts) {
  const auto ids = sandbox->AddOracleSubclient(Oracle("ORCL").TnsAdmin("/etc/tns"));
  home->WriteState("ORCL", Database());
  const oratest::ToolResult r = Probe(ids.app);
  EXPECT_EQ(0, r.exitCode) << r.out << r.err;
  EXPECT_EQ("application " + std::to_string(ids.app) + "\n  SID          ORCL\n  Oracle home  " + home->path() +
                "\n  OS user      " + user->name() +
                "\n  TNS admin    /etc/tns\n  connect      sys/***@orclsvc as sysdba \n"
                "role flags 0 (section OracleAgent): no role set\n"
                "status: OK, open\narchive log mode: OK, open, ARCHIVELOG\n",
            r.out);
  // The user in lower case and the decrypted password reached the tool; not the screen.
  EXPECT_EQ(ThreeRuns(std::string("sys/\"") + kPassword + "\"@orclsvc as sysdba "), home->RecordedInput("ORCL"));
  EXPECT_FALSE(Contains(r.out + r.err, kPassword));
}

TEST_F(ProbeCliTest, SapInstanceUsesItsProperties) {
  const auto ids = sandbox->AddOracleSubclient(Oracle("SAPDB").BackupRole(2), ZU_APPTYPE_ORACLE_SAP);
  home->WriteState("SAPDB", Database());
  const oratest::ToolResult r = Probe(ids.app);
  EXPECT_EQ(0, r.exitCode) << r.out << r.err;
  EXPECT_TRUE(Contains(r.out, "  SID          SAPDB\n")) << r.out;
  EXPECT_TRUE(Contains(r.out, "  connect      sys/***@orclsvc as sysbackup\n")) << r.out;
  EXPECT_EQ(ThreeRuns(std::string("sys/\"") + kPassword + "\"@orclsvc as sysbackup"), home->RecordedInput("SAPDB"));
}

TEST_F(ProbeCliTest, RacApplicationProbesTheInstanceOfThisNode) {
  const unsigned long racDb = sandbox->AddRacDatabase("RACDB");
  const unsigned long otherNode = sandbox->AddClient("node2", "node2.example.com");
  sandbox->AddRacInstance(racDb, otherNode,
                          oratest::RacSetup("RAC2").Home(home->path()).OsUser(user->name()).Password("other")
                              .Service("racsvc").Position(0));
  sandbox->AddRacInstance(racDb, sandbox->ClientId(),
                          oratest::RacSetup("RAC1").Home(home->path()).OsUser(user->name()).ConnectUser("SYS")
                              .Password(kPassword).Service("racsvc").Position(1));
  const unsigned long app = sandbox->AddApplication(racDb, ZU_APPTYPE_ORACLE_RAC);
  SimDatabase state = Database();
  state.services = {"racsvc"};
  home->WriteState("RAC1", state);

  // Without the physical node name the context cannot be built.
  oratest::ToolResult r = Probe(app);
  EXPECT_EQ(3, r.exitCode);
  EXPECT_EQ("oralib probe: cannot build the agent context of application " + std::to_string(app) +
                "\n  because: Failed to fetch Oracle instance property \"Oracle Wallet authentication\", "
                "presuming no wallet"
                "\n  because: Warning: Unable to get BackupRole from Instance property."
                "\n  because: OraLib(4845): -Error-: Failed to get physical node name."
                "\n  because: Cannot find the clientId for the current RAC node\n",
            r.err.substr(r.err.find("oralib probe:")));
  EXPECT_EQ("", home->RecordedInput("RAC1"));

  sandbox->SetRegistry("", "sPhysicalNodeName", sandbox->ClientName());
  r = Probe(app);
  EXPECT_EQ(0, r.exitCode) << r.out << r.err;
  EXPECT_TRUE(Contains(r.out, "  SID          RAC1\n")) << r.out;
  EXPECT_EQ(ThreeRuns(std::string("sys/\"") + kPassword + "\"@racsvc as sysdba "), home->RecordedInput("RAC1"));
}

TEST_F(ProbeCliTest, WalletInternalAndSlashLogons) {
  struct Case {
    const char* name;
    oratest::OracleSetup setup;
    std::string connect;  // as the tool must receive it
    std::string shown;
  };
  SimDatabase state = Database();
  state.users.push_back({"internal", "x", SimAccount::kOpen, {"sysdba"}});
  state.users.push_back({"walletuser", "wpw", SimAccount::kOpen, {"sysdba"}});
  state.wallets = {{kService, "WALLETUSER"}};
  const Case cases[] = {
      {"wallet with a stored password", Oracle("W1").ConnectUser("WALLETUSER").Wallet(true),
       "walletuser/@orclsvc as sysdba ", "walletuser/@orclsvc as sysdba "},
      {"internal without a password",
       oratest::OracleSetup("I1").Home(home->path()).OsUser(user->name()).ConnectUser("INTERNAL").Service(kService),
       "internal/x@orclsvc as sysdba ", "internal/***@orclsvc as sysdba "},
      {"slash", Oracle("S1").ConnectUser("/"), "/ as sysdba ", "/ as sysdba "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto ids = sandbox->AddOracleSubclient(c.setup);
    home->WriteState(c.setup.name, state);
    const oratest::ToolResult r = Probe(ids.app);
    EXPECT_EQ(0, r.exitCode) << r.out << r.err;
    EXPECT_TRUE(Contains(r.out, "  connect      " + c.shown + "\n")) << r.out;
    EXPECT_EQ(ThreeRuns(c.connect), home->RecordedInput(c.setup.name));
    EXPECT_FALSE(Contains(r.out + r.err, kPassword));
  }
}

TEST_F(ProbeCliTest, FailedProbesSayWhy) {
  sandbox->SetRegistry("OracleAgent", "sORARUNBKPONDBROLE", "4");
  const auto ids = sandbox->AddOracleSubclient(Oracle("ORCL"));
  SimDatabase state = Database();
  state.openMode = "READ ONLY";
  home->WriteState("ORCL", state);
  oratest::ToolResult r = Probe(ids.app);
  EXPECT_EQ(1, r.exitCode) << r.out << r.err;
  // The reason is the logged line, the tool's whole answer indented below it.
  EXPECT_TRUE(Contains(r.out, "role flags 4 (section OracleAgent): log backups on the primary\n"
                              "status: FAILED\n  because: Status output:\n    SQL*Plus: Release"))
      << r.out;
  EXPECT_TRUE(Contains(r.out, "\n    READ ONLY\n")) << r.out;
  EXPECT_TRUE(Contains(r.out, "\n    Mode=ARCHIVELOG   ,OpenM=READ ONLY\n")) << r.out;
  EXPECT_TRUE(Contains(r.out, "archive log mode: FAILED\n  because: Database mode is not in the READ WRITE for "
                              "primary node:["))
      << r.out;

  // An expired account: the script execution's own line is the reason.
  state.openMode = "";
  state.users[0].status = SimAccount::kExpired;
  home->WriteState("ORCL", state);
  r = Probe(ids.app, true);
  EXPECT_EQ(1, r.exitCode) << r.out << r.err;
  EXPECT_TRUE(Contains(r.out, "\"status\":-1,\"statusReasons\":[\"The Oracle account password has expired "
                              "(ORA-28001 detected)\",\"SqlScript=[set heading off;\\nselect open_mode from "
                              "v$database;\\nquit;\\n] Failed ... output=["))
      << r.out;
  EXPECT_TRUE(Contains(r.out, "\"connect\":\"sys/***@orclsvc as sysdba \",\"roleFlags\":4,"
                              "\"roleSection\":\"OracleAgent\",\"requireReadWrite\":true,"))
      << r.out;
  EXPECT_FALSE(Contains(r.out + r.err, kPassword));
}

TEST_F(ProbeCliTest, UnknownApplicationAndUsage) {
  oratest::ToolResult r = Probe(987654);
  EXPECT_EQ(3, r.exitCode);
  EXPECT_EQ("oralib probe: application 987654 not found\n", r.err);
  EXPECT_EQ("", r.out);
  r = Probe(987654, true);
  EXPECT_EQ(3, r.exitCode);
  EXPECT_EQ("{\"command\":\"probe\",\"error\":\"application 987654 not found\",\"exitCode\":3,\"reasons\":[]}\n",
            r.out);

  r = oratest::RunTool({oratest::ToolPath("oralib"), "probe"});
  EXPECT_EQ(2, r.exitCode);
  EXPECT_TRUE(Contains(r.err, "oralib probe: --app is required")) << r.err;
  r = oratest::RunTool({oratest::ToolPath("oralib"), "probe", "--app", "x1"});
  EXPECT_EQ(2, r.exitCode);
  EXPECT_TRUE(Contains(r.err, "oralib probe: --app needs a positive whole number")) << r.err;
}

// `oralib qualify` end to end: every branch prints the rule that decided with the numbers it
// compared, and a run without a decision names its cause (the Oracle error line, or what
// the database answered). The JSON object has the same keys in every branch.
TEST_F(ProbeCliTest, QualifyShowsTheDecidingRuleOrTheCause) {
  const auto ids = sandbox->AddOracleSubclient(Oracle("ORCL"));
  auto logs = [](int n) {
    std::vector<oratest::SimArchivedLog> out;
    for (int i = 0; i < n; ++i) {
      oratest::SimArchivedLog l;
      l.name = "+DATA/orcl/1_" + std::to_string(i) + ".arc";
      out.push_back(l);
    }
    return out;
  };
  struct Row {
    std::string name;
    std::function<void(SimDatabase&)> change;
    std::string logThreshold, diskThreshold;
    int exitCode;
    std::vector<std::string> said;
  };
  const std::vector<Row> rows = {
      {"log count reached", [&](SimDatabase& db) { db.archivedLogs = logs(4); }, "3", "0", 0,
       {"decision: 1 (log threshold reached)", "rule: 4 logs waiting >= 3 -> backup",
        "space: not measured (the log count decided)"}},
      {"neither threshold reached", [&](SimDatabase& db) { db.archivedLogs = logs(2); }, "3", "90", 1,
       {"decision: 0 (no backup needed)", "rule: 2 logs waiting < 3, 69 % used < 90 % threshold -> no backup"}},
      {"space reached", [&](SimDatabase& db) { db.archivedLogs = logs(2); }, "3", "60", 0,
       {"decision: 2 (space threshold reached)", "rule: 69 % used >= 60 % threshold -> backup",
        "logs waiting for backup: 2 (from the database)"}},
      {"space test off", [&](SimDatabase& db) { db.archivedLogs = logs(1); }, "3", "0", 1,
       {"rule: 1 logs waiting < 3 -> no backup", "space: not measured (disk threshold 0: the space test is off)"}},
      {"log count failed, space reached",
       [&](SimDatabase& db) {
         db.errors = {{"v$archived_log", "ORA-00942: table or view does not exist"}};
       },
       "3", "60", 0,
       {"rule: 69 % used >= 60 % threshold -> backup", "logs waiting for backup: count failed",
        "failed: log count: ORA-00942: table or view does not exist"}},
      {"log count failed, space not reached",
       [&](SimDatabase& db) {
         db.errors = {{"v$archived_log", "ORA-00942: table or view does not exist"}};
       },
       "3", "90", 3,
       {"decision: -1 (no decision: could not be measured)",
        "rule: 69 % used < 90 % threshold, log count failed (ORA-00942) -> could not be measured",
        "cause: ORA-00942: table or view does not exist", "space: 69 % used < 90 % threshold"}},
      {"wrong password", [&](SimDatabase& db) { db.users[0].password = "other"; }, "3", "90", 3,
       {"decision: -1 (no decision: the database check failed)",
        "cause: ORA-01017: invalid username/password; logon denied",
        "space: not measured (the database check failed)"}},
      {"instance shut down", [&](SimDatabase& db) { db.openState = oratest::SimOpenState::kShutdown; }, "3",
       "90", 3, {"cause: ORA-01034: ORACLE not available"}},
      {"NOARCHIVELOG", [&](SimDatabase& db) { db.archivelog = false; }, "3", "90", 3,
       {"cause: the database is not in ARCHIVELOG mode", "space: not measured (the database check failed)"}},
      {"sqlplus missing", [&](SimDatabase&) { home->RemoveTool("sqlplus"); }, "3", "90", 3,
       {"decision: -1", "cause: the database did not answer (path ", "/bin/sqlplus is not found)"}},
  };
  std::string keys;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    SimDatabase db = Database();
    db.archiveDests = {{"+DATA", "VALID"}};
    db.diskGroups = {{"DATA", 1000, 310}};  // 69 % used
    row.change(db);
    home->WriteState("ORCL", db);
    const std::vector<std::string> args = {"qualify", "--app", std::to_string(ids.app), "--log-threshold",
                                           row.logThreshold, "--disk-threshold", row.diskThreshold};
    std::vector<std::string> argv = {oratest::ToolPath("oralib")};
    argv.insert(argv.end(), args.begin(), args.end());
    oratest::ToolResult r = oratest::RunTool(argv);
    EXPECT_EQ(row.exitCode, r.exitCode) << r.out << r.err;
    for (const std::string& part : row.said) EXPECT_TRUE(Contains(r.out, part)) << part << "\n" << r.out;
    EXPECT_FALSE(Contains(r.out + r.err, kPassword));

    argv.insert(argv.begin() + 1, "--json");
    r = oratest::RunTool(argv);
    EXPECT_EQ(row.exitCode, r.exitCode) << r.out << r.err;
    // The keys of the object, in order: the same for every branch.
    std::string these;
    for (size_t at = r.out.find("\":"); at != std::string::npos; at = r.out.find("\":", at + 2)) {
      const size_t open = r.out.rfind("\"", at - 1);
      const std::string key = r.out.substr(open + 1, at - open - 1);
      if (open > 0 && (r.out[open - 1] == '{' || r.out[open - 1] == ',')) these += key + " ";
    }
    if (keys.empty()) keys = these;
    EXPECT_EQ(keys, these) << r.out;
    if (row.name == "sqlplus missing") {
      home.reset(new oratest::OracleHome(home->path()));
      home->SetOracleBinary(user->gid());
      home->SetOwner(user->uid(), user->gid());
    }
  }
  EXPECT_TRUE(Contains(keys, "decision reason rule cause failedSteps oraErrors ")) << keys;
  EXPECT_TRUE(Contains(keys, "usedPercent space ")) << keys;
}

// A hanging sqlplus does not hang the tool: --timeout stops it and says so.
TEST_F(ProbeCliTest, TimeoutStopsAHangingTool) {
  const auto ids = sandbox->AddOracleSubclient(Oracle("ORCL"));
  SimDatabase db = Database();
  db.hang = true;
  home->WriteState("ORCL", db);
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"probe", "--app", std::to_string(ids.app), "--timeout", "2"},
        std::vector<std::string>{"qualify", "--app", std::to_string(ids.app), "--log-threshold", "1",
                                 "--disk-threshold", "0", "--timeout=2"}}) {
    SCOPED_TRACE(args[0]);
    // Under timeout(1): without the limit the tool would wait for ever, and the case must fail,
    // not hang.
    std::vector<std::string> argv = {"/usr/bin/timeout", "-s", "KILL", "90", oratest::ToolPath("oralib")};
    argv.insert(argv.end(), args.begin(), args.end());
    const auto start = std::chrono::steady_clock::now();
    const oratest::ToolResult r = oratest::RunTool(argv);
    const auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(3, r.exitCode) << r.out << r.err;
    EXPECT_TRUE(Contains(r.err, "oralib " + args[0] + ": timed out after 2 seconds (the Oracle tool was stopped)"))
        << r.err;
    EXPECT_LT(seconds, 60) << "a generous bound";
  }
}

// The tool's own log holds errors and its answer; -v adds what the library writes in detail,
// and the transcript is printed only then.
TEST_F(ProbeCliTest, ToolLogIsQuietUnlessVerbose) {
  const auto ids = sandbox->AddOracleSubclient(Oracle("ORCL"));
  SimDatabase db = Database();
  db.archiveDests = {{"+DATA", "VALID"}};
  db.diskGroups = {{"DATA", 1000, 310}};
  home->WriteState("ORCL", db);
  const std::string log = sandbox->LogDir() + "/oralib.log";
  auto lines = [&]() {
    std::ifstream in(log);
    size_t n = 0;
    std::string line;
    while (std::getline(in, line)) ++n;
    return n;
  };
  std::vector<std::string> argv = {oratest::ToolPath("oralib"), "qualify", "--app", std::to_string(ids.app),
                                   "--log-threshold", "1", "--disk-threshold", "90"};
  oratest::ToolResult r = oratest::RunTool(argv, "", {"ZU_DEBUG_LEVEL=", "ZU_LOG_WRITER_LEVEL="});
  EXPECT_EQ(1, r.exitCode) << r.out << r.err;
  const size_t quiet = lines();
  EXPECT_FALSE(Contains(r.out, "transcript:"));
  std::ifstream in(log);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_TRUE(Contains(text, "oralib qualify application " + std::to_string(ids.app) + ": decision 0: ")) << text;
  EXPECT_FALSE(Contains(text, "SQL*Plus: Release")) << "the tool's output was copied into the log";
  EXPECT_FALSE(Contains(text, "Output string is")) << "a detail level was logged";

  argv.push_back("-v");
  r = oratest::RunTool(argv, "", {"ZU_DEBUG_LEVEL=", "ZU_LOG_WRITER_LEVEL="});
  EXPECT_EQ(1, r.exitCode) << r.out << r.err;
  EXPECT_TRUE(Contains(r.out, "transcript:\n")) << r.out;
  EXPECT_TRUE(Contains(r.out, "Mode=ARCHIVELOG")) << r.out;
  EXPECT_GT(lines(), quiet);
  std::ifstream again(log);
  const std::string verbose((std::istreambuf_iterator<char>(again)), std::istreambuf_iterator<char>());
  EXPECT_TRUE(Contains(verbose.substr(text.size()), "Output string is")) << "-v logs the library's detail";
  EXPECT_FALSE(Contains(r.out + r.err, kPassword));
}

// `oralib doctor`: one row per link of the chain, the sandbox broken at that link. The check of
// that link FAILs with its hint and every check before it PASSes; the healthy sandbox passes
// every check. Each row starts from a fresh sandbox.
TEST_F(ProbeCliTest, DoctorFailsAtTheBrokenLinkAndPassesBeforeIt) {
  struct Row {
    std::string name;
    std::function<void(SimDatabase&, oratest::OracleSetup&)> breakIt;  // before the rows are made
    std::function<void(unsigned long app)> after;                      // once they are
    std::string failing;  // "" for the healthy sandbox
    std::string value;    // in the failing check's line
    std::string hint;
    std::vector<std::string> env;
  };
  auto none = [](SimDatabase&, oratest::OracleSetup&) {};
  auto nothing = [](unsigned long) {};
  unsigned long mountPath = 0;
  const std::vector<Row> rows = {
      {"healthy", none, nothing, "", "", "", {}},
      {"missing registry", none, nothing, "registry", "no registry at '", "set ZU_REGISTRY_DIR",
       {"ZU_REGISTRY_DIR=/nonexistent-doctor/registry"}},
      {"unreadable database", none,
       [&](unsigned long) { sandbox->WriteFile(sandbox->DatabasePath(), std::string(4096, 'z')); },
       "management database", "mgmt.db", "zuadmin init-db", {}},
      {"unknown application", none, nothing, "application", "application 98765 not found", "application (subclient) id", {}},
      {"missing key", none, [&](unsigned long) { ::unlink(sandbox->KeyPath().c_str()); }, "password key file",
       "password.key: No such file or directory", "zuadmin genkey", {}},
      {"wrong password", [](SimDatabase& db, oratest::OracleSetup&) { db.users[0].password = "not-this"; }, nothing,
       "logon", "ORA-01017", "zuadmin set-password", {}},
      {"missing sqlplus", none, [&](unsigned long) { home->RemoveTool("sqlplus"); }, "bin/sqlplus",
       "/bin/sqlplus: No such file or directory", "Oracle home is incomplete", {}},
      {"wrong OS user", [](SimDatabase&, oratest::OracleSetup& o) { o.OsUser("nosuchuser21"); }, nothing, "OS user",
       "no OS user 'nosuchuser21'", "OSUser", {}},
      {"shut-down database", [](SimDatabase& db, oratest::OracleSetup&) { db.openState = oratest::SimOpenState::kShutdown; },
       nothing, "logon", "ORA-01034", "start it", {}},
      {"NOARCHIVELOG", [](SimDatabase& db, oratest::OracleSetup&) { db.archivelog = false; }, nothing,
       "ARCHIVELOG mode", "NOARCHIVELOG", "alter database archivelog", {}},
      {"destination in ERROR",
       [](SimDatabase& db, oratest::OracleSetup&) { db.archiveDests = {{"/u01/arch/orcl", "ERROR"}}; }, nothing,
       "archive destination", "/u01/arch/orcl (file system) is ERROR", "V$ARCHIVE_DEST.ERROR", {}},
      {"unreachable mount path", none,
       [&](unsigned long) {
         const std::string dir = sandbox->MountPathDir(mountPath);
         std::filesystem::remove_all(dir);
       },
       "mount path", "No such file or directory", "not reachable", {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    sandbox.reset();
    sandbox.reset(new oratest::Sandbox());
    ::mkdir(sandbox->JobResultsDir().c_str(), 0755);
    sandbox->SetRegistry("OracleAgent", "NLS_LANG", "American_America.AL32UTF8");
    SimDatabase db = Database();
    db.archiveDests = {{"+DATA", "VALID"}};
    db.diskGroups = {{"DATA", 1000, 310}};
    oratest::OracleSetup setup = Oracle("ORCL");
    row.breakIt(db, setup);
    const auto ids = sandbox->AddOracleSubclient(setup);
    const unsigned long ma = sandbox->AddClient("doctor-ma");
    mountPath = sandbox->AddMountPath(ma);
    sandbox->MapMountPath(ids.app, mountPath, 0);
    home->WriteState("ORCL", db);
    row.after(ids.app);
    const std::string app = row.name == "unknown application" ? "98765" : std::to_string(ids.app);
    const std::vector<std::string> argv = {oratest::ToolPath("oralib"), "doctor", "--app", app,
                                           "--log-threshold", "3", "--disk-threshold", "90", "--timeout", "60"};
    const oratest::ToolResult r = oratest::RunTool(argv, "", row.env);
    EXPECT_EQ(row.failing.empty() ? 0 : 3, r.exitCode) << r.out << r.err;
    // A mount path's check carries its id.
    const std::string failing = row.failing == "mount path" ? "mount path " + std::to_string(mountPath) : row.failing;
    // Each line: "STATUS  name: value", a hint line "      -> ..." after a FAIL or WARN.
    std::istringstream lines(r.out);
    std::string line;
    bool reached = false;
    int checks = 0;
    while (std::getline(lines, line)) {
      if (line.compare(0, 9, "      -> ") == 0) continue;
      ++checks;
      if (reached) continue;
      const std::string status = line.substr(0, 4);
      const std::string rest = line.size() > 6 ? line.substr(6) : "";
      if (!failing.empty() && rest.compare(0, failing.size() + 1, failing + ":") == 0) {
        reached = true;
        EXPECT_EQ("FAIL", status) << line;
        EXPECT_TRUE(Contains(line, row.value)) << line;
        std::string hint;
        std::getline(lines, hint);
        EXPECT_TRUE(Contains(hint, "-> ") && Contains(hint, row.hint)) << hint;
        continue;
      }
      EXPECT_EQ("PASS", status) << line << "\n" << r.out;
    }
    EXPECT_EQ(!row.failing.empty(), reached) << r.out;
    EXPECT_GE(checks, 20) << "every check has its line, also the skipped ones\n" << r.out;
    EXPECT_FALSE(Contains(r.out + r.err, kPassword));
    if (row.name == "healthy") {
      EXPECT_TRUE(Contains(r.out, "PASS  decision: 0 (no backup now): 0 logs waiting < 3, 69 % used < 90 % threshold"))
          << r.out;
      // It changes nothing: the mapping stays, and no RAC status file appears.
      EXPECT_TRUE(sandbox->IsMapped(ids.app, mountPath));
    }
    if (row.name == "missing sqlplus") {
      home.reset(new oratest::OracleHome(home->path()));
      home->SetOracleBinary(user->gid());
      home->SetOwner(user->uid(), user->gid());
    }
  }
}

// The JSON form: one object, an array of checks with the same four keys each.
TEST_F(ProbeCliTest, DoctorJsonHasOneCheckArray) {
  const auto ids = sandbox->AddOracleSubclient(Oracle("ORCL"));
  SimDatabase db = Database();
  db.users[0].password = "not-this";
  home->WriteState("ORCL", db);
  const oratest::ToolResult r =
      oratest::RunTool({oratest::ToolPath("oralib"), "--json", "doctor", "--app", std::to_string(ids.app)});
  EXPECT_EQ(3, r.exitCode) << r.err;
  EXPECT_EQ(0u, r.out.find("{\"command\":\"doctor\",\"appId\":" + std::to_string(ids.app) +
                           ",\"exitCode\":3,\"checks\":[{\"name\":\"registry\",\"status\":\"PASS\",\"value\":"))
      << r.out;
  EXPECT_TRUE(Contains(r.out, "{\"name\":\"logon\",\"status\":\"FAIL\",\"value\":\"ORA-01017: invalid username/password; "
                              "logon denied\",\"hint\":\"the stored user or password is wrong"))
      << r.out;
  EXPECT_EQ('\n', r.out.back());
  EXPECT_EQ(r.out.find('\n'), r.out.size() - 1);
}

// doctor changes nothing on a RAC application either: the decision it shows does not write
// the RAC status file the agent reads, while qualify, which the agent's decision is, does.
TEST_F(ProbeCliTest, DoctorLeavesTheRacStatusFileAlone) {
  ::mkdir(sandbox->JobResultsDir().c_str(), 0755);
  const unsigned long racDb = sandbox->AddRacDatabase("RACDB");
  sandbox->AddRacInstance(racDb, sandbox->ClientId(),
                          oratest::RacSetup("RAC1").Home(home->path()).OsUser(user->name()).ConnectUser("SYS")
                              .Password(kPassword).Service("racsvc"));
  const unsigned long app = sandbox->AddApplication(racDb, ZU_APPTYPE_ORACLE_RAC);
  sandbox->SetRegistry("", "sPhysicalNodeName", sandbox->ClientName());
  SimDatabase state = Database();
  state.services = {"racsvc"};
  state.archiveDests = {{"+DATA", "VALID"}};
  state.diskGroups = {{"DATA", 1000, 310}};
  home->WriteState("RAC1", state);
  const std::string file =
      sandbox->JobResultsDir() + "/OSCLogBackupScripts/" + std::to_string(app) + "//dbstatus.txt";
  struct stat st;

  oratest::ToolResult r = oratest::RunTool({oratest::ToolPath("oralib"), "doctor", "--app", std::to_string(app),
                                            "--log-threshold", "3", "--disk-threshold", "90"});
  EXPECT_TRUE(Contains(r.out, "PASS  decision: 0 (no backup now): 0 logs waiting < 3, 69 % used < 90 % threshold"))
      << r.out;
  EXPECT_TRUE(Contains(r.out, "WARN  RAC status file: " + file + ": not written yet")) << r.out;
  EXPECT_NE(0, ::stat(file.c_str(), &st)) << "doctor wrote the RAC status file";

  r = oratest::RunTool({oratest::ToolPath("oralib"), "qualify", "--app", std::to_string(app), "--log-threshold",
                        "3", "--disk-threshold", "90"});
  EXPECT_EQ(1, r.exitCode) << r.out << r.err;
  EXPECT_TRUE(Contains(r.out, "RAC status file: " + file + " written (OPEN)")) << r.out;
  EXPECT_EQ("OPEN", oratest::ReadFile(file));
}

}  // namespace
