#include "platform/Process.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <pwd.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

#include "platform/Runtime.h"

namespace {

std::string ErrnoText(int err) {
  char buffer[256];
  // GNU strerror_r may return a static string instead of filling the buffer.
  const char* text = strerror_r(err, buffer, sizeof buffer);
  return text ? text : "unknown error";
}

void SetError(std::string* error, const std::string& text) {
  if (error) *error = text;
}

void SetErrnoError(std::string* error, const char* what, int err) {
  if (error) *error = std::string(what) + ": [" + std::to_string(err) + "] " + ErrnoText(err);
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// A pidfd lets a timed wait sleep in poll() until the child ends, without SIGCHLD and
// without stealing the status of other children. Older kernels lack it; the timed wait then
// polls waitpid(WNOHANG).
int OpenPidfd(pid_t pid) {
#ifdef SYS_pidfd_open
  long fd = syscall(SYS_pidfd_open, pid, 0);  // close-on-exec by default
  return fd < 0 ? -1 : static_cast<int>(fd);
#else
  (void)pid;
  return -1;
#endif
}

int64_t NowMs() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// Collects a child that its ZuProcess no longer watches. One detached thread per abandoned
// child: it waits on that pid only, so statuses of other children stay with their owners.
void ReapInBackground(pid_t pid) {
  try {
    std::thread([pid] {
      int status = 0;
      while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
    }).detach();
  } catch (const std::system_error&) {
    // No thread could be made: the child stays a zombie until this process ends. Nothing
    // better is possible without blocking the caller.
  }
}

// Makes every descriptor above 2 close-on-exec, whatever its number. Runs in a freshly forked
// child, so only async-signal-safe calls: no opendir (it allocates), no stdio.
void CloexecAboveStandard() {
#ifdef SYS_close_range
  if (syscall(SYS_close_range, 3U, ~0U, CLOSE_RANGE_CLOEXEC) == 0) return;
#endif
  // close_range refused (older kernel, seccomp): the open descriptors as /proc lists them, read
  // with getdents64 into a stack buffer. Flags do not change the listing, so one pass is enough.
  int dir = open("/proc/self/fd", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    bool complete = false;
    alignas(8) char buffer[4096];
    for (;;) {
      long n = syscall(SYS_getdents64, dir, buffer, sizeof buffer);
      if (n == 0) complete = true;
      if (n <= 0) break;
      for (long pos = 0; pos < n;) {
        struct Entry {
          uint64_t ino;
          int64_t off;
          unsigned short reclen;
          unsigned char type;
          char name[1];
        };
        const Entry* entry = reinterpret_cast<const Entry*>(buffer + pos);
        pos += entry->reclen;
        long fd = 0;
        const char* p = entry->name;
        for (; *p >= '0' && *p <= '9' && fd < (1L << 30); ++p) fd = fd * 10 + (*p - '0');
        if (p == entry->name || *p != '\0') continue;  // "." and ".."
        if (fd > 2 && fd != dir) fcntl(static_cast<int>(fd), F_SETFD, FD_CLOEXEC);
      }
    }
    close(dir);
    if (complete) return;
  }
  // Last resort: every number below the descriptor limit.
  struct rlimit limit;
  long max = 65536;
  if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
    max = static_cast<long>(limit.rlim_cur);
  for (long fd = 3; fd < max; ++fd) fcntl(static_cast<int>(fd), F_SETFD, FD_CLOEXEC);
}

// In the child of a start, with every signal blocked: gives each signal the parent catches
// its default action back, so no handler of the parent runs in the child before the exec.
void ResetCaughtSignals() {
  for (int sig = 1; sig < NSIG; ++sig) {
    if (sig == SIGKILL || sig == SIGSTOP) continue;
    struct sigaction current;
    if (sigaction(sig, nullptr, &current) != 0) continue;  // the C library's own signals
    if (sig != SIGPIPE && (current.sa_flags & SA_SIGINFO) == 0 &&
        (current.sa_handler == SIG_DFL || current.sa_handler == SIG_IGN)) {
      continue;
    }
    struct sigaction reset;
    memset(&reset, 0, sizeof reset);
    reset.sa_handler = SIG_DFL;
    sigemptyset(&reset.sa_mask);
    sigaction(sig, &reset, nullptr);
  }
}

// What the child of StartProcess needs; prepared before the start.
struct StartArgs {
  const char* path;
  char* const* argv;
  int reportRead;
  int reportWrite;
};

// The child of StartProcess: system calls only (it may share the caller's memory). Reports a
// failed exec's errno through the close-on-exec pipe.
int StartChild(void* argument) {
  const StartArgs* a = static_cast<const StartArgs*>(argument);
  close(a->reportRead);
  ResetCaughtSignals();
  // Descriptors the caller forgot to mark close-on-exec must not reach the program.
  CloexecAboveStandard();
  // The caller may block signals or ignore SIGPIPE; both would be inherited by the exec.
  sigset_t empty;
  sigemptyset(&empty);
  sigprocmask(SIG_SETMASK, &empty, nullptr);
  execv(a->path, a->argv);
  int err = errno;
  ssize_t ignored = write(a->reportWrite, &err, sizeof err);
  (void)ignored;
  return 127;
}

}  // namespace

ZuProcess::ZuProcess() : m_pid(0), m_pidfd(-1), m_reaped(false), m_exitCode(-1), m_termSignal(0) {}

ZuProcess::~ZuProcess() {
  if (m_pid > 0 && !m_reaped) {
    int status = 0;
    pid_t r;
    do {
      r = waitpid(m_pid, &status, WNOHANG);
    } while (r < 0 && errno == EINTR);
    if (r == 0) ReapInBackground(m_pid);
  }
  if (m_pidfd >= 0) close(m_pidfd);
}

int ZuProcess::Begin(std::string* error) {
  if (m_pid != 0) {
    SetError(error, "a child was already started by this process object");
    errno = EBUSY;
    return -1;
  }
  // No fflush here: it takes the lock of every stdio stream, and a host thread blocked in
  // fgets(stdin) or in a write to a full pipe would hold us (and the start) as long as it is
  // blocked. Nothing is written twice without it either: the child never returns into stdio,
  // it either execs or leaves through _exit, which does not flush.
  return 0;
}

int ZuProcess::Fork(ZuProcessFunction function, void* argument, std::string* error) {
  if (!function) {
    SetError(error, "no function to run in the child");
    errno = EINVAL;
    return -1;
  }
  if (Begin(error) != 0) return -1;
  pid_t pid = fork();
  if (pid < 0) {
    int err = errno;
    SetErrnoError(error, "fork failed", err);
    errno = err;
    return -1;
  }
  if (pid == 0) {
    // _exit without flushing stdio: a stream another thread held locked at the fork stays
    // locked in the child forever, so fflush there could hang; and what the parent had
    // buffered is the parent's to write.
    _exit(function(argument) & 0xff);
  }
  m_pid = pid;
  m_pidfd = OpenPidfd(pid);
  return 1;
}

namespace {

// The shared-memory child's stack: enough for a set-up that makes system calls only, with a
// guard page below it.
const size_t kSharedStackSize = 128 * 1024;

struct SharedStart {
  ZuProcessFunction function;
  void* argument;
};

int RunShared(void* start) {
  const SharedStart* s = static_cast<const SharedStart*>(start);
  return s->function(s->argument) & 0xff;
}

}  // namespace

int ZuProcess::ForkShared(ZuProcessFunction function, void* argument, std::string* error) {
  if (!function) {
    SetError(error, "no function to run in the child");
    errno = EINVAL;
    return -1;
  }
  if (m_pid != 0) {
    SetError(error, "a child was already started by this process object");
    errno = EBUSY;
    return -1;
  }
  const int savedErrno = errno;
  void* stack = mmap(nullptr, kSharedStackSize, PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
  if (stack == MAP_FAILED) {
    int err = errno;
    SetErrnoError(error, "mmap failed", err);
    errno = err;
    return -1;
  }
  mprotect(stack, static_cast<size_t>(sysconf(_SC_PAGESIZE)), PROT_NONE);
  sigset_t all;
  sigset_t saved;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &saved);
  SharedStart start{function, argument};
  // The stack grows down: the child starts at its top.
  pid_t pid = clone(RunShared, static_cast<char*>(stack) + kSharedStackSize,
                    CLONE_VM | CLONE_VFORK | SIGCHLD, &start);
  const int err = errno;
  pthread_sigmask(SIG_SETMASK, &saved, nullptr);
  munmap(stack, kSharedStackSize);
  if (pid < 0) {
    SetErrnoError(error, "clone failed", err);
    errno = err;
    return -1;
  }
  m_pid = pid;
  m_pidfd = OpenPidfd(pid);
  // The child ran on this thread's errno (it shares the thread's memory).
  errno = savedErrno;
  return 1;
}

std::vector<std::string> ZuProcess::SplitArguments(const char* arguments) {
  std::vector<std::string> words;
  if (!arguments) return words;
  const char* p = arguments;
  while (*p) {
    while (IsBlank(*p)) ++p;
    if (!*p) break;
    const char* start = p;
    while (*p && !IsBlank(*p)) ++p;
    words.emplace_back(start, p);
  }
  return words;
}

int ZuProcess::StartProcess(const char* path, const char* arguments, std::string* error,
                            int flags) {
  return StartProcess(path, SplitArguments(arguments), error, flags);
}

int ZuProcess::StartProcess(const char* path, const std::vector<std::string>& arguments,
                            std::string* error, int flags) {
  (void)flags;
  if (!path || !*path) {
    SetError(error, "no program path given");
    errno = EINVAL;
    return -1;
  }
  // argv is built completely before the fork: the child only makes system calls.
  std::vector<std::string> words = arguments;
  if (words.empty()) words.emplace_back(path);
  std::vector<char*> argv;
  argv.reserve(words.size() + 1);
  for (std::string& w : words) argv.push_back(&w[0]);
  argv.push_back(nullptr);

  if (Begin(error) != 0) return -1;

  // The child reports a failed exec through this pipe; a successful exec closes it (it is
  // close-on-exec), so the parent's read returns 0.
  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) {
    int err = errno;
    SetErrnoError(error, "pipe failed", err);
    errno = err;
    return -1;
  }
  StartArgs start{path, argv.data(), report[0], report[1]};
  pid_t pid;
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  // The sanitizers' run-time cannot have a second process in its memory: a real fork. Every
  // signal stays blocked from before the fork until the child has reset its handlers.
  sigset_t all, callerMask;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &callerMask);
  pid = fork();
  if (pid == 0) _exit(StartChild(&start));
  const int forkErr = errno;
  pthread_sigmask(SIG_SETMASK, &callerMask, nullptr);
  if (pid < 0) {
    close(report[0]);
    close(report[1]);
    SetErrnoError(error, "fork failed", forkErr);
    errno = forkErr;
    return -1;
  }
  m_pid = pid;
#else
  // The child shares this memory until its exec instead of a copy of it: the start costs the
  // same in a host of gigabytes as in a small one.
  if (ForkShared(StartChild, &start, error) != 1) {
    const int err = errno;
    close(report[0]);
    close(report[1]);
    errno = err;
    return -1;
  }
  pid = m_pid;
#endif
  close(report[1]);
  int childErr = 0;
  ssize_t n;
  do {
    n = read(report[0], &childErr, sizeof childErr);
  } while (n < 0 && errno == EINTR);
  close(report[0]);
  if (n == static_cast<ssize_t>(sizeof childErr)) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    m_reaped = true;
    m_exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    m_termSignal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    if (error) {
      *error = std::string("unable to execute '") + path + "': [" + std::to_string(childErr) +
               "] " + ErrnoText(childErr);
    }
    if (m_pidfd >= 0) {
      close(m_pidfd);
      m_pidfd = -1;
    }
    errno = childErr;
    return -1;
  }
  if (m_pidfd < 0) m_pidfd = OpenPidfd(pid);
  return 1;
}

int ZuProcess::Reap(int options, std::string* error) {
  int status = 0;
  pid_t r;
  do {
    r = waitpid(m_pid, &status, options);
  } while (r < 0 && errno == EINTR);
  if (r < 0) {
    int err = errno;
    SetErrnoError(error, "waitpid failed", err);
    errno = err;
    return -1;
  }
  if (r == 0) return 0;
  m_reaped = true;
  // Exit code or signal, never both: a signalled child has no exit code.
  if (WIFEXITED(status)) {
    m_exitCode = WEXITSTATUS(status);
    m_termSignal = 0;
  } else {
    m_exitCode = -1;
    m_termSignal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  }
  if (m_pidfd >= 0) {
    close(m_pidfd);
    m_pidfd = -1;
  }
  return 1;
}

int ZuProcess::WaitForProcessToEnd(int* exitStatus, std::string* error, int timeoutSeconds) {
  if (m_pid <= 0) {
    SetError(error, "no child process to wait for");
    errno = ECHILD;
    return -1;
  }
  if (!m_reaped) {
    if (timeoutSeconds < 0) {
      if (Reap(0, error) < 0) return -1;
    } else {
      const int64_t deadline = NowMs() + static_cast<int64_t>(timeoutSeconds) * 1000;
      int64_t pause = 1;
      for (;;) {
        int r = Reap(WNOHANG, error);
        if (r < 0) return -1;
        if (r == 1) break;
        int64_t left = deadline - NowMs();
        if (left <= 0) {
          SetError(error, "timedout");
          return 0;
        }
        if (m_pidfd >= 0) {
          // The pidfd becomes readable when the child ends; a signal only shortens the nap.
          pollfd p{m_pidfd, POLLIN, 0};
          poll(&p, 1, static_cast<int>(std::min<int64_t>(left, 1000 * 1000)));
        } else {
          pause = std::min<int64_t>(pause * 2, 50);
          QISLEEP_InTeRnAl(static_cast<unsigned long>(std::min(pause, left)), __FILE__, __LINE__);
        }
      }
    }
  }
  if (exitStatus) *exitStatus = m_exitCode;
  if (m_termSignal != 0) {
    SetError(error, "terminated by signal " + std::to_string(m_termSignal));
  }
  return 1;
}

// ---------------------------------------------------------------------------------------------

ZuThread::ZuThread() : m_thread(0), m_started(false), m_joined(false), m_detached(false) {}

ZuThread::~ZuThread() {
  if (isJoinable()) join(nullptr);
}

int ZuThread::createThread(ZuThreadFunction function, void* argument) {
  if (!function) return EINVAL;
  if (m_started) return EBUSY;
  pthread_t t;
  int rc = pthread_create(&t, nullptr, function, argument);
  if (rc != 0) return rc;
  m_thread = static_cast<unsigned long>(t);
  m_started = true;
  return 0;
}

int ZuThread::join(void** result) {
  if (!isJoinable()) return EINVAL;
  pthread_t t = static_cast<pthread_t>(m_thread);
  if (pthread_equal(t, pthread_self())) return EDEADLK;
  int rc = pthread_join(t, result);
  if (rc == 0) m_joined = true;
  return rc;
}

int ZuThread::detach() {
  if (!isJoinable()) return EINVAL;
  int rc = pthread_detach(static_cast<pthread_t>(m_thread));
  if (rc == 0) m_detached = true;
  return rc;
}

// ---------------------------------------------------------------------------------------------

namespace {

// Runs getpwnam_r or getpwuid_r with a buffer that grows until the entry fits.
template <typename Lookup>
bool FillEntry(Lookup lookup, bool& valid, uid_t& uid, gid_t& gid, std::string& name,
               std::string& home, std::string& shell) {
  long hint = sysconf(_SC_GETPW_R_SIZE_MAX);
  size_t size = hint > 0 ? static_cast<size_t>(hint) : 1024;
  std::vector<char> buffer;
  for (;;) {
    buffer.resize(size);
    passwd entry;
    passwd* found = nullptr;
    int rc = lookup(&entry, buffer.data(), buffer.size(), &found);
    if (rc == ERANGE && size < (1u << 20)) {
      size *= 2;
      continue;
    }
    valid = false;
    uid = 0;
    gid = 0;
    name.clear();
    home.clear();
    shell.clear();
    if (rc != 0 || !found) {
      errno = rc;
      return false;
    }
    valid = true;
    uid = found->pw_uid;
    gid = found->pw_gid;
    name = found->pw_name ? found->pw_name : "";
    home = found->pw_dir ? found->pw_dir : "";
    shell = found->pw_shell ? found->pw_shell : "";
    return true;
  }
}

}  // namespace

ZuPwEnt::ZuPwEnt() : m_valid(false), m_uid(0), m_gid(0) {}

ZuPwEnt::ZuPwEnt(uid_t uid) : ZuPwEnt() { lookupUid(uid); }

bool ZuPwEnt::lookupUid(uid_t uid) {
  return FillEntry(
      [uid](passwd* e, char* b, size_t n, passwd** r) { return getpwuid_r(uid, e, b, n, r); },
      m_valid, m_uid, m_gid, m_name, m_home, m_shell);
}

bool ZuPwEnt::lookupName(const char* name) {
  if (!name || !*name) {
    *this = ZuPwEnt();
    errno = 0;
    return false;
  }
  return FillEntry(
      [name](passwd* e, char* b, size_t n, passwd** r) { return getpwnam_r(name, e, b, n, r); },
      m_valid, m_uid, m_gid, m_name, m_home, m_shell);
}

ZuPwEnt* ZU_getpwnam(const char* name, ZuPwEnt* entry) {
  if (!entry) return nullptr;
  return entry->lookupName(name) ? entry : nullptr;
}

// ---------------------------------------------------------------------------------------------

uint64_t UXService::getProcessRelStartTime(pid_t pid) {
  if (pid <= 0) return 0;
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  if (!in) return 0;
  // The whole file, not a line: field 2 is the command name in parentheses and may itself
  // hold blanks, ')' and line feeds. The fields after it start behind the last ')'.
  std::string line((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  size_t close = line.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream rest(line.substr(close + 1));
  std::string field;
  // After the name come field 3 (state) onwards; field 22 is the 20th of them.
  for (int i = 3; i <= 22; ++i) {
    if (!(rest >> field)) return 0;
  }
  char* end = nullptr;
  errno = 0;
  unsigned long long value = strtoull(field.c_str(), &end, 10);
  if (errno != 0 || !end || *end != '\0') return 0;
  return value;
}

int uxsvc_checkin(const char* name) {
  if (!name || !*name) return -1;
  for (const char* p = name; *p; ++p) {
    if (static_cast<unsigned char>(*p) < 0x20 || *p == 0x7f) return -1;
  }
  std::string dir = ZuRuntimeDirectory();
  if (dir.empty()) return -1;
  std::string path = dir + "/checkin.log";
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0640);
  if (fd < 0) return -1;
  std::string record = std::to_string(getpid()) + " " + name + "\n";
  // One write of one short line with O_APPEND: lines of concurrent processes do not mix.
  ssize_t n = write(fd, record.data(), record.size());
  close(fd);
  return n == static_cast<ssize_t>(record.size()) ? 0 : -1;
}

// ---------------------------------------------------------------------------------------------

void QiFdset::set(int fd) {
  if (fd < 0) return;
  auto it = std::lower_bound(m_fds.begin(), m_fds.end(), fd);
  if (it == m_fds.end() || *it != fd) m_fds.insert(it, fd);
}

void QiFdset::clr(int fd) {
  auto it = std::lower_bound(m_fds.begin(), m_fds.end(), fd);
  if (it != m_fds.end() && *it == fd) m_fds.erase(it);
}

bool QiFdset::isset(int fd) const { return std::binary_search(m_fds.begin(), m_fds.end(), fd); }

int QINET_select(int count, QiFdset* readSet, QiFdset* writeSet, QiFdset* exceptSet,
                 const struct timeval* timeout, int* ready) {
  if (count < 0 || (timeout && (timeout->tv_sec < 0 || timeout->tv_usec < 0))) {
    errno = EINVAL;
    return -1;
  }
  // One pollfd per descriptor, merging the interests of the three sets.
  std::vector<pollfd> polls;
  auto add = [&polls](QiFdset* set, short events) {
    if (!set) return;
    for (int fd : set->fds()) {
      auto it = std::find_if(polls.begin(), polls.end(), [fd](const pollfd& p) { return p.fd == fd; });
      if (it == polls.end()) {
        polls.push_back(pollfd{fd, events, 0});
      } else {
        it->events = static_cast<short>(it->events | events);
      }
    }
  };
  add(readSet, POLLIN);
  add(writeSet, POLLOUT);
  add(exceptSet, POLLPRI);

  int64_t deadline = -1;
  if (timeout) {
    deadline = NowMs() + static_cast<int64_t>(timeout->tv_sec) * 1000 + (timeout->tv_usec + 999) / 1000;
  }
  int n;
  for (;;) {
    int waitMs = -1;
    if (timeout) {
      int64_t left = std::max<int64_t>(0, deadline - NowMs());
      waitMs = static_cast<int>(std::min<int64_t>(left, 24LL * 3600 * 1000));
    }
    n = poll(polls.data(), polls.size(), waitMs);
    if (n >= 0 || errno != EINTR) break;
  }
  if (n < 0) return -1;
  for (const pollfd& p : polls) {
    if (p.revents & POLLNVAL) {
      errno = EBADF;
      return -1;
    }
  }
  QiFdset readyRead, readyWrite, readyExcept;
  int total = 0;
  for (const pollfd& p : polls) {
    if (readSet && readSet->isset(p.fd) && (p.revents & (POLLIN | POLLHUP | POLLERR))) {
      readyRead.set(p.fd);
      ++total;
    }
    if (writeSet && writeSet->isset(p.fd) && (p.revents & (POLLOUT | POLLERR | POLLHUP))) {
      readyWrite.set(p.fd);
      ++total;
    }
    if (exceptSet && exceptSet->isset(p.fd) && (p.revents & (POLLPRI | POLLERR))) {
      readyExcept.set(p.fd);
      ++total;
    }
  }
  if (readSet) *readSet = readyRead;
  if (writeSet) *writeSet = readyWrite;
  if (exceptSet) *exceptSet = readyExcept;
  if (ready) *ready = total;
  return 0;
}

void QISLEEP_InTeRnAl(unsigned long milliseconds, const char* file, int line) {
  (void)file;
  (void)line;
  timespec left{static_cast<time_t>(milliseconds / 1000),
                static_cast<long>((milliseconds % 1000) * 1000000)};
  while (nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}
