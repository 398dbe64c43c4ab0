// The child process runner and the child's set-up, run for real: real child processes, pipes,
// users and groups (created and removed by the tests when they run as root), the registry and
// log files of a sandbox.
#include "oralib/ChildProcess.h"

#include <fcntl.h>
#include <grp.h>
#include <pthread.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#ifdef __x86_64__
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#endif

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "ChildRun.h"
#include "OsUsers.h"
#include "TestPaths.h"
#include "platform/JobControl.h"
#include "platform/Log.h"
#include "platform/Runtime.h"

namespace {

using oratest::ChildSandbox;
using oratest::HelperPath;

const char kPostFork[] = " OraChildProcess::PostFork";
// m_errorCode is a signed 64-bit number; the codes are unsigned constants.
const int64_t kHomeError = static_cast<int64_t>(ORA_ORACLEHOME_ERROR);
const int64_t kUserError = static_cast<int64_t>(ORA_UNIXUSER_ERROR);
const char kInline[] = "OraChildProcess::Initialize";

// Under the sanitizers every fork copies their shadow memory: loops of many runs run fewer.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

// Null-terminated char* arrays over owned strings, for the runner's C-style arguments.
class CVector {
 public:
  CVector() { m_ptrs.push_back(nullptr); }
  CVector(std::initializer_list<std::string> items) : CVector(std::vector<std::string>(items)) {}
  explicit CVector(std::vector<std::string> items) : m_items(std::move(items)) {
    for (auto& item : m_items) m_ptrs.push_back(&item[0]);
    m_ptrs.push_back(nullptr);
  }
  CVector(const CVector&) = delete;
  CVector& operator=(const CVector&) = delete;
  char** get() { return m_ptrs.data(); }

 private:
  std::vector<std::string> m_items;
  std::vector<char*> m_ptrs;
};

using EnvList = std::vector<std::pair<std::string, std::string>>;

std::vector<std::string> Names(const EnvList& env) {
  std::vector<std::string> out;
  for (const auto& pair : env) out.push_back(pair.first);
  return out;
}
std::vector<std::string> Values(const EnvList& env) {
  std::vector<std::string> out;
  for (const auto& pair : env) out.push_back(pair.second);
  return out;
}

// Everything the child writes, read piece by piece until ReadBuf fails; *lastErr gets the
// error number of that failure.
std::string ReadAll(OraChildProcess& child, int* lastErr, long size = 63000) {
  std::vector<char> buffer(static_cast<size_t>(size));
  std::string out;
  while (child.ReadBuf(buffer.data(), size, nullptr) == 0) out += buffer.data();
  if (lastErr) *lastErr = child.GetLastErr();
  return out;
}

struct RunResult {
  int init = 0;
  int initErr = 0;
  pid_t pid = 0;
  int write = 0;
  int writeErr = 0;
  std::string output;
  int readErr = 0;
  int wait = 0;
  int waitErr = 0;
  int warning = 0;
  int64_t errorCode = 0;
  // Whether the child shared this process's memory until its exec; the process that wrote the
  // set-up's log lines: the child after a fork, this process after the shared start.
  bool shared = false;
  pid_t writer = 0;
};

// The sandbox of the running test, whose log tells RunChild which start ran (also in a forked
// copy of the test, whose capture sink keeps nothing).
ChildSandbox* g_sandbox = nullptr;

bool StartedShared(pid_t pid) {
  return g_sandbox && g_sandbox->AllLogText().find(
                          "Child " + std::to_string(pid) +
                          " started by clone, sharing this process's memory") != std::string::npos;
}

struct RunPlan {
  std::string path;
  std::vector<std::string> argv;
  std::string user;
  EnvList env;
  std::string input;
  EvEvent* event = nullptr;
  std::function<void(OraChildProcess&)> beforeWait;
};

// One whole run the way the script execution does it: start, write, read, wait, finalize.
RunResult RunChild(const RunPlan& plan) {
  RunResult r;
  OraChildProcess child;
  std::string path = plan.path;
  std::string user = plan.user;
  CVector argv(plan.argv);
  CVector names(Names(plan.env));
  CVector values(Values(plan.env));
  r.init = child.InitializeUnix(&path[0], argv.get(), &user[0], names.get(), values.get(),
                                plan.event, true, false, false, nullptr);
  r.initErr = child.GetLastErr();
  r.errorCode = child.m_errorCode;
  r.pid = child.m_childPid;
  r.shared = r.pid > 0 && StartedShared(r.pid);
  r.writer = r.shared ? getpid() : r.pid;
  if (r.init != 0) return r;
  if (!plan.input.empty()) {
    std::string input = plan.input;
    r.write = child.WriteBuf(&input[0]);
    r.writeErr = child.GetLastErr();
  }
  r.output = ReadAll(child, &r.readErr);
  if (plan.beforeWait) plan.beforeWait(child);
  r.wait = child.Wait();
  r.waitErr = child.GetLastErr();
  r.warning = child.m_warning;
  r.errorCode = child.m_errorCode;
  child.Finalize();
  return r;
}

std::string Report(const RunResult& r) {
  return "init=" + std::to_string(r.init) + " pid=" + std::to_string(r.pid) +
         " wait=" + std::to_string(r.wait) + " waitErr=" + std::to_string(r.waitErr) +
         " code=" + std::to_string(r.errorCode) + " writer=" + std::to_string(r.writer) + "\n" +
         r.output;
}

// What the "Received(%d bytes):%s" lines logged, joined; each line's count must match its text.
std::string ReceivedText(const ZuCaptureLogSink& capture) {
  std::string all;
  for (const auto& text : capture.Texts()) {
    int count = 0;
    int used = 0;
    if (sscanf(text.c_str(), "Received(%d bytes):%n", &count, &used) != 1 || used == 0) continue;
    std::string piece = text.substr(static_cast<size_t>(used));
    if (static_cast<int>(piece.size()) != count) return "count " + std::to_string(count) +
                                                        " does not match [" + piece + "]";
    all += piece;
  }
  return all;
}

bool Contains(const std::vector<std::string>& lines, const std::string& line) {
  for (const auto& l : lines)
    if (l == line) return true;
  return false;
}

// Creates the trace switch for the life of the object (and removes it afterwards unless it
// was there before).
class TraceSwitch {
 public:
  TraceSwitch() : m_existed(access(oratest::kTraceSwitchPath, F_OK) == 0) {
    if (!m_existed) {
      int fd = open(oratest::kTraceSwitchPath, O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
      if (fd >= 0) close(fd);
    }
  }
  ~TraceSwitch() {
    if (!m_existed) unlink(oratest::kTraceSwitchPath);
  }
  bool existed() const { return m_existed; }

 private:
  bool m_existed;
};

class ChildProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sandbox.reset(new ChildSandbox());
    capture.reset(new ZuCaptureLogSink(true));
    g_sandbox = sandbox.get();
    user = oratest::CurrentUserName();
    ASSERT_FALSE(user.empty());
    report = HelperPath("child-report");
    ASSERT_EQ(0, access(report.c_str(), X_OK)) << report;
  }
  void TearDown() override {
    g_sandbox = nullptr;
    capture.reset();
    sandbox.reset();
  }

  RunPlan Plan(std::vector<std::string> actions, const std::string& input = "") {
    RunPlan plan;
    plan.path = report;
    plan.argv = {"child-report"};
    plan.argv.insert(plan.argv.end(), actions.begin(), actions.end());
    plan.user = user;
    plan.input = input;
    plan.event = &event;
    return plan;
  }

  bool Logged(const std::string& text) { return capture->HasText(text); }

  std::unique_ptr<ChildSandbox> sandbox;
  std::unique_ptr<ZuCaptureLogSink> capture;
  EvEvent event;
  std::string user;
  std::string report;
};

// --- a normal run -------------------------------------------------------------------------

TEST_F(ChildProcessTest, RunsTheProgramFeedsItsInputAndReturnsItsOutput) {
  RunResult r = RunChild(Plan({"echo"}, "line one\nline two\n"));
  ASSERT_EQ(0, r.init);
  EXPECT_GT(r.pid, 0);
  EXPECT_EQ(0, r.write);
  EXPECT_EQ("line one\nline two\n", r.output);
  EXPECT_EQ(32, r.readErr);
  EXPECT_EQ(0, r.wait);
  EXPECT_EQ(0, r.waitErr);
  EXPECT_EQ(0, r.warning);
  EXPECT_EQ(0, r.errorCode);

  EXPECT_TRUE(Logged("Parent path = " + report));
  EXPECT_TRUE(Logged("Parent oraUser = " + user));
  EXPECT_TRUE(Logged("Parent: child process pid= " + std::to_string(r.pid)));
  EXPECT_TRUE(Logged("write 19 bytes"));
  EXPECT_EQ("line one\nline two\n", ReceivedText(*capture));
  EXPECT_TRUE(Logged("Waiting for pid=" + std::to_string(r.pid)));
  EXPECT_TRUE(Logged("Child OK"));
  EXPECT_TRUE(Logged("start"));
}

TEST_F(ChildProcessTest, WriteBufSendsTheTextAndOneZeroByteAndNothingForEmptyText) {
  OraChildProcess child;
  std::string path = report;
  CVector argv{"child-report", "count"};
  CVector none;
  ASSERT_EQ(0, child.InitializeUnix(&path[0], argv.get(), &user[0], none.get(), none.get(),
                                    &event, true, false, false, nullptr));
  char empty[] = "";
  EXPECT_EQ(0, child.WriteBuf(empty));
  EXPECT_EQ(0, child.WriteBuf(nullptr));
  EXPECT_EQ(0, child.GetLastErr());
  for (const auto& text : capture->Texts())
    EXPECT_EQ(std::string::npos, text.find("write ")) << text;

  char quit[] = "quit;";
  EXPECT_EQ(0, child.WriteBuf(quit));
  EXPECT_TRUE(Logged("write 6 bytes"));
  int err = 0;
  EXPECT_EQ("count=6 last=0\n", ReadAll(child, &err));
  EXPECT_EQ(32, err);
  EXPECT_EQ(0, child.Wait());
  child.Finalize();
}

TEST_F(ChildProcessTest, ChildWithoutOutputEndsTheFirstReadWithEndOfData) {
  RunResult r = RunChild(Plan({}));
  ASSERT_EQ(0, r.init);
  EXPECT_EQ("", r.output);
  EXPECT_EQ(32, r.readErr);
  EXPECT_EQ(0, r.wait);
}

TEST_F(ChildProcessTest, MissingProgramFailsBeforeAnythingIsCreated) {
  std::vector<int> fdsBefore = oratest::OpenFds();
  RunPlan plan = Plan({});
  plan.path = sandbox->dir() + "/no/such/sqlplus";
  RunResult r = RunChild(plan);
  EXPECT_EQ(-1, r.init);
  EXPECT_EQ(0, r.initErr);
  EXPECT_EQ(kHomeError, r.errorCode);
  EXPECT_EQ(0, r.pid);
  EXPECT_TRUE(Logged("path " + plan.path + " is not found"));
  EXPECT_EQ(fdsBefore, oratest::OpenFds());
}

// --- judging exit codes -------------------------------------------------------------------

TEST_F(ChildProcessTest, WaitJudgesEveryExitCode) {
  struct Case {
    int code;
    int ignore;  // -1: no IgnoreWaitWarnings call
    int result;
    int lastErr;
    int warning;
    int64_t errorCode;
    const char* message;
  };
  const Case cases[] = {
      {1, -1, -1, 1, 0, 0, "Child exited with error: 1"},
      {1, 0, 0, 1, 1, 0, "Child exited with error: 1"},
      {2, 0, -1, 2, 0, 0, "Child exited with error: 2"},
      {2, 1, 0, 2, 1, 0, "Child exited with error: 2"},
      {10, -1, -1, 10, 0, 0, "Child exited with error: 10"},
      {77, 1, -1, -1, 0, 0, "Dup failed"},
      {79, 1, -1, -1, 0, kHomeError, "Exec failed"},
      {81, 1, -1, -1, 0, 0, "User failed"},
      {83, 1, -1, -1, 0, 0, "Env failed"},
      {84, 1, -1, -1, 0, kUserError, "Getpwnam() failed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("exit " + std::to_string(c.code) + " ignore " + std::to_string(c.ignore));
    capture->Clear();
    RunPlan plan = Plan({"exit:" + std::to_string(c.code)});
    int ignore = c.ignore;
    plan.beforeWait = [ignore](OraChildProcess& child) {
      if (ignore >= 0) child.IgnoreWaitWarnings(ignore);
    };
    RunResult r = RunChild(plan);
    ASSERT_EQ(0, r.init);
    EXPECT_EQ(c.result, r.wait);
    EXPECT_EQ(c.lastErr, r.waitErr);
    EXPECT_EQ(c.warning, r.warning);
    EXPECT_EQ(c.errorCode, r.errorCode);
    EXPECT_TRUE(Logged(c.message));
    char status[64];
    snprintf(status, sizeof status, "Exit status 0x%X (return 0 0x0)", c.code);
    EXPECT_TRUE(Logged(status));
    EXPECT_EQ(c.errorCode == kHomeError, Logged("Set ORA_ORACLEHOME_ERROR."));
    EXPECT_EQ(c.errorCode == kUserError, Logged("Set ORA_UNIXUSER_ERROR."));
  }
}

TEST_F(ChildProcessTest, WaitAfterTheDirectStartFailsForWantOfAProcessObject) {
  OraChildProcess child;
  std::string path = report;
  CVector argv{"child-report"};
  ASSERT_EQ(0, child.Initialize(&path[0], argv.get(), nullptr, nullptr, nullptr, &event, true,
                                false, false, nullptr, false));
  EXPECT_EQ(-1, child.Wait());
  EXPECT_EQ(0, child.GetLastErr());
  EXPECT_TRUE(Logged("m_zuProcess is null, returning ZU_ORA_ERROR"));
  int err = 0;
  ReadAll(child, &err);
  child.Finalize();
}

// --- set-up failures, each provoked for real ----------------------------------------------

TEST_F(ChildProcessTest, UnknownUserEndsTheChildWith84) {
  RunPlan plan = Plan({"ids"});
  plan.user = "no_such_user_zq";
  RunResult r = RunChild(plan);
  ASSERT_EQ(0, r.init);
  EXPECT_EQ("", r.output);
  EXPECT_EQ(-1, r.wait);
  EXPECT_EQ(-1, r.waitErr);
  EXPECT_EQ(kUserError, r.errorCode);
  EXPECT_TRUE(Logged("Exit status 0x54 (return 0 0x0)"));
  EXPECT_TRUE(Logged("Getpwnam() failed"));
  EXPECT_TRUE(Logged("Set ORA_UNIXUSER_ERROR."));
  EXPECT_EQ(std::vector<std::string>{"Child getpwnam failed, errno 0"},
            sandbox->LinesOf(r.writer, kPostFork, true));
}

TEST_F(ChildProcessTest, ExitCode84KeepsAnErrorCodeSetEarlier) {
  RunPlan plan = Plan({});
  plan.user = "no_such_user_zq";
  plan.beforeWait = [](OraChildProcess& child) { child.m_errorCode = kHomeError; };
  RunResult r = RunChild(plan);
  EXPECT_EQ(-1, r.wait);
  EXPECT_EQ(kHomeError, r.errorCode);
  EXPECT_TRUE(Logged("Getpwnam() failed"));
  EXPECT_FALSE(Logged("Set ORA_UNIXUSER_ERROR."));
}

TEST_F(ChildProcessTest, ProgramThatCannotBeExecutedEndsTheChildWith79) {
  std::string path = sandbox->dir() + "/not-executable";
  std::ofstream(path) << "#!/bin/sh\necho never\n";
  chmod(path.c_str(), 0644);
  RunPlan plan = Plan({});
  plan.path = path;
  RunResult r = RunChild(plan);
  ASSERT_EQ(0, r.init);
  EXPECT_EQ("", r.output);
  EXPECT_EQ(-1, r.wait);
  EXPECT_EQ(-1, r.waitErr);
  EXPECT_EQ(kHomeError, r.errorCode);
  EXPECT_TRUE(Logged("Exec failed"));
  EXPECT_TRUE(Logged("Set ORA_ORACLEHOME_ERROR."));
  EXPECT_EQ(std::vector<std::string>{"Child exec failed, errno 13"},
            sandbox->LinesOf(r.writer, kPostFork, true));
}

TEST_F(ChildProcessTest, VariableThatCannotBeSetEndsTheChildWith83) {
  // setenv refuses a name holding '=' (EINVAL); the child does the same.
  RunPlan plan = Plan({"ids"});
  plan.env = {{"ORACLE_SID", "ORCL"}, {"BAD=NAME", "x"}};
  RunResult r = RunChild(plan);
  ASSERT_EQ(0, r.init);
  EXPECT_EQ("", r.output);
  EXPECT_EQ(-1, r.wait);
  EXPECT_EQ(-1, r.waitErr);
  EXPECT_EQ(0, r.errorCode);
  EXPECT_TRUE(Logged("Exit status 0x53 (return 0 0x0)"));
  EXPECT_TRUE(Logged("Env failed"));

  plan.env = {{"", "empty name"}};
  r = RunChild(plan);
  EXPECT_EQ(-1, r.wait);
  EXPECT_EQ(-1, r.waitErr);
  EXPECT_TRUE(Logged("Env failed"));
}

// Opens /dev/null at each of `numbers` without close-on-exec, as a careless host would leave
// descriptors, raising the descriptor limit where it may; returns the numbers it got.
std::string OpenHighDescriptors(std::vector<int> numbers) {
  std::string opened;
  int source = open("/dev/null", O_RDONLY);
  for (int high : numbers) {
    struct rlimit limit;
    getrlimit(RLIMIT_NOFILE, &limit);
    if (static_cast<rlim_t>(high) >= limit.rlim_cur) {
      struct rlimit raised = limit;
      raised.rlim_cur = static_cast<rlim_t>(high) + 1;
      if (raised.rlim_max < raised.rlim_cur) raised.rlim_max = raised.rlim_cur;
      if (setrlimit(RLIMIT_NOFILE, &raised) != 0) continue;
    }
    if (dup2(source, high) == high) opened += std::to_string(high) + " ";
  }
  return opened;
}

int HardDescriptorLimit() {
  struct rlimit limit;
  getrlimit(RLIMIT_NOFILE, &limit);
  return limit.rlim_max == RLIM_INFINITY || limit.rlim_max > 1048576
             ? 1048576
             : static_cast<int>(limit.rlim_max);
}

#ifdef __x86_64__
// Makes the given system calls of this process and its children fail with `err`: the kernel
// itself refuses them, the rest of the process stays real.
bool DenySyscalls(std::vector<int> numbers, int err) {
  std::vector<struct sock_filter> filter = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
  };
  for (int nr : numbers) {
    filter.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<unsigned>(nr), 0, 1));
    filter.push_back(BPF_STMT(BPF_RET | BPF_K,
                              SECCOMP_RET_ERRNO | (static_cast<unsigned>(err) & SECCOMP_RET_DATA)));
  }
  filter.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
  struct sock_fprog program;
  program.len = static_cast<unsigned short>(filter.size());
  program.filter = filter.data();
  if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return false;
  return prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

bool DenyDup2() { return DenySyscalls({__NR_dup2, __NR_dup3}, EBADF); }

TEST_F(ChildProcessTest, WithoutCloseRangeTheChildStillClosesEveryDescriptor) {
  RunPlan plan = Plan({"fds"});
  const int top = HardDescriptorLimit() - 1;
  int status = 0;
  std::string out = oratest::RunInSubprocess(
      [&](int fd) {
        // An older kernel: close_range does not exist.
        if (!DenySyscalls({__NR_close_range}, ENOSYS)) return 3;
        std::string opened = OpenHighDescriptors({1500, 1501, 4000, top});
        RunResult r = RunChild(plan);
        oratest::WriteAllTo(fd, opened + "\n" + Report(r));
        return 0;
      },
      &status);
  ASSERT_EQ(0, status) << out;
  EXPECT_EQ(0u, out.find("1500 1501 4000 " + std::to_string(top) + " ")) << out;
  EXPECT_NE(std::string::npos, out.find("wait=0 ")) << out;
  EXPECT_NE(std::string::npos, out.find("\nfds=0,1,2\n")) << out;
}

TEST_F(ChildProcessTest, FailedDup2EndsTheChildWith77) {
  RunPlan plan = Plan({"ids"});
  int status = 0;
  std::string out = oratest::RunInSubprocess(
      [&](int fd) {
        if (!DenyDup2()) return 3;
        RunResult r = RunChild(plan);
        oratest::WriteAllTo(fd, Report(r));
        return 0;
      },
      &status);
  ASSERT_EQ(0, status) << out;
  pid_t child = 0;
  pid_t writer = 0;
  ASSERT_EQ(2, sscanf(out.c_str(), "init=0 pid=%d wait=-1 waitErr=-1 code=0 writer=%d\n", &child,
                      &writer))
      << out;
  EXPECT_EQ(std::string::npos, out.find("ruid=")) << out;
  EXPECT_EQ(std::vector<std::string>{"Child dup2-STDIN failed"},
            sandbox->LinesOf(writer, kPostFork, true));
  std::string log = sandbox->AllLogText();
  EXPECT_NE(std::string::npos, log.find("OraChildProcess::Wait Dup failed")) << log;
}
#endif

// --- descriptors and signals --------------------------------------------------------------

TEST_F(ChildProcessTest, ChildGetsOnlyItsThreeStandardDescriptors) {
  RunPlan plan = Plan({"fds"});
  const int top = HardDescriptorLimit() - 1;
  int status = 0;
  std::string out = oratest::RunInSubprocess(
      [&](int fd) {
        std::string opened = OpenHighDescriptors({1500, top, 70000});
        RunResult r = RunChild(plan);
        oratest::WriteAllTo(fd, opened + "\n" + Report(r));
        return 0;
      },
      &status);
  ASSERT_EQ(0, status) << out;
  // 70000 is only there where the limit may be raised that far (CAP_SYS_RESOURCE).
  EXPECT_EQ(0u, out.find("1500 " + std::to_string(top) + " ")) << out;
  EXPECT_NE(std::string::npos, out.find("wait=0 ")) << out;
  EXPECT_NE(std::string::npos, out.find("\nfds=0,1,2\n")) << out;
}

TEST_F(ChildProcessTest, ParentKeepsNoDescriptorOfAFinishedRun) {
  std::vector<int> before = oratest::OpenFds();
  RunResult r = RunChild(Plan({"echo"}, "x\n"));
  EXPECT_EQ("x\n", r.output);
  EXPECT_EQ(before, oratest::OpenFds());
}

TEST_F(ChildProcessTest, HostWithStandardDescriptorsClosedStillWorks) {
  RunPlan plan = Plan({"fds", "echo"}, "through the pipes\n");
  int status = 0;
  std::string out = oratest::RunInSubprocess(
      [&](int fd) {
        int reportFd = fcntl(fd, F_DUPFD_CLOEXEC, 100);
        close(0);
        close(1);
        close(2);
        RunResult r = RunChild(plan);
        oratest::WriteAllTo(reportFd, Report(r));
        return 0;
      },
      &status);
  ASSERT_EQ(0, status) << out;
  EXPECT_NE(std::string::npos, out.find("wait=0 ")) << out;
  EXPECT_NE(std::string::npos, out.find("\nfds=0,1,2\nthrough the pipes\n")) << out;
}

void IgnoreThis(int) {}

TEST_F(ChildProcessTest, ProgramStartsWithDefaultSignalsAndAnEmptyMask) {
  RunPlan plan = Plan({"signals"});
  int status = 0;
  std::string out = oratest::RunInSubprocess(
      [&](int fd) {
        signal(SIGTERM, SIG_IGN);
        signal(SIGHUP, IgnoreThis);
        sigset_t block;
        sigemptyset(&block);
        sigaddset(&block, SIGUSR1);
        sigaddset(&block, SIGINT);
        sigprocmask(SIG_BLOCK, &block, nullptr);
        RunResult r = RunChild(plan);
        // The caller's own state is as before, but SIGPIPE is now ignored.
        sigset_t now;
        sigprocmask(SIG_SETMASK, nullptr, &now);
        struct sigaction pipe;
        sigaction(SIGPIPE, nullptr, &pipe);
        std::string parent = std::string("parent usr1=") +
                             (sigismember(&now, SIGUSR1) ? "blocked" : "open") +
                             " pipe=" + (pipe.sa_handler == SIG_IGN ? "ignored" : "default");
        oratest::WriteAllTo(fd, parent + "\n" + Report(r));
        return 0;
      },
      &status);
  ASSERT_EQ(0, status) << out;
  EXPECT_NE(std::string::npos, out.find("parent usr1=blocked pipe=ignored\n")) << out;
  EXPECT_NE(std::string::npos, out.find("\nblocked=\nignored=\n")) << out;
}

// --- identity ------------------------------------------------------------------------------

class ChildProcessIdentityTest : public ChildProcessTest {
 protected:
  void SetUp() override {
    if (!oratest::IsRoot()) GTEST_SKIP() << "creating users and switching to them needs root";
    ChildProcessTest::SetUp();
    extra.reset(new oratest::OsGroup("zuext"));
    dba.reset(new oratest::OsGroup("zudba"));
    oracle.reset(new oratest::OsUser("zuora", "", {extra->name()}));
    home = sandbox->MakeOracleHome("home", dba->gid());
    ASSERT_FALSE(home.empty());
  }
  void TearDown() override {
    oracle.reset();
    dba.reset();
    extra.reset();
    ChildProcessTest::TearDown();
  }

  std::string Ids(uid_t uid, gid_t gid) {
    return "ruid=" + std::to_string(uid) + " euid=" + std::to_string(uid) +
           " rgid=" + std::to_string(gid) + " egid=" + std::to_string(gid) + "\n";
  }

  RunResult RunAs(const std::string& name) {
    RunPlan plan = Plan({"ids", "groups"});
    plan.user = name;
    plan.env = {{"ORACLE_HOME", home}, {"ORACLE_SID", "ORCL"}};
    return RunChild(plan);
  }

  std::unique_ptr<oratest::OsGroup> extra;
  std::unique_ptr<oratest::OsGroup> dba;
  std::unique_ptr<oratest::OsUser> oracle;
  std::string home;
};

TEST_F(ChildProcessIdentityTest, BecomesTheUserWithItsGroupsPlusTheGroupOfTheOracleBinary) {
  RunResult r = RunAs(oracle->name());
  ASSERT_EQ(0, r.wait) << r.output;
  EXPECT_EQ(Ids(oracle->uid(), oracle->gid()) + "groups=" +
                oratest::JoinIds({static_cast<long>(oracle->gid()),
                                  static_cast<long>(extra->gid()), static_cast<long>(dba->gid())}) +
                "\n",
            r.output);
}

TEST_F(ChildProcessIdentityTest, GroupOfTheOracleBinaryAlreadyHeldIsNotAddedTwice) {
  oratest::OsUser member("zuorb", "", {dba->name()});
  RunResult r = RunAs(member.name());
  ASSERT_EQ(0, r.wait) << r.output;
  EXPECT_EQ(Ids(member.uid(), member.gid()) + "groups=" +
                oratest::JoinIds({static_cast<long>(member.gid()), static_cast<long>(dba->gid())}) +
                "\n",
            r.output);
}

// "InitGroups" skips the look-up of the user's groups (the extra group is not joined), but root's
// groups never reach the program: the list is the user's group plus the group of bin/oracle,
// and with N the parent's group id is kept only when it is not 0.
TEST_F(ChildProcessIdentityTest, InitGroupsSkipsTheLookUpButNeverKeepsRootsGroups) {
  struct Case {
    const char* value;
    bool parentInGroupZero;  // otherwise the parent (still root) runs with the extra group
    bool childGetsUsersGroup;
  };
  const Case cases[] = {
      {"N", true, true},
      {"n", false, false},
      {"Y", true, true},
      {"Y", false, true},
  };
  const std::string groups = "groups=" +
                             oratest::JoinIds({static_cast<long>(oracle->gid()),
                                               static_cast<long>(dba->gid())}) +
                             "\n";
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("InitGroups ") + c.value +
                 (c.parentInGroupZero ? ", parent gid 0" : ", parent gid not 0"));
    ASSERT_TRUE(sandbox->SetValue("OracleAgent", "InitGroups", c.value));
    const gid_t parentGid = c.parentInGroupZero ? 0 : extra->gid();
    const std::string name = oracle->name();
    int status = 0;
    std::string out = oratest::RunInSubprocess(
        [&](int fd) {
          // Root keeps group 0 among its supplementary groups either way.
          gid_t rootGroups[] = {0, 4};
          if (setgroups(2, rootGroups) != 0 || setresgid(parentGid, parentGid, parentGid) != 0)
            return 3;
          oratest::WriteAllTo(fd, Report(RunAs(name)));
          return 0;
        },
        &status);
    ASSERT_EQ(0, status) << out;
    EXPECT_NE(std::string::npos, out.find(" wait=0 ")) << out;
    const gid_t want = c.childGetsUsersGroup ? oracle->gid() : parentGid;
    EXPECT_NE(std::string::npos, out.find("\n" + Ids(oracle->uid(), want) + groups)) << out;
  }
  sandbox->DeleteValue("OracleAgent", "InitGroups");
}

TEST_F(ChildProcessIdentityTest, ParentThatIsNotRootRunsTheChildAsItselfWithoutJoiningGroups) {
  const uid_t uid = oracle->uid();
  const gid_t gid = oracle->gid();
  const std::string name = oracle->name();
  int status = 0;
  std::string out = oratest::RunInSubprocess(
      [&](int fd) {
        gid_t only = gid;
        if (setgroups(1, &only) != 0 || setgid(gid) != 0 || setuid(uid) != 0) return 3;
        oratest::WriteAllTo(fd, Report(RunAs(name)));
        return 0;
      },
      &status);
  ASSERT_EQ(0, status) << out;
  pid_t child = 0;
  ASSERT_EQ(1, sscanf(out.c_str(), "init=0 pid=%d wait=0 ", &child)) << out;
  EXPECT_NE(std::string::npos,
            out.find("\n" + Ids(uid, gid) + "groups=" + std::to_string(gid) + "\n"))
      << out;
}

TEST_F(ChildProcessIdentityTest, ParentThatIsNotRootCannotBecomeAnotherUser) {
  oratest::OsUser other("zuoth");
  const uid_t uid = oracle->uid();
  const gid_t gid = oracle->gid();
  const std::string otherName = other.name();
  int status = 0;
  std::string out = oratest::RunInSubprocess(
      [&](int fd) {
        gid_t only = gid;
        if (setgroups(1, &only) != 0 || setgid(gid) != 0 || setuid(uid) != 0) return 3;
        oratest::WriteAllTo(fd, Report(RunAs(otherName)));
        return 0;
      },
      &status);
  ASSERT_EQ(0, status) << out;
  pid_t child = 0;
  pid_t writer = 0;
  ASSERT_EQ(2, sscanf(out.c_str(), "init=0 pid=%d wait=-1 waitErr=-1 code=0 writer=%d\n", &child,
                      &writer))
      << out;
  EXPECT_EQ(std::vector<std::string>{"Child setuid failed, errno 1"},
            sandbox->LinesOf(writer, kPostFork, true));
  std::string log = sandbox->AllLogText();
  EXPECT_NE(std::string::npos, log.find("OraChildProcess::Wait User failed")) << log;
}

// The hash child-report prints for "envsum:".
std::string Fnv1a(const std::string& value) {
  unsigned long long hash = 14695981039346656037ULL;
  for (unsigned char c : value) {
    hash ^= c;
    hash *= 1099511628211ULL;
  }
  char hex[32];
  snprintf(hex, sizeof hex, "%016llx", hash);
  return hex;
}

TEST_F(ChildProcessIdentityTest, ChildStartedAsRootChecksInWithTheLocalServiceWhenAsked) {
  struct Restore {
    ~Restore() { OraChildProcess::SetRegisterService(false); }
  } restore;
  const std::string checkins = ZuRuntimeDirectory() + "/checkin.log";
  RunResult off = RunAs(oracle->name());
  ASSERT_EQ(0, off.wait) << off.output;
  OraChildProcess::SetRegisterService(true);
  RunResult on = RunAs(oracle->name());
  ASSERT_EQ(0, on.wait) << on.output;
  const std::string text = oratest::ReadFile(checkins);
  EXPECT_EQ(std::string::npos, text.find(std::to_string(off.pid) + " ORASBT\n")) << text;
  EXPECT_NE(std::string::npos, text.find(std::to_string(on.pid) + " ORASBT\n")) << text;
}

// --- the trace -----------------------------------------------------------------------------

TEST_F(ChildProcessTest, TraceFollowsTheSwitchFileAndNeverShowsAPassword) {
  const std::string secret = "Pw-7f3a9c-secret";
  std::vector<std::string> expected;
  {
    // Without the switch: error lines still reach the log, trace lines do not.
    if (access(oratest::kTraceSwitchPath, F_OK) != 0) {
      RunPlan plan = Plan({});
      plan.user = "no_such_user_zq";
      RunResult r = RunChild(plan);
      EXPECT_EQ(std::vector<std::string>{"Child getpwnam failed, errno 0"},
                sandbox->LinesOf(r.writer, kPostFork, true));
      EXPECT_TRUE(sandbox->LinesOf(r.writer, kPostFork, false).empty());
    }
  }

  TraceSwitch traceOn;
  std::unique_ptr<oratest::OsGroup> dba;
  std::string home;
  if (oratest::IsRoot()) {
    dba.reset(new oratest::OsGroup("zutrc"));
    home = sandbox->MakeOracleHome("trace-home", dba->gid());
  }
  RunPlan plan = Plan({"envsum:USER_PASSWD", "env:ORACLE_SID"});
  plan.env = {{"ORACLE_SID", "ORCL"}, {"ZU_USER_PASSWD", secret}, {"AFTER", "later"}};
  if (!home.empty()) plan.env.insert(plan.env.begin(), {"ORACLE_HOME", home});
  plan.env.push_back({"USER_PASSWD", secret});
  RunResult r = RunChild(plan);
  ASSERT_EQ(0, r.wait) << r.output;
  EXPECT_EQ("envsum:USER_PASSWD=" + Fnv1a(secret) + "\nenv:ORACLE_SID=ORCL\n", r.output);

  const uid_t uid = geteuid();
  const gid_t gid = getegid();
  for (const auto& pair : plan.env)
    if (pair.first.find("USER_PASSWD") == std::string::npos)
      expected.push_back("Child env[" + pair.first + "]=" + pair.second + ".");
  expected.insert(expected.begin(), "Entering function.");
  expected.push_back("Child path = " + report + ".");
  for (size_t i = 0; i < plan.argv.size(); ++i)
    expected.push_back("Child argv[" + std::to_string(i) + "]=" + plan.argv[i] + ".");
  expected.push_back("Child oraUser = " + user + ".");
  expected.push_back("Skipping uxsvc_checkin.");
  expected.push_back("Child change user=" + user + ", gid=" + std::to_string(gid) +
                     ", uid=" + std::to_string(uid) + ".");
  expected.push_back("puid " + std::to_string(uid) + ".");
  if (uid == 0)
    expected.push_back("Added grid user group [" + std::to_string(dba->gid()) + "] permissions .");
  else
    expected.push_back("Not calling initgroups for oracle process spawned by non-root user [" +
                       std::to_string(uid) + "].");
  expected.push_back("Child exec " + report + ".");
  for (size_t i = 0; i < plan.argv.size(); ++i)
    expected.push_back("Child argv[" + std::to_string(i) + "]=" + plan.argv[i] + ".");
  EXPECT_EQ(expected, sandbox->LinesOf(r.writer, kPostFork, false));

  // The parent lists the variables up to the first one that holds a password.
  std::vector<std::string> parentEnv;
  for (const auto& text : capture->Texts())
    if (text.compare(0, 11, "Parent env[") == 0) parentEnv.push_back(text);
  std::vector<std::string> wantParent;
  for (const auto& pair : plan.env) {
    if (pair.first.find("USER_PASSWD") != std::string::npos) break;
    wantParent.push_back("Parent env[" + pair.first + "]=" + pair.second);
  }
  EXPECT_EQ(wantParent, parentEnv);

  if (uid == 0) {
    // The group of bin/oracle already held (root is in group 0); then "InitGroups" N.
    std::string rootHome = sandbox->MakeOracleHome("root-group-home", 0);
    RunPlan held = Plan({});
    held.env = {{"ORACLE_HOME", rootHome}};
    RunResult h = RunChild(held);
    EXPECT_EQ(0, h.wait);
    EXPECT_TRUE(Contains(sandbox->LinesOf(h.writer, kPostFork, false),
                         "gid [0] permissions already set ."));
    ASSERT_TRUE(sandbox->SetValue("OracleAgent", "InitGroups", "no"));
    RunResult n = RunChild(held);
    EXPECT_EQ(0, n.wait);
    std::vector<std::string> lines = sandbox->LinesOf(n.writer, kPostFork, false);
    EXPECT_TRUE(Contains(lines, "Registry key InitGroups set to [no]."));
    EXPECT_TRUE(Contains(lines, "We will skip initgroups call."));
    EXPECT_FALSE(Contains(lines, "gid [0] permissions already set ."));
    sandbox->DeleteValue("OracleAgent", "InitGroups");
  }

  // A variable that cannot be set shows in the trace, but never with a password.
  RunPlan bad = Plan({});
  bad.env = {{"X=USER_PASSWD", secret}};
  RunResult b = RunChild(bad);
  EXPECT_EQ(-1, b.wait);
  EXPECT_TRUE(Contains(sandbox->LinesOf(b.writer, kPostFork, false),
                       "Child SETENVIRONMENTVARIABLE failed X=USER_PASSWD(envName[0])=********"
                       "(envValue[0]), errno 22."));

  EXPECT_EQ(std::string::npos, sandbox->AllLogText().find(secret));
  EXPECT_FALSE(capture->AnyContains(secret));
}

// --- how the child is started --------------------------------------------------------------

// The log line that says how child `pid` was started, or "" when there is none.
std::string StartLine(const ZuCaptureLogSink& capture, pid_t pid) {
  const std::string head = "Child " + std::to_string(pid) + " started by ";
  for (const auto& text : capture.Texts())
    if (text.compare(0, head.size(), head) == 0) return text;
  return "";
}

// The child shares this process's memory until its exec unless its set-up must run more than
// system calls: with the trace on (the child writes its trace lines), with the service
// check-in, or in a sanitizer build (whose run-time cannot have a second process in its
// memory). The run says which start it took.
TEST_F(ChildProcessTest, StartSharesTheMemoryUnlessTheTraceIsOnOrTheChildChecksIn) {
  auto want = [&](pid_t pid, const std::string& how) {
    return "Child " + std::to_string(pid) + " started by " +
           (kSanitized ? std::string("fork: built with a sanitizer") : how);
  };
  {
    // Another suite may have the machine-wide trace switch on meanwhile.
    const bool traceElsewhere = access(oratest::kTraceSwitchPath, F_OK) == 0;
    RunResult r = RunChild(Plan({"ids"}));
    ASSERT_EQ(0, r.wait) << r.output;
    const std::string line = StartLine(*capture, r.pid);
    std::cout << "[ start    ] " << line << std::endl;
    if (!traceElsewhere && access(oratest::kTraceSwitchPath, F_OK) != 0)
      EXPECT_EQ(want(r.pid, "clone, sharing this process's memory"), line);
    else
      EXPECT_NE("", line);
  }
  {
    TraceSwitch traceOn;
    RunResult r = RunChild(Plan({"ids"}));
    ASSERT_EQ(0, r.wait) << r.output;
    EXPECT_EQ(want(r.pid, "fork: the child trace is on"), StartLine(*capture, r.pid));
    EXPECT_FALSE(r.shared);
  }
  if (oratest::IsRoot() && access(oratest::kTraceSwitchPath, F_OK) != 0) {
    struct Restore {
      ~Restore() { OraChildProcess::SetRegisterService(false); }
    } restore;
    OraChildProcess::SetRegisterService(true);
    RunResult r = RunChild(Plan({"ids"}));
    ASSERT_EQ(0, r.wait) << r.output;
    EXPECT_EQ(want(r.pid, "fork: the child checks in with the local service"),
              StartLine(*capture, r.pid));
  }
}

// What the shared child does to its credentials, signal handlers, signal mask and errno stays
// in the child, although it runs on this thread's memory.
struct ChangeEverything {
  uid_t uid;
  gid_t gid;
};

int ChangeEverythingChild(void* argument) {
  const ChangeEverything* c = static_cast<const ChangeEverything*>(argument);
  struct {
    void (*handler)(int);
    unsigned long flags;
    void (*restorer)();
    unsigned long mask;
  } ignore = {SIG_IGN, 0, nullptr, 0};
  syscall(SYS_rt_sigaction, SIGUSR1, &ignore, nullptr, sizeof ignore.mask);
  unsigned long none = 0;
  syscall(SYS_rt_sigprocmask, SIG_SETMASK, &none, nullptr, sizeof none);
  gid_t one = c->gid;
  syscall(SYS_setgroups, 1, &one);
  syscall(SYS_setresgid, c->gid, c->gid, c->gid);
  if (syscall(SYS_setresuid, c->uid, c->uid, c->uid) != 0) return 3;
  close(-1);  // errno EBADF, in the memory of the thread that started the child
  return 7;
}

void CountSignal(int) {}

TEST_F(ChildProcessTest, SharedStartLeavesTheCallersCredentialsSignalsAndErrnoAlone) {
  int status = 0;
  std::string out = oratest::RunInSubprocess(
      [&](int fd) {
        signal(SIGUSR1, CountSignal);
        sigset_t mask;
        sigemptyset(&mask);
        sigaddset(&mask, SIGUSR2);
        pthread_sigmask(SIG_SETMASK, &mask, nullptr);
        auto state = [] {
          uid_t r, e, s;
          gid_t rg, eg, sg;
          getresuid(&r, &e, &s);
          getresgid(&rg, &eg, &sg);
          sigset_t now;
          pthread_sigmask(SIG_SETMASK, nullptr, &now);
          struct sigaction usr1;
          sigaction(SIGUSR1, nullptr, &usr1);
          std::string text = "uid " + std::to_string(r) + "/" + std::to_string(e) + "/" +
                             std::to_string(s) + " gid " + std::to_string(rg) + "/" +
                             std::to_string(eg) + "/" + std::to_string(sg) + " groups " +
                             std::to_string(oratest::CurrentGroups().size()) + " usr2 " +
                             (sigismember(&now, SIGUSR2) ? "blocked" : "open") + " usr1 " +
                             (usr1.sa_handler == CountSignal ? "handled" : "changed");
          return text;
        };
        const std::string before = state();
        ChangeEverything change{65534, 65534};
        if (!oratest::IsRoot()) change = {getuid(), getgid()};
        ZuProcess process;
        errno = 4242;
        std::string error;
        int rc = process.ForkShared(ChangeEverythingChild, &change, &error);
        const int errnoAfter = errno;
        int exitCode = -1;
        process.WaitForProcessToEnd(&exitCode, &error, -1);
        oratest::WriteAllTo(fd, "rc " + std::to_string(rc) + " errno " +
                                    std::to_string(errnoAfter) + " exit " +
                                    std::to_string(exitCode) + "\n" + before + "\n" + state());
        return 0;
      },
      &status);
  ASSERT_EQ(0, status) << out;
  const size_t first = out.find('\n');
  ASSERT_NE(std::string::npos, first) << out;
  EXPECT_EQ("rc 1 errno 4242 exit 7", out.substr(0, first));
  const std::string states = out.substr(first + 1);
  const size_t second = states.find('\n');
  ASSERT_NE(std::string::npos, second) << out;
  EXPECT_EQ(states.substr(0, second), states.substr(second + 1));
  EXPECT_NE(std::string::npos, states.find("usr2 blocked usr1 handled")) << out;
}

// --- quit flag, non-blocking reads, the wait thread ----------------------------------------

TEST_F(ChildProcessTest, SilentChildIsKilledAtTheThirtySecondWakeUpOnceTheJobMustQuit) {
  OraChildProcess child;
  std::string path = report;
  CVector argv{"child-report", "sleep"};
  CVector none;
  ASSERT_EQ(0, child.InitializeUnix(&path[0], argv.get(), &user[0], none.get(), none.get(),
                                    &event, true, false, false, nullptr));
  ZUJobCtrlClient job(42);
  job.raiseQuitFlag();
  char buffer[256];
  EXPECT_EQ(-1, child.ReadBuf(buffer, sizeof buffer, &job));
  EXPECT_EQ(32, child.GetLastErr());
  EXPECT_STREQ("", buffer);
  const std::string pid = std::to_string(child.m_childPid);
  EXPECT_TRUE(Logged("select timed out(ret=0). Check for QuitFlag"));
  EXPECT_TRUE(Logged("QuitFlag set. Kill child pid " + pid + " and return error back"));
  EXPECT_TRUE(Logged("Killed pid " + pid + " after quitflag detection"));
  EXPECT_EQ(-1, child.Wait());
  EXPECT_EQ(1, child.GetLastErr());
  EXPECT_TRUE(Logged("Child unknown error"));
  child.Finalize();
}

TEST_F(ChildProcessTest, ChildThatKeepsPrintingIsKilledOnceTheQuitFlagIsDue) {
  // A tool that prints progress every second, as RMAN does during a backup: the quit flag is
  // due 30 seconds after the first read whatever arrives meanwhile.
  OraChildProcess child;
  std::string path = report;
  CVector argv{"child-report", "tick"};
  CVector none;
  ASSERT_EQ(0, child.InitializeUnix(&path[0], argv.get(), &user[0], none.get(), none.get(),
                                    &event, true, false, false, nullptr));
  ZUJobCtrlClient job(43);
  job.raiseQuitFlag();
  const auto start = std::chrono::steady_clock::now();
  auto seconds = [&] {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  };
  char buffer[256];
  int pieces = 0;
  // The bound only stops a runner that never looks at the flag.
  while (seconds() < 90 && child.ReadBuf(buffer, sizeof buffer, &job) == 0) ++pieces;
  const double took = seconds();
  if (took >= 90) kill(child.m_childPid, SIGKILL);
  EXPECT_LT(took, 45) << pieces << " pieces read";
  EXPECT_EQ(32, child.GetLastErr());
  EXPECT_GT(pieces, 5);  // the output kept coming until the flag was due
  const std::string pid = std::to_string(child.m_childPid);
  EXPECT_TRUE(Logged("QuitFlag set. Kill child pid " + pid + " and return error back"));
  EXPECT_TRUE(Logged("Killed pid " + pid + " after quitflag detection"));
  EXPECT_EQ(-1, child.Wait());
  EXPECT_TRUE(Logged("Child unknown error"));
  child.Finalize();
}

TEST_F(ChildProcessTest, ReadWithAJobAfterThePipesAreClosedFailsAtOnce) {
  for (bool failedWrite : {true, false}) {
    SCOPED_TRACE(failedWrite ? "after a failed write" : "after Finalize");
    std::string path0 = report;
    std::string user0 = user;
    EvEvent* ev = &event;
    int status = 0;
    std::string out = oratest::RunInSubprocess(
        [&](int fd) {
          alarm(10);  // a read that never returns ends this copy with SIGALRM
          OraChildProcess child;
          CVector argv{"child-report"};
          CVector none;
          if (child.InitializeUnix(&path0[0], argv.get(), &user0[0], none.get(), none.get(), ev,
                                   true, false, false, nullptr) != 0)
            return 4;
          char buffer[256];
          while (child.ReadBuf(buffer, sizeof buffer, nullptr) == 0) {
          }
          if (failedWrite) {
            std::string big(1 << 20, 'q');
            if (child.WriteBuf(&big[0]) != -1) return 5;
          } else {
            child.Finalize();
          }
          ZUJobCtrlClient job(44);
          int rc = child.ReadBuf(buffer, sizeof buffer, &job);
          oratest::WriteAllTo(fd, "rc=" + std::to_string(rc) +
                                      " err=" + std::to_string(child.GetLastErr()));
          child.Wait();
          return 0;
        },
        &status);
    EXPECT_EQ(0, status) << out;
    EXPECT_EQ("rc=-1 err=" + std::to_string(EBADF), out);
  }
}

TEST_F(ChildProcessTest, ReadWithAJobReturnsDataAsSoonAsItArrives) {
  RunPlan plan = Plan({"echo"}, "ready\n");
  OraChildProcess child;
  std::string path = report;
  CVector argv{"child-report", "echo"};
  CVector none;
  ASSERT_EQ(0, child.InitializeUnix(&path[0], argv.get(), &user[0], none.get(), none.get(),
                                    &event, true, false, false, nullptr));
  char input[] = "ready\n";
  ASSERT_EQ(0, child.WriteBuf(input));
  ZUJobCtrlClient job(7);
  char buffer[256];
  ASSERT_EQ(0, child.ReadBuf(buffer, sizeof buffer, &job));
  EXPECT_STREQ("ready\n", buffer);
  EXPECT_TRUE(Logged("Data from PID " + std::to_string(child.m_childPid) + " available to read"));
  EXPECT_EQ(-1, child.ReadBuf(buffer, sizeof buffer, &job));
  EXPECT_EQ(32, child.GetLastErr());
  EXPECT_EQ(0, child.Wait());
  child.Finalize();
}

TEST_F(ChildProcessTest, ReadWithAJobWorksOnDescriptorsAbove1023) {
  const std::string path0 = report;
  const std::string user0 = user;
  EvEvent* ev = &event;
  int status = 0;
  std::string out = oratest::RunInSubprocess(
      [&](int fd) {
        // Occupy every number up to 1100, so the pipes land above what an fd_set can hold.
        int source = open("/dev/null", O_RDONLY);
        for (int n = 3; n <= 1100; ++n)
          if (fcntl(n, F_GETFD) < 0) dup2(source, n);
        OraChildProcess child;
        std::string path = path0;
        std::string name = user0;
        CVector argv{"child-report", "echo"};
        CVector none;
        if (child.InitializeUnix(&path[0], argv.get(), &name[0], none.get(), none.get(), ev, true,
                                 false, false, nullptr) != 0)
          return 4;
        char input[] = "high descriptor\n";
        child.WriteBuf(input);
        ZUJobCtrlClient job(9);
        std::string text = "read fd " + std::to_string(child.m_phpipecw[0]) + "\n";
        char buffer[256];
        while (child.ReadBuf(buffer, sizeof buffer, &job) == 0) text += buffer;
        const int lastErr = child.GetLastErr();
        const int waited = child.Wait();
        text += "lastErr " + std::to_string(lastErr) + " wait " + std::to_string(waited) + "\n";
        child.Finalize();
        oratest::WriteAllTo(fd, text);
        return 0;
      },
      &status);
  ASSERT_EQ(0, status) << out;
  int readFd = 0;
  ASSERT_EQ(1, sscanf(out.c_str(), "read fd %d", &readFd)) << out;
  EXPECT_GT(readFd, 1023);
  EXPECT_NE(std::string::npos, out.find("\nhigh descriptor\nlastErr 32 wait 0\n")) << out;
}

TEST_F(ChildProcessTest, NonBlockingReadsLearnFromTheWaitThreadThatTheChildHasGone) {
  OraChildProcess child;
  std::string path = report;
  CVector argv{"child-report", "echo"};
  CVector none;
  ASSERT_EQ(0, child.InitializeUnix(&path[0], argv.get(), &user[0], none.get(), none.get(),
                                    &event, true, true, false, nullptr));
  ASSERT_EQ(0, child.BeginWait());
  char buffer[256];
  // Nothing written yet, so nothing to read: 11, and no log line for it.
  EXPECT_EQ(-1, child.ReadBuf(buffer, sizeof buffer, nullptr));
  EXPECT_EQ(11, child.GetLastErr());
  EXPECT_FALSE(capture->AnyContains("read failed"));

  char input[] = "non-blocking\n";
  ASSERT_EQ(0, child.WriteBuf(input));
  std::string out;
  int last = 0;
  for (int spins = 0; spins < 20000; ++spins) {
    if (child.ReadBuf(buffer, sizeof buffer, nullptr) == 0) {
      out += buffer;
      continue;
    }
    last = child.GetLastErr();
    if (last != 11) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ("non-blocking\n", out);
  EXPECT_EQ(32, last);
  EXPECT_TRUE(child.m_brokenPipe);
  EXPECT_TRUE(Logged("Broken pipe from multi read condition"));
  EXPECT_TRUE(Logged("start: thread Id=" + std::to_string(getpid())));
  EXPECT_TRUE(Logged("WaitThread complete."));
  child.Finalize();
}

TEST_F(ChildProcessTest, FailedWaitInTheWaitThreadEndsNonBlockingReads) {
  OraChildProcess child;
  std::string path = report;
  CVector argv{"child-report", "exit:2"};
  CVector none;
  ASSERT_EQ(0, child.InitializeUnix(&path[0], argv.get(), &user[0], none.get(), none.get(),
                                    &event, true, true, false, nullptr));
  ASSERT_EQ(0, child.BeginWait());
  char buffer[64];
  int last = 11;
  for (int spins = 0; spins < 20000 && last == 11; ++spins) {
    EXPECT_EQ(-1, child.ReadBuf(buffer, sizeof buffer, nullptr));
    last = child.GetLastErr();
    if (last == 11) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(32, last);
  EXPECT_TRUE(child.m_brokenPipe);
  EXPECT_TRUE(Logged("Wait failed; lastErr=2"));
  EXPECT_FALSE(Logged("WaitThread complete."));
  child.Finalize();
}

TEST_F(ChildProcessTest, WaitThreadNeverChangesTheErrorNumberOfTheOwnersReads) {
  // The documented loop: 11 means again, 32 the end, anything else an error. The wait thread
  // ends (exit code 2) while the owner reads, many times over.
  const int runs = kSanitized ? 100 : 500;
  int wrong = 0;
  std::string first;
  for (int i = 0; i < runs && wrong == 0; ++i) {
    OraChildProcess child;
    std::string path = report;
    CVector argv{"child-report", "exit:2"};
    CVector none;
    ASSERT_EQ(0, child.InitializeUnix(&path[0], argv.get(), &user[0], none.get(), none.get(),
                                      nullptr, true, true, false, nullptr));
    ASSERT_EQ(0, child.BeginWait());
    char buffer[64];
    const auto start = std::chrono::steady_clock::now();
    for (;;) {
      ASSERT_EQ(-1, child.ReadBuf(buffer, sizeof buffer, nullptr));
      const int err = child.GetLastErr();
      if (err == 32) break;
      if (err != 11) {
        ++wrong;
        first = "run " + std::to_string(i) + ": a failed read reported " + std::to_string(err);
        break;
      }
      ASSERT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
    }
    child.Finalize();
  }
  EXPECT_EQ(0, wrong) << first;
}

TEST_F(ChildProcessTest, DestructorWaitsForTheWaitThreadAndLeavesNothingBehind) {
  std::vector<int> before = oratest::OpenFds();
  pid_t pid = 0;
  {
    OraChildProcess child;
    std::string path = report;
    // Reads its input until end of file: only the destructor's closing of the pipes ends it.
    CVector argv{"child-report", "echo"};
    CVector none;
    ASSERT_EQ(0, child.InitializeUnix(&path[0], argv.get(), &user[0], none.get(), none.get(),
                                      &event, true, false, false, nullptr));
    pid = child.m_childPid;
    ASSERT_EQ(0, child.BeginWait());
  }
  std::vector<std::string> texts = capture->Texts();
  auto complete = std::find(texts.begin(), texts.end(), "WaitThread complete.");
  auto exit = std::find(texts.begin(), texts.end(), "exit");
  ASSERT_NE(texts.end(), complete);
  ASSERT_NE(texts.end(), exit);
  EXPECT_LT(complete - texts.begin(), exit - texts.begin());
  EXPECT_TRUE(oratest::WaitUntilGone(pid, 10));
  EXPECT_EQ(before, oratest::OpenFds());
}

// --- large input and output ----------------------------------------------------------------

TEST_F(ChildProcessTest, ChildThatAnswersBeforeReadingItsInputDoesNotBlockTheWrite) {
  // 1 MiB out before the child reads anything, 1 MiB in: each is far more than a pipe holds.
  std::string input;
  for (int i = 0; input.size() < (1u << 20); ++i) input += "input line " + std::to_string(i) + "\n";
  RunResult r = RunChild(Plan({"spew:1048576", "echo"}, input));
  ASSERT_EQ(0, r.write);
  EXPECT_EQ(0, r.wait);
  ASSERT_EQ(std::string(1048576, 'x') + "\n" + input, r.output);
}

TEST_F(ChildProcessTest, FailedWriteClosesThePipesAndKeepsItsReason) {
  std::vector<int> before = oratest::OpenFds();
  pid_t pid = 0;
  {
    OraChildProcess child;
    std::string path = report;
    CVector argv{"child-report"};
    CVector none;
    ASSERT_EQ(0, child.InitializeUnix(&path[0], argv.get(), &user[0], none.get(), none.get(),
                                      &event, true, false, false, nullptr));
    pid = child.m_childPid;
    int err = 0;
    ReadAll(child, &err);  // end of output: the child has closed its side
    std::string big(1 << 20, 'q');
    EXPECT_EQ(-1, child.WriteBuf(&big[0]));
    EXPECT_EQ(EPIPE, child.GetLastErr());
    EXPECT_TRUE(Logged("write failed: errno=32"));
    EXPECT_EQ(-1, child.m_phpipepw[1]);
    EXPECT_EQ(-1, child.m_phpipecw[0]);
  }
  EXPECT_TRUE(oratest::WaitUntilGone(pid, 10));
  EXPECT_EQ(before, oratest::OpenFds());
}

TEST_F(ChildProcessTest, DestroyedWithoutWaitLeavesNoZombieAndNoDescriptor) {
  std::vector<int> before = oratest::OpenFds();
  pid_t pid = 0;
  {
    OraChildProcess child;
    std::string path = report;
    CVector argv{"child-report", "echo"};
    CVector none;
    ASSERT_EQ(0, child.InitializeUnix(&path[0], argv.get(), &user[0], none.get(), none.get(),
                                      &event, true, false, false, nullptr));
    pid = child.m_childPid;
  }
  EXPECT_TRUE(oratest::WaitUntilGone(pid, 10));
  EXPECT_EQ(before, oratest::OpenFds());
}

// --- what is never logged ------------------------------------------------------------------

TEST_F(ChildProcessTest, OutputWithAConnectCommandIsReturnedButNeverLogged) {
  const std::string text = "before\nRMAN> connect target 'sys/Secret1@db'\nafter\n";
  for (long size : {63000L, 6L, 9L}) {
    SCOPED_TRACE("buffer " + std::to_string(size));
    capture->Clear();
    OraChildProcess child;
    std::string path = "/bin/echo";
    CVector argv{"echo", "-n", text};
    CVector none;
    ASSERT_EQ(0, child.InitializeUnix(&path[0], argv.get(), &user[0], none.get(), none.get(),
                                      &event, true, false, false, nullptr));
    int err = 0;
    EXPECT_EQ(text, ReadAll(child, &err, size));
    EXPECT_EQ(0, child.Wait());
    child.Finalize();
    std::string logged = ReceivedText(*capture);
    for (const char* part : {"Secret1", "cret", "et1", "1@d", "@db"})
      EXPECT_EQ(std::string::npos, logged.find(part)) << logged;
    if (size > 64) {
      EXPECT_EQ("", logged);
    } else {
      EXPECT_EQ(0u, logged.find("befor")) << logged;
      EXPECT_EQ(logged.size() - 3, logged.rfind("er\n")) << logged;
    }
  }
}

// --- input that does not fit ---------------------------------------------------------------

TEST_F(ChildProcessTest, InputThatDoesNotFitIsRefusedBeforeAnyFork) {
  std::vector<int> fdsBefore = oratest::OpenFds();
  struct Case {
    const char* name;
    int args;
    int vars;
    size_t pathLength;
    size_t userLength;
    int lastErr;
    int64_t errorCode;
    std::string message;
  };
  const Case cases[] = {
      {"50 arguments", 50, 0, 0, 0, E2BIG, 0, "too many arguments: 50 (at most 49)"},
      {"50 variables", 1, 50, 0, 0, E2BIG, 0, "too many environment variables: 50 (at most 49)"},
      {"long user", 1, 0, 0, 4096, ENAMETOOLONG, kUserError,
       "user name of 4096 characters is too long (at most 4095)"},
      {"long path", 1, 0, 4096, 0, 0, kHomeError, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    capture->Clear();
    RunPlan plan = Plan({});
    plan.argv.assign(static_cast<size_t>(c.args), "ids");
    for (int i = 0; i < c.vars; ++i) plan.env.push_back({"V" + std::to_string(i), "x"});
    if (c.userLength) plan.user = std::string(c.userLength, 'u');
    if (c.pathLength) plan.path = "/" + std::string(c.pathLength - 1, 'p');
    RunResult r = RunChild(plan);
    EXPECT_EQ(-1, r.init);
    EXPECT_EQ(c.lastErr, r.initErr);
    EXPECT_EQ(c.errorCode, r.errorCode);
    EXPECT_EQ(0, r.pid);
    if (!c.message.empty())
      EXPECT_TRUE(Logged(c.message));
    else
      EXPECT_TRUE(Logged("path " + plan.path + " is not found"));
    EXPECT_EQ(fdsBefore, oratest::OpenFds());
    EXPECT_TRUE(oratest::ZombieChildren().empty());
  }

  // 49 of each still fit.
  RunPlan plan = Plan({});
  plan.argv.assign(49, "ids");
  plan.argv[0] = "child-report";
  for (int i = 0; i < 49; ++i) plan.env.push_back({"V" + std::to_string(i), "x"});
  RunResult r = RunChild(plan);
  EXPECT_EQ(0, r.init);
  EXPECT_EQ(0, r.wait);
  EXPECT_EQ(48u, static_cast<size_t>(std::count(r.output.begin(), r.output.end(), '\n')));
}

// --- the direct start ----------------------------------------------------------------------

TEST_F(ChildProcessTest, DirectStartRunsTheSetUpInlineOnTheCallersLog) {
  const std::string secret = "Inline-Pw-91c2";
  pid_t pid = 0;
  std::string out;
  {
    OraChildProcess child;
    std::string path = report;
    CVector argv{"child-report", "ids", "env:ORACLE_SID"};
    CVector names{"ORACLE_SID", "USER_PASSWD"};
    CVector values{"ORCL", secret};
    ASSERT_EQ(0, child.Initialize(&path[0], argv.get(), &user[0], names.get(), values.get(),
                                  &event, true, false, false, nullptr, true));
    pid = child.m_childPid;
    int err = 0;
    out = ReadAll(child, &err);
    EXPECT_EQ(32, err);
    child.Finalize();
  }
  EXPECT_EQ("ruid=" + std::to_string(getuid()) + " euid=" + std::to_string(geteuid()) +
                " rgid=" + std::to_string(getgid()) + " egid=" + std::to_string(getegid()) +
                "\nenv:ORACLE_SID=ORCL\n",
            out);
  EXPECT_TRUE(Logged("enter"));
  EXPECT_TRUE(Logged("Parent: child pid= " + std::to_string(pid)));
  std::vector<std::string> lines = sandbox->LinesOf(pid, kInline, false);
  EXPECT_TRUE(Contains(lines, "Child: child pid(expected 0)= 0"));
  EXPECT_TRUE(Contains(lines, "Child change user=" + user + ", gid=" + std::to_string(getegid()) +
                                  ", uid=" + std::to_string(geteuid())));
  EXPECT_TRUE(Contains(lines, "puid " + std::to_string(geteuid())));
  EXPECT_TRUE(Contains(lines, "Child SETENVIRONMENTVARIABLE(0): ORACLE_SID=ORCL"));
  EXPECT_TRUE(Contains(lines, "Child exec " + report));
  EXPECT_EQ(std::string::npos, sandbox->AllLogText().find(secret));
  EXPECT_TRUE(oratest::WaitUntilGone(pid, 10));
}

// A child whose every allocation fails (the helper replaces operator new and arms it for its
// children only), with a user that does not exist: the set-up's log calls meet bad_alloc. The
// child must still end with its set-up code; nothing may come back into the starting code.
TEST_F(ChildProcessTest, NothingThrownInTheChildComesBackIntoTheCallersCode) {
  const std::string helper = HelperPath("child-nomem");
  ASSERT_EQ(0, access(helper.c_str(), X_OK)) << helper;
  struct Case {
    const char* mode;
    const char* outcome;
  };
  const Case cases[] = {
      {"unix", "wait -1 lastErr -1 output []"},
      {"unix-nolog", "wait -1 lastErr -1 output []"},
      {"direct", "child exit 84 output []"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    std::string out;
    ASSERT_EQ(0, oratest::RunProgram({helper, c.mode, report, "no_such_user_zq"}, &out)) << out;
    int pid = 0;
    ASSERT_EQ(1, sscanf(out.c_str(), "main %d\n", &pid)) << out;
    EXPECT_EQ("main " + std::to_string(pid) + "\n" + std::to_string(pid) + ": " + c.outcome + "\n",
              out);
  }
}

TEST_F(ChildProcessTest, DirectStartWithAnUnknownUserKeepsTheCallersIdentityUnlessRequired) {
  for (bool require : {false, true}) {
    SCOPED_TRACE(require ? "user required" : "user optional");
    pid_t pid = 0;
    std::string out;
    {
      OraChildProcess child;
      std::string path = report;
      std::string nobody = "no_such_user_zq";
      CVector argv{"child-report", "ids"};
      ASSERT_EQ(0, child.Initialize(&path[0], argv.get(), &nobody[0], nullptr, nullptr, &event,
                                    true, false, false, nullptr, require));
      pid = child.m_childPid;
      int err = 0;
      out = ReadAll(child, &err);
      child.Finalize();
    }
    if (require) {
      EXPECT_EQ("", out);
      EXPECT_EQ(std::vector<std::string>{"Child getpwnam failed, errno 0"},
                sandbox->LinesOf(pid, kInline, true));
    } else {
      EXPECT_EQ(0u, out.find("ruid=" + std::to_string(getuid()) + " "));
      EXPECT_TRUE(sandbox->LinesOf(pid, kInline, true).empty());
    }
    EXPECT_TRUE(oratest::WaitUntilGone(pid, 10));
  }
}

}  // namespace
