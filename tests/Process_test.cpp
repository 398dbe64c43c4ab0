#include "platform/Process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "OsUsers.h"
#include "oralib/DirUtils.h"
#include "RunTool.h"
#include "TempRegistry.h"
#include "TestPaths.h"

namespace fs = std::filesystem;

namespace {

using oratest::ReadFile;
using oratest::TempDir;

std::vector<std::string> ReadLines(const std::string& path) {
  std::vector<std::string> lines;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

// Waits (bounded) until `done` holds; the bound only keeps a broken build from hanging.
template <typename Pred>
bool Eventually(Pred done) {
  for (int i = 0; i < 2000; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return done();
}

// The process state letter of /proc/<pid>/stat ('Z' for a zombie), or 0 when it is gone.
char ProcState(pid_t pid) {
  std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
  size_t close = stat.rfind(')');
  if (close == std::string::npos || close + 2 >= stat.size()) return 0;
  return stat[close + 2];
}

std::string Probe() { return oratest::HelperPath("proc_probe"); }

// Fork target: arg is a pipe (int[2]); drops the copy of the write end the fork gave it and
// blocks until the test closes its own, then exits 0.
int ReadUntilEof(void* arg) {
  int* fds = static_cast<int*>(arg);
  close(fds[1]);
  char c;
  while (read(fds[0], &c, 1) > 0) {
  }
  return 0;
}

int ReturnArgument(void* arg) { return *static_cast<int*>(arg); }

}  // namespace

TEST(ZuProcessSplit, SplitsOnBlanksAndKeepsEveryOtherCharacter) {
  struct Case {
    const char* input;
    std::vector<std::string> words;
  } cases[] = {
      {"", {}},
      {"   \t ", {}},
      {"/bin/x", {"/bin/x"}},
      {"/bin/x  -a\t-b  c ", {"/bin/x", "-a", "-b", "c"}},
      {" CLONECLEANUP  -osid  ORCL", {"CLONECLEANUP", "-osid", "ORCL"}},
      {"a;b 'c d' \"e\" $(f) |g", {"a;b", "'c", "d'", "\"e\"", "$(f)", "|g"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(c.words, ZuProcess::SplitArguments(c.input));
  }
  EXPECT_TRUE(ZuProcess::SplitArguments(nullptr).empty());
}

TEST(ZuProcessStart, ShellCharactersReachTheProgramAsPlainWordsAndRunNothing) {
  TempDir dir;
  const std::string out = dir.Sub("argv.txt");
  const std::string m1 = dir.Sub("m1"), m2 = dir.Sub("m2"), m3 = dir.Sub("m3"), m4 = dir.Sub("m4");
  const std::string args = "probe argv " + out + " x;touch " + m1 + " |touch " + m2 + " $(touch " +
                           m3 + ") `touch " + m4 + "` 'q' \"dq\" &&";
  ZuProcess proc;
  std::string error;
  ASSERT_EQ(1, proc.StartProcess(Probe().c_str(), args.c_str(), &error, 0)) << error;
  int status = -2;
  ASSERT_EQ(1, proc.WaitForProcessToEnd(&status, &error, 30)) << error;
  EXPECT_EQ(0, status);
  std::vector<std::string> expected = {"probe",      "argv",    out,    "x;touch", m1,
                                       "|touch",     m2,        "$(touch", m3 + ")", "`touch",
                                       m4 + "`",     "'q'",     "\"dq\"", "&&"};
  EXPECT_EQ(expected, ReadLines(out));
  for (const std::string& marker : {m1, m2, m3, m4}) {
    SCOPED_TRACE(marker);
    EXPECT_FALSE(fs::exists(marker));
  }
}

TEST(ZuProcessStart, BlankArgumentsGiveThePathAsOnlyArgument) {
  // With no words the program gets argv = { path } and the probe refuses to run (64).
  ZuProcess proc;
  std::string error;
  ASSERT_EQ(1, proc.StartProcess(Probe().c_str(), "  ", &error, 0)) << error;
  int status = -2;
  ASSERT_EQ(1, proc.WaitForProcessToEnd(&status, &error, 30));
  EXPECT_EQ(64, status);
}

TEST(ZuProcessStart, ExecFailuresAreReportedWithTheSystemError) {
  TempDir dir;
  const std::string plain = dir.Sub("not-executable");
  std::ofstream(plain) << "#!/bin/sh\nexit 0\n";
  chmod(plain.c_str(), 0644);
  struct Case {
    std::string path;
    std::string error;
  } cases[] = {
      {dir.Sub("missing"), "unable to execute '" + (dir.Sub("missing")) + "': [2] No such file or directory"},
      {plain, "unable to execute '" + plain + "': [13] Permission denied"},
      {dir.path(), "unable to execute '" + dir.path() + "': [13] Permission denied"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    ZuProcess proc;
    std::string error;
    EXPECT_EQ(-1, proc.StartProcess(c.path.c_str(), "x", &error, 0));
    EXPECT_EQ(c.error, error);
    // The failed child has been collected already: nothing is left behind.
    ASSERT_GT(proc.GetChildPid(), 0);
    EXPECT_TRUE(proc.IsReaped());
    EXPECT_EQ(0, ProcState(proc.GetChildPid()));
  }
  ZuProcess none;
  std::string error;
  EXPECT_EQ(-1, none.StartProcess(nullptr, "x", &error, 0));
  EXPECT_EQ("no program path given", error);
}

TEST(ZuProcessStart, ProgramInheritsNoDescriptorBeyondTheStandardThree) {
  TempDir dir;
  // Opened without close-on-exec on purpose: the start must still keep it from the program.
  int leaky = open("/dev/null", O_RDONLY);
  ASSERT_GE(leaky, 3);
  int pipeFds[2];
  ASSERT_EQ(0, pipe(pipeFds));
  const std::string out = dir.Sub("fds.txt");
  ZuProcess proc;
  std::string error;
  ASSERT_EQ(1, proc.StartProcess(Probe().c_str(), ("probe fds " + out).c_str(), &error, 0)) << error;
  int status = -2;
  ASSERT_EQ(1, proc.WaitForProcessToEnd(&status, &error, 30));
  close(leaky);
  close(pipeFds[0]);
  close(pipeFds[1]);
  ASSERT_EQ(0, status);
  std::vector<std::string> fds = ReadLines(out);
  ASSERT_FALSE(fds.empty());
  for (const std::string& fd : fds) {
    SCOPED_TRACE(fd);
    // The probe lists its descriptors before it opens its output file.
    EXPECT_LE(std::stoi(fd), 2);
  }
}

TEST(ZuProcessWait, ReportsExitCodeOrSignalNeverBoth) {
  struct Case {
    std::string args;
    int status;
    int signal;
  } cases[] = {
      {"p exit 0", 0, 0},   {"p exit 3", 3, 0},          {"p exit 84", 84, 0},
      {"p exit 255", 255, 0}, {"p signal 9", -1, SIGKILL}, {"p signal 15", -1, SIGTERM},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    ZuProcess proc;
    std::string error;
    ASSERT_EQ(1, proc.StartProcess(Probe().c_str(), c.args.c_str(), &error, 0)) << error;
    int status = -2;
    ASSERT_EQ(1, proc.WaitForProcessToEnd(&status, &error, -1)) << error;
    EXPECT_EQ(c.status, status);
    EXPECT_EQ(c.signal, proc.GetTermSignal());
    if (c.signal) {
      EXPECT_EQ("terminated by signal " + std::to_string(c.signal), error);
    }
    // A second wait gives the same answer instead of failing on a reaped pid.
    int again = -2;
    EXPECT_EQ(1, proc.WaitForProcessToEnd(&again, &error, 0));
    EXPECT_EQ(c.status, again);
  }
}

TEST(ZuProcessWait, TimesOutWithTimedoutAndWaitsAgainLater) {
  ZuProcess proc;
  std::string error;
  ASSERT_EQ(1, proc.StartProcess(Probe().c_str(), "p sleep 600", &error, 0)) << error;
  int status = -2;
  EXPECT_EQ(0, proc.WaitForProcessToEnd(&status, &error, 0));
  EXPECT_EQ("timedout", error);
  error.clear();
  EXPECT_EQ(0, proc.WaitForProcessToEnd(&status, &error, 1));
  EXPECT_EQ("timedout", error);
  EXPECT_EQ(-2, status);
  ASSERT_EQ(0, kill(proc.GetChildPid(), SIGKILL));
  EXPECT_EQ(1, proc.WaitForProcessToEnd(&status, &error, 30));
  EXPECT_EQ(-1, status);
  EXPECT_EQ(SIGKILL, proc.GetTermSignal());
}

TEST(ZuProcessWait, WithoutChildFails) {
  ZuProcess proc;
  std::string error;
  int status = -2;
  EXPECT_EQ(-1, proc.WaitForProcessToEnd(&status, &error, -1));
  EXPECT_EQ("no child process to wait for", error);
  EXPECT_EQ(0, proc.GetChildPid());
}

TEST(ZuProcessFork, RunsTheFunctionInTheChildAndItsResultIsTheExitCode) {
  int pipeFds[2];
  ASSERT_EQ(0, pipe2(pipeFds, O_CLOEXEC));
  int code = 42;
  ZuProcess proc;
  std::string error;
  ASSERT_EQ(1, proc.Fork(ReturnArgument, &code, &error)) << error;
  EXPECT_NE(getpid(), proc.GetChildPid());
  int status = -2;
  ASSERT_EQ(1, proc.WaitForProcessToEnd(&status, &error, 30));
  EXPECT_EQ(42, status);
  close(pipeFds[0]);
  close(pipeFds[1]);

  // One object runs one child.
  EXPECT_EQ(-1, proc.Fork(ReturnArgument, &code, &error));
  EXPECT_EQ("a child was already started by this process object", error);
  EXPECT_EQ(-1, proc.StartProcess(Probe().c_str(), "p exit 0", &error, 0));
  EXPECT_EQ("a child was already started by this process object", error);
}

TEST(ZuProcessFork, BufferedOutputOfTheParentIsNotWrittenTwice) {
  TempDir dir;
  const std::string path = dir.Sub("out.txt");
  FILE* file = fopen(path.c_str(), "we");
  ASSERT_NE(nullptr, file);
  fputs("parent line\n", file);  // still in the stdio buffer at the fork
  int code = 0;
  ZuProcess proc;
  std::string error;
  ASSERT_EQ(1, proc.Fork(ReturnArgument, &code, &error)) << error;
  int status = -2;
  ASSERT_EQ(1, proc.WaitForProcessToEnd(&status, &error, 30));
  fclose(file);
  EXPECT_EQ("parent line\n", ReadFile(path));
}

TEST(ZuProcessLifetime, DestroyedAfterTheChildEndedReapsItAtOnce) {
  int code = 5;
  pid_t pid;
  {
    ZuProcess proc;
    std::string error;
    ASSERT_EQ(1, proc.Fork(ReturnArgument, &code, &error)) << error;
    pid = proc.GetChildPid();
    // Wait for the end without collecting the status, so the destructor meets a zombie.
    siginfo_t info{};
    ASSERT_EQ(0, waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT));
    EXPECT_EQ('Z', ProcState(pid));
  }
  EXPECT_EQ(0, ProcState(pid));
  EXPECT_EQ(-1, waitpid(pid, nullptr, WNOHANG));
  EXPECT_EQ(ECHILD, errno);
}

TEST(ZuProcessLifetime, DestroyedWhileTheChildRunsDoesNotBlockAndLeavesNoZombie) {
  int pipeFds[2];
  ASSERT_EQ(0, pipe2(pipeFds, O_CLOEXEC));
  // A child of the test itself, not of any ZuProcess: its status must stay with the test.
  pid_t own = fork();
  ASSERT_GE(own, 0);
  if (own == 0) {
    close(pipeFds[1]);
    char c;
    while (read(pipeFds[0], &c, 1) > 0) {
    }
    _exit(7);
  }
  pid_t pid;
  {
    ZuProcess proc;
    std::string error;
    ASSERT_EQ(1, proc.Fork(ReadUntilEof, pipeFds, &error)) << error;
    pid = proc.GetChildPid();
  }
  // The destructor returned while the child still runs: it neither waited nor killed it.
  char state = ProcState(pid);
  EXPECT_TRUE(state != 0 && state != 'Z') << state;
  close(pipeFds[0]);
  close(pipeFds[1]);  // both children now see end of file and exit
  EXPECT_TRUE(Eventually([pid] { return ProcState(pid) == 0; })) << "still " << ProcState(pid);
  int status = 0;
  ASSERT_EQ(own, waitpid(own, &status, 0));
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(7, WEXITSTATUS(status));
}

TEST(ZuThreadTest, RunsJoinsAndHandsBackTheResult) {
  std::atomic<int> value{0};
  ZuThread thread;
  ASSERT_EQ(0, thread.createThread(
                   [](void* arg) -> void* {
                     static_cast<std::atomic<int>*>(arg)->store(11);
                     return arg;
                   },
                   &value));
  EXPECT_TRUE(thread.isJoinable());
  EXPECT_EQ(EBUSY, thread.createThread([](void*) -> void* { return nullptr; }, nullptr));
  void* result = nullptr;
  ASSERT_EQ(0, thread.join(&result));
  EXPECT_EQ(&value, result);
  EXPECT_EQ(11, value.load());
  EXPECT_EQ(EINVAL, thread.join(nullptr));
  EXPECT_EQ(EINVAL, thread.detach());
  ZuThread none;
  EXPECT_EQ(EINVAL, none.createThread(nullptr, nullptr));
}

TEST(ZuThreadTest, DestructorWaitsForTheThread) {
  std::atomic<bool> finished{false};
  {
    ZuThread thread;
    ASSERT_EQ(0, thread.createThread(
                     [](void* arg) -> void* {
                       std::this_thread::sleep_for(std::chrono::milliseconds(100));
                       static_cast<std::atomic<bool>*>(arg)->store(true);
                       return nullptr;
                     },
                     &finished));
  }
  EXPECT_TRUE(finished.load());
}

TEST(ZuThreadTest, DetachedThreadRunsOnItsOwn) {
  std::atomic<bool> finished{false};
  {
    ZuThread thread;
    ASSERT_EQ(0, thread.createThread(
                     [](void* arg) -> void* {
                       static_cast<std::atomic<bool>*>(arg)->store(true);
                       return nullptr;
                     },
                     &finished));
    ASSERT_EQ(0, thread.detach());
    EXPECT_FALSE(thread.isJoinable());
  }
  EXPECT_TRUE(Eventually([&] { return finished.load(); }));
}

TEST(ZuPwEntTest, LooksUsersUpByNameAndUidFromManyThreads) {
  if (!oratest::IsRoot()) GTEST_SKIP() << "needs root to create a user";
  oratest::OsUser user("zupw");
  const std::string name = user.name();
  const uid_t uid = user.uid();

  ZuPwEnt entry;
  ASSERT_EQ(&entry, ZU_getpwnam(name.c_str(), &entry));
  EXPECT_EQ(uid, entry.getUid());
  EXPECT_EQ(user.gid(), entry.getGid());
  EXPECT_NE(0u, entry.getGid());
  EXPECT_EQ(name, entry.getName());

  ZuPwEnt byUid(uid);
  ASSERT_TRUE(byUid.isValid());
  EXPECT_EQ(name, byUid.getName());
  EXPECT_EQ(user.gid(), byUid.getGid());

  // Concurrent look-ups of two users never mix their answers.
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&wrong, t, uid, &name] {
      for (int i = 0; i < 300; ++i) {
        ZuPwEnt e;
        const bool mine = (i + t) % 2 == 0;
        ZuPwEnt* found = ZU_getpwnam(mine ? name.c_str() : "root", &e);
        if (!found || e.getUid() != (mine ? uid : 0) || e.getName() != (mine ? name : "root")) ++wrong;
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(0, wrong.load());
}

TEST(ZuPwEntTest, UnknownOrEmptyNamesGiveNull) {
  ZuPwEnt entry;
  for (const char* name : {"no-such-user-zu", "", static_cast<const char*>(nullptr)}) {
    SCOPED_TRACE(name ? name : "(null)");
    EXPECT_EQ(nullptr, ZU_getpwnam(name, &entry));
    EXPECT_FALSE(entry.isValid());
    EXPECT_EQ("", entry.getName());
  }
  EXPECT_EQ(nullptr, ZU_getpwnam("root", nullptr));
  EXPECT_FALSE(ZuPwEnt(static_cast<uid_t>(4000000000u)).isValid());
}

TEST(UXServiceTest, StartTimeComesFromTheKernelAndSurvivesOddCommandNames) {
  const long ticks = sysconf(_SC_CLK_TCK);
  auto bootTicks = [ticks] {
    timespec t;
    clock_gettime(CLOCK_BOOTTIME, &t);
    return static_cast<uint64_t>(t.tv_sec) * ticks + static_cast<uint64_t>(t.tv_nsec) * ticks / 1000000000;
  };
  // Names with blanks, ')' and numbers trip a parser that splits the line naively; a line
  // feed in the name trips one that reads only the first line.
  static const char* const names[] = {"a) 1 2 (3) 4", "job\nworker", "x)\n) 9 9\n"};
  for (const char* name : names) {
    SCOPED_TRACE(name);
    int pipeFds[2];
    ASSERT_EQ(0, pipe2(pipeFds, O_CLOEXEC));
    struct Args {
      const char* name;
      int* fds;
    } args{name, pipeFds};
    const uint64_t before = bootTicks();
    ZuProcess proc;
    std::string error;
    ASSERT_EQ(1, proc.Fork(
                     [](void* arg) -> int {
                       Args* a = static_cast<Args*>(arg);
                       prctl(PR_SET_NAME, a->name, 0, 0, 0);
                       return ReadUntilEof(a->fds);
                     },
                     &args, &error));
    const uint64_t after = bootTicks();
    const pid_t pid = proc.GetChildPid();
    ASSERT_TRUE(Eventually([pid, name] {
      return ReadFile("/proc/" + std::to_string(pid) + "/comm") == std::string(name).substr(0, 15) + "\n";
    }));
    const uint64_t start = UXService::getProcessRelStartTime(pid);
    EXPECT_GE(start + 1, before);
    EXPECT_LE(start, after + 1);
    EXPECT_EQ(start, UXService::getProcessRelStartTime(pid));
    EXPECT_TRUE(IsProcessRunning(pid, start));
    EXPECT_FALSE(IsProcessRunning(pid, start + 1));
    close(pipeFds[1]);
    close(pipeFds[0]);
    int status = -2;
    ASSERT_EQ(1, proc.WaitForProcessToEnd(&status, &error, 30));
    // Once collected the process is gone and has no start time.
    EXPECT_EQ(0u, UXService::getProcessRelStartTime(pid));
    EXPECT_FALSE(IsProcessRunning(pid, start));
  }
  EXPECT_EQ(0u, UXService::getProcessRelStartTime(0));
  EXPECT_EQ(0u, UXService::getProcessRelStartTime(-5));
}

TEST(UxsvcCheckin, ForkedChildRecordsItsPidAndName) {
  oratest::TempRegistry registry;
  const std::string runtime = registry.Dir() + "/run";
  registry.Set("Base", "dZURUNTIMEDIR", runtime);

  ZuProcess proc;
  std::string error;
  ASSERT_EQ(1, proc.Fork([](void*) -> int { return uxsvc_checkin("ORASBT") == 0 ? 0 : 1; }, nullptr, &error));
  int status = -2;
  ASSERT_EQ(1, proc.WaitForProcessToEnd(&status, &error, 30));
  EXPECT_EQ(0, status);
  EXPECT_EQ(0, uxsvc_checkin("second"));
  EXPECT_EQ(-1, uxsvc_checkin("bad\nname"));
  EXPECT_EQ(-1, uxsvc_checkin(""));
  EXPECT_EQ(-1, uxsvc_checkin(nullptr));
  EXPECT_EQ(std::to_string(proc.GetChildPid()) + " ORASBT\n" + std::to_string(getpid()) + " second\n",
            ReadFile(runtime + "/checkin.log"));
  EXPECT_EQ(fs::perms::owner_all, fs::status(runtime).permissions());
}

TEST(QiFdsetTest, HoldsAnyDescriptorNumberOnce) {
  QiFdset set;
  for (int fd : {5000, 3, 1024, 3, 70000, -1}) set.set(fd);
  EXPECT_EQ((std::vector<int>{3, 1024, 5000, 70000}), set.fds());
  EXPECT_TRUE(set.isset(70000));
  EXPECT_FALSE(set.isset(-1));
  set.clr(1024);
  EXPECT_FALSE(set.isset(1024));
  EXPECT_EQ(&set, set.get_fdsetp());
  set.zero();
  EXPECT_TRUE(set.empty());
}

namespace {

// Moves a descriptor to a number above what an fd_set can hold.
int MoveHigh(int fd, int target) {
  int high = fcntl(fd, F_DUPFD_CLOEXEC, target);
  close(fd);
  return high;
}

}  // namespace

TEST(QinetSelect, WatchesDescriptorsAboveTheFdSetLimit) {
  rlimit limit;
  ASSERT_EQ(0, getrlimit(RLIMIT_NOFILE, &limit));
  if (limit.rlim_max < 2100) GTEST_SKIP() << "descriptor limit too low: " << limit.rlim_max;
  rlimit raised = limit;
  raised.rlim_cur = std::max<rlim_t>(limit.rlim_cur, 2100);
  ASSERT_EQ(0, setrlimit(RLIMIT_NOFILE, &raised));
  int p[2];
  ASSERT_EQ(0, pipe2(p, O_CLOEXEC));
  const int readEnd = MoveHigh(p[0], 1500);
  const int writeEnd = MoveHigh(p[1], 2000);
  ASSERT_GE(readEnd, 1500);
  ASSERT_GE(writeEnd, 2000);

  // Nothing written yet: the wait runs out with no ready descriptor and an emptied set.
  QiFdset set;
  set.set(readEnd);
  timeval zero{0, 20000};
  int ready = -1;
  ASSERT_EQ(0, QINET_select(readEnd + 1, set.get_fdsetp(), nullptr, nullptr, &zero, &ready));
  EXPECT_EQ(0, ready);
  EXPECT_TRUE(set.empty());

  ASSERT_EQ(1, write(writeEnd, "x", 1));
  set.set(readEnd);
  QiFdset writable;
  writable.set(writeEnd);
  timeval wait{30, 0};
  ASSERT_EQ(0, QINET_select(writeEnd + 1, set.get_fdsetp(), writable.get_fdsetp(), nullptr, &wait, &ready));
  EXPECT_EQ(2, ready);
  EXPECT_EQ(std::vector<int>{readEnd}, set.fds());
  EXPECT_EQ(std::vector<int>{writeEnd}, writable.fds());

  // End of file counts as readable, as select has it.
  char c;
  ASSERT_EQ(1, read(readEnd, &c, 1));
  close(writeEnd);
  set.set(readEnd);
  ASSERT_EQ(0, QINET_select(readEnd + 1, set.get_fdsetp(), nullptr, nullptr, &wait, &ready));
  EXPECT_EQ(1, ready);
  EXPECT_TRUE(set.isset(readEnd));
  close(readEnd);
  setrlimit(RLIMIT_NOFILE, &limit);
}

TEST(QinetSelect, BadInputFailsWithErrnoAndKeepsTheSets) {
  int p[2];
  ASSERT_EQ(0, pipe2(p, O_CLOEXEC));
  const int closed = p[0];
  close(p[0]);
  close(p[1]);
  QiFdset set;
  set.set(closed);
  timeval wait{1, 0};
  int ready = -7;
  errno = 0;
  EXPECT_EQ(-1, QINET_select(closed + 1, &set, nullptr, nullptr, &wait, &ready));
  EXPECT_EQ(EBADF, errno);
  EXPECT_EQ(-7, ready);
  EXPECT_TRUE(set.isset(closed));

  timeval negative{-1, 0};
  QiFdset none;
  EXPECT_EQ(-1, QINET_select(0, &none, nullptr, nullptr, &negative, &ready));
  EXPECT_EQ(EINVAL, errno);
  EXPECT_EQ(-1, QINET_select(-1, &none, nullptr, nullptr, &wait, &ready));
  EXPECT_EQ(EINVAL, errno);
}

namespace {
void IgnoreSignal(int) {}
}  // namespace

TEST(QisleepTest, SleepsTheWholeTimeThroughSignals) {
  struct sigaction action {};
  action.sa_handler = IgnoreSignal;  // no SA_RESTART: nanosleep is interrupted
  struct sigaction old {};
  ASSERT_EQ(0, sigaction(SIGUSR1, &action, &old));
  pthread_t self = pthread_self();
  std::atomic<bool> stop{false};
  std::thread interrupter([&] {
    while (!stop.load()) {
      pthread_kill(self, SIGUSR1);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  const auto start = std::chrono::steady_clock::now();
  QISLEEP(120);
  const auto slept = std::chrono::steady_clock::now() - start;
  stop = true;
  interrupter.join();
  sigaction(SIGUSR1, &old, nullptr);
  // A lower bound only: the sleep must not end early because a signal arrived.
  EXPECT_GE(std::chrono::duration_cast<std::chrono::milliseconds>(slept).count(), 120);
}

namespace {

// True once thread `tid` of this process sleeps inside read(2).
bool BlockedInRead(pid_t tid) {
  const std::string task = "/proc/self/task/" + std::to_string(tid);
  const std::string syscall = ReadFile(task + "/syscall");
  return syscall.rfind(std::to_string(SYS_read) + " ", 0) == 0 && ProcState(tid) == 'S';
}

}  // namespace

// A host thread waits in fgets on a stream that stays silent, holding that stream's lock. A
// start must not wait for it: flushing every stdio stream would.
TEST(ZuProcessStart, DoesNotWaitForAThreadBlockedInStdio) {
  const std::vector<std::string> ways = {"StartProcess", "Fork"};
  for (const std::string& way : ways) {
    SCOPED_TRACE(way);
    int pipeFds[2];
    ASSERT_EQ(0, pipe2(pipeFds, O_CLOEXEC));
    FILE* in = fdopen(pipeFds[0], "r");
    ASSERT_NE(nullptr, in);
    std::atomic<pid_t> readerTid{0};
    std::thread reader([&] {
      readerTid = static_cast<pid_t>(syscall(SYS_gettid));
      char line[64];
      while (fgets(line, sizeof line, in) != nullptr) {
      }
    });
    ASSERT_TRUE(Eventually([&] { return readerTid != 0 && BlockedInRead(readerTid); }));

    std::atomic<bool> started{false};
    ZuProcess proc;
    std::string error;
    int rc = -2;
    std::thread starter([&] {
      int code = 0;
      rc = way == "Fork" ? proc.Fork(ReturnArgument, &code, &error)
                         : proc.StartProcess(Probe().c_str(), "p exit 0", &error, 0);
      started = true;
    });
    // Generous: a start takes milliseconds; a start held by the reader never returns at all.
    const bool returned = Eventually([&] { return started.load(); });
    EXPECT_TRUE(returned) << "the start waited for the thread blocked in fgets";
    // Let the reader go in any case, so that a blocked start can finish and the test end.
    close(pipeFds[1]);
    starter.join();
    reader.join();
    fclose(in);
    ASSERT_EQ(1, rc) << error;
    int status = -2;
    ASSERT_EQ(1, proc.WaitForProcessToEnd(&status, &error, 30)) << error;
    EXPECT_EQ(0, status);
  }
}

// The host may unload the library while a child it abandoned still runs; the background reaper
// of that child must not be left running code that is gone.
TEST(ZuProcessLifetime, HostUnloadsTheLibraryWhileAnAbandonedChildRuns) {
  const auto run = oratest::RunTool({oratest::HelperPath("unload_host"),
                                     oratest::HelperPath("abandon_plugin.so"), "/bin/sleep", "1"});
  EXPECT_EQ(0, run.exitCode) << "128 + signal when the host crashed\n" << run.err;
  EXPECT_EQ("platform still loaded: yes\n", run.out);
}

// Descriptors the caller left without close-on-exec stay away from the program also where
// close_range is refused.
TEST(ZuProcessStart, ProgramInheritsNoDescriptorWhenCloseRangeIsDenied) {
  TempDir dir;
  const std::string out = dir.Sub("fds.txt");
  const auto run = oratest::RunTool({oratest::HelperPath("start_denied"), "close_range", Probe(), "fds", out});
  ASSERT_EQ(0, run.exitCode) << run.err;
  const std::vector<std::string> fds = ReadLines(out);
  ASSERT_FALSE(fds.empty());
  for (const std::string& fd : fds) {
    SCOPED_TRACE(fd);
    EXPECT_LE(std::stoi(fd), 2);
  }
}

// A signal that reaches a started child between fork and exec never runs the caller's handler
// there: signals are blocked across the fork and handlers reset before they are unblocked.
TEST(ZuProcessStart, CallerSignalHandlersNeverRunInTheChild) {
  const auto run = oratest::RunTool({oratest::HelperPath("start_denied"), "signals", Probe(), "exit", "0"});
  EXPECT_EQ(0, run.exitCode) << "1: a handler of the caller ran in a started child\n" << run.err;
}
