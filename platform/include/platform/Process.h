// Processes, threads, users and waiting on descriptors: the services the agent uses to start
// and watch its helper programs.
#pragma once

#include <sys/types.h>
#include <sys/time.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/Export.h"

// The function a forked child runs. Its result becomes the child's exit status (low 8 bits).
typedef int (*ZuProcessFunction)(void* argument);

// One child process of the caller. Not thread-safe: an object belongs to one thread at a time
// (a wait thread that owns the object while the owner does not touch it is fine).
//
// Results: 1 on success. WaitForProcessToEnd returns 0 when its time limit ran out (error
// text "timedout"). Every other failure returns -1 with a readable text in *error (when error
// is not null) and errno as the failed call left it.
//
// Reaping: the object reaps its own child only (waitpid on that pid), so other children of
// the process keep their statuses. A process that sets SIGCHLD to SIG_IGN has its children
// reaped by the kernel; waiting then fails with "No child processes".
class ZU_EXPORT ZuProcess {
 public:
  ZuProcess();
  // Never blocks and never leaves a zombie: a child that has already ended is reaped here; a
  // child still running is handed to a background reaper that collects it when it ends. The
  // child is not killed.
  ~ZuProcess();
  ZuProcess(const ZuProcess&) = delete;
  ZuProcess& operator=(const ZuProcess&) = delete;

  // Forks and runs function(argument) in the child, then ends the child with _exit(result).
  // No stdio stream is flushed, neither before the fork (a host thread blocked on a stream's
  // lock would block the start) nor in the child (_exit writes nothing, so the parent's
  // buffered output is not written twice; a function that writes through stdio flushes what
  // it wrote itself). Returns 1 in the parent once the child
  // exists; the child never returns. -1 when a child was already started by this object or
  // fork fails.
  int Fork(ZuProcessFunction function, void* argument, std::string* error);

  // Runs function(argument) in a child that shares this process's memory until it execs or
  // ends (clone with CLONE_VM | CLONE_VFORK, on a stack of its own), so that starting a
  // program costs the same in a process of gigabytes as in a small one. The calling thread
  // waits until the child has exec'd or ended; other threads go on. The function starts with
  // every signal blocked (the caller's handlers must never run in the child) and may only make
  // system calls that touch no state it shares with the caller: no allocation, no lock, no
  // stdio, no glibc set*id wrapper (they signal every thread of the process; use the raw
  // system calls). Its result becomes the exit status when it returns. The caller's errno is
  // kept. Returns 1 once the child has exec'd or ended, -1 when a child was already started by
  // this object or the clone fails.
  int ForkShared(ZuProcessFunction function, void* argument, std::string* error);

  // Executes `path` directly (execv, never a shell). `arguments` is the whole command line:
  // it is split on blanks (spaces and tabs, runs of them count as one) into the argument
  // vector, the first word included as argv[0]. Quotes, ';', '|', '$' and every other
  // character are ordinary characters of a word. A null or blank `arguments` gives the
  // vector { path }. `flags` is reserved; no flag is defined.
  //
  // Everything is prepared before the fork, and every signal is blocked across it; in the
  // child every signal the caller catches gets its default action back (no handler of the
  // caller runs there), every descriptor above 2 is made close-on-exec (close_range, or when
  // that is refused a walk of /proc/self/fd, or every number below the descriptor limit), the
  // signal mask is cleared and SIGPIPE gets its default action, so the program starts as if
  // from a fresh shell-less exec. Returns 1 once the program runs; when
  // the exec fails the child is reaped and the result is -1 with an error text such as
  // "unable to execute '/x': [2] No such file or directory".
  int StartProcess(const char* path, const char* arguments, std::string* error, int flags);
  // The same with the argument vector given word by word (argv[0] included): nothing is split,
  // so an argument holding blanks, quotes or shell syntax reaches the program exactly as
  // given, and an empty argument stays an argument. An empty vector gives { path }.
  int StartProcess(const char* path, const std::vector<std::string>& arguments,
                   std::string* error, int flags);

  // Waits for the child to end, at most `timeoutSeconds` (negative: no limit, 0: look once).
  // 1 when it ended: *exitStatus is its exit code, or -1 when it has none (ended by a signal;
  // GetTermSignal() tells which). 0 on time-out with error text "timedout"; -1 on failure
  // (no child started, or the wait failed). Once the child has been reaped, later calls
  // return the same result again.
  int WaitForProcessToEnd(int* exitStatus, std::string* error, int timeoutSeconds);

  // The child's process id after a successful Fork or StartProcess; 0 before.
  pid_t GetChildPid() const { return m_pid; }
  // The signal that ended the child, 0 when it exited normally or has not been reaped.
  int GetTermSignal() const { return m_termSignal; }
  bool IsReaped() const { return m_reaped; }

  // Splits a command line the way StartProcess does. Exposed for callers that log or check
  // the vector a command line turns into.
  static std::vector<std::string> SplitArguments(const char* arguments);

 private:
  int Begin(std::string* error);
  int Reap(int options, std::string* error);

  pid_t m_pid;
  int m_pidfd;  // lets a timed wait sleep in poll(); -1 when the kernel offers none
  bool m_reaped;
  int m_exitCode;
  int m_termSignal;
};

// A thread of the caller's process. The object owns the thread: unless detach() was called,
// the destructor waits for the thread to end (join), so the thread never outlives data that
// the owner frees after deleting the object.
typedef void* (*ZuThreadFunction)(void* argument);

class ZU_EXPORT ZuThread {
 public:
  ZuThread();
  ~ZuThread();
  ZuThread(const ZuThread&) = delete;
  ZuThread& operator=(const ZuThread&) = delete;

  // Starts function(argument) on a new thread. 0 on success; otherwise the pthread error
  // number (EAGAIN, ...), or EBUSY when this object already started a thread.
  int createThread(ZuThreadFunction function, void* argument);
  // Waits for the thread and stores its result in *result when result is not null. 0 on
  // success, EINVAL when no joinable thread exists; EDEADLK when called from the thread.
  int join(void** result = nullptr);
  // Lets the thread run on its own; the object no longer waits for it. 0 or EINVAL.
  int detach();
  bool isJoinable() const { return m_started && !m_joined && !m_detached; }

 private:
  unsigned long m_thread;  // pthread_t
  bool m_started;
  bool m_joined;
  bool m_detached;
};

// A password-file entry, copied out of the system's database (getpwuid_r / getpwnam_r: safe
// from any thread). A default-constructed entry is empty (isValid() false).
class ZU_EXPORT ZuPwEnt {
 public:
  ZuPwEnt();
  // Looks the user up by uid; isValid() tells whether an entry was found.
  explicit ZuPwEnt(uid_t uid);

  bool isValid() const { return m_valid; }
  uid_t getUid() const { return m_uid; }
  gid_t getGid() const { return m_gid; }
  const std::string& getName() const { return m_name; }
  const std::string& getHomeDir() const { return m_home; }
  const std::string& getShell() const { return m_shell; }

  // Fills this entry from the database by name or uid. true when found; otherwise the entry
  // is emptied and errno is the look-up's error (0 for "no such user").
  bool lookupName(const char* name);
  bool lookupUid(uid_t uid);

 private:
  bool m_valid;
  uid_t m_uid;
  gid_t m_gid;
  std::string m_name;
  std::string m_home;
  std::string m_shell;
};

// The password-file entry of `name` copied into *entry; returns entry, or null when the user
// does not exist, the name is null or empty, or the look-up failed (*entry is then empty).
ZU_EXPORT ZuPwEnt* ZU_getpwnam(const char* name, ZuPwEnt* entry);

class ZU_EXPORT UXService {
 public:
  // Start time of process `pid` in clock ticks after boot (field 22 of /proc/<pid>/stat):
  // stable for the life of the process and different for a later process that reuses the
  // id. 0 when the process does not exist or its record cannot be read.
  static uint64_t getProcessRelStartTime(pid_t pid);
};

// Records that this process (getpid()) runs under service name `name`: appends a line
// "<pid> <name>\n" to the check-in file "checkin.log" in the platform's runtime folder (see
// ZuRuntimeDirectory in Runtime.h). 0 on success, -1 when the name is empty or holds a
// control character, or the file cannot be written. Safe to call between fork and exec.
ZU_EXPORT int uxsvc_checkin(const char* name);

// A set of descriptors of any number (an fd_set stops at 1023).
class ZU_EXPORT QiFdset {
 public:
  QiFdset() = default;
  // Adds fd; a negative fd is ignored.
  void set(int fd);
  void clr(int fd);
  bool isset(int fd) const;
  void zero() { m_fds.clear(); }
  bool empty() const { return m_fds.empty(); }
  const std::vector<int>& fds() const { return m_fds; }
  // What QINET_select takes for this set.
  QiFdset* get_fdsetp() { return this; }

 private:
  std::vector<int> m_fds;  // sorted, unique
};

// select() over poll(): waits until a descriptor of readSet is readable (end of file and
// hang-up count as readable), one of writeSet writable, or one of exceptSet has urgent data
// or an error. Any set may be null. `count` is accepted for the select-style call and must
// not be negative; every descriptor in the sets is watched whatever its number. `timeout`
// null waits without limit. On success returns 0, stores the number of ready descriptors in
// *ready (0 when the time ran out) and leaves in each set only its ready descriptors (all
// sets emptied on time-out). On failure returns -1 with errno (EBADF for a descriptor that
// is not open, EINVAL for a bad count or timeout) and leaves the sets unchanged. An
// interrupting signal does not end the wait early.
ZU_EXPORT int QINET_select(int count, QiFdset* readSet, QiFdset* writeSet, QiFdset* exceptSet,
                           const struct timeval* timeout, int* ready);

// Sleeps `milliseconds`, resuming after signals until the time has passed. `file` and `line`
// name the caller (QISLEEP passes them) and are not used otherwise.
ZU_EXPORT void QISLEEP_InTeRnAl(unsigned long milliseconds, const char* file, int line);
#define QISLEEP(ms) QISLEEP_InTeRnAl((ms), __FILE__, __LINE__)
