// Running sqlplus or rman (or any program) as a child process under the Oracle software
// owner's account, connected to the caller by two pipes, and the child's own set-up between
// the fork and the exec.
//
// Results are 0 for success and -1 for failure unless a comment says otherwise; nothing is
// thrown. Every line the parent's side writes goes to the caller's log handle (which may be
// null: then nothing is logged).
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <string>

#include "oralib/Export.h"
#include "oralib/OraErrors.h"
#include "platform/Process.h"

class EvEvent;
class ZUJobCtrlClient;

// The long error codes the runner records in m_errorCode, ORA_ORACLEHOME_ERROR (the program is
// missing or cannot run) and ORA_UNIXUSER_ERROR (the Oracle OS user is unusable), are those of
// OraErrors.h.

// Exit codes of a child whose set-up failed (the parent's Wait turns them into messages).
constexpr int ORA_CHILD_EXIT_DUP = 77;     // connecting standard input/output/error failed
constexpr int ORA_CHILD_EXIT_EXEC = 79;    // the exec of the program failed
constexpr int ORA_CHILD_EXIT_USER = 81;    // joining groups, setgid or setuid failed
constexpr int ORA_CHILD_EXIT_ENV = 83;     // setting an environment variable failed
constexpr int ORA_CHILD_EXIT_NOUSER = 84;  // the user has no password-file entry

// Sizes of the hand-over block: 50 slots per vector (the last always stays null, so at most 49
// arguments and 49 variables) and 4,096 characters for the path and the user name (so both
// must be shorter than that). Larger input is refused before any fork.
constexpr int ORA_CHILD_MAX_SLOTS = 50;
constexpr int ORA_CHILD_NAME_SIZE = 4096;

// Polling interval of the destructor while a wait thread runs, in milliseconds.
constexpr unsigned long ORA_WAITTHREAD_MSECS = 500;

// Password-file entry of the Oracle user as the parent looked it up.
struct OraChildUserEntry {
  uint32_t uid;
  uint32_t gid;
  int found;        // non-zero when the look-up succeeded
  int lookupErrno;  // the look-up's errno when it failed (0: no such user)
};

// The hand-over block: everything the child needs, filled by the parent before the fork
// (SetPostForkParam) and released after the fork attempt (FreePostForkParam). The child reads
// its own copy made by the fork. The fields after userEntry are prepared in the parent so the
// child makes no look-up, takes no lock and allocates nothing of its own.
struct OraChildParam {
  char path[ORA_CHILD_NAME_SIZE];
  char* argv[ORA_CHILD_MAX_SLOTS];
  char* envName[ORA_CHILD_MAX_SLOTS];
  char* envValue[ORA_CHILD_MAX_SLOTS];
  char oraUser[ORA_CHILD_NAME_SIZE];
  int phpipepw[2];
  int phpipecw[2];
  OraChildUserEntry userEntry;

  // Registry value "InitGroups" (read only when the parent runs as root).
  int initGroupsFound;
  char initGroupsValue[10];
  // The user's group list as initgroups would set it, or the errno of the look-up.
  gid_t* groupList;
  int groupCount;
  int groupErrno;
  // Group owner of <ORACLE_HOME>/bin/oracle: oracleHome points to the value of the first
  // variable named "ORACLE_HOME..." (null when there is none); oracleStatErrno is 0 when the
  // file could be stat'ed.
  const char* oracleHome;
  int oracleStatErrno;
  gid_t oracleGid;
  // sysconf(_SC_NGROUPS_MAX) (negative on failure, with its errno) and a zero-filled buffer of
  // groupBufferSize entries, room for the child's group list plus one, in which the child
  // reads and extends its groups.
  long maxGroups;
  int maxGroupsErrno;
  gid_t* groupBuffer;
  long groupBufferSize;
  // "NAME=VALUE" for each variable, and an array large enough for the inherited environment
  // plus every variable, which the child fills and installs as its environment.
  char* envEntry[ORA_CHILD_MAX_SLOTS];
  char** envArray;
  size_t envCapacity;
};

// ZuProcess with the buffer forms of its calls: each returns the platform's result and, when
// that is not 1, copies the platform's error text into errorText (cut to size - 1 characters
// and terminated; nothing is written when errorText is null or size < 1).
class ORALIB_EXPORT OraZuProcess : public ZuProcess {
 public:
  using ZuProcess::Fork;
  using ZuProcess::ForkShared;
  using ZuProcess::StartProcess;
  using ZuProcess::WaitForProcessToEnd;

  int Fork(ZuProcessFunction function, void* argument, char* errorText, int size);
  int ForkShared(ZuProcessFunction function, void* argument, char* errorText, int size);
  int WaitForProcessToEnd(int& status, char* errorText, int size, int timeout);
  int StartProcess(const char* path, const char* arguments, char* errorText, int size,
                   int flags);
};

// One child process and the two pipes to it: the caller writes the program's standard input
// and reads its standard output and standard error, merged into one stream.
//
// Use: construct; InitializeUnix; WriteBuf once with the whole input; ReadBuf until it fails
// with GetLastErr() 32; Wait; Finalize; destroy. One object runs one child.
//
// The caller's log handle is used until the object is destroyed (the destructor logs too), so
// it must outlive the object.
//
// Thread safety: an object belongs to one caller thread, except that the wait thread started
// by BeginWait runs Wait on it; the error number and the wait flags they share are atomic.
//
// Process-wide effect: the first start sets SIGPIPE to be ignored in this process (writing to
// a child that has gone then fails with EPIPE instead of ending the process). The program
// itself starts with default signal dispositions and an empty signal mask.
class ORALIB_EXPORT OraChildProcess {
 public:
  OraChildProcess();
  // Waits (polling every ORA_WAITTHREAD_MSECS) until a started wait thread has finished,
  // deletes it and the process object, and closes the parent's pipe ends that Finalize has not
  // closed. Never leaves a zombie: a child nobody waited for is reaped when it ends.
  ~OraChildProcess();
  OraChildProcess(const OraChildProcess&) = delete;
  OraChildProcess& operator=(const OraChildProcess&) = delete;

  // Starts `path` with the null-terminated argument vector `argv` (element 0 is the program's
  // name; null gives { path }) as `user`, with the variables envNames[i]=envValues[i] (both
  // null-terminated, read up to the first null in either) added to the inherited environment.
  // With `nonBlocking` the read end is non-blocking (ReadBuf then reports 11 when no data is
  // waiting). The unnamed flags and the last pointer are not used.
  // Fails before anything is created when the path does not exist (m_errorCode
  // ORA_ORACLEHOME_ERROR, m_lastErr unchanged) or when the input does not fit the hand-over
  // block: more than 49 arguments or variables (m_lastErr E2BIG), a path (ORA_ORACLEHOME_ERROR)
  // or user name (ORA_UNIXUSER_ERROR) of 4,096 characters or more (m_lastErr ENAMETOOLONG).
  // A failed set-up in the child shows up in Wait, not here.
  int InitializeUnix(char* path, char** argv, char* user, char** envNames, char** envValues,
                     EvEvent* event, bool, bool nonBlocking, bool, void*);
  // The same by a direct fork with the set-up done inline. A null user keeps the caller's
  // identity; so does an unknown user unless `requireUser` is set (then the child exits 84).
  // Wait cannot be used on such an object (it fails); the child is reaped when the object is
  // destroyed or, if it still runs then, when it ends. Returns 0 in the parent only.
  int Initialize(char* path, char** argv, char* user, char** envNames, char** envValues,
                 EvEvent* event, bool, bool nonBlocking, bool, void*, bool requireUser);

  // Writes the whole `text` and its terminating zero byte to the child's standard input. A
  // null or empty text writes nothing. Output the child writes meanwhile is kept for ReadBuf,
  // so a child that answers before it has read everything cannot block the write. On failure
  // the pipes are closed (Finalize) and m_lastErr holds errno (32 when the child has gone).
  int WriteBuf(char* text);
  // Reads the next piece of output into `buffer` (at most size - 1 bytes, terminated; the
  // buffer is zero-filled first). 0 when at least one byte was read; -1 otherwise with
  // GetLastErr() 32 (end of output), 11 (non-blocking, nothing yet) or errno. With `jobCtrl`
  // the read wakes every 30 seconds to check the job's quit flag and kills the child with
  // SIGKILL when it is set.
  int ReadBuf(char* buffer, long size, ZUJobCtrlClient* jobCtrl);

  // Starts a thread that runs Wait; ReadBuf and the destructor learn its outcome.
  int BeginWait();
  static void* WaitThreadFunction(void* self);
  void WaitThread();
  // all != 0: every non-zero exit code except 77, 79, 81, 83 and 84 counts as success (with
  // m_warning set); all == 0: exit code 1 does. Never cleared.
  void IgnoreWaitWarnings(int all);
  // Waits for the child without a time limit and judges its exit status: 0 for exit code 0
  // (or an accepted warning); otherwise -1 with m_lastErr -1 for a set-up exit code (79 and
  // 84 also set m_errorCode), 1 when the child has no exit code (killed), else the code.
  int Wait(unsigned long timeout = 0);
  // Closes the parent's two pipe ends (the child reads end of file). Always 0.
  int Finalize();
  int GetLastErr() const { return m_lastErr.load(); }

  // Process-wide: whether a child started as root checks in with the local service as
  // "ORASBT". Set it before starting children.
  static void SetRegisterService(bool value);

  // The hand-over (parent: Set and Free; child: Get) and the child's entry point, which the
  // process object runs in the forked child; PostFork never returns (it execs or exits with
  // one of the set-up codes).
  static void SetPostForkParam(OraChildParam* block, char* path, char** argv, char** envNames,
                               char** envValues, char* user, int* pw, int* cw);
  static void GetPostForkParam(OraChildParam* block, char* path, char** argv, char** envNames,
                               char** envValues, char* user, int* pw, int* cw, EvEvent*);
  static void FreePostForkParam(OraChildParam* block);
  static int PostFork(void* block);

  // The runner's state, in this order; callers may read m_warning, m_errorCode and
  // m_brokenPipe (the library itself does not).
  int m_warning;                   // 1 once Wait accepted a non-zero exit code
  OraZuProcess* m_zuProcess;       // owned; null after Initialize
  std::atomic<int> m_lastErr;      // error number of the last operation (see GetLastErr)
  int m_childPid;
  int m_phpipepw[2];               // [0] child's standard input, [1] the parent writes
  int m_phpipecw[2];               // [0] the parent reads, [1] child's output and errors
  EvEvent* m_event;                // not owned
  std::atomic<bool> m_waitStarted;
  std::atomic<bool> m_waitDone;    // the wait thread's Wait succeeded
  std::atomic<bool> m_failed;      // the wait thread's Wait failed
  ZuThread* m_waitThread;          // owned
  bool m_nonBlocking;
  bool m_brokenPipe;               // ReadBuf concluded that the child's side is gone
  int64_t m_errorCode;             // 0, ORA_ORACLEHOME_ERROR or ORA_UNIXUSER_ERROR
  int m_ignoreExitOne;
  int m_ignoreAllExits;

 private:
  int CheckStartInput(const char* tag, const char* path, char** argv, const char* user,
                      char** envNames, char** envValues);
  int CreatePipes(const char* tag);
  void CloseChildEnds();
  bool DrainOutput();
  int ServePending(char* buffer, long size);
  void LogReceived(const char* buffer);

  // Output read while WriteBuf waited for room in the input pipe; ReadBuf serves it first.
  std::string m_pending;
  size_t m_pendingOffset;
  bool m_outputEnded;  // the child's output reached end of file while it was being drained
  bool m_direct;       // started by Initialize: the destructor reaps the child
  // What LogReceived needs to keep a connect command out of the log across piece boundaries.
  std::string m_markerTail;
  bool m_lineHasMarker;
  OraChildParam* m_block;  // the hand-over block of the last start, released with the object
  // Set as soon as the child has been reaped (before its status is judged and logged): from
  // then on its pid may belong to another process and is never signalled.
  std::atomic<bool> m_reaped;
  int m_waitLastErr;     // the wait thread's error number (the owner's m_lastErr is not its own)
  int64_t m_quitCheckMs;  // monotonic time of the last look at the quit flag; 0 before any

  // The inline set-up in the child of Initialize; never returns.
  [[noreturn]] void InitializeChild(char* path, char** argv, char* user, char** envNames,
                                    char** envValues, bool requireUser, OraChildParam* block,
                                    int* step);
  // Wait's work, with the error number handed back instead of stored.
  int WaitFor(int* lastErr);
};

// The child's trace line: written (tagged with `function`, with a full stop appended) only
// while the file /tmp/OraChildProcess.log exists. 0 when written or when tracing is off; -1
// when the trace log could not be set up (the next call tries again). Takes no lock, so it is
// safe in a child forked from a multi-threaded process.
ORALIB_EXPORT int OraLibLog(const char* function, const char* format, ...)
    __attribute__((format(printf, 2, 3)));
