// The Oracle stand-in driven as the library drives the real tools: a child process with
// its standard input and output on pipes, fed the library's connect blocks and scripts,
// its answers compared byte for byte.
#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "OracleHome.h"
#include "OsUsers.h"
#include "TempRegistry.h"
#include "TestPaths.h"

namespace {

using oratest::SimAccount;
using oratest::SimDatabase;
using oratest::SimOpenState;

const char kPassword[] = "Pw#7_s3cret";
const char kService[] = "orcl.example.com";
const char kDisconnect[] =
    "Disconnected from Oracle Database 19c Enterprise Edition Release 19.0.0.0.0 - Production\n"
    "Version 19.3.0.0.0\n";
// What SQL*Plus prints for the library's connect block followed by "set heading off;":
// a prompt per input line, "Connected." after the fifth.
const char kConnectedHeadingOff[] = "SQL> SQL> SQL> SQL> SQL> Connected.\nSQL> SQL> SQL> SQL> SQL> SQL> ";
const char kStackHeader[] =
    "RMAN-00571: ===========================================================\n"
    "RMAN-00569: =============== ERROR MESSAGE STACK FOLLOWS ===============\n"
    "RMAN-00571: ===========================================================\n";

// The library's scripts, verbatim.
const char kOpenCheck[] = "set heading off;\nselect 'STATUS=OPEN;' FROM DUAL;\nquit;\n";
const char kReadWriteCheck[] = "set heading off;\nselect open_mode from v$database;\nquit;\n";
const char kModeCheck[] = "set heading off;\nselect 'Mode='||log_mode,  ',OpenM='||open_mode from v$database;\nquit;\n";
const char kDestScript[] =
    "set heading off;\nselect 'ARCHIVE_DEST=' || DESTINATION ||'^' from (select DESTINATION from V$ARCHIVE_DEST "
    "where STATUS='VALID') where ROWNUM=1;\nquit;\n";
const char kFraNameScript[] =
    "set heading off;\nselect 'ARCHIVE_DEST=' || NAME||'^' from (select NAME from V$RECOVERY_FILE_DEST) where "
    "ROWNUM=1;\nquit;\n";
const char kFraPercentScript[] =
    "set heading off;\nselect 'PERCENT_FREE=' ||  (100 - floor(sum(PERCENT_SPACE_USED) ) ) ||'^' from "
    "V$RECOVERY_AREA_USAGE;\nquit;\n";

std::string CountScript(const std::string& pattern) {
  return "set heading off;\nselect 'COUNT=' || count (*) || '^' from v$archived_log where backup_count = 0 and "
         "status = 'A' and name like '" + pattern + "';\nquit;\n";
}

std::string AsmScript(const std::string& group) {
  return "set heading off;\nselect 'PERCENT_FREE=' ||  floor ( free_mb/total_mb*100 ) ||'^' from v$asm_diskgroup "
         "where name='" + group + "';\nquit;\n";
}

std::string SqlConnectBlock(const std::string& connect) {
  return "set define off\n\n\n\nconnect " + connect + ";\n\n\nset linesize 1000;\nset heading on;\n";
}

std::string RmanConnectBlock(const std::string& connect) { return "\n\n\nconnect target '" + connect + "';\n\n"; }

std::string SysConnect() { return std::string("sys/") + kPassword + "@" + kService + " as sysdba "; }

// ------------------------------------------------------------------ running the tool

struct SimResult {
  int exitCode = -1;
  std::string out;  // standard output and error, interleaved as written
};

class SimProcess {
 public:
  // Starts `program` with exactly `env`; as `user` when given (with the user's groups).
  SimProcess(const std::string& program, const std::vector<std::string>& args, const std::vector<std::string>& env,
             const oratest::OsUser* user = nullptr) {
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return;
    std::vector<std::string> argvText = {program.substr(program.rfind('/') + 1)};
    argvText.insert(argvText.end(), args.begin(), args.end());
    std::vector<char*> argv, envp;
    for (auto& a : argvText) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    for (auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    std::string userName = user ? user->name() : "";
    gid_t gid = user ? user->gid() : 0;
    uid_t uid = user ? user->uid() : 0;
    m_pid = fork();
    if (m_pid == 0) {
      if (!userName.empty() &&
          (initgroups(userName.c_str(), gid) != 0 || setgid(gid) != 0 || setuid(uid) != 0))
        _exit(120);
      dup2(in[0], 0);
      dup2(out[1], 1);
      dup2(out[1], 2);
      execve(program.c_str(), argv.data(), envp.data());
      _exit(121);
    }
    close(in[0]);
    close(out[1]);
    m_in = in[1];
    m_out = out[0];
  }
  ~SimProcess() {
    CloseInput();
    if (m_out >= 0) close(m_out);
    if (m_pid > 0 && !m_reaped) {
      kill(m_pid, SIGKILL);
      waitpid(m_pid, nullptr, 0);
    }
  }
  pid_t pid() const { return m_pid; }
  void CloseInput() {
    if (m_in >= 0) close(m_in);
    m_in = -1;
  }
  // Writes `input` while collecting output, so neither side can block the other.
  void Write(const std::string& input) {
    size_t done = 0;
    while (done < input.size()) {
      struct pollfd fds[2] = {{m_in, POLLOUT, 0}, {m_out, POLLIN, 0}};
      if (poll(fds, 2, -1) < 0 && errno != EINTR) return;
      if (fds[1].revents & (POLLIN | POLLHUP)) ReadSome();
      if (fds[0].revents & (POLLERR | POLLHUP)) return;
      if (fds[0].revents & POLLOUT) {
        ssize_t n = write(m_in, input.data() + done, input.size() - done);
        if (n < 0 && errno != EINTR && errno != EAGAIN) return;
        if (n > 0) done += static_cast<size_t>(n);
      }
    }
  }
  // Reads until `marker` has appeared in the output, the output ends, or a minute has
  // passed without output (a broken stand-in must fail the test, not hang it).
  bool ReadUntil(const std::string& marker) {
    while (m_text.find(marker) == std::string::npos) {
      struct pollfd fd = {m_out, POLLIN, 0};
      if (poll(&fd, 1, 60000) <= 0) return false;
      if (!ReadSome()) return false;
    }
    return true;
  }
  SimResult Finish() {
    CloseInput();
    while (ReadSome()) {
    }
    SimResult r;
    r.out = m_text;
    int status = 0;
    if (waitpid(m_pid, &status, 0) == m_pid) {
      m_reaped = true;
      r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    return r;
  }
  const std::string& text() const { return m_text; }

 private:
  bool ReadSome() {
    char buf[1 << 16];
    ssize_t n;
    do {
      n = read(m_out, buf, sizeof buf);
    } while (n < 0 && errno == EINTR);
    if (n <= 0) return false;
    m_text.append(buf, static_cast<size_t>(n));
    return true;
  }
  pid_t m_pid = -1;
  int m_in = -1;
  int m_out = -1;
  bool m_reaped = false;
  std::string m_text;
};

// The text after the tool's banner; empty (and a test failure) when the banner is wrong.
std::string AfterSqlBanner(const std::string& out) {
  const std::string head = "\nSQL*Plus: Release 19.0.0.0.0 - Production on ";
  const std::string tail = "\nVersion 19.3.0.0.0\n\nCopyright (c) 1982, 2019, Oracle.  All rights reserved.\n\n";
  EXPECT_EQ(0u, out.find(head)) << out;
  size_t t = out.find(tail);
  EXPECT_NE(std::string::npos, t) << out;
  if (out.find(head) != 0 || t == std::string::npos) return "";
  return out.substr(t + tail.size());
}

std::string AfterRmanBanner(const std::string& out) {
  const std::string head = "\nRecovery Manager: Release 19.0.0.0.0 - Production on ";
  const std::string tail =
      "\nVersion 19.3.0.0.0\n\nCopyright (c) 1982, 2019, Oracle and/or its affiliates.  All rights reserved.\n\n";
  EXPECT_EQ(0u, out.find(head)) << out;
  size_t t = out.find(tail);
  EXPECT_NE(std::string::npos, t) << out;
  if (out.find(head) != 0 || t == std::string::npos) return "";
  return out.substr(t + tail.size());
}

class OracleSimTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_dir.reset(new oratest::TempDir("oracle-sim"));
    oratest::AllowTraversal(m_dir->path());
    m_home.reset(new oratest::OracleHome(m_dir->Sub("home")));
  }

  static SimDatabase Database() {
    SimDatabase db;
    db.dbid = 1234567890;
    db.services = {kService};
    db.users = {{"SYS", kPassword, SimAccount::kOpen, {"sysdba", "sysbackup"}},
                {"bkp", "bkpPw", SimAccount::kOpen, {"sysbackup"}},
                {"scott", "tiger", SimAccount::kOpen, {}}};
    db.archiveDests = {{"/u01/old", "DEFERRED"}, {"/u01/arch", "VALID"}, {"+FRA", "VALID"}};
    db.archivedLogs = {{"/u01/arch/1_101.arc", "A", 0},      {"/u01/arch/1_102.arc", "A", 1},
                       {"/u01/arch/1_103.arc", "D", 0},      {"/u01/arch/1_104.arc", "X", 0},
                       {"/u01/arch2/1_105.arc", "A", 0},     {"/u01/archive/1_106.arc", "A", 0},
                       {"+DATA/orcl/1_107.arc", "A", 0},     {"+DATAX/orcl/1_108.arc", "A", 0},
                       {"/u01/o'brien/1_109.arc", "A", 0},   {"/u01/pct%dir/1_111.arc", "A", 0}};
    db.diskGroups = {{"DATA", 10240, 3891}, {"EMPTY", 0, 0}};
    db.hasRecoveryDest = true;
    db.recoveryDest = "/u01/fra";
    db.areaUsage = {{"ARCHIVED LOG", 37.9, 0, 10}, {"BACKUP PIECE", 10.2, 1.5, 3}};
    return db;
  }

  std::vector<std::string> Env(const std::string& sid = "ORCL") const {
    std::vector<std::string> env = {"ORACLE_HOME=" + m_home->path(), "PATH=/usr/bin:/bin"};
    if (!sid.empty()) env.push_back("ORACLE_SID=" + sid);
    return env;
  }

  SimResult Run(const std::string& tool, const std::string& input, const std::vector<std::string>& args = {},
                const std::vector<std::string>& extraEnv = {}, const oratest::OsUser* user = nullptr) {
    std::vector<std::string> env = Env();
    env.insert(env.end(), extraEnv.begin(), extraEnv.end());
    SimProcess p(m_home->BinPath(tool), args, env, user);
    p.Write(input);
    return p.Finish();
  }

  // sqlplus /NOLOG with the library's connect block, `script` and the closing NUL byte.
  SimResult Sql(const std::string& script, const std::string& connect = SysConnect()) {
    return Run("sqlplus", SqlConnectBlock(connect) + script + std::string(1, '\0'), {"/NOLOG"});
  }

  // The answer to a one-query script "set heading off; <query>; quit;" run on `db`,
  // after checking everything around it.
  std::string Answer(const SimDatabase& db, const std::string& script) {
    m_home->WriteState("ORCL", db);
    SimResult r = Sql(script);
    EXPECT_EQ(0, r.exitCode);
    std::string body = AfterSqlBanner(r.out);
    std::string head = kConnectedHeadingOff;
    std::string tail = std::string("SQL> ") + kDisconnect;
    if (body.compare(0, head.size(), head) != 0 || body.size() < head.size() + tail.size() ||
        body.compare(body.size() - tail.size(), tail.size(), tail) != 0) {
      ADD_FAILURE() << "unexpected session shape:\n" << body;
      return "";
    }
    return body.substr(head.size(), body.size() - head.size() - tail.size());
  }

  std::unique_ptr<oratest::TempDir> m_dir;
  std::unique_ptr<oratest::OracleHome> m_home;
};

std::string ErrorBlock(const std::string& line, size_t column, const std::vector<std::string>& errors,
                       int lineNo = 1) {
  std::string s = line + "\n" + std::string(column, ' ') + "*\nERROR at line " + std::to_string(lineNo) + ":\n";
  for (const auto& e : errors) s += e + "\n";
  return s + "\n\n";
}

// ------------------------------------------------------------------ logon

TEST_F(OracleSimTest, LibraryConnectBlockAndOpenCheckGiveSqlPlusSession) {
  m_home->WriteState("ORCL", Database());
  SimResult r = Sql(kOpenCheck);
  EXPECT_EQ(0, r.exitCode);
  EXPECT_EQ(std::string(kConnectedHeadingOff) + "\nSTATUS=OPEN;\n\nSQL> " + kDisconnect, AfterSqlBanner(r.out));
  EXPECT_EQ(std::string::npos, r.out.find(kPassword));
}

TEST_F(OracleSimTest, LogonOutcomes) {
  SimDatabase db = Database();
  db.users.push_back({"locked", "pw", SimAccount::kLocked, {"sysdba"}});
  db.users.push_back({"expired", "pw", SimAccount::kExpired, {"sysdba"}});
  db.users.push_back({"grace", "pw", SimAccount::kExpiringGrace, {"sysdba"}});
  db.users.push_back({"WALLETUSER", "wpw", SimAccount::kOpen, {"sysdba"}});
  db.users.push_back({"internal", "x", SimAccount::kOpen, {"sysdba"}});
  db.wallets = {{kService, "walletuser"}};
  m_home->WriteState("ORCL", db);
  const std::string svc = std::string("@") + kService;
  const std::string connected = "Connected.\n";
  auto refused = [](const std::string& ora) { return "ERROR:\n" + ora + "\n\n\n"; };
  struct Case {
    std::string connect;
    std::string answer;  // what follows the connect line's prompt
  };
  const Case cases[] = {
      {SysConnect(), connected},
      {"SYS/" + std::string(kPassword) + svc + " AS SYSDBA", connected},
      {"bkp/bkpPw" + svc + " as sysbackup", connected},
      {"\"bkp\"/\"bkpPw\"" + svc + " as sysbackup", connected},
      {"scott/tiger" + svc, connected},
      {"sys/wrong" + svc + " as sysdba ", refused("ORA-01017: invalid username/password; logon denied")},
      {"sys/" + std::string(kPassword) + "X" + svc + " as sysdba ", refused("ORA-01017: invalid username/password; logon denied")},
      {"nobody/pw" + svc + " as sysdba ", refused("ORA-01017: invalid username/password; logon denied")},
      {"bkp/bkpPw" + svc + " as sysdba ", refused("ORA-01031: insufficient privileges")},
      {"scott/tiger" + svc + " as sysdba ", refused("ORA-01031: insufficient privileges")},
      {"locked/pw" + svc + " as sysdba ", refused("ORA-28000: the account is locked")},
      {"expired/pw" + svc + " as sysdba ", refused("ORA-28001: the password has expired")},
      {"grace/pw" + svc + " as sysdba ", refused("ORA-28002: the password will expire within 7 days") + connected},
      {"sys/" + std::string(kPassword) + "@nosuch.example.com as sysdba ",
       refused("ORA-12154: TNS:could not resolve the connect identifier specified")},
      {"/" + svc + " as sysdba ", connected},
      {"walletuser/" + svc + " as sysdba ", connected},
      {"internal/x" + svc + " as sysdba ", connected},
      {"internal/y" + svc + " as sysdba ", refused("ORA-01017: invalid username/password; logon denied")},
      {"scott/" + svc + " as sysdba ", refused("ORA-01005: null password given; logon denied")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.connect);
    SimResult r = Run("sqlplus", SqlConnectBlock(c.connect) + "quit;\n" + std::string(1, '\0'), {"/NOLOG"});
    EXPECT_EQ(0, r.exitCode);
    bool ok = c.answer.size() >= connected.size() &&
              c.answer.compare(c.answer.size() - connected.size(), connected.size(), connected) == 0;
    EXPECT_EQ("SQL> SQL> SQL> SQL> SQL> " + c.answer + "SQL> SQL> SQL> SQL> SQL> " + (ok ? kDisconnect : ""),
              AfterSqlBanner(r.out));
  }
}

TEST_F(OracleSimTest, QueriesWithoutALogonAreRefused) {
  m_home->WriteState("ORCL", Database());
  SimResult r = Run("sqlplus", "select 'x' from dual;\nquit;\n", {"/NOLOG"});
  EXPECT_EQ(0, r.exitCode);
  EXPECT_EQ("SQL> SP2-0640: Not connected\nSQL> ", AfterSqlBanner(r.out));
}

TEST_F(OracleSimTest, LogonOnTheCommandLineAndSilentMode) {
  m_home->WriteState("ORCL", Database());
  SimResult r = Run("sqlplus", "set heading off\nselect 'X' from dual;\nexit\n", {"-S", SysConnect()});
  EXPECT_EQ(0, r.exitCode);
  // Silent: no banner, no prompts, no connect or disconnect messages.
  EXPECT_EQ("\nX\n\n", r.out);
  r = Run("sqlplus", "", {"-L", "sys/wrong@" + std::string(kService) + " as sysdba"});
  EXPECT_EQ(1, r.exitCode);
  EXPECT_EQ("ERROR:\nORA-01017: invalid username/password; logon denied\n\n\n"
            "SP2-0751: Unable to connect to Oracle.  Exiting SQL*Plus\n",
            AfterSqlBanner(r.out));
}

TEST_F(OracleSimTest, InjectedConnectErrorComesBeforeCredentials) {
  SimDatabase db = Database();
  db.errors = {{"connect", "ORA-12541: TNS:no listener"}};
  m_home->WriteState("ORCL", db);
  SimResult r = Sql(kOpenCheck);
  EXPECT_EQ("SQL> SQL> SQL> SQL> SQL> ERROR:\nORA-12541: TNS:no listener\n\n\nSQL> SQL> SQL> SQL> SQL> SQL> "
            "SP2-0640: Not connected\nSQL> ",
            AfterSqlBanner(r.out));
}

// ------------------------------------------------------------------ probes and states

TEST_F(OracleSimTest, ProbeScriptsFollowTheDatabaseState) {
  struct Case {
    const char* name;
    SimOpenState state;
    std::string openMode;
    bool archivelog;
    std::string open, readWrite, mode;
  };
  const Case cases[] = {
      {"open", SimOpenState::kOpen, "", true, "\nSTATUS=OPEN;\n\n", "\nREAD WRITE\n\n",
       "\nMode=ARCHIVELOG   ,OpenM=READ WRITE\n\n"},
      {"read only", SimOpenState::kOpen, "READ ONLY", true, "\nSTATUS=OPEN;\n\n", "\nREAD ONLY\n\n",
       "\nMode=ARCHIVELOG   ,OpenM=READ ONLY\n\n"},
      {"noarchivelog", SimOpenState::kOpen, "", false, "\nSTATUS=OPEN;\n\n", "\nREAD WRITE\n\n",
       "\nMode=NOARCHIVELOG ,OpenM=READ WRITE\n\n"},
      // A SYSDBA session reads DUAL on a mounted database too (Oracle serves it from X$DUAL).
      {"mounted", SimOpenState::kMounted, "", true, "\nSTATUS=OPEN;\n\n", "\nMOUNTED\n\n",
       "\nMode=ARCHIVELOG   ,OpenM=MOUNTED\n\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SimDatabase db = Database();
    db.openState = c.state;
    db.openMode = c.openMode;
    db.archivelog = c.archivelog;
    EXPECT_EQ(c.open, Answer(db, kOpenCheck));
    EXPECT_EQ(c.readWrite, Answer(db, kReadWriteCheck));
    EXPECT_EQ(c.mode, Answer(db, kModeCheck));
  }
}

TEST_F(OracleSimTest, IdleInstanceAcceptsSysdbaAndAnswersOra01034) {
  SimDatabase db = Database();
  db.openState = SimOpenState::kShutdown;
  m_home->WriteState("ORCL", db);
  SimResult r = Sql(kOpenCheck);
  EXPECT_EQ("SQL> SQL> SQL> SQL> SQL> Connected to an idle instance.\nSQL> SQL> SQL> SQL> SQL> SQL> " +
                ErrorBlock("select 'STATUS=OPEN;' FROM DUAL", 0,
                           {"ORA-01034: ORACLE not available", "Process ID: 0", "Session ID: 0 Serial number: 0"}) +
                "SQL> Disconnected\n",
            AfterSqlBanner(r.out));
  // Without a privilege nobody gets in.
  r = Sql(kOpenCheck, "scott/tiger@" + std::string(kService));
  EXPECT_NE(std::string::npos,
            AfterSqlBanner(r.out).find("ERROR:\nORA-01034: ORACLE not available\nORA-27101: shared memory realm does "
                                       "not exist\nLinux-x86_64 Error: 2: No such file or directory\nProcess ID: 0\n"
                                       "Session ID: 0 Serial number: 0\n\n\n"));
  db.openState = SimOpenState::kMounted;
  m_home->WriteState("ORCL", db);
  r = Sql(kOpenCheck, "scott/tiger@" + std::string(kService));
  EXPECT_NE(std::string::npos, AfterSqlBanner(r.out).find("ERROR:\nORA-01033: ORACLE initialization or shutdown in "
                                                          "progress\nProcess ID: 0\nSession ID: 0 Serial number: 0\n"));
}

TEST_F(OracleSimTest, ViewsNeedAPrivilegedSession) {
  SimDatabase db = Database();
  db.users.push_back({"mon", "monpw", SimAccount::kOpen, {"select_catalog_role"}});
  m_home->WriteState("ORCL", db);
  SimResult r = Sql(kModeCheck, "scott/tiger@" + std::string(kService));
  EXPECT_NE(std::string::npos,
            r.out.find(ErrorBlock("select 'Mode='||log_mode,  ',OpenM='||open_mode from v$database", 53,
                                  {"ORA-00942: table or view does not exist"})))
      << r.out;
  r = Sql(kModeCheck, "mon/monpw@" + std::string(kService));
  EXPECT_NE(std::string::npos, r.out.find("\nMode=ARCHIVELOG   ,OpenM=READ WRITE\n\n")) << r.out;
  // DUAL needs no privilege.
  r = Sql(kOpenCheck, "scott/tiger@" + std::string(kService));
  EXPECT_NE(std::string::npos, r.out.find("\nSTATUS=OPEN;\n\n")) << r.out;
}

// ------------------------------------------------------------------ measurements

TEST_F(OracleSimTest, ArchivedLogCountUsesARealLike) {
  struct Case {
    std::string pattern;
    int count;
  };
  const Case cases[] = {
      {"/u01/arch%", 3},            // a prefix: arch2 and archive count as well
      {"/u01/arch/%", 1},           // backed-up, deleted and expired logs do not count
      {"/u01/arch_/%", 1},          // _ is one character
      {"/u01/arch/1_10_.arc", 1},   // ... also inside the name
      {"/u01/arch/1_10.arc", 0},    // ... exactly one
      {"+DATA/%", 1},
      {"+DATA%", 2},
      {"/u01/o''brien/%", 1},       // a doubled quote is one quote
      {"%", 7},
      {"/U01/ARCH/%", 0},           // case matters
      {"/nowhere/%", 0},
      {"%1_10_.arc", 6},            // 101 and 105 to 109, not 111
  };
  SimDatabase db = Database();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pattern);
    EXPECT_EQ("\nCOUNT=" + std::to_string(c.count) + "^\n\n", Answer(db, CountScript(c.pattern)));
  }
  EXPECT_EQ("\nCOUNT=1^\n\n",
            Answer(db, "set heading off;\nselect 'COUNT=' || count(*) || '^' from v$archived_log where name like "
                       "'/u01/pct\\%dir/%' escape '\\';\nquit;\n"));
  db.archivedLogs.clear();
  EXPECT_EQ("\nCOUNT=0^\n\n", Answer(db, CountScript("/u01/arch%")));
}

TEST_F(OracleSimTest, ArchiveDestinationIsTheFirstValidOne) {
  SimDatabase db = Database();
  EXPECT_EQ("\nARCHIVE_DEST=/u01/arch^\n\n", Answer(db, kDestScript));
  db.archiveDests = {{"USE_DB_RECOVERY_FILE_DEST", "VALID"}};
  EXPECT_EQ("\nARCHIVE_DEST=USE_DB_RECOVERY_FILE_DEST^\n\n", Answer(db, kDestScript));
  EXPECT_EQ("\nARCHIVE_DEST=/u01/fra^\n\n", Answer(db, kFraNameScript));
  db.archiveDests = {{"/u01/arch", "DEFERRED"}, {"+FRA", "ERROR"}};
  EXPECT_EQ("\nno rows selected\n\n", Answer(db, kDestScript));
  db.hasRecoveryDest = false;
  EXPECT_EQ("\nARCHIVE_DEST=^\n\n", Answer(db, kFraNameScript));
}

TEST_F(OracleSimTest, RecoveryAreaAndDiskGroupPercentages) {
  SimDatabase db = Database();
  // 37.9 + 10.2 = 48.1 used: 100 - floor(48.1) = 52.
  EXPECT_EQ("\nPERCENT_FREE=52^\n\n", Answer(db, kFraPercentScript));
  db.areaUsage = {{"ARCHIVED LOG", 99.68, 0, 96}};
  EXPECT_EQ("\nPERCENT_FREE=1^\n\n", Answer(db, kFraPercentScript));
  db.areaUsage.clear();  // no rows: the sum is null and so is the value
  EXPECT_EQ("\nPERCENT_FREE=^\n\n", Answer(db, kFraPercentScript));
  db = Database();
  EXPECT_EQ("\nPERCENT_FREE=37^\n\n", Answer(db, AsmScript("DATA")));  // 3891 / 10240 = 37.99 %
  EXPECT_EQ("\nno rows selected\n\n", Answer(db, AsmScript("data")));
  EXPECT_EQ("\nno rows selected\n\n", Answer(db, AsmScript("DAT")));
  EXPECT_EQ(ErrorBlock("select 'PERCENT_FREE=' ||  floor ( free_mb/total_mb*100 ) ||'^' from v$asm_diskgroup where "
                       "name='EMPTY'",
                       42, {"ORA-01476: divisor is equal to zero"}),
            Answer(db, AsmScript("EMPTY")));
}

TEST_F(OracleSimTest, ArchiveDestinationStatesTargetsAndFilling) {
  const std::string local =
      "set heading off;\nselect 'DEST_STATE=' || STATUS || '|' || DESTINATION || '^' from V$ARCHIVE_DEST where "
      "TARGET='PRIMARY' and STATUS<>'INACTIVE' and DESTINATION is not null order by DEST_ID;\nquit;\n";
  const std::string errors =
      "set heading off;\nselect DEST_ID || ':' || ERROR from V$ARCHIVE_DEST where ERROR is not null;\nquit;\n";
  SimDatabase db = Database();
  db.archiveDests = {{"/u01/arch", "VALID"}, {"USE_DB_RECOVERY_FILE_DEST", "VALID"}, {"+DATA", "VALID"},
                     {"/u01/old", "DEFERRED"}, {"stby", "VALID", "STANDBY"}};
  // Destination 1 ran its disk full, 2 its recovery area, 3 its quota.
  db.filledDests = {{1, false}, {2, false}, {3, true}};
  EXPECT_EQ("\nDEST_STATE=ERROR|/u01/arch^\nDEST_STATE=ERROR|USE_DB_RECOVERY_FILE_DEST^\nDEST_STATE=FULL|+DATA^\n"
            "DEST_STATE=DEFERRED|/u01/old^\n\n",
            Answer(db, local));
  EXPECT_EQ("\n1:ORA-19504: failed to create file \"/u01/arch\"\n2:ORA-19809: limit exceeded for recovery files\n\n",
            Answer(db, errors));
  // Only the remote destination is VALID: the first-VALID query finds it as any query would.
  EXPECT_EQ("\nARCHIVE_DEST=stby^\n\n", Answer(db, kDestScript));
  // Every status Oracle lists is accepted; others, and a fill of a destination not listed, are not.
  struct Bad {
    const char* line;
    const char* message;
  };
  const Bad bad[] = {
      {"archive_dest HALF|/u01/a", "archive_dest status must be VALID, INACTIVE, DEFERRED, ERROR, DISABLED, BAD PARAM, "
                                   "ALTERNATE or FULL"},
      {"archive_dest VALID|/u01/a|REMOTE", "archive_dest target must be PRIMARY or STANDBY"},
      {"fill_dest 0", "fill_dest needs a DEST_ID 1..31[|quota]"},
  };
  for (const Bad& b : bad) {
    SCOPED_TRACE(b.line);
    {
      std::ofstream state(m_home->StatePath("BAD"));
      state << "archive_dest BAD PARAM|/u01/x\n" << b.line << "\n";
    }
    SimProcess p(m_home->BinPath("sqlplus"), {"/NOLOG"}, {"ORACLE_HOME=" + m_home->path(), "ORACLE_SID=BAD"});
    SimResult r = p.Finish();
    EXPECT_EQ(96, r.exitCode);
    EXPECT_EQ("oracle-sim: " + m_home->StatePath("BAD") + ":2: " + b.message + "\n", r.out);
  }
  {
    std::ofstream state(m_home->StatePath("BAD"));
    state << "archive_dest VALID|/u01/x\nfill_dest 2\n";
  }
  SimProcess p(m_home->BinPath("sqlplus"), {"/NOLOG"}, {"ORACLE_HOME=" + m_home->path(), "ORACLE_SID=BAD"});
  SimResult r = p.Finish();
  EXPECT_EQ(96, r.exitCode);
  EXPECT_EQ("oracle-sim: " + m_home->StatePath("BAD") + ": fill_dest 2 names no archive_dest\n", r.out);
}

TEST_F(OracleSimTest, MountedPhysicalStandbyAnswersDualButNoTables) {
  SimDatabase db = Database();
  db.openState = SimOpenState::kMounted;
  db.databaseRole = "PHYSICAL STANDBY";
  EXPECT_EQ("\nSTATUS=OPEN;\n\n", Answer(db, kOpenCheck));
  EXPECT_EQ("\nMode=ARCHIVELOG   ,OpenM=MOUNTED\n\n", Answer(db, kModeCheck));
  EXPECT_EQ("\nPHYSICAL STANDBY\n\n", Answer(db, "set heading off;\nselect database_role from v$database;\nquit;\n"));
  EXPECT_EQ(ErrorBlock("select owner from dba_users", 18,
                       {"ORA-01219: database or pluggable database not open: queries allowed on fixed tables or views "
                        "only"}),
            Answer(db, "set heading off;\nselect owner from dba_users;\nquit;\n"));
}

// ------------------------------------------------------------------ substitution variables

TEST_F(OracleSimTest, AmpersandIsSubstitutedOnEveryLineUntilDefineIsOff) {
  SimDatabase db = Database();
  db.users.push_back({"amp", "Pa&ss9word", SimAccount::kOpen, {"sysdba"}});
  m_home->WriteState("ORCL", db);
  const std::string connect = "amp/Pa&ss9word@" + std::string(kService) + " as sysdba";
  // DEFINE is on: the connect line asks for "ss9word", takes the next input line and logs on
  // with the wrong password.
  SimResult r = Run("sqlplus", "connect " + connect + ";\nanswer\nquit;\n", {"-S", "/NOLOG"});
  EXPECT_EQ("Enter value for ss9word: ERROR:\nORA-01017: invalid username/password; logon denied\n\n\n", r.out);
  EXPECT_EQ("connect " + connect + ";\nanswer\nquit;\n", m_home->RecordedInput("ORCL"));
  // Answered with the text it replaces, it logs on: the value is not looked at again.
  m_home->WriteState("ORCL", db);
  r = Run("sqlplus", "connect " + connect + ";\n&ss9word\nset heading off\nselect 'x' from dual;\nquit;\n",
          {"-S", "/NOLOG"});
  EXPECT_EQ("Enter value for ss9word: \nx\n\n", r.out);
  // SET DEFINE OFF takes every line literally.
  m_home->WriteState("ORCL", db);
  r = Run("sqlplus", "set define off\nconnect " + connect + ";\nset heading off\nselect 'A&B' from dual;\nquit;\n",
          {"-S", "/NOLOG"});
  EXPECT_EQ("\nA&B\n\n", r.out);
  // In a statement: "&" asks each time (VERIFY lists the line before and after), "&&" keeps
  // the value, "." ends a name, and "&" before a blank stays.
  m_home->WriteState("ORCL", db);
  r = Run("sqlplus",
          "connect " + SysConnect() + "\nset heading off\nselect '&a' || '&&kept.x' || ' & ' from dual;\none\ntwo\n"
          "select '&kept' from dual;\nset verify off\nselect '&a' from dual;\nthree\nset define #\n"
          "select '&a #kept' from dual;\nquit;\n",
          {"-S", "/NOLOG"});
  EXPECT_EQ("Enter value for a: Enter value for kept: old   1: select '&a' || '&&kept.x' || ' & ' from dual\n"
            "new   1: select 'one' || 'twox' || ' & ' from dual\n\nonetwox &\n\n"
            "old   1: select '&kept' from dual\nnew   1: select 'two' from dual\n\ntwo\n\n"
            "Enter value for a: \nthree\n\n"
            "\n&a two\n\n",
            r.out);
  // SET DEFINE takes ON, OFF or one character that is no letter, digit or blank.
  m_home->WriteState("ORCL", db);
  r = Run("sqlplus", "set define x\nquit\n", {"-S", "/NOLOG"});
  EXPECT_EQ("SP2-0272: define character cannot be alphanumeric or whitespace\n", r.out);
}

// ------------------------------------------------------------------ languages

TEST_F(OracleSimTest, NlsLangSelectsTheMessageLanguage) {
  const std::string german = "NLS_LANG=GERMAN_GERMANY.AL32UTF8";
  SimDatabase db = Database();
  db.openState = SimOpenState::kShutdown;
  m_home->WriteState("ORCL", db);
  const std::string input = SqlConnectBlock(SysConnect()) + kOpenCheck + std::string(1, '\0');
  SimResult r = Run("sqlplus", input, {"/NOLOG"}, {german});
  EXPECT_EQ("SQL> SQL> SQL> SQL> SQL> Bei einer nicht hochgefahrenen Instanz angemeldet.\n"
            "SQL> SQL> SQL> SQL> SQL> SQL> select 'STATUS=OPEN;' FROM DUAL\n*\nFEHLER in Zeile 1:\n"
            "ORA-01034: ORACLE nicht verf\xc3\xbcgbar\nProcess ID: 0\nSession ID: 0 Serial number: 0\n\n\n"
            "SQL> Disconnected\n",
            AfterSqlBanner(r.out));
  // The language is the part before "_"; anything but German stays English.
  r = Run("sqlplus", input, {"/NOLOG"}, {"NLS_LANG=AMERICAN_AMERICA.AL32UTF8"});
  EXPECT_NE(std::string::npos, r.out.find("Connected to an idle instance.\n")) << r.out;
  EXPECT_NE(std::string::npos, r.out.find("*\nERROR at line 1:\nORA-01034: ORACLE not available\n")) << r.out;

  db.openState = SimOpenState::kOpen;
  m_home->WriteState("ORCL", db);
  r = Run("sqlplus",
          "connect scott/wrong@" + std::string(kService) + "\nconnect " + SysConnect() +
              "\nset heading off\nselect name from v$asm_diskgroup where name='NONE';\nselect x from nothing;\nquit\n",
          {"-S", "/NOLOG"}, {german});
  EXPECT_EQ("FEHLER:\nORA-01017: Ung\xc3\xbcltiger Benutzername/Passwort; Anmeldung abgelehnt\n\n\n"
            "\nEs wurden keine Zeilen ausgew\xc3\xa4hlt\n\n"
            "select x from nothing\n              *\nFEHLER in Zeile 1:\nORA-00942: Tabelle oder View nicht vorhanden\n\n\n",
            r.out);
  r = Run("sqlplus", "connect " + SysConnect() + "\nquit\n", {"/NOLOG"}, {german});
  EXPECT_NE(std::string::npos, r.out.find("SQL> Verbunden.\nSQL> ")) << r.out;
}

// ------------------------------------------------------------------ errors

TEST_F(OracleSimTest, StatementErrorsAsSqlPlusPrintsThem) {
  struct Case {
    std::string statement;
    size_t column;
    std::string error;
  };
  const Case cases[] = {
      {"select foo from dual", 7, "ORA-00904: \"FOO\": invalid identifier"},
      {"select * from nosuch", 14, "ORA-00942: table or view does not exist"},
      {"select name from v$nosuch", 17, "ORA-00942: table or view does not exist"},
      {"select 'a' dual", 15, "ORA-00923: FROM keyword not found where expected"},
      {"select 'abc from dual", 7, "ORA-01756: quoted string not properly terminated"},
      {"select count(*) from v$archived_log where name like", 51, "ORA-00936: missing expression"},
      {"select count(*), name from v$database", 17, "ORA-00937: not a single-group group function"},
      {"select name from v$database where count(*) > 1", 34, "ORA-00934: group function is not allowed here"},
      {"select floor(1, 2) from dual", 7, "ORA-00909: invalid number of arguments"},
      {"select nosuchfn(1) from dual", 7, "ORA-00904: \"NOSUCHFN\": invalid identifier"},
      {"select 1/0 from dual", 8, "ORA-01476: divisor is equal to zero"},
      {"select 'a' + 1 from dual", 7, "ORA-01722: invalid number"},
      {"select name from v$database where", 33, "ORA-00936: missing expression"},
      {"select (1 from dual", 10, "ORA-00907: missing right parenthesis"},
      {"select name from v$database extra words", 34, "ORA-00933: SQL command not properly ended"},
      {"delete from v$archived_log", 0, "ORA-00900: invalid SQL statement"},
  };
  SimDatabase db = Database();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.statement);
    EXPECT_EQ(ErrorBlock(c.statement, c.column, {c.error}), Answer(db, "set heading off;\n" + c.statement + ";\nquit;\n"));
  }
}

TEST_F(OracleSimTest, ErrorInALaterLineOfAStatement) {
  m_home->WriteState("ORCL", Database());
  SimResult r = Sql("select name,\n  foo\nfrom v$database;\nquit;\n");
  EXPECT_EQ("SQL> SQL> SQL> SQL> SQL> Connected.\nSQL> SQL> SQL> SQL> SQL> "
            "  2    3  " + ErrorBlock("  foo", 2, {"ORA-00904: \"FOO\": invalid identifier"}, 2) + "SQL> " +
                kDisconnect,
            AfterSqlBanner(r.out));
}

TEST_F(OracleSimTest, InjectedQueryErrors) {
  SimDatabase db = Database();
  db.errors = {{"v$archived_log", "ORA-00257: Archiver error. Connect AS SYSDBA only until resolved."},
               {"v$archived_log", "ORA-16038: log 1 sequence# 12 cannot be archived"}};
  EXPECT_EQ(ErrorBlock("select 'COUNT=' || count (*) || '^' from v$archived_log where backup_count = 0 and status = "
                       "'A' and name like '/u01/arch%'",
                       41,
                       {"ORA-00257: Archiver error. Connect AS SYSDBA only until resolved.",
                        "ORA-16038: log 1 sequence# 12 cannot be archived"}),
            Answer(db, CountScript("/u01/arch%")));
  EXPECT_EQ("\nSTATUS=OPEN;\n\n", Answer(db, kOpenCheck));
  db.errors = {{"select", "ORA-03113: end-of-file on communication channel"}};
  EXPECT_EQ(ErrorBlock("select 'STATUS=OPEN;' FROM DUAL", 0, {"ORA-03113: end-of-file on communication channel"}),
            Answer(db, kOpenCheck));
}

TEST_F(OracleSimTest, SqlPlusCommandsAndTheirErrors) {
  m_home->WriteState("ORCL", Database());
  SimResult r = Run("sqlplus",
                    "selec 'x' from dual;\nset foo on\nset heading maybe\nset linesize 0\nshow user\n"
                    "prompt hello there\nquit;\n",
                    {"/NOLOG"});
  EXPECT_EQ(0, r.exitCode);
  EXPECT_EQ("SQL> SP2-0734: unknown command beginning \"selec 'x' ...\" - rest of line ignored.\n"
            "SQL> SP2-0158: unknown SET option \"foo\"\n"
            "SQL> SP2-0265: heading must be set to ON or OFF\n"
            "SQL> SP2-0267: linesize option 0 out of range (1 through 32767)\n"
            "SQL> USER is \"\"\n"
            "SQL> hello there\n"
            "SQL> ",
            AfterSqlBanner(r.out));
}

// ------------------------------------------------------------------ layout

TEST_F(OracleSimTest, HeadingsColumnsAndFeedback) {
  SimDatabase db = Database();
  EXPECT_EQ("\nNAME      LOG_MODE           DBID\n--------- ------------ ----------\nORCL      ARCHIVELOG   1234567890\n\n",
            Answer(db, "set heading on;\nselect name, log_mode, dbid from v$database;\nquit;\n"));
  EXPECT_EQ("\n'STATUS=OPEN\n------------\nSTATUS=OPEN;\n\n",
            Answer(db, "set heading on;\nselect 'STATUS=OPEN;' FROM DUAL;\nquit;\n"));
  EXPECT_EQ("\n  COUNT(*)\n----------\n         8\n\n",
            Answer(db, "set heading on;\nselect count (*) from v$archived_log where status = 'A';\nquit;\n"));
  std::string names;
  for (int i : {101, 102}) names += "/u01/arch/1_" + std::to_string(i) + ".arc\n";
  EXPECT_EQ("\n" + names + "\n",
            Answer(db, "set heading off;\nselect name from v$archived_log where rownum <= 2 order by name;\nquit;\n"));
  EXPECT_EQ("\nno rows selected\n\n", Answer(db, "set heading off;\nselect name from v$archived_log where rownum = 2;\nquit;\n"));
  std::string all;
  for (const auto& l : db.archivedLogs) all += l.name + "\n";
  // Page size 0: no page breaks and no headings, but the feedback still counts the rows.
  EXPECT_EQ(all + "\n10 rows selected.\n\n",
            Answer(db, "set pagesize 0;\nselect name from v$archived_log;\nquit;\n"));
}

TEST_F(OracleSimTest, PagesRepeatTheHeading) {
  SimDatabase db = Database();
  for (int i = 0; i < 2; ++i) db.archivedLogs.push_back({"/u01/more/" + std::to_string(i), "A", 0});
  // Number columns are right-justified, their headings too.
  std::string expected = "\n SEQUENCE#\n----------\n";
  for (int i = 0; i < 11; ++i) expected += "       " + std::to_string(101 + i) + "\n";
  expected += "\n SEQUENCE#\n----------\n       112\n\n12 rows selected.\n\n";
  EXPECT_EQ(expected, Answer(db, "set heading on;\nselect sequence# from v$archived_log;\nquit;\n"));
}

TEST_F(OracleSimTest, NumbersAsOracleWritesThem) {
  SimDatabase db = Database();
  EXPECT_EQ("\nX=37.9^ Y=.5 Z=-.25 W=42\n\n",
            Answer(db, "set heading off;\nselect 'X=' || 37.9 || '^' || ' Y=' || 0.5 || ' Z=' || (-1/4) || ' W=' || "
                       "(40 + 2) from dual;\nquit;\n"));
  EXPECT_EQ("\n.333333333 3915.55469\n\n",
            Answer(db, "set heading off;\nselect 1/3, 4009528/1024 from dual;\nquit;\n"));
}

// ------------------------------------------------------------------ rman

TEST_F(OracleSimTest, RmanSessionWithCrosscheck) {
  m_home->WriteState("ORCL", Database());
  SimResult r = Run("rman", RmanConnectBlock(SysConnect()) + "crosscheck archivelog all;\n" + std::string(1, '\0'));
  EXPECT_EQ(0, r.exitCode);
  std::string expected =
      "RMAN> connect target *\n\nconnected to target database: ORCL (DBID=1234567890)\n\n"
      "RMAN> crosscheck archivelog all;\n\nusing target database control file instead of recovery catalog\n"
      "allocated channel: ORA_DISK_1\nchannel ORA_DISK_1: SID=35 device type=DISK\n";
  int n = 0;
  const auto logs = Database().archivedLogs;
  for (size_t i = 0; i < logs.size(); ++i) {
    if (logs[i].status == "D") continue;
    ++n;
    expected += logs[i].status == "A" ? "validation succeeded for archived log\n" : "validation failed for archived log\n";
    expected += "archived log file name=" + logs[i].name + " RECID=" + std::to_string(i + 1) +
                " STAMP=" + std::to_string(1100000001 + i) + "\n";
  }
  expected += "Crosschecked " + std::to_string(n) + " objects\n\nRMAN> \n\nRecovery Manager complete.\n";
  EXPECT_EQ(expected, AfterRmanBanner(r.out));
  EXPECT_EQ(std::string::npos, r.out.find(kPassword));
}

TEST_F(OracleSimTest, RmanTargetStatesAndLogonErrors) {
  SimDatabase db = Database();
  struct Case {
    const char* name;
    SimOpenState state;
    std::string connect;
    std::string answer;
    int exitCode;
  };
  const Case cases[] = {
      {"mounted", SimOpenState::kMounted, SysConnect(), "connected to target database: ORCL (DBID=1234567890, not open)\n", 0},
      {"idle", SimOpenState::kShutdown, SysConnect(), "connected to target database (not started)\n", 0},
      {"sysbackup", SimOpenState::kOpen, "bkp/bkpPw@" + std::string(kService) + " as sysbackup",
       "connected to target database: ORCL (DBID=1234567890)\n", 0},
      {"wrong password", SimOpenState::kOpen, "sys/nope@" + std::string(kService) + " as sysdba ",
       std::string(kStackHeader) + "ORA-01017: invalid username/password; logon denied\n", 1},
      {"no privilege", SimOpenState::kOpen, "scott/tiger@" + std::string(kService),
       std::string(kStackHeader) + "ORA-01031: insufficient privileges\n", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    db.openState = c.state;
    m_home->WriteState("ORCL", db);
    SimResult r = Run("rman", RmanConnectBlock(c.connect) + "exit;\n" + std::string(1, '\0'));
    EXPECT_EQ(c.exitCode, r.exitCode);
    EXPECT_EQ("RMAN> connect target *\n\n" + c.answer + "\nRMAN> exit;\n\nRecovery Manager complete.\n",
              AfterRmanBanner(r.out));
  }
}

TEST_F(OracleSimTest, RmanErrorStacks) {
  SimDatabase db = Database();
  db.errors = {{"rman:backup", "ORA-19502: write error on file \"/bk/x\", block number 1 (block size=512)"}};
  m_home->WriteState("ORCL", db);
  SimResult r = Run("rman", "list archivelog all;\n" + RmanConnectBlock(SysConnect()) +
                                "backup archivelog all;\nfoo bar;\nbackup\n  archive all;\n" + std::string(1, '\0'),
                    {}, {"NLS_LANG=American_America.US7ASCII", "NLS_DATE_FORMAT=\"fixed\""});
  EXPECT_EQ(1, r.exitCode);
  // The date follows NLS_DATE_FORMAT (a quoted text here, so that it is constant).
  EXPECT_EQ("RMAN> list archivelog all;\n\n" + std::string(kStackHeader) +
                "RMAN-03002: failure of list command at \"fixed\"\nRMAN-06171: not connected to target database\n\n"
                "RMAN> connect target *\n\nconnected to target database: ORCL (DBID=1234567890)\n\n"
                "RMAN> backup archivelog all;\n\n" + kStackHeader +
                "RMAN-03002: failure of backup command at \"fixed\"\n"
                "ORA-19502: write error on file \"/bk/x\", block number 1 (block size=512)\n\n"
                "RMAN> foo bar;\n\n" + kStackHeader +
                "RMAN-00558: error encountered while parsing input commands\n"
                "RMAN-01009: syntax error: found \"identifier\": expecting one of: \"allocate, alter, backup, @, "
                "catalog, change, configure, connect, convert, create, crosscheck, delete, duplicate, exit, "
                "flashback, grant, host, list, mount, open, print, quit, recover, register, release, replace, "
                "report, reset, restore, resync, revoke, run, send, set, show, shutdown, spool, sql, startup, "
                "switch, transport, unregister, upgrade, validate\"\n"
                "RMAN-01008: the bad identifier was: foo\nRMAN-01007: at line 1 column 1 file: standard input\n\n"
                "RMAN> backup\n2>   archive all;\n\n" + kStackHeader +
                "RMAN-00558: error encountered while parsing input commands\n"
                "RMAN-01009: syntax error: found \"identifier\": expecting one of: \"archivelog, as, database\"\n"
                "RMAN-01008: the bad identifier was: archive\nRMAN-01007: at line 2 column 3 file: standard input\n\n"
                "RMAN> \n\nRecovery Manager complete.\n",
            AfterRmanBanner(r.out));
}

TEST_F(OracleSimTest, RmanBackupOfArchivedLogsFollowsTheState) {
  m_home->WriteState("ORCL", Database());
  SimResult r = Run("rman", RmanConnectBlock(SysConnect()) +
                                "run {\nallocate channel c1 type disk;\nbackup archivelog all not backed up delete "
                                "input format '/bk/%d_%s_%p';\n}\nlist archivelog all;\n" + std::string(1, '\0'),
                    {}, {"NLS_LANG=American_America.US7ASCII", "NLS_DATE_FORMAT=\"D\""});
  EXPECT_EQ(0, r.exitCode);
  std::string body = AfterRmanBanner(r.out);
  std::string inputs, deleted;
  const auto logs = Database().archivedLogs;
  for (size_t i = 0; i < logs.size(); ++i) {
    if (logs[i].status != "A" || logs[i].backupCount > 0) continue;
    inputs += "input archived log thread=1 sequence=" + std::to_string(101 + i) + " RECID=" + std::to_string(i + 1) +
              " STAMP=" + std::to_string(1100000001 + i) + "\n";
    deleted += "archived log file name=" + logs[i].name + " RECID=" + std::to_string(i + 1) +
               " STAMP=" + std::to_string(1100000001 + i) + "\n";
  }
  std::string expected =
      "RMAN> connect target *\n\nconnected to target database: ORCL (DBID=1234567890)\n\n"
      "RMAN> run {\n2> allocate channel c1 type disk;\n3> backup archivelog all not backed up delete input format "
      "'/bk/%d_%s_%p';\n4> }\n\nusing target database control file instead of recovery catalog\n"
      "allocated channel: C1\nchannel C1: SID=35 device type=DISK\nStarting backup at \"D\"\ncurrent log archived\n"
      "channel C1: starting archived log backup set\nchannel C1: specifying archived log(s) in backup set\n" +
      inputs +
      "channel C1: starting piece 1 at \"D\"\nchannel C1: finished piece 1 at \"D\"\n"
      "piece handle=/bk/ORCL_1_1 tag=";
  ASSERT_EQ(0u, body.find(expected.substr(0, expected.size()))) << body;
  std::string after = body.substr(body.find(" comment=NONE\n"));
  EXPECT_EQ(" comment=NONE\nchannel C1: backup set complete, elapsed time: 00:00:01\n"
            "channel C1: deleting archived log(s)\n" + deleted +
                "Finished backup at \"D\"\nreleased channel: C1\n\n"
                "RMAN> list archivelog all;\n\nList of Archived Log Copies for database with db_unique_name ORCL\n"
                "=====================================================================\n\n"
                "Key     Thrd Seq     S Low Time\n------- ---- ------- - ---------\n",
            after.substr(0, after.find("2       1")));
  // What is left: the backed-up log and the expired one.
  EXPECT_NE(std::string::npos, after.find("        Name: /u01/arch/1_102.arc\n"));
  EXPECT_NE(std::string::npos, after.find("        Name: /u01/arch/1_104.arc\n"));
  EXPECT_EQ(std::string::npos, after.find("        Name: /u01/arch/1_101.arc\n"));
}

TEST_F(OracleSimTest, RmanOtherCommandsFollowTheState) {
  SimDatabase db = Database();
  db.archivelog = false;
  m_home->WriteState("ORCL", db);
  const std::string input = RmanConnectBlock(SysConnect()) +
                            "backup database;\nsql 'alter system switch logfile';\n"
                            "delete archivelog all;\nNO\nlist backup summary;\nexit\n" + std::string(1, '\0');
  SimResult r = Run("rman", input, {}, {"NLS_LANG=American_America.US7ASCII", "NLS_DATE_FORMAT=\"D\""});
  EXPECT_EQ(1, r.exitCode);
  std::string body = AfterRmanBanner(r.out);
  // An open NOARCHIVELOG database cannot be backed up while open.
  EXPECT_NE(std::string::npos,
            body.find("RMAN> backup database;\n\nusing target database control file instead of recovery catalog\n"
                      "Starting backup at \"D\"\nallocated channel: ORA_DISK_1\n"
                      "channel ORA_DISK_1: SID=35 device type=DISK\n" + std::string(kStackHeader) +
                      "RMAN-03009: failure of backup command on ORA_DISK_1 channel at \"D\"\n"
                      "ORA-19602: cannot backup or copy active file in NOARCHIVELOG mode\n\n"))
      << body;
  EXPECT_NE(std::string::npos,
            body.find("RMAN> sql 'alter system switch logfile';\n\nsql statement: alter system switch logfile\n\n"));
  // Without NOPROMPT it asks on its input; "NO" keeps the logs.
  EXPECT_NE(std::string::npos,
            body.find("\nDo you really want to delete the above objects (enter YES or NO)? \n\nRMAN> list backup summary;\n"
                      "\n\nList of Backup Sets\n"));
  EXPECT_EQ(std::string::npos, body.find("Deleted "));
  EXPECT_NE(std::string::npos, body.find("  1    102     1454010    "));  // the one log with a backup
  EXPECT_EQ(std::string::npos, body.find("  1    101     1454000"));
  EXPECT_NE(std::string::npos, body.find("RMAN> exit\n\nRecovery Manager complete.\n"));
}

TEST_F(OracleSimTest, OrderByAndDerivedTables) {
  SimDatabase db = Database();
  EXPECT_EQ("\n+DATAX/orcl/1_108.arc\n+DATA/orcl/1_107.arc\n\n",
            Answer(db, "set heading off;\nselect n from (select name n from v$archived_log where name like '+%') "
                       "order by n desc;\nquit;\n"));
  EXPECT_EQ("\n/u01/arch/1_102.arc\n\n",
            Answer(db, "set heading off;\nselect name from v$archived_log where backup_count > 0 or status = 'Z' "
                       "order by sequence#;\nquit;\n"));
  EXPECT_EQ("\nLOG_ARCHIVE_DEST_1\nLOG_ARCHIVE_DEST_2\nLOG_ARCHIVE_DEST_3\n\n",
            Answer(db, "set heading off;\nselect dest_name from v$archive_dest where destination is not null;\nquit;\n"));
}

// ------------------------------------------------------------------ process behaviour

TEST_F(OracleSimTest, ExitCodes) {
  struct Case {
    const char* tool;
    int stateExit;
    std::string input;
    int expected;
  };
  const std::string sqlIn = SqlConnectBlock(SysConnect()) + kOpenCheck + std::string(1, '\0');
  const std::string rmanIn = RmanConnectBlock(SysConnect()) + "exit;\n" + std::string(1, '\0');
  const Case cases[] = {
      {"sqlplus", -1, sqlIn, 0},
      {"sqlplus", 1, sqlIn, 1},
      {"sqlplus", 10, sqlIn, 10},
      {"sqlplus", -1, "quit 3\n", 3},
      {"sqlplus", -1, "exit failure\n", 1},
      {"sqlplus", -1, SqlConnectBlock(SysConnect()) + "whenever sqlerror exit 5\nselect x from dual;\nquit;\n", 5},
      {"sqlplus", -1, SqlConnectBlock(SysConnect()) + "whenever sqlerror exit sql.sqlcode\nselect x from dual;\n", 904 & 0xff},
      {"rman", -1, rmanIn, 0},
      {"rman", 1, rmanIn, 1},
      {"rman", 10, rmanIn, 10},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.tool) + " " + std::to_string(c.stateExit) + " " + c.input);
    SimDatabase db = Database();
    db.exitCode = c.stateExit;
    m_home->WriteState("ORCL", db);
    SimResult r = Run(c.tool, c.input, std::string(c.tool) == "sqlplus" ? std::vector<std::string>{"/NOLOG"}
                                                                         : std::vector<std::string>{});
    EXPECT_EQ(c.expected, r.exitCode) << r.out;
  }
}

TEST_F(OracleSimTest, WheneverSqlerrorStopsTheScript) {
  m_home->WriteState("ORCL", Database());
  SimResult r = Sql("whenever sqlerror exit 5\nselect x from dual;\nselect 'AFTER' from dual;\nquit;\n");
  EXPECT_EQ(5, r.exitCode);
  EXPECT_EQ(std::string::npos, r.out.find("AFTER"));
  EXPECT_NE(std::string::npos, r.out.find(std::string("ORA-00904: \"X\": invalid identifier\n\n\n") + kDisconnect));
}

TEST_F(OracleSimTest, RecordsItsInputExactly) {
  m_home->WriteState("ORCL", Database());
  const std::string sqlIn = SqlConnectBlock(SysConnect()) + kOpenCheck + std::string(1, '\0');
  Run("sqlplus", sqlIn, {"/NOLOG"});
  EXPECT_EQ(sqlIn, m_home->RecordedInput("ORCL"));
  const std::string rmanIn = RmanConnectBlock(SysConnect()) + "exit;\n" + std::string(1, '\0');
  Run("rman", rmanIn);
  EXPECT_EQ(sqlIn + rmanIn, m_home->RecordedInput("ORCL"));
  SimDatabase db = Database();
  db.recordInput = false;
  m_home->WriteState("ORCL", db);
  Run("sqlplus", sqlIn, {"/NOLOG"});
  EXPECT_EQ("", m_home->RecordedInput("ORCL"));
}

TEST_F(OracleSimTest, ReadingStopsAtTheEndOfInputNotAtANulByte) {
  SimDatabase db = Database();
  const std::string input = SqlConnectBlock(SysConnect()) + "set heading off\n" + std::string(1, '\0') +
                            "select 'AFTER' from dual;\n";
  m_home->WriteState("ORCL", db);
  SimResult r = Run("sqlplus", input, {"/NOLOG"});
  EXPECT_EQ(0, r.exitCode);
  EXPECT_NE(std::string::npos, r.out.find("SQL> \nAFTER\n\nSQL> " + std::string(kDisconnect))) << r.out;
  for (const char* tool : {"sqlplus", "rman"}) {
    SCOPED_TRACE(tool);
    // Asked for, a NUL byte ends the input.
    db.nulEndsInput = true;
    m_home->WriteState("ORCL", db);
    r = Run(tool, std::string(tool) == "rman" ? std::string("connect target /\n") + '\0' + "list archivelog all;\n" : input,
            std::string(tool) == "rman" ? std::vector<std::string>{} : std::vector<std::string>{"/NOLOG"});
    EXPECT_EQ(0, r.exitCode);
    EXPECT_EQ(std::string::npos, r.out.find("AFTER")) << r.out;
    EXPECT_EQ(std::string::npos, r.out.find("list archivelog")) << r.out;
  }
}

TEST_F(OracleSimTest, ToolWithoutQuitWaitsForMoreInput) {
  SimDatabase db = Database();
  m_home->WriteState("ORCL", db);
  SimProcess p(m_home->BinPath("sqlplus"), {"/NOLOG"}, Env());
  p.Write(SqlConnectBlock(SysConnect()) + "set heading off;\nselect 'ONE' from dual;\n" + std::string(1, '\0'));
  ASSERT_TRUE(p.ReadUntil("\nONE\n\nSQL> "));
  // The tool is waiting for input, not gone: it answers what comes next.
  EXPECT_EQ(0, waitpid(p.pid(), nullptr, WNOHANG));
  p.Write("select 'TWO' from dual;\nquit;\n");
  SimResult r = p.Finish();
  EXPECT_EQ(0, r.exitCode);
  EXPECT_NE(std::string::npos, r.out.find("\nONE\n\nSQL> \nTWO\n\nSQL> " + std::string(kDisconnect)));
}

TEST_F(OracleSimTest, HangsUntilKilled) {
  SimDatabase db = Database();
  db.hang = true;
  m_home->WriteState("ORCL", db);
  SimProcess p(m_home->BinPath("sqlplus"), {"/NOLOG"}, Env());
  const std::string input = SqlConnectBlock(SysConnect()) + kOpenCheck + std::string(1, '\0');
  p.Write(input);
  ASSERT_TRUE(p.ReadUntil("All rights reserved.\n\n"));
  // It takes in its whole input before it goes to sleep.
  for (int i = 0; i < 6000 && m_home->RecordedInput("ORCL") != input; ++i) usleep(10000);
  EXPECT_EQ(input, m_home->RecordedInput("ORCL"));
  EXPECT_EQ(0, waitpid(p.pid(), nullptr, WNOHANG));
  ASSERT_EQ(0, kill(p.pid(), SIGTERM));
  SimResult r = p.Finish();
  EXPECT_EQ(128 + SIGTERM, r.exitCode);
  EXPECT_EQ("", AfterSqlBanner(r.out));
}

TEST_F(OracleSimTest, LargeOutputIsExactlyTheRequestedSize) {
  SimDatabase db = Database();
  const std::uint64_t extra = (8u << 20) + 123;
  SimResult small, large;
  m_home->WriteState("ORCL", db);
  small = Sql(kOpenCheck);
  db.outputBytes = extra;
  m_home->WriteState("ORCL", db);
  large = Sql(kOpenCheck);
  ASSERT_EQ(0, large.exitCode);
  std::string a = AfterSqlBanner(small.out), b = AfterSqlBanner(large.out);
  ASSERT_EQ(a.size() + extra, b.size());
  // The filler stands right after the row, in lines of 80 characters.
  size_t start = b.find("STATUS=OPEN;\n") + std::string("STATUS=OPEN;\n").size();
  std::string filler = b.substr(start, extra);
  EXPECT_EQ(a.substr(0, start), b.substr(0, start));
  EXPECT_EQ(a.substr(start), b.substr(start + extra));
  for (size_t i = 79; i < filler.size(); i += 80) ASSERT_EQ('\n', filler[i]) << i;
  EXPECT_EQ(0u, filler.find("FILLER ROW"));
}

TEST_F(OracleSimTest, DelayKeepsTheAnswerWhole) {
  SimDatabase db = Database();
  db.delayMs = 20;
  EXPECT_EQ("\nMode=ARCHIVELOG   ,OpenM=READ WRITE\n\n", Answer(db, kModeCheck));
}

TEST_F(OracleSimTest, MisconfiguredEnvironment) {
  m_home->WriteState("ORCL", Database());
  SimProcess noHome(m_home->BinPath("sqlplus"), {"/NOLOG"}, {"ORACLE_SID=ORCL"});
  SimResult r = noHome.Finish();
  EXPECT_EQ(1, r.exitCode);
  EXPECT_EQ("Error 6 initializing SQL*Plus\nSP2-0667: Message file sp1<lang>.msb not found\n"
            "SP2-0750: You may need to set ORACLE_HOME to your Oracle software directory\n",
            r.out);

  SimProcess noState(m_home->BinPath("rman"), {}, {"ORACLE_HOME=" + m_home->path(), "ORACLE_SID=NOSID"});
  r = noState.Finish();
  EXPECT_EQ(96, r.exitCode);
  EXPECT_EQ("oracle-sim: cannot read state file " + m_home->StatePath("NOSID") + "\n", r.out);

  {
    std::ofstream bad(m_home->StatePath("BAD"));
    bad << "db_name X\nopen_state HALF\n";
  }
  SimProcess badState(m_home->BinPath("sqlplus"), {"/NOLOG"}, {"ORACLE_HOME=" + m_home->path(), "ORACLE_SID=BAD"});
  r = badState.Finish();
  EXPECT_EQ(96, r.exitCode);
  EXPECT_EQ("oracle-sim: " + m_home->StatePath("BAD") + ":2: open_state must be OPEN, MOUNTED or SHUTDOWN\n", r.out);

  // Without ORACLE_SID a local logon has nothing to reach; a service still works.
  SimProcess noSid(m_home->BinPath("sqlplus"), {"-S", "/NOLOG"}, {"ORACLE_HOME=" + m_home->path()});
  noSid.Write("connect / as sysdba\nquit\n");
  r = noSid.Finish();
  EXPECT_EQ("ERROR:\nORA-12162: TNS:net service name is incorrectly specified\n\n\n", r.out);
  SimProcess noSidService(m_home->BinPath("sqlplus"), {"-S", "/NOLOG"}, {"ORACLE_HOME=" + m_home->path()});
  noSidService.Write("connect " + SysConnect() + "\nselect name from v$database;\nquit\n");
  r = noSidService.Finish();
  EXPECT_EQ("\nNAME\n---------\nORCL\n\n", r.out);
}

// ------------------------------------------------------------------ OS authentication

TEST_F(OracleSimTest, OsAuthenticationForOwnerAndOracleGroup) {
  if (!oratest::IsRoot()) GTEST_SKIP() << "creating OS users needs root";
  oratest::OsGroup dba("zusimdba");
  oratest::OsUser owner("zusimora");
  oratest::OsUser member("zusimmem", "", {dba.name()});
  oratest::OsUser primary("zusimpri", dba.name());
  oratest::OsUser stranger("zusimstr");
  m_home->SetOracleBinary(dba.gid(), 0750);
  m_home->SetOwner(owner.uid(), owner.gid());
  SimDatabase db = Database();
  m_home->WriteState("ORCL", db);
  struct stat st;
  ASSERT_EQ(0, stat(m_home->BinPath("oracle").c_str(), &st));
  EXPECT_EQ(owner.uid(), st.st_uid);
  EXPECT_EQ(dba.gid(), st.st_gid);
  EXPECT_EQ(0750u, st.st_mode & 07777);

  struct Case {
    const oratest::OsUser* user;
    std::string answer;
  };
  const Case cases[] = {
      {&owner, "Connected.\n"},
      {&member, "Connected.\n"},
      {&primary, "Connected.\n"},
      {&stranger, "ERROR:\nORA-01017: invalid username/password; logon denied\n\n\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.user->name());
    SimResult r = Run("sqlplus", SqlConnectBlock("/ as sysdba ") + "quit;\n" + std::string(1, '\0'), {"/NOLOG"}, {},
                      c.user);
    EXPECT_EQ(0, r.exitCode) << r.out;
    EXPECT_EQ("SQL> SQL> SQL> SQL> SQL> " + c.answer + "SQL> SQL> SQL> SQL> SQL> " +
                  (c.answer == "Connected.\n" ? kDisconnect : ""),
              AfterSqlBanner(r.out));
  }
  // The recorded input belongs to whoever ran the tool last, and every run appended to it.
  EXPECT_EQ(4 * (SqlConnectBlock("/ as sysdba ").size() + 7), m_home->RecordedInput("ORCL").size());
  // A local privileged logon of a member does not look at the password, as Oracle does.
  SimResult r = Run("sqlplus", SqlConnectBlock("sys/whatever as sysdba") + "quit;\n", {"/NOLOG"}, {}, &member);
  EXPECT_NE(std::string::npos, r.out.find("SQL> SQL> SQL> SQL> SQL> Connected.\n"));
  r = Run("sqlplus", SqlConnectBlock("sys/whatever as sysdba") + "quit;\n", {"/NOLOG"}, {}, &stranger);
  EXPECT_NE(std::string::npos, r.out.find("ORA-01017: invalid username/password; logon denied"));
}

// ------------------------------------------------------------------ the fixture itself

TEST_F(OracleSimTest, FixtureBuildsAHomeAndRejectsUnwritableValues) {
  struct stat st;
  for (const char* tool : {"sqlplus", "rman"}) {
    ASSERT_EQ(0, stat(m_home->BinPath(tool).c_str(), &st)) << tool;
    EXPECT_EQ(0755u, st.st_mode & 07777);
  }
  ASSERT_EQ(0, stat(m_home->BinPath("oracle").c_str(), &st));
  EXPECT_EQ(0750u, st.st_mode & 07777);
  EXPECT_EQ(getegid(), st.st_gid);
  m_home->RemoveTool("sqlplus");
  EXPECT_NE(0, access(m_home->BinPath("sqlplus").c_str(), F_OK));

  SimDatabase db;
  db.users = {{"a|b", "pw", SimAccount::kOpen, {"sysdba"}}};
  EXPECT_THROW(m_home->WriteState("ORCL", db), std::invalid_argument);
  db.users = {{"ok", "pw|with|bars", SimAccount::kOpen, {"sysdba"}}};
  db.services = {"ok.example.com"};
  m_home->WriteState("ORCL", db);
  SimResult r = Run("rman", RmanConnectBlock("ok/pw|with|bars@ok.example.com") + "exit\n");
  EXPECT_EQ(0, r.exitCode) << r.out;
  db.archivedLogs = {{"/bad\nname", "A", 0}};
  EXPECT_THROW(m_home->WriteState("ORCL", db), std::invalid_argument);
}

}  // namespace
