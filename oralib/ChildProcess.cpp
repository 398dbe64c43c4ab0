// The parent's side of a child process: start, the pipes, reading with quit checks, waiting
// and judging the exit status.
#include "oralib/ChildProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <strings.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>
#include <system_error>
#include <thread>

#include "ChildSetup.h"
#include "oralib/Registry.h"
#include "platform/JobControl.h"
#include "platform/Log.h"
#include "platform/Process.h"

namespace {

const char kTagDtor[] = "OraChildProcess::~OraChildProcess";
const char kTagInitUnix[] = "OraChildProcess::InitializeUnix";
const char kTagInit[] = "OraChildProcess::Initialize";
const char kTagWrite[] = "OraChildProcess::WriteBuf";
const char kTagRead[] = "OraChildProcess::ReadBuf";
const char kTagWait[] = "OraChildProcess::Wait";
const char kTagBeginWait[] = "OraChildProcess::BeginWait";
const char kTagWaitThread[] = "OraChildProcess::WaitThread";
const char kTagFinalize[] = "OraChildProcess::Finalize";

// Seconds ReadBuf sleeps in select before it looks at the job's quit flag.
const long kQuitCheckSeconds = 30;
// Output markers of a piece that may carry a password.
const char* const kSecretMarkers[] = {"connect target", "connect catalog"};
const size_t kLongestMarker = 15;

// One line on the caller's log handle, which may be null. level: 0 plain, 1..10 detail, -1
// error.
void Log(EvEvent* event, const char* function, int level, const char* format, ...)
    __attribute__((format(printf, 4, 5)));
void Log(EvEvent* event, const char* function, int level, const char* format, ...) {
  if (!event) return;
  int saved = errno;
  va_list args;
  va_start(args, format);
  event->DebugV(function, level, format, args);
  va_end(args);
  errno = saved;
}

void CopyError(const std::string& text, char* buffer, int size) {
  if (!buffer || size < 1) return;
  int saved = errno;
  snprintf(buffer, static_cast<size_t>(size), "%s", text.c_str());
  errno = saved;
}

void CloseFd(int& fd) {
  if (fd >= 0) close(fd);
  fd = -1;
}

bool ContainsMarker(const std::string& text) {
  for (const char* marker : kSecretMarkers) {
    if (strcasestr(text.c_str(), marker) != nullptr) return true;
  }
  return false;
}

// A child started by the direct fork has no process object to reap it: reap it now when it
// has ended, otherwise on a thread of its own that waits for this pid only.
void ReapDirectChild(pid_t pid) {
  int status = 0;
  pid_t r;
  do {
    r = waitpid(pid, &status, WNOHANG);
  } while (r < 0 && errno == EINTR);
  if (r != 0) return;
  try {
    std::thread([pid] {
      int st = 0;
      while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {
      }
    }).detach();
  } catch (const std::system_error&) {
    // No thread available: the child stays a zombie until this process ends.
  }
}

int64_t MonotonicMs() {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

int CountSlots(char** vector) {
  int n = 0;
  while (vector && vector[n]) ++n;
  return n;
}

int CountPairs(char** names, char** values) {
  if (!names || !names[0] || !values || !values[0]) return 0;
  int n = 0;
  while (names[n] && values[n]) ++n;
  return n;
}

}  // namespace

// --- the process object's buffer forms ----------------------------------------------------

int OraZuProcess::Fork(ZuProcessFunction function, void* argument, char* errorText, int size) {
  const pid_t parent = getpid();
  try {
    std::string error;
    int rc = ZuProcess::Fork(function, argument, &error);
    if (rc != 1) CopyError(error, errorText, size);
    return rc;
  } catch (...) {
    // Thrown in the child by the function it runs: returning would make the child run on as
    // a second copy of the caller.
    if (getpid() != parent) _exit(ORA_CHILD_EXIT_USER);
    CopyError("out of memory", errorText, size);
    errno = ENOMEM;
    return -1;
  }
}

int OraZuProcess::ForkShared(ZuProcessFunction function, void* argument, char* errorText,
                             int size) {
  // The child shares this memory and never runs this code: nothing to guard here.
  try {
    std::string error;
    int rc = ZuProcess::ForkShared(function, argument, &error);
    if (rc != 1) CopyError(error, errorText, size);
    return rc;
  } catch (...) {
    CopyError("out of memory", errorText, size);
    errno = ENOMEM;
    return -1;
  }
}

int OraZuProcess::WaitForProcessToEnd(int& status, char* errorText, int size, int timeout) {
  try {
    std::string error;
    int rc = ZuProcess::WaitForProcessToEnd(&status, &error, timeout);
    if (rc != 1) CopyError(error, errorText, size);
    return rc;
  } catch (...) {
    CopyError("out of memory", errorText, size);
    errno = ENOMEM;
    return -1;
  }
}

int OraZuProcess::StartProcess(const char* path, const char* arguments, char* errorText,
                               int size, int flags) {
  try {
    std::string error;
    int rc = ZuProcess::StartProcess(path, arguments, &error, flags);
    if (rc != 1) CopyError(error, errorText, size);
    return rc;
  } catch (...) {
    CopyError("out of memory", errorText, size);
    errno = ENOMEM;
    return -1;
  }
}

// --- construction and destruction ---------------------------------------------------------

OraChildProcess::OraChildProcess()
    : m_warning(0),
      m_zuProcess(nullptr),
      m_lastErr(0),
      m_childPid(0),
      m_phpipepw{-1, -1},
      m_phpipecw{-1, -1},
      m_event(nullptr),
      m_waitStarted(false),
      m_waitDone(false),
      m_failed(false),
      m_waitThread(nullptr),
      m_nonBlocking(false),
      m_brokenPipe(false),
      m_errorCode(0),
      m_ignoreExitOne(0),
      m_ignoreAllExits(0),
      m_pendingOffset(0),
      m_outputEnded(false),
      m_direct(false),
      m_lineHasMarker(false),
      m_block(nullptr),
      m_reaped(false),
      m_waitLastErr(0),
      m_quitCheckMs(0) {}

OraChildProcess::~OraChildProcess() {
  Log(m_event, kTagDtor, 3, "enter");
  // Ends that a caller left open would leak; closed first, because a child that still waits
  // for the end of its input would otherwise never end, and neither would the wait below.
  CloseFd(m_phpipepw[1]);
  CloseFd(m_phpipecw[0]);
  CloseFd(m_phpipepw[0]);
  CloseFd(m_phpipecw[1]);
  // The wait has no time limit, so neither has this loop: the thread ends when the child does.
  while (m_waitStarted.load() && !m_waitDone.load() && !m_failed.load())
    QISLEEP_InTeRnAl(ORA_WAITTHREAD_MSECS, __FILE__, __LINE__);
  delete m_waitThread;  // joins the thread
  m_waitThread = nullptr;
  if (m_direct && m_childPid > 0) ReapDirectChild(m_childPid);
  delete m_zuProcess;  // reaps the child now, or in the background when it still runs
  m_zuProcess = nullptr;
  if (m_block) {
    FreePostForkParam(m_block);
    delete m_block;
    m_block = nullptr;
  }
  Log(m_event, kTagDtor, 3, "exit");
  m_event = nullptr;
}

void OraChildProcess::SetRegisterService(bool value) { bRegisterService = value; }

// --- starting -----------------------------------------------------------------------------

int OraChildProcess::CheckStartInput(const char* tag, const char* path, char** argv,
                                     const char* user, char** envNames, char** envValues) {
  // The hand-over block has 50 slots per vector (one stays null) and 4,096 characters for the
  // path and the user name; refuse what does not fit rather than cut it silently.
  const int slots = ORA_CHILD_MAX_SLOTS - 1;
  int args = CountSlots(argv);
  if (args > slots) {
    m_lastErr = E2BIG;
    Log(m_event, tag, 0, "too many arguments: %d (at most %d)", args, slots);
    return -1;
  }
  int pairs = CountPairs(envNames, envValues);
  if (pairs > slots) {
    m_lastErr = E2BIG;
    Log(m_event, tag, 0, "too many environment variables: %d (at most %d)", pairs, slots);
    return -1;
  }
  size_t pathLength = path ? strlen(path) : 0;
  if (pathLength >= static_cast<size_t>(ORA_CHILD_NAME_SIZE)) {
    m_lastErr = ENAMETOOLONG;
    m_errorCode = ORA_ORACLEHOME_ERROR;
    Log(m_event, tag, 0, "path of %zu characters is too long (at most %d)", pathLength,
        ORA_CHILD_NAME_SIZE - 1);
    return -1;
  }
  size_t userLength = user ? strlen(user) : 0;
  if (userLength >= static_cast<size_t>(ORA_CHILD_NAME_SIZE)) {
    m_lastErr = ENAMETOOLONG;
    m_errorCode = ORA_UNIXUSER_ERROR;
    Log(m_event, tag, 0, "user name of %zu characters is too long (at most %d)", userLength,
        ORA_CHILD_NAME_SIZE - 1);
    return -1;
  }
  if (m_childPid > 0 || m_zuProcess || m_phpipepw[1] >= 0 || m_phpipecw[0] >= 0) {
    m_lastErr = EBUSY;
    Log(m_event, tag, 0, "a child was already started with this object");
    return -1;
  }
  return 0;
}

int OraChildProcess::CreatePipes(const char* tag) {
  if (signal(SIGPIPE, SIG_IGN) == SIG_ERR) {
    m_lastErr = errno;
    Log(m_event, tag, 0, "signal failed: errno=%d", m_lastErr.load());
    return -1;
  }
  // Close-on-exec: a program started by another thread meanwhile must not inherit them.
  if (pipe2(m_phpipecw, O_CLOEXEC) != 0) {
    m_lastErr = errno;
    m_phpipecw[0] = m_phpipecw[1] = -1;
    Log(m_event, tag, 0, "pipe call failed when creating m_phpipecw : errno=%d",
        m_lastErr.load());
    return -1;
  }
  if (pipe2(m_phpipepw, O_CLOEXEC) != 0) {
    m_lastErr = errno;
    m_phpipepw[0] = m_phpipepw[1] = -1;
    Log(m_event, tag, 0, "pipe call failed when creating m_phpipepw : errno=%d",
        m_lastErr.load());
    CloseChildEnds();
    return -1;
  }
  // The parent's write end never blocks: WriteBuf waits in poll instead, so that it can take
  // the child's output while the input pipe is full.
  if (fcntl(m_phpipepw[1], F_SETFL, O_NONBLOCK) != 0) {
    m_lastErr = errno;
    Log(m_event, tag, 0, "fcntl failed for m_phpipepw: errno=%d", m_lastErr.load());
    CloseChildEnds();
    return -1;
  }
  if (m_nonBlocking && fcntl(m_phpipecw[0], F_SETFL, O_NONBLOCK) != 0) {
    m_lastErr = errno;
    Log(m_event, tag, 0, "fcntl failed for m_phpipecw: errno=%d", m_lastErr.load());
    CloseChildEnds();
    return -1;
  }
  return 0;
}

void OraChildProcess::CloseChildEnds() {
  CloseFd(m_phpipepw[0]);
  CloseFd(m_phpipecw[1]);
}

int OraChildProcess::InitializeUnix(char* path, char** argv, char* user, char** envNames,
                                    char** envValues, EvEvent* event, bool, bool nonBlocking,
                                    bool, void*) {
  m_event = event;
  m_nonBlocking = nonBlocking;
  m_errorCode = 0;
  if (!path || access(path, F_OK) != 0) {
    Log(m_event, kTagInitUnix, 0, "path %s is not found", path ? path : "");
    m_errorCode = ORA_ORACLEHOME_ERROR;
    return -1;
  }
  if (CheckStartInput(kTagInitUnix, path, argv, user, envNames, envValues) != 0) return -1;
  if (CreatePipes(kTagInitUnix) != 0) return -1;

  m_zuProcess = new (std::nothrow) OraZuProcess();
  OraChildParam* block = new (std::nothrow) OraChildParam;
  int err = (m_zuProcess && block) ? 0 : ENOMEM;
  if (err == 0)
    err = oralib_child::Prepare(block, path, argv, envNames, envValues, user ? user : "",
                                m_phpipepw, m_phpipecw, m_event);
  if (err != 0) {
    m_lastErr = err;
    Log(m_event, kTagInitUnix, 0, "SetPostForkParam failed: errno=%d", err);
    if (block) FreePostForkParam(block);
    delete block;
    CloseChildEnds();
    return -1;
  }

  // A fork copies the page tables of this process, whose size is the host's: in a host of
  // gigabytes that costs tens of milliseconds per start, and may fail under strict
  // overcommit. The child normally shares this memory instead until its exec (its set-up
  // then makes system calls only); a set-up that must run more than that is forked.
  const char* forkReason = oralib_child::ForkPathReason();
  oralib_child::SharedStart shared{};
  shared.reportRead = shared.reportFd = -1;
  oralib_child::SharedReport report{};
  bool reported = false;
  char errorText[120] = "";
  int rc = -1;
  int forkErr = 0;
  if (!forkReason) {
    forkErr = oralib_child::PrepareShared(block, &shared);
    if (forkErr == 0) {
      rc = m_zuProcess->ForkShared(oralib_child::SharedChild, &shared, errorText,
                                   sizeof errorText);
      forkErr = errno;
      reported = oralib_child::CollectShared(&shared, &report) == 1;
    }
    if (shared.reportRead >= 0) close(shared.reportRead);
    if (shared.reportFd >= 0) close(shared.reportFd);
  } else {
    // Every signal stays blocked from the fork until the child has reset the dispositions,
    // so no handler of this process ever runs in the child.
    sigset_t saved;
    oralib_child::BlockAllSignals(&saved);
    rc = m_zuProcess->Fork(PostFork, block, errorText, sizeof errorText);
    forkErr = errno;
    oralib_child::RestoreSignals(&saved);
  }
  if (rc != 1) {
    FreePostForkParam(block);
    delete block;
    m_lastErr = forkErr;
    Log(m_event, kTagInitUnix, 0, "fork failed: errno=%d", forkErr);
    CloseChildEnds();
    return -1;
  }
  if (forkReason) {
    // Until the child has exec'd, every page this process writes is copied for it first;
    // releasing the block's many small copies now would make it copy their pages, so the
    // block is released with the object instead.
    m_block = block;
  } else {
    FreePostForkParam(block);
    delete block;
  }
  m_childPid = m_zuProcess->GetChildPid();
  if (forkReason)
    Log(m_event, kTagInitUnix, 2, "Child %d started by fork: %s", m_childPid, forkReason);
  else
    Log(m_event, kTagInitUnix, 2, "Child %d started by clone, sharing this process's memory",
        m_childPid);
  if (reported) oralib_child::LogSharedReport(report);
  Log(m_event, kTagInitUnix, 0, "Parent: child process pid= %d", m_childPid);
  CloseChildEnds();
  return 0;
}

int OraChildProcess::Initialize(char* path, char** argv, char* user, char** envNames,
                                char** envValues, EvEvent* event, bool, bool nonBlocking, bool,
                                void*, bool requireUser) {
  m_event = event;
  Log(m_event, kTagInit, 0, "enter");
  m_nonBlocking = nonBlocking;
  m_errorCode = 0;
  if (CheckStartInput(kTagInit, path, argv, user, envNames, envValues) != 0) return -1;
  if (CreatePipes(kTagInit) != 0) return -1;

  OraChildParam* block = new (std::nothrow) OraChildParam;
  int err = block ? oralib_child::Prepare(block, path, argv, envNames, envValues, user,
                                          m_phpipepw, m_phpipecw, nullptr)
                  : ENOMEM;
  if (err != 0) {
    m_lastErr = err;
    Log(m_event, kTagInit, 0, "SetPostForkParam failed: errno=%d", err);
    if (block) FreePostForkParam(block);
    delete block;
    CloseChildEnds();
    return -1;
  }

  sigset_t saved;
  oralib_child::BlockAllSignals(&saved);
  pid_t pid = fork();
  if (pid == 0) {
    // Nothing may leave the child's code but the exec or _exit: an exception would land in
    // the caller's handler, in a copy of the caller.
    int step = ORA_CHILD_EXIT_USER;
    try {
      InitializeChild(path, argv, user, envNames, envValues, requireUser, block, &step);
    } catch (...) {
    }
    _exit(step);
  }
  int forkErr = errno;
  oralib_child::RestoreSignals(&saved);
  FreePostForkParam(block);
  delete block;
  if (pid < 0) {
    m_lastErr = forkErr;
    Log(m_event, kTagInit, 0, "fork failed: errno=%d", forkErr);
    CloseChildEnds();
    return -1;
  }
  m_childPid = pid;
  m_direct = true;
  Log(m_event, kTagInit, 2, "Parent: child pid= %d", pid);
  CloseChildEnds();
  return 0;
}

void OraChildProcess::InitializeChild(char* path, char** argv, char* user, char** envNames,
                                      char** envValues, bool requireUser, OraChildParam* block,
                                      int* step) {
  oralib_child::ResetSignalDispositions();
  Log(m_event, kTagInit, 2, "Child: child pid(expected 0)= %d", 0);
  close(m_phpipepw[1]);
  close(m_phpipecw[0]);
  oralib_child::SetupArgs args{};
  args.style = oralib_child::Style::Inline;
  args.event = m_event;
  args.block = block;
  args.path = path;
  args.argv = argv;
  args.user = user;
  args.envNames = envNames;
  args.envValues = envValues;
  args.pw = m_phpipepw;
  args.cw = m_phpipecw;
  args.requireUser = requireUser;
  args.step = step;
  oralib_child::RunSetup(args);
}

// --- input and output ---------------------------------------------------------------------

bool OraChildProcess::DrainOutput() {
  char chunk[65536];
  for (;;) {
    ssize_t n = read(m_phpipecw[0], chunk, sizeof chunk);
    if (n > 0) {
      if (m_pendingOffset == m_pending.size()) {
        m_pending.clear();
        m_pendingOffset = 0;
      }
      m_pending.append(chunk, static_cast<size_t>(n));
      return true;
    }
    if (n == 0) {
      m_outputEnded = true;
      return false;
    }
    if (errno == EINTR) continue;
    // Nothing there after all (EAGAIN) or a real error, which ReadBuf meets on its own read.
    return false;
  }
}

int OraChildProcess::WriteBuf(char* text) {
  m_lastErr = 0;
  if (!text || !*text) return 0;
  const size_t total = strlen(text) + 1;  // the terminating zero byte goes too
  const char* next = text;
  size_t left = total;
  bool watchOutput = !m_outputEnded;
  int err = 0;
  try {
    while (left > 0) {
      ssize_t n = write(m_phpipepw[1], next, left);
      if (n > 0) {
        next += n;
        left -= static_cast<size_t>(n);
        continue;
      }
      if (n == 0) {
        err = -2;
        break;
      }
      if (errno == EINTR) continue;
      if (errno != EAGAIN) {
        err = errno;
        break;
      }
      // The input pipe is full. A child that answers before it has read all its input (a long
      // RMAN script) blocks once its output pipe is full too, so take its output meanwhile;
      // ReadBuf hands it out first.
      struct pollfd fds[2];
      fds[0].fd = m_phpipepw[1];
      fds[0].events = POLLOUT;
      fds[0].revents = 0;
      fds[1].fd = watchOutput ? m_phpipecw[0] : -1;
      fds[1].events = POLLIN;
      fds[1].revents = 0;
      if (poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        err = errno;
        break;
      }
      if (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) {
        if (!DrainOutput()) watchOutput = false;
      }
    }
  } catch (const std::bad_alloc&) {
    err = ENOMEM;
  }
  if (err != 0) {
    m_lastErr = err;
    Log(m_event, kTagWrite, 0, "write failed: errno=%d", err);
    Finalize();
    // Finalize clears the error number; the caller needs to know why the write failed.
    m_lastErr = err;
    return -1;
  }
  Log(m_event, kTagWrite, 2, "write %d bytes", static_cast<int>(total));
  return 0;
}

void OraChildProcess::LogReceived(const char* buffer) {
  if (!m_event) return;
  // A piece with a connect command is never logged. The command can be cut by a piece
  // boundary, so the marker is also searched across the boundary, and the rest of a line that
  // held a marker is not logged either.
  // The whole piece is searched only when its line would be written (level 2); otherwise only
  // the state for the next piece is kept up, which needs the last line alone whenever the piece
  // holds a line end. Large outputs at lower levels then cost no search at all.
  const size_t length = strlen(buffer);
  const bool written = ZuGetDebugLevel() >= 2;
  // The probe is the kept tail followed by the piece. Unless the line is written, only the
  // probe's last line and last bytes matter, so the piece is copied only when it ends without
  // a line end.
  bool secret = false;
  if (written) {
    std::string probe = m_markerTail;
    probe.append(buffer, length);
    secret = m_lineHasMarker || ContainsMarker(probe);
  }
  const char* newline =
      length ? static_cast<const char*>(memrchr(buffer, '\n', length)) : nullptr;
  if (newline) {
    m_lineHasMarker = ContainsMarker(std::string(newline + 1, buffer + length));
  } else {
    const size_t tailNewline = m_markerTail.rfind('\n');
    std::string lastLine = tailNewline == std::string::npos ? m_markerTail
                                                            : m_markerTail.substr(tailNewline + 1);
    lastLine.append(buffer, length);
    if (tailNewline == std::string::npos)
      m_lineHasMarker = m_lineHasMarker || ContainsMarker(lastLine);
    else
      m_lineHasMarker = ContainsMarker(lastLine);
  }
  if (length >= kLongestMarker) {
    m_markerTail.assign(buffer + length - kLongestMarker, kLongestMarker);
  } else {
    m_markerTail.append(buffer, length);
    if (m_markerTail.size() > kLongestMarker)
      m_markerTail.erase(0, m_markerTail.size() - kLongestMarker);
  }
  if (written && !secret)
    Log(m_event, kTagRead, 2, "Received(%d bytes):%s", static_cast<int>(length), buffer);
}

int OraChildProcess::ServePending(char* buffer, long size) {
  size_t available = m_pending.size() - m_pendingOffset;
  size_t n = static_cast<size_t>(size - 1) < available ? static_cast<size_t>(size - 1) : available;
  memcpy(buffer, m_pending.data() + m_pendingOffset, n);
  buffer[n] = '\0';
  m_pendingOffset += n;
  if (m_pendingOffset == m_pending.size()) {
    std::string().swap(m_pending);
    m_pendingOffset = 0;
  }
  LogReceived(buffer);
  return 0;
}

int OraChildProcess::ReadBuf(char* buffer, long size, ZUJobCtrlClient* jobCtrl) {
  m_lastErr = 0;
  if (!buffer || size < 2) {
    m_lastErr = EINVAL;
    Log(m_event, kTagRead, 0, "read failed: errno=%d", EINVAL);
    return -1;
  }
  memset(buffer, 0, static_cast<size_t>(size));
  try {
    if (m_pendingOffset < m_pending.size()) return ServePending(buffer, size);
  } catch (const std::bad_alloc&) {
    m_lastErr = ENOMEM;
    return -1;
  }

  const int fd = m_phpipecw[0];
  if (fd < 0) {
    // Finalize or a failed write closed the pipes: a wait for data on nothing would never end.
    m_lastErr = EBADF;
    Log(m_event, kTagRead, 0, "read failed: errno=%d", EBADF);
    return -1;
  }
  const size_t most = static_cast<size_t>(size - 1);
  ssize_t n = 0;
  int readErr = 0;
  auto readOnce = [&]() {
    if (m_outputEnded) {
      n = 0;
      return;
    }
    do {
      n = read(fd, buffer, most);
    } while (n < 0 && errno == EINTR);
    if (n < 0) readErr = errno;
  };

  if (!jobCtrl) {
    readOnce();
  } else {
    // The quit flag is due every 30 seconds whether or not output arrives: a tool that
    // prints progress every second would otherwise never be stopped. The time of the last
    // check is kept across reads.
    const int64_t periodMs = kQuitCheckSeconds * 1000;
    if (m_quitCheckMs == 0) m_quitCheckMs = MonotonicMs();
    for (;;) {
      const int64_t waited = MonotonicMs() - m_quitCheckMs;
      const bool due = waited >= periodMs;
      int ready = 0;
      if (!due) {
        QiFdset readSet;
        readSet.set(fd);
        const int64_t leftMs = periodMs - waited;
        struct timeval limit;
        limit.tv_sec = static_cast<time_t>(leftMs / 1000);
        limit.tv_usec = static_cast<suseconds_t>((leftMs % 1000) * 1000);
        int rc = QINET_select(fd + 1, &readSet, nullptr, nullptr, &limit, &ready);
        if (rc < 0) {
          readErr = errno;
          m_lastErr = readErr;
          Log(m_event, kTagRead, 0, "select failed: errno=%d", readErr);
          n = rc;
          break;
        }
        if (ready > 0) {
          Log(m_event, kTagRead, 10, "Data from PID %d available to read", m_childPid);
          readOnce();
          break;
        }
      }
      Log(m_event, kTagRead, 10, "select timed out(ret=0). Check for QuitFlag");
      m_quitCheckMs = MonotonicMs();
      if (jobCtrl->checkQuitFlag()) {
        Log(m_event, kTagRead, 10, "QuitFlag set. Kill child pid %d and return error back",
            m_childPid);
        if (m_reaped.load()) {
          // Already reaped by the wait thread: its pid may belong to another process by now.
          n = 0;
        } else if (m_childPid <= 0 || kill(m_childPid, SIGKILL) != 0) {
          // kill(0) would hit the whole process group; never send it.
          readErr = m_childPid <= 0 ? ESRCH : errno;
          m_lastErr = readErr;
          Log(m_event, kTagRead, -1, "Failed to kill sqlplus pid %d|errno=%d", m_childPid,
              readErr);
          n = -1;
        } else {
          Log(m_event, kTagRead, 0, "Killed pid %d after quitflag detection", m_childPid);
          n = 0;
        }
        break;
      }
      Log(m_event, kTagRead, 10,
          "Quitflag not set.. Continue to check for data from sqlplrocess %d", m_childPid);
    }
  }

  if (n < 0) {
    m_lastErr = readErr;
    if (readErr != EAGAIN) Log(m_event, kTagRead, 0, "read failed: errno=%d", readErr);
    if (m_failed.load()) {
      m_brokenPipe = true;
      Log(m_event, kTagRead, 0, "Broken pipe since m_failed is set");
      m_lastErr = EPIPE;
    }
    return -1;
  }
  if (n == 0) {
    if (m_nonBlocking) {
      if (m_waitDone.load() || m_failed.load()) {
        m_brokenPipe = true;
        Log(m_event, kTagRead, 0, "Broken pipe from multi read condition");
        m_lastErr = EPIPE;
      } else {
        m_lastErr = EAGAIN;
      }
    } else {
      m_lastErr = EPIPE;
    }
    return -1;
  }
  try {
    LogReceived(buffer);
  } catch (const std::bad_alloc&) {
    // The piece is read; only its log line is lost.
  }
  return 0;
}

// --- waiting ------------------------------------------------------------------------------

int OraChildProcess::BeginWait() {
  m_lastErr = 0;
  if (m_waitThread) {
    m_lastErr = EBUSY;
    Log(m_event, kTagBeginWait, 0, "CreateThread failed");
    return -1;
  }
  m_waitThread = new (std::nothrow) ZuThread();
  if (!m_waitThread) {
    m_lastErr = ENOMEM;
    Log(m_event, kTagBeginWait, 0, "CreateThread failed");
    return -1;
  }
  // Set before the thread exists, so that the destructor always waits for a started thread.
  m_waitStarted = true;
  int rc = m_waitThread->createThread(WaitThreadFunction, this);
  if (rc != 0) {
    // No thread runs: a destructor waiting for its flags would wait forever.
    m_waitStarted = false;
    m_lastErr = rc;
    Log(m_event, kTagBeginWait, 0, "CreateThread failed");
    return -1;
  }
  return 0;
}

void* OraChildProcess::WaitThreadFunction(void* self) {
  static_cast<OraChildProcess*>(self)->WaitThread();
  return nullptr;
}

void OraChildProcess::WaitThread() {
  Log(m_event, kTagWaitThread, 0, "start: thread Id=%d", static_cast<int>(GETCURRENTTHREADID()));
  // The error number belongs to the owner's thread, whose reads set it meanwhile; the wait
  // thread keeps its outcome to itself.
  int err = 0;
  if (WaitFor(&err) != 0) {
    m_waitLastErr = err;
    Log(m_event, kTagWaitThread, 0, "Wait failed; lastErr=%d", err);
    m_failed = true;
  } else {
    Log(m_event, kTagWaitThread, 0, "WaitThread complete.");
    m_waitDone = true;
  }
}

void OraChildProcess::IgnoreWaitWarnings(int all) {
  if (all)
    m_ignoreAllExits = 1;
  else
    m_ignoreExitOne = 1;
}

int OraChildProcess::Wait(unsigned long) {
  m_lastErr = 0;
  int err = 0;
  int rc = WaitFor(&err);
  m_lastErr = err;
  return rc;
}

int OraChildProcess::WaitFor(int* lastErr) {
  *lastErr = 0;
  Log(m_event, kTagWait, 2, "Waiting for pid=%d", m_childPid);
  if (!m_zuProcess) {
    Log(m_event, kTagWait, 0, "m_zuProcess is null, returning ZU_ORA_ERROR");
    return -1;
  }
  char errorText[50] = "";
  int status = -1;
  if (m_zuProcess->WaitForProcessToEnd(status, errorText, sizeof errorText, -1) != 1) {
    Log(m_event, kTagWait, 0, "WaitForProcessToEnd failed,errorMsg=%s", errorText);
    return -1;
  }
  // Published before anything else, so that a quit request from now on never signals the pid,
  // which is free for reuse.
  m_reaped = true;
  if (status == -1) {
    Log(m_event, kTagWait, 0, "Child unknown error");
    *lastErr = 1;
    return -1;
  }
  if (status == 0) {
    Log(m_event, kTagWait, 0, "Child OK");
    return 0;
  }
  const int high = (status >> 8) & 0xff;
  Log(m_event, kTagWait, 2, "Exit status 0x%X (return %d 0x%X)", static_cast<unsigned>(status),
      high, static_cast<unsigned>(high));
  switch (status) {
    case ORA_CHILD_EXIT_DUP:
      Log(m_event, kTagWait, 0, "Dup failed");
      *lastErr = -1;
      return -1;
    case ORA_CHILD_EXIT_EXEC:
      Log(m_event, kTagWait, 0, "Exec failed");
      *lastErr = -1;
      if (m_errorCode == 0) {
        Log(m_event, kTagWait, 0, "Set ORA_ORACLEHOME_ERROR.");
        m_errorCode = ORA_ORACLEHOME_ERROR;
      }
      return -1;
    case ORA_CHILD_EXIT_USER:
      Log(m_event, kTagWait, 0, "User failed");
      *lastErr = -1;
      return -1;
    case ORA_CHILD_EXIT_ENV:
      Log(m_event, kTagWait, 0, "Env failed");
      *lastErr = -1;
      return -1;
    case ORA_CHILD_EXIT_NOUSER:
      Log(m_event, kTagWait, 0, "Getpwnam() failed");
      *lastErr = -1;
      if (m_errorCode == 0) {
        Log(m_event, kTagWait, 0, "Set ORA_UNIXUSER_ERROR.");
        m_errorCode = ORA_UNIXUSER_ERROR;
      }
      return -1;
    default:
      Log(m_event, kTagWait, 0, "Child exited with error: %d", status);
      *lastErr = status;
      if ((status == 1 && m_ignoreExitOne) || m_ignoreAllExits) {
        m_warning = 1;
        return 0;
      }
      return -1;
  }
}

int OraChildProcess::Finalize() {
  m_lastErr = 0;
  Log(m_event, kTagFinalize, 0, "start");
  CloseFd(m_phpipepw[1]);
  CloseFd(m_phpipecw[0]);
  return 0;
}
