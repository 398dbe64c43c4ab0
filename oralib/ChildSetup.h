// Internal to liboralib: the parts of the child set-up that the runner (ChildProcess.cpp)
// shares with the hand-over code (ChildSetup.cpp).
#pragma once

#include <signal.h>

#include <cstdarg>

#include "oralib/ChildProcess.h"

class EvEvent;

// Process-wide: whether a child started as root checks in with the local service.
extern bool bRegisterService;

namespace oralib_child {

// Fills `block` for a fork. With `log` the parent's lines ("Parent path = %s", ...) are written
// to it; Initialize passes null and logs nothing here. Returns 0, or an errno value (ENOMEM)
// when a copy could not be made; the block then holds what was copied and must still be freed.
int Prepare(OraChildParam* block, const char* path, char** argv, char** envNames,
            char** envValues, const char* user, const int* pw, const int* cw, EvEvent* log);

// How the set-up reports: PostFork traces through OraLibLog and writes errors through its own
// log handle; the inline set-up of Initialize writes everything to the caller's handle.
enum class Style { PostFork, Inline };

struct SetupArgs {
  Style style;
  EvEvent* event;          // errors (PostFork: the child's own handle; Inline: the caller's)
  const OraChildParam* block;
  const char* path;
  char** argv;             // Inline: null means execl(path, path, null)
  const char* user;        // Inline: null keeps the caller's identity
  char** envNames;
  char** envValues;
  const int* pw;
  const int* cw;
  bool requireUser;        // Inline only: an unknown user is exit 84 rather than ignored
  // The exit code of the step under way, kept up to date by RunSetup: the caller's catch-all
  // ends the child with it when anything throws, so nothing but exec or _exit leaves the
  // child's code.
  int* step;
};

// Steps from the service check-in to the exec; never returns.
[[noreturn]] void RunSetup(const SetupArgs& args);

// Blocks every signal in the calling thread (the forked child inherits the mask, so no
// handler of the parent can run in the child before the exec); `old` receives the mask to
// restore in the parent afterwards.
void BlockAllSignals(sigset_t* old);
void RestoreSignals(const sigset_t* old);
// In the child: every signal back to its default action (the mask stays as inherited).
void ResetSignalDispositions();

// OraLibLog with a va_list: formats only when the trace switch exists.
int TraceV(const char* function, const char* format, va_list args) __attribute__((format(printf, 2, 0)));

// --- the start that shares the caller's memory instead of copying it ---------------------

// Why a child must be started by a real fork (its set-up has to run code that allocates or
// logs), or null when the shared start serves.
const char* ForkPathReason();

// The step of the shared child that failed, as reported to the parent.
enum class SharedStep { kNoUser = 1, kGroups, kSetGid, kSetUid, kEnv, kDupIn, kDupOut, kDupErr,
                        kExec };

// What the shared child writes to the report pipe before it exits with `code`.
struct SharedReport {
  int code;
  int err;
  int step;
};

// Everything the shared child reads, prepared by the parent.
struct SharedStart {
  OraChildParam* block;
  char** envp;       // the complete environment of the program
  int envFailIndex;  // the variable that cannot be set (exit 83), or -1
  int envFailErr;
  int reportRead;    // the report pipe, close-on-exec: a successful exec closes it
  int reportFd;
};

// Parent, before the start: builds the environment and opens the report pipe. 0 or errno.
int PrepareShared(OraChildParam* block, SharedStart* start);
// The child's entry (ZuProcess::ForkShared): system calls only; execs or exits with the set-up
// code of the failed step, after reporting it.
int SharedChild(void* start);
// Parent, after the start: closes the pipe and reads the report; 1 when the child reported a
// failed step.
int CollectShared(SharedStart* start, SharedReport* report);
// Parent: the log lines that the forked child would have written for `report`.
void LogSharedReport(const SharedReport& report);

}  // namespace oralib_child
