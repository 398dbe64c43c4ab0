// Host, client and user identity: host names and mangled host names of clients, whether a
// client is configured on this host, the current OS user and its groups, and the NFS test.
//
// None of these keeps state: each creates the platform objects it needs for the call and
// releases them before it returns. They are safe to call from several threads at once as far
// as the platform's registry and database objects are (one object per call). Nothing throws.
#pragma once

#include <string>
#include <vector>

#include "oralib/Export.h"

class EvEvent;
class ZUClient;

// Host name of `clientName` as the platform knows it. `hostName` must hold 999 bytes; the
// name is cut to 998 characters plus the terminator. 0 on success (logged as
// "Exit hostName=[%s]."), -1 for a null or empty client name (the platform is not asked) or a
// client without a host name (`hostName` is then left alone).
ORALIB_EXPORT int GetHostName(char* clientName, char* hostName);
// The same with strings; `hostName` is untouched on failure.
ORALIB_EXPORT int GetHostName(std::string clientName, std::string& hostName);

// The mangled host name of this physical machine (the platform's physical machine name of the
// current instance, mangled). 0 on success; -1 when the machine name is not configured or has
// no mangled form.
ORALIB_EXPORT int GetLocalHostMangledName(std::string& mangledName);

// The mangled host name of a client:
// - a name holding "*" is already mangled and is copied unchanged (0);
// - the current instance's own client gets the local machine's mangled name; 0 even when that
//   could not be found (mangledName is then left as it was);
// - any other name is resolved as a client name, then as a host name, through the management
//   database; a resolved client gives its mangled name (0). When the client was resolved and
//   `client` is not null, the resolved object is handed over through *client and the caller
//   deletes it; *client is left alone on every other path.
// - a name that resolves neither way gives -1, or with `useLocalOnFailure` the local
//   machine's mangled name (0) when that can be found (-1 when not).
// `event` may be null (nothing is logged then).
ORALIB_EXPORT int OraGetMangledHostName(std::string clientName, std::string& mangledName,
                                        EvEvent* event, ZUClient** client,
                                        bool useLocalOnFailure);

// The mangled host name of a client for the control connection: an empty name means the
// current instance's client; names that do not resolve fall back to the local machine's
// mangled name. Returns "" when nothing was found. `event` may be null.
ORALIB_EXPORT std::string ConvertCtrlClientToMangledName(std::string clientName, EvEvent* event);

// 1 when `clientName` is exactly (case-sensitively) one of the client names configured on
// this host, 0 otherwise (also for a null or empty name, or when no client is configured).
ORALIB_EXPORT int IsClientValid(const char* clientName);

// The user name of the effective user id into `user` (cleared first). 1 when a name was
// found, 0 otherwise.
ORALIB_EXPORT int GetCurrentOSUser(std::string& user);

// `groups` is replaced by the real group id followed by the supplementary groups of the
// process, in the order the system gives them (a group that is both appears twice). Always 1.
ORALIB_EXPORT int GetCurrentOSUserGroups(std::vector<unsigned int>& groups);

// True when `path` lies on an NFS file system. When the file system cannot be examined
// (missing path, no permission, null path) it writes "Failed to stat <path>:" and the system's
// reason to standard error and returns false; the calling process carries on.
ORALIB_EXPORT bool isNFS(const char* path);
