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

}  // namespace oralib_child
