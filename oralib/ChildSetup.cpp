// The child's set-up between fork and exec: the hand-over block that the parent fills, the
// child's entry PostFork, the set-up steps it shares with the inline variant of Initialize,
// and the child's trace log.
//
// The parent may be multi-threaded: another thread can hold any lock (the allocator's arenas
// aside, which fork itself resets; NSS, the environment lock, stdio streams) at the moment of
// the fork, and the child inherits that lock held forever. So everything that needs a look-up
// or an allocation is prepared in the parent (user entry, "InitGroups", the group list, the
// group of bin/oracle, the environment array), and the child makes system calls only, apart
// from the platform's log calls, whose write path takes no lock.
#include "ChildSetup.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "oralib/Registry.h"
#include "platform/Log.h"
#include "platform/Process.h"

extern char** environ;

bool bRegisterService = false;

namespace {

const char kPostForkTag[] = " OraChildProcess::PostFork";
const char kInlineTag[] = "OraChildProcess::Initialize";
const char kParentTag[] = "OraChildProcess::SetPostForkParam";
const char kTraceSwitch[] = "/tmp/OraChildProcess.log";
const char kPasswordMark[] = "USER_PASSWD";
// Room for variables that other threads add to the environment between the preparation and
// the fork.
const size_t kEnvSlack = 64;

bool IsSecretName(const char* name) { return name && strstr(name, kPasswordMark) != nullptr; }

void CopyCut(char* to, size_t size, const char* from) {
  snprintf(to, size, "%s", from ? from : "");
}

char* Dup(const char* text) { return strdup(text ? text : ""); }

// --- the parent's preparation ------------------------------------------------------------

// The user's groups as initgroups(user, gid) would set them, without touching the process.
void PrepareGroups(OraChildParam* b) {
  int count = 64;
  for (int attempt = 0; attempt < 8; ++attempt) {
    gid_t* list = static_cast<gid_t*>(calloc(static_cast<size_t>(count), sizeof(gid_t)));
    if (!list) {
      b->groupErrno = ENOMEM;
      return;
    }
    int n = count;
    if (getgrouplist(b->oraUser, b->userEntry.gid, list, &n) >= 0) {
      if (b->maxGroups > 0 && n > b->maxGroups) n = static_cast<int>(b->maxGroups);
      b->groupList = list;
      b->groupCount = n;
      return;
    }
    free(list);
    // getgrouplist stores the number it needs; guard against a list that keeps growing.
    count = n > count ? n : count * 2;
  }
  b->groupErrno = ENOMEM;
}

void PrepareOracleGroup(OraChildParam* b) {
  for (int i = 0; b->envName[i] && b->envValue[i]; ++i) {
    if (strncmp(b->envName[i], "ORACLE_HOME", 11) == 0) {
      b->oracleHome = b->envValue[i];
      break;
    }
  }
  if (!b->oracleHome) return;
  std::string binary = std::string(b->oracleHome) + "/bin/oracle";
  struct stat st;
  if (stat(binary.c_str(), &st) != 0) {
    b->oracleStatErrno = errno ? errno : ENOENT;
    return;
  }
  b->oracleGid = st.st_gid;
}

// The kernel's limit on supplementary groups is fixed while it runs; sysconf reads it from
// /proc every time, so it is read once per process.
std::atomic<long> g_maxGroups{0};

void PrepareMaxGroups(OraChildParam* b) {
  long cached = g_maxGroups.load(std::memory_order_relaxed);
  if (cached > 0) {
    b->maxGroups = cached;
    return;
  }
  errno = 0;
  b->maxGroups = sysconf(_SC_NGROUPS_MAX);
  if (b->maxGroups < 0)
    b->maxGroupsErrno = errno;
  else
    g_maxGroups.store(b->maxGroups, std::memory_order_relaxed);
}

// The buffer in which the child reads its group list and appends the Oracle group. The child
// holds either the prepared list or, when setting it was refused, the parent's current list,
// so room for the longer of the two plus one entry is enough; sizing it by the system's limit
// (65,536 groups) would cost a quarter of a megabyte of fresh memory on every start.
int PrepareGroupBuffer(OraChildParam* b) {
  if (b->maxGroups < 0) return 0;
  int current = getgroups(0, nullptr);
  long entries = (current > b->groupCount ? current : b->groupCount) + 2;
  if (entries > b->maxGroups + 1) entries = b->maxGroups + 1;
  b->groupBuffer = static_cast<gid_t*>(calloc(static_cast<size_t>(entries), sizeof(gid_t)));
  if (!b->groupBuffer) return ENOMEM;
  b->groupBufferSize = entries;
  return 0;
}

int PrepareEnvironment(OraChildParam* b) {
  size_t inherited = 0;
  for (char** e = environ; e && *e; ++e) ++inherited;
  b->envCapacity = inherited + ORA_CHILD_MAX_SLOTS + kEnvSlack;
  b->envArray = static_cast<char**>(calloc(b->envCapacity + 1, sizeof(char*)));
  return b->envArray ? 0 : ENOMEM;
}

// --- the child's log ---------------------------------------------------------------------

class SetupLog {
 public:
  explicit SetupLog(const oralib_child::SetupArgs& args)
      : m_inline(args.style == oralib_child::Style::Inline), m_event(args.event) {}

  bool IsInline() const { return m_inline; }

  // A trace line: through OraLibLog for PostFork; on the caller's handle, at `level` (0: a
  // plain line), for the inline set-up.
  void Trace(int level, const char* format, ...) __attribute__((format(printf, 3, 4))) {
    va_list args;
    va_start(args, format);
    if (!m_inline) {
      // Formatted only when the trace is on.
      oralib_child::TraceV(kPostForkTag, format, args);
      va_end(args);
      return;
    }
    char text[4096];
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    if (m_event) {
      if (level > 0)
        m_event->DebugLvl(kInlineTag, level, "%s", text);
      else
        m_event->Debug(kInlineTag, "%s", text);
    }
  }

  void Error(const char* format, ...) __attribute__((format(printf, 2, 3))) {
    if (!m_event) return;
    char text[4096];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    m_event->Error(m_inline ? kInlineTag : kPostForkTag, "%s", text);
  }

 private:
  bool m_inline;
  EvEvent* m_event;
};

[[noreturn]] void ExitChild(int code) { _exit(code); }

// Closes every descriptor above 2, whatever its number, except `keep` (-1: none).
void CloseAboveStandard(int keep = -1) {
#ifdef SYS_close_range
  if (keep < 3) {
    if (syscall(SYS_close_range, 3U, ~0U, 0U) == 0) return;
  } else {
    const unsigned k = static_cast<unsigned>(keep);
    if ((k == 3 || syscall(SYS_close_range, 3U, k - 1, 0U) == 0) &&
        syscall(SYS_close_range, k + 1, ~0U, 0U) == 0)
      return;
  }
#endif
  // Without close_range: the open descriptors as /proc lists them, read with getdents64 into
  // a stack buffer (opendir would allocate). Closing while reading may hide entries, so read
  // again from the start until a pass finds nothing more to close.
  int dir = open("/proc/self/fd", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    bool closedSome = true;
    while (closedSome) {
      closedSome = false;
      if (lseek(dir, 0, SEEK_SET) != 0) break;
      alignas(8) char buffer[4096];
      for (;;) {
        long n = syscall(SYS_getdents64, dir, buffer, sizeof buffer);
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
          if (entry->name[0] < '0' || entry->name[0] > '9') continue;
          long fd = strtol(entry->name, nullptr, 10);
          if (fd > 2 && fd != dir && fd != keep) {
            close(static_cast<int>(fd));
            closedSome = true;
          }
        }
      }
    }
    close(dir);
    return;
  }
  // Last resort: every number below the descriptor limit.
  struct rlimit limit;
  long max = 65536;
  if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
    max = static_cast<long>(limit.rlim_cur);
  for (long fd = 3; fd < max; ++fd)
    if (fd != keep) close(static_cast<int>(fd));
}

// Sets NAME=VALUE in `array` (holding `*count` entries, room for `capacity`) the way setenv
// would: the first entry of that name is replaced, otherwise the entry is appended. Returns 0
// or an errno value (EINVAL for a name that is empty or holds '=', ENOMEM when full).
int PutEntry(char** array, size_t* count, size_t capacity, const char* name, char* entry) {
  size_t length = strlen(name);
  if (length == 0 || strchr(name, '=') != nullptr) return EINVAL;
  for (size_t i = 0; i < *count; ++i) {
    if (strncmp(array[i], name, length) == 0 && array[i][length] == '=') {
      array[i] = entry;
      return 0;
    }
  }
  if (*count >= capacity) return ENOMEM;
  array[(*count)++] = entry;
  array[*count] = nullptr;
  return 0;
}

// Connects the pipes to standard input, output and error. Returns 0, or 1, 2, 3 for the
// standard descriptor that could not be connected (input, output, error).
int ConnectStandard(int in, int out) {
  // A source sitting on another standard descriptor would be overwritten by an earlier
  // dup2 (a host that runs with 0 to 2 closed gets its pipes there); move it above 2 first.
  if (in >= 0 && in < 3 && in != 0) {
    in = fcntl(in, F_DUPFD_CLOEXEC, 3);
    if (in < 0) return 1;
  }
  if (out >= 0 && out < 3 && out != 1) {
    out = fcntl(out, F_DUPFD_CLOEXEC, 3);
    if (out < 0) return 2;
  }
  // dup2 clears close-on-exec on the copy; a pipe already on its number keeps the flag it was
  // created with, so clear that instead (and do not close it later).
  if (in != 0) {
    if (dup2(in, 0) < 0) return 1;
  } else if (fcntl(0, F_SETFD, 0) < 0) {
    return 1;
  }
  if (out != 1) {
    if (dup2(out, 1) < 0) return 2;
  } else if (fcntl(1, F_SETFD, 0) < 0) {
    return 2;
  }
  if (dup2(out, 2) < 0) return 3;
  return 0;
}

}  // namespace

// --- OraLibLog ----------------------------------------------------------------------------

namespace {

// The trace log objects live in static storage: constructing them needs no allocation, and
// they are never destroyed (the child ends by exec or _exit). The state moves by
// compare-and-swap, so no thread ever waits for another.
enum TraceState { kTraceNone = 0, kTraceBusy = 1, kTraceConstructed = 2, kTraceReady = 3 };
std::atomic<int> g_traceState{kTraceNone};
// Set by PostFork in a child that found no trace switch at its start: its twenty-odd trace
// calls then skip the look at the file system (the child lives a millisecond or so).
bool g_traceOffInChild = false;
alignas(EvDebug) unsigned char g_traceDebug[sizeof(EvDebug)];
alignas(EvDebugFileInstance) unsigned char g_traceFile[sizeof(EvDebugFileInstance)];

EvDebug* TraceDebug() { return reinterpret_cast<EvDebug*>(g_traceDebug); }
EvDebugFileInstance* TraceFile() { return reinterpret_cast<EvDebugFileInstance*>(g_traceFile); }

bool TraceReady() {
  int state = g_traceState.load(std::memory_order_acquire);
  if (state == kTraceReady) return true;
  if (state == kTraceBusy) return false;
  if (!g_traceState.compare_exchange_strong(state, kTraceBusy, std::memory_order_acq_rel))
    return g_traceState.load(std::memory_order_acquire) == kTraceReady;
  try {
    if (state == kTraceNone) {
      new (g_traceFile) EvDebugFileInstance();
      new (g_traceDebug) EvDebug(nullptr);
    }
    bool ok = TraceDebug()->initialize(TraceFile(), 0x1742482F, 0, false, "");
    g_traceState.store(ok ? kTraceReady : kTraceConstructed, std::memory_order_release);
    return ok;
  } catch (...) {
    g_traceState.store(state, std::memory_order_release);
    return false;
  }
}

}  // namespace

namespace oralib_child {

int TraceV(const char* function, const char* format, va_list args) {
  if (g_traceOffInChild || access(kTraceSwitch, F_OK) != 0) return 0;
  if (!TraceReady()) return -1;
  // The message is cut to leave room for the full stop and the terminator.
  char text[4096];
  int n = format ? vsnprintf(text, sizeof text - 1, format, args) : 0;
  size_t length = n < 0 ? 0 : (static_cast<size_t>(n) > sizeof text - 2 ? sizeof text - 2
                                                                          : static_cast<size_t>(n));
  text[length] = '.';
  text[length + 1] = '\0';
  TraceDebug()->Debug(function ? function : "", "%s", text);
  return 0;
}

}  // namespace oralib_child

int OraLibLog(const char* function, const char* format, ...) {
  va_list args;
  va_start(args, format);
  int rc = oralib_child::TraceV(function, format, args);
  va_end(args);
  return rc;
}

// --- the hand-over block ------------------------------------------------------------------

namespace oralib_child {

int Prepare(OraChildParam* b, const char* path, char** argv, char** envNames,
            char** envValues, const char* user, const int* pw, const int* cw, EvEvent* log) {
  memset(b, 0, sizeof *b);
  try {
    CopyCut(b->path, sizeof b->path, path);
    if (log) log->Debug(kParentTag, "Parent path = %s", b->path);

    // A missing or empty argument vector gives the program its path as argv[0].
    if (!argv || !argv[0]) {
      if (!(b->argv[0] = Dup(path))) return ENOMEM;
    } else {
      for (int i = 0; i < ORA_CHILD_MAX_SLOTS - 1 && argv[i]; ++i)
        if (!(b->argv[i] = Dup(argv[i]))) return ENOMEM;
    }

    if (envNames && envNames[0] && envValues && envValues[0]) {
      for (int i = 0; i < ORA_CHILD_MAX_SLOTS - 1 && envNames[i] && envValues[i]; ++i) {
        b->envName[i] = Dup(envNames[i]);
        b->envValue[i] = Dup(envValues[i]);
        size_t size = strlen(envNames[i]) + strlen(envValues[i]) + 2;
        b->envEntry[i] = static_cast<char*>(malloc(size));
        if (!b->envName[i] || !b->envValue[i] || !b->envEntry[i]) return ENOMEM;
        snprintf(b->envEntry[i], size, "%s=%s", envNames[i], envValues[i]);
      }
      if (log) {
        for (int i = 0; b->envName[i]; ++i) {
          if (IsSecretName(b->envName[i])) break;
          log->DebugLvl(kParentTag, 2, "Parent env[%s]=%s", b->envName[i], b->envValue[i]);
        }
      }
    }

    CopyCut(b->oraUser, sizeof b->oraUser, user);
    if (log) log->Debug(kParentTag, "Parent oraUser = %s", b->oraUser);

    b->phpipepw[0] = pw ? pw[0] : -1;
    b->phpipepw[1] = pw ? pw[1] : -1;
    b->phpipecw[0] = cw ? cw[0] : -1;
    b->phpipecw[1] = cw ? cw[1] : -1;

    ZuPwEnt entry;
    errno = 0;
    if (user && ZU_getpwnam(user, &entry)) {
      b->userEntry.uid = entry.getUid();
      b->userEntry.gid = entry.getGid();
      b->userEntry.found = 1;
    } else {
      b->userEntry.lookupErrno = errno;
    }

    if (int err = PrepareEnvironment(b)) return err;

    // Only a child that runs as root reads "InitGroups", joins groups and adds the group of
    // the Oracle executable; the child's effective uid is the parent's.
    if (geteuid() == 0 && b->userEntry.found) {
      char value[10] = "";
      if (GetRegistryItemValue("InitGroups", value, sizeof value, "", false, nullptr) == 0) {
        b->initGroupsFound = 1;
        CopyCut(b->initGroupsValue, sizeof b->initGroupsValue, value);
        // Without the look-up the child still sets a list of its own: the user's group and
        // the group of bin/oracle.
        PrepareOracleGroup(b);
      } else {
        PrepareMaxGroups(b);
        PrepareGroups(b);
        PrepareOracleGroup(b);
        if (int err = PrepareGroupBuffer(b)) return err;
      }
    }
  } catch (const std::bad_alloc&) {
    return ENOMEM;
  }
  return 0;
}

}  // namespace oralib_child

void OraChildProcess::SetPostForkParam(OraChildParam* block, char* path, char** argv,
                                       char** envNames, char** envValues, char* user, int* pw,
                                       int* cw) {
  if (!block) return;
  EvEvent event;
  oralib_child::Prepare(block, path, argv, envNames, envValues, user, pw, cw, &event);
}

void OraChildProcess::FreePostForkParam(OraChildParam* b) {
  if (!b) return;
  for (int i = 0; i < ORA_CHILD_MAX_SLOTS; ++i) {
    free(b->argv[i]);
    free(b->envName[i]);
    free(b->envValue[i]);
    free(b->envEntry[i]);
    b->argv[i] = b->envName[i] = b->envValue[i] = b->envEntry[i] = nullptr;
  }
  free(b->groupList);
  free(b->groupBuffer);
  free(b->envArray);
  b->groupList = b->groupBuffer = nullptr;
  b->envArray = nullptr;
  b->oracleHome = nullptr;
}

void OraChildProcess::GetPostForkParam(OraChildParam* b, char* path, char** argv,
                                       char** envNames, char** envValues, char* user, int* pw,
                                       int* cw, EvEvent*) {
  for (int i = 0; i < ORA_CHILD_MAX_SLOTS - 1 && b->envName[i] && b->envValue[i]; ++i) {
    envNames[i] = b->envName[i];
    envValues[i] = b->envValue[i];
    if (!IsSecretName(envNames[i]))
      OraLibLog(kPostForkTag, "Child env[%s]=%s", envNames[i], envValues[i]);
  }
  memcpy(path, b->path, sizeof b->path);
  OraLibLog(kPostForkTag, "Child path = %s", path);
  for (int i = 0; i < ORA_CHILD_MAX_SLOTS - 1 && b->argv[i]; ++i) {
    argv[i] = b->argv[i];
    OraLibLog(kPostForkTag, "Child argv[%d]=%s", i, argv[i]);
  }
  OraLibLog(kPostForkTag, "Child oraUser = %s", b->oraUser);
  memcpy(user, b->oraUser, sizeof b->oraUser);
  pw[0] = b->phpipepw[0];
  pw[1] = b->phpipepw[1];
  cw[0] = b->phpipecw[0];
  cw[1] = b->phpipecw[1];
}

namespace {

[[noreturn]] void PostForkSteps(OraChildParam* block, int* step) {
  oralib_child::ResetSignalDispositions();
  EvDebug::ResetFileHandleList();
  EvEvent event;
  g_traceOffInChild = access(kTraceSwitch, F_OK) != 0;
  OraLibLog(kPostForkTag, "Entering function");

  char path[ORA_CHILD_NAME_SIZE];
  char user[ORA_CHILD_NAME_SIZE];
  char* argv[ORA_CHILD_MAX_SLOTS];
  char* envNames[ORA_CHILD_MAX_SLOTS];
  char* envValues[ORA_CHILD_MAX_SLOTS];
  int pw[2];
  int cw[2];
  memset(path, 0, sizeof path);
  memset(user, 0, sizeof user);
  memset(argv, 0, sizeof argv);
  memset(envNames, 0, sizeof envNames);
  memset(envValues, 0, sizeof envValues);
  OraChildProcess::GetPostForkParam(block, path, argv, envNames, envValues, user, pw, cw,
                                    &event);

  // The parent's ends: the child must not hold them, or it would never see end of file on
  // its input.
  close(pw[1]);
  close(cw[0]);

  oralib_child::SetupArgs args{};
  args.style = oralib_child::Style::PostFork;
  args.event = &event;
  args.block = block;
  args.path = path;
  args.argv = argv;
  args.user = user;
  args.envNames = envNames;
  args.envValues = envValues;
  args.pw = pw;
  args.cw = cw;
  args.requireUser = true;
  args.step = step;
  oralib_child::RunSetup(args);
}

}  // namespace

int OraChildProcess::PostFork(void* argument) {
  OraChildParam* block = static_cast<OraChildParam*>(argument);
  // Whatever throws here must not return into the code that forked: this process is a copy
  // of the caller's, which would run on twice.
  int step = block->userEntry.found ? ORA_CHILD_EXIT_USER : ORA_CHILD_EXIT_NOUSER;
  try {
    PostForkSteps(block, &step);
  } catch (...) {
  }
  _exit(step);
}

// --- the set-up steps shared by PostFork and Initialize -----------------------------------

namespace oralib_child {

namespace {

// Joins the user's groups and adds the group of the Oracle executable. Exits 81 when joining
// fails for another reason than EPERM.
void JoinGroups(const SetupArgs& a, SetupLog& log) {
  const OraChildParam& b = *a.block;
  int err = b.groupErrno;
  if (err == 0 && setgroups(static_cast<size_t>(b.groupCount), b.groupList) != 0) err = errno;
  if (err != 0) {
    log.Trace(0, "Child initgroups failed, errno %d", err);
    if (err != EPERM) ExitChild(ORA_CHILD_EXIT_USER);
    if (log.IsInline())
      log.Trace(0, "ignoring EPERM error during initgroups call [%d]", err);
    else
      log.Trace(0, "ignoring EPERM error in initgroups call");
  }

  if (!b.oracleHome) {
    if (log.IsInline()) log.Trace(2, "Failed to find ORACLE_HOME environment variable");
    return;
  }
  if (b.oracleStatErrno != 0) {
    if (log.IsInline())
      log.Trace(0, "ignoring stat failure of %s/bin/oracle failed with [%d]", b.oracleHome,
                b.oracleStatErrno);
    else
      log.Trace(0, "ignoring stat failure of [%s/bin/oracle] failed with [%d]", b.oracleHome,
                b.oracleStatErrno);
    return;
  }
  if (b.maxGroups < 0 || !b.groupBuffer) {
    if (log.IsInline())
      log.Trace(0, "maxGroups value invalid. Error %d. Cannot add groups", b.maxGroupsErrno);
    else
      log.Trace(0, "maxGroups value is invalid, errno %d", b.maxGroupsErrno);
    return;
  }
  int count = getgroups(static_cast<int>(b.groupBufferSize - 1), b.groupBuffer);
  if (count < 0) {
    log.Trace(0, "ignoring getgroups failure errno = [%d]", errno);
    return;
  }
  for (int i = 0; i < count; ++i) {
    if (b.groupBuffer[i] == b.oracleGid) {
      log.Trace(6, "gid [%u] permissions already set ", static_cast<unsigned>(b.oracleGid));
      return;
    }
  }
  if (count < b.maxGroups) {
    b.groupBuffer[count] = b.oracleGid;
    if (setgroups(static_cast<size_t>(count) + 1, b.groupBuffer) == 0)
      log.Trace(1, "Added grid user group [%u] permissions ", static_cast<unsigned>(b.oracleGid));
    else
      log.Trace(0, "ignoring setgroups error during initgroups call [%d]", errno);
  } else if (log.IsInline()) {
    log.Trace(0, "maxGroups value reached while searching for group. Cannot add oracle binary "
                 "group.");
  } else {
    log.Trace(0, "maxGroups %ld value hit while searching for group. Cannot set any more groups",
              b.maxGroups);
  }
}

// "InitGroups" skips the look-up of the user's groups, not the change of groups: root's
// supplementary groups (group 0 among them) must never reach a program that the Oracle user
// can replace. The list becomes the user's primary group plus the group of bin/oracle, which
// needs no look-up. Fills `list` and returns its length. Computation only: the shared child
// (SharedChild) uses it too.
size_t GroupsWithoutLookup(const OraChildParam& b, gid_t (&list)[2]) {
  size_t count = 0;
  list[count++] = b.userEntry.gid;
  if (b.oracleHome && b.oracleStatErrno == 0 && b.oracleGid != list[0])
    list[count++] = b.oracleGid;
  return count;
}

// Sets the list of GroupsWithoutLookup. Exits 81 when it cannot be set for another reason than
// EPERM.
void SetGroupsWithoutLookup(const SetupArgs& a, SetupLog& log) {
  const OraChildParam& b = *a.block;
  gid_t list[2];
  const size_t count = GroupsWithoutLookup(b, list);
  if (setgroups(count, list) != 0) {
    int err = errno;
    log.Trace(0, "Child setgroups failed, errno %d", err);
    if (err != EPERM) ExitChild(ORA_CHILD_EXIT_USER);
    return;
  }
  if (count == 2)
    log.Trace(1, "Added grid user group [%u] permissions ", static_cast<unsigned>(b.oracleGid));
}

// Becomes the Oracle user: check-in, groups, group id, user id.
void SwitchUser(const SetupArgs& a, SetupLog& log) {
  const OraChildParam& b = *a.block;
  const bool inlineStyle = log.IsInline();
  auto checkIn = [&]() {
    if (geteuid() == 0 && bRegisterService)
      uxsvc_checkin("ORASBT");
    else if (!inlineStyle)
      log.Trace(0, "Skipping uxsvc_checkin");
  };

  if (!inlineStyle) checkIn();
  if (!b.userEntry.found) {
    log.Error("Child getpwnam failed, errno %d", b.userEntry.lookupErrno);
    ExitChild(ORA_CHILD_EXIT_NOUSER);
  }
  log.Trace(0, "Child change user=%s, gid=%d, uid=%d", a.user,
            static_cast<int>(b.userEntry.gid), static_cast<int>(b.userEntry.uid));
  if (inlineStyle) checkIn();

  int puid = static_cast<int>(geteuid());
  log.Trace(2, "puid %d", puid);

  if (puid == 0 && b.initGroupsFound) {
    if (inlineStyle)
      log.Error("Registry key InitGroups set to [%s]", b.initGroupsValue);
    else
      log.Trace(0, "Registry key InitGroups set to [%s]", b.initGroupsValue);
    const bool keepGid = b.initGroupsValue[0] == 'N' || b.initGroupsValue[0] == 'n';
    if (keepGid) {
      puid = -1;
      log.Trace(0, "We will skip initgroups call");
    }
    SetGroupsWithoutLookup(a, log);
    // The current group id is kept, but never root's group.
    if (keepGid && getgid() == 0 && b.userEntry.gid != 0) {
      log.Trace(0, "Group id 0 is not kept: switching to the user's group [%u]",
                static_cast<unsigned>(b.userEntry.gid));
      puid = 0;
    }
  } else if (puid != 0) {
    log.Trace(2, "Not calling initgroups for oracle process spawned by non-root user [%u]",
              static_cast<unsigned>(puid));
  } else {
    JoinGroups(a, log);
  }

  if (b.userEntry.gid != getgid() && puid == 0) {
    if (setgid(b.userEntry.gid) != 0) {
      log.Error("Child setgid failed, errno %d", errno);
      ExitChild(ORA_CHILD_EXIT_USER);
    }
  }
  if (setuid(b.userEntry.uid) != 0) {
    log.Error("Child setuid failed, errno %d", errno);
    ExitChild(ORA_CHILD_EXIT_USER);
  }
}

// Adds the variables to the inherited environment, in order, in the array the parent
// prepared: no allocation and no lock (putenv takes the environment lock, which another
// thread of the parent may have held at the fork).
void SetEnvironment(const SetupArgs& a, SetupLog& log) {
  const OraChildParam& b = *a.block;
  if (!a.envNames || !a.envNames[0] || !a.envValues || !a.envValues[0]) return;
  char** array = b.envArray;
  size_t count = 0;
  int overflow = 0;
  for (char** e = environ; e && *e; ++e) {
    if (!array || count >= b.envCapacity) {
      overflow = ENOMEM;
      break;
    }
    array[count++] = *e;
  }
  if (array) array[count] = nullptr;
  for (int i = 0; a.envNames[i] && a.envValues[i]; ++i) {
    const char* name = a.envNames[i];
    const bool secret = IsSecretName(name);
    if (log.IsInline() && !secret)
      log.Trace(2, "Child SETENVIRONMENTVARIABLE(%d): %s=%s", i, name, a.envValues[i]);
    int err = overflow;
    if (err == 0) err = b.envEntry[i] ? PutEntry(array, &count, b.envCapacity, name,
                                                 b.envEntry[i])
                                      : ENOMEM;
    if (err != 0) {
      // A password never reaches the trace, not even in a failure line.
      log.Trace(0,
                "Child SETENVIRONMENTVARIABLE failed %s(envName[%d])=%s(envValue[%d]), "
                "errno %d",
                name, i, secret ? "********" : a.envValues[i], i, err);
      ExitChild(ORA_CHILD_EXIT_ENV);
    }
  }
  environ = array;
}

}  // namespace

void RunSetup(const SetupArgs& a) {
  SetupLog log(a);
  const bool inlineStyle = a.style == Style::Inline;
  const OraChildParam& b = *a.block;

  // The inline variant keeps the caller's identity without a user, or with an unknown one
  // when the user is not required.
  bool switchUser = true;
  if (inlineStyle && (!a.user || (!b.userEntry.found && !a.requireUser))) switchUser = false;
  if (switchUser) {
    if (a.step) *a.step = b.userEntry.found ? ORA_CHILD_EXIT_USER : ORA_CHILD_EXIT_NOUSER;
    SwitchUser(a, log);
  }

  if (a.step) *a.step = ORA_CHILD_EXIT_ENV;
  SetEnvironment(a, log);

  log.Trace(2, "Child exec %s", a.path);

  if (a.step) *a.step = ORA_CHILD_EXIT_DUP;
  switch (ConnectStandard(a.pw[0], a.cw[1])) {
    case 1:
      log.Error("Child dup2-STDIN failed");
      ExitChild(ORA_CHILD_EXIT_DUP);
    case 2:
      log.Error("Child dup2-STDOUT failed");
      ExitChild(ORA_CHILD_EXIT_DUP);
    case 3:
      log.Error("Child dup2-STDERR failed");
      ExitChild(ORA_CHILD_EXIT_DUP);
    default:
      break;
  }

  CloseAboveStandard();
  if (a.step) *a.step = ORA_CHILD_EXIT_EXEC;

  if (!inlineStyle) {
    for (int i = 0; a.argv && a.argv[i]; ++i) log.Trace(0, "Child argv[%d]=%s", i, a.argv[i]);
  }

  sigset_t empty;
  sigemptyset(&empty);
  sigprocmask(SIG_SETMASK, &empty, nullptr);
  if (a.argv && a.argv[0])
    execv(a.path, a.argv);
  else
    execl(a.path, a.path, static_cast<char*>(nullptr));
  int err = errno;
  log.Error("Child exec failed, errno %d", err);
  ExitChild(ORA_CHILD_EXIT_EXEC);
}

void BlockAllSignals(sigset_t* old) {
  sigset_t all;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, old);
}

void RestoreSignals(const sigset_t* old) { pthread_sigmask(SIG_SETMASK, old, nullptr); }

void ResetSignalDispositions() {
  struct sigaction action;
  memset(&action, 0, sizeof action);
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  for (int sig = 1; sig < NSIG; ++sig) {
    if (sig == SIGKILL || sig == SIGSTOP) continue;
    // Numbers the C library reserves for itself fail with EINVAL; nothing to reset there.
    sigaction(sig, &action, nullptr);
  }
}

}  // namespace oralib_child

// --- the start without a copy of the address space ----------------------------------------

namespace oralib_child {

namespace {

// Raw forms: the child shares the caller's memory, so nothing of the C library that keeps
// state may run there. glibc's set*id wrappers in particular signal every thread of the
// process to change its credentials too.
int RawSetgroups(size_t count, const gid_t* list) {
  return static_cast<int>(syscall(SYS_setgroups, count, list));
}
int RawGetgroups(int size, gid_t* list) {
  return static_cast<int>(syscall(SYS_getgroups, size, list));
}
int RawSetresgid(gid_t r, gid_t e, gid_t s) {
  return static_cast<int>(syscall(SYS_setresgid, r, e, s));
}
int RawSetresuid(uid_t r, uid_t e, uid_t s) {
  return static_cast<int>(syscall(SYS_setresuid, r, e, s));
}

// The kernel's form of sigaction (the C library refuses the signals it reserves).
struct KernelSigaction {
  void (*handler)(int);
  unsigned long flags;
  void (*restorer)();
  unsigned long mask;
};

void ResetAllSignalsRaw() {
  KernelSigaction action;
  memset(&action, 0, sizeof action);
  action.handler = SIG_DFL;
  for (int sig = 1; sig <= 64; ++sig) {
    if (sig == SIGKILL || sig == SIGSTOP) continue;
    syscall(SYS_rt_sigaction, sig, &action, nullptr, sizeof action.mask);
  }
}

void UnblockAllSignalsRaw() {
  unsigned long none = 0;
  syscall(SYS_rt_sigprocmask, SIG_SETMASK, &none, nullptr, sizeof none);
}

[[noreturn]] void Fail(const SharedStart& s, int code, int err, SharedStep step) {
  SharedReport report{code, err, static_cast<int>(step)};
  ssize_t ignored = write(s.reportFd, &report, sizeof report);
  (void)ignored;
  _exit(code);
}

// initgroups with the list looked up in the parent, then the group of bin/oracle: the same
// decisions as JoinGroups, without its trace lines (the trace is off on this path).
void JoinGroupsRaw(const SharedStart& s) {
  const OraChildParam& b = *s.block;
  int err = b.groupErrno;
  if (err == 0 && RawSetgroups(static_cast<size_t>(b.groupCount), b.groupList) != 0) err = errno;
  if (err != 0 && err != EPERM) Fail(s, ORA_CHILD_EXIT_USER, err, SharedStep::kGroups);
  if (!b.oracleHome || b.oracleStatErrno != 0 || b.maxGroups < 0 || !b.groupBuffer) return;
  int count = RawGetgroups(static_cast<int>(b.groupBufferSize - 1), b.groupBuffer);
  if (count < 0) return;
  for (int i = 0; i < count; ++i)
    if (b.groupBuffer[i] == b.oracleGid) return;
  if (count < b.maxGroups) {
    b.groupBuffer[count] = b.oracleGid;
    RawSetgroups(static_cast<size_t>(count) + 1, b.groupBuffer);
  }
}

}  // namespace

const char* ForkPathReason() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  // The sanitizers' run-time keeps per-thread state that a child sharing the memory would
  // corrupt.
  return "built with a sanitizer";
#else
  if (access(kTraceSwitch, F_OK) == 0) return "the child trace is on";
  if (geteuid() == 0 && bRegisterService) return "the child checks in with the local service";
  return nullptr;
#endif
}

int PrepareShared(OraChildParam* b, SharedStart* s) {
  s->block = b;
  s->envFailIndex = -1;
  s->envFailErr = 0;
  // The environment as SetEnvironment builds it in a forked child, built here: the child may
  // not read environ, which another thread of this process may be changing.
  char** array = b->envArray;
  size_t count = 0;
  for (char** e = environ; e && *e; ++e) {
    if (count >= b->envCapacity) {
      s->envFailIndex = 0;
      s->envFailErr = ENOMEM;
      break;
    }
    array[count++] = *e;
  }
  array[count] = nullptr;
  if (b->envName[0] && b->envValue[0]) {
    for (int i = 0; s->envFailIndex < 0 && b->envName[i] && b->envValue[i]; ++i) {
      int err = b->envEntry[i]
                    ? PutEntry(array, &count, b->envCapacity, b->envName[i], b->envEntry[i])
                    : ENOMEM;
      if (err != 0) {
        s->envFailIndex = i;
        s->envFailErr = err;
      }
    }
  }
  s->envp = array;
  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) return errno;
  s->reportRead = report[0];
  s->reportFd = report[1];
  return 0;
}

int SharedChild(void* argument) {
  const SharedStart& s = *static_cast<const SharedStart*>(argument);
  const OraChildParam& b = *s.block;
  ResetAllSignalsRaw();
  close(b.phpipepw[1]);
  close(b.phpipecw[0]);

  if (!b.userEntry.found)
    Fail(s, ORA_CHILD_EXIT_NOUSER, b.userEntry.lookupErrno, SharedStep::kNoUser);
  const uid_t uid = b.userEntry.uid;
  const gid_t gid = b.userEntry.gid;
  const bool root = geteuid() == 0;
  bool setGid = root;
  if (root && b.initGroupsFound) {
    gid_t list[2];
    const size_t count = GroupsWithoutLookup(b, list);
    if (RawSetgroups(count, list) != 0 && errno != EPERM)
      Fail(s, ORA_CHILD_EXIT_USER, errno, SharedStep::kGroups);
    if (b.initGroupsValue[0] == 'N' || b.initGroupsValue[0] == 'n')
      setGid = getgid() == 0 && gid != 0;
  } else if (root) {
    JoinGroupsRaw(s);
  }
  if (setGid && gid != getgid() && RawSetresgid(gid, gid, gid) != 0)
    Fail(s, ORA_CHILD_EXIT_USER, errno, SharedStep::kSetGid);
  // setuid's own rule: root changes all three ids, anyone else the effective one only.
  if ((root ? RawSetresuid(uid, uid, uid) : RawSetresuid(static_cast<uid_t>(-1), uid,
                                                         static_cast<uid_t>(-1))) != 0)
    Fail(s, ORA_CHILD_EXIT_USER, errno, SharedStep::kSetUid);

  if (s.envFailIndex >= 0) Fail(s, ORA_CHILD_EXIT_ENV, s.envFailErr, SharedStep::kEnv);

  switch (ConnectStandard(b.phpipepw[0], b.phpipecw[1])) {
    case 1:
      Fail(s, ORA_CHILD_EXIT_DUP, errno, SharedStep::kDupIn);
    case 2:
      Fail(s, ORA_CHILD_EXIT_DUP, errno, SharedStep::kDupOut);
    case 3:
      Fail(s, ORA_CHILD_EXIT_DUP, errno, SharedStep::kDupErr);
    default:
      break;
  }
  CloseAboveStandard(s.reportFd);
  UnblockAllSignalsRaw();
  execve(b.path, b.argv, s.envp);
  Fail(s, ORA_CHILD_EXIT_EXEC, errno, SharedStep::kExec);
}

int CollectShared(SharedStart* s, SharedReport* report) {
  close(s->reportFd);
  s->reportFd = -1;
  ssize_t n;
  do {
    n = read(s->reportRead, report, sizeof *report);
  } while (n < 0 && errno == EINTR);
  close(s->reportRead);
  s->reportRead = -1;
  return n == static_cast<ssize_t>(sizeof *report) ? 1 : 0;
}

void LogSharedReport(const SharedReport& r) {
  // The lines a forked child writes on its own log handle, with the same texts (the pid in
  // them is this process's).
  EvEvent event;
  switch (static_cast<SharedStep>(r.step)) {
    case SharedStep::kNoUser:
      event.Error(kPostForkTag, "Child getpwnam failed, errno %d", r.err);
      break;
    case SharedStep::kSetGid:
      event.Error(kPostForkTag, "Child setgid failed, errno %d", r.err);
      break;
    case SharedStep::kSetUid:
      event.Error(kPostForkTag, "Child setuid failed, errno %d", r.err);
      break;
    case SharedStep::kDupIn:
      event.Error(kPostForkTag, "Child dup2-STDIN failed");
      break;
    case SharedStep::kDupOut:
      event.Error(kPostForkTag, "Child dup2-STDOUT failed");
      break;
    case SharedStep::kDupErr:
      event.Error(kPostForkTag, "Child dup2-STDERR failed");
      break;
    case SharedStep::kExec:
      event.Error(kPostForkTag, "Child exec failed, errno %d", r.err);
      break;
    case SharedStep::kGroups:
    case SharedStep::kEnv:
      // Trace lines only in the forked child, and the trace is off on this path.
      break;
  }
}

}  // namespace oralib_child
