// `oralib probe --app ID` end to end: the agent context built from a sandbox's management
// database (plain, SAP, RAC, wallet, "internal" and "/" logons), then both probes through
// oracle-sim as a created Oracle user, each run a fresh process. The connect line is checked as
// the tool received it.
#include <sys/stat.h>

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
  // The connect lines the tool received over all runs of one probe command (three runs).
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
  EXPECT_EQ(ThreeRuns(std::string("sys/") + kPassword + "@orclsvc as sysdba "), home->RecordedInput("ORCL"));
  EXPECT_FALSE(Contains(r.out + r.err, kPassword));
}

TEST_F(ProbeCliTest, SapInstanceUsesItsProperties) {
  const auto ids = sandbox->AddOracleSubclient(Oracle("SAPDB").BackupRole(2), ZU_APPTYPE_ORACLE_SAP);
  home->WriteState("SAPDB", Database());
  const oratest::ToolResult r = Probe(ids.app);
  EXPECT_EQ(0, r.exitCode) << r.out << r.err;
  EXPECT_TRUE(Contains(r.out, "  SID          SAPDB\n")) << r.out;
  EXPECT_TRUE(Contains(r.out, "  connect      sys/***@orclsvc as sysbackup\n")) << r.out;
  EXPECT_EQ(ThreeRuns(std::string("sys/") + kPassword + "@orclsvc as sysbackup"), home->RecordedInput("SAPDB"));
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
  EXPECT_EQ(ThreeRuns(std::string("sys/") + kPassword + "@racsvc as sysdba "), home->RecordedInput("RAC1"));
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
  EXPECT_EQ("oralib probe: cannot build the agent context of application 987654\n"
            "  because: Failed to initialize the application id.\n",
            r.err);
  EXPECT_EQ("", r.out);
  r = Probe(987654, true);
  EXPECT_EQ(3, r.exitCode);
  EXPECT_EQ("{\"appId\":987654,\"context\":false,\"reasons\":[\"Failed to initialize the application id.\"]}\n",
            r.out);

  r = oratest::RunTool({oratest::ToolPath("oralib"), "probe"});
  EXPECT_EQ(2, r.exitCode);
  EXPECT_TRUE(Contains(r.err, "oralib probe: --app is required")) << r.err;
  r = oratest::RunTool({oratest::ToolPath("oralib"), "probe", "--app", "x1"});
  EXPECT_EQ(2, r.exitCode);
  EXPECT_TRUE(Contains(r.err, "oralib probe: --app needs a non-negative whole number")) << r.err;
}

}  // namespace
