// The agent context: what the library needs to know about one Oracle instance (SID, Oracle home,
// OS user, TNS admin directory, connect string), plus the caller's log handle and first-error
// buffer. Filled from the management database by GetAgentContextInit, released by
// CleanupAgentContext.
#pragma once

#include <cwchar>
#include <string>

#include "oralib/Export.h"
#include "platform/Log.h"

class ApplicationId;

// Six members are references to the caller's own variables; the record holds no copy of any
// text. `firstErr` points to a caller buffer (the library's callers use 1024 zero-filled bytes)
// that keeps the first error message of the operations using the context.
struct ORALIB_EXPORT OraAgentContext_t {
    OraAgentContext_t(EvEvent*& ev, char*& sidRef, char*& oraHomeRef, char*& osUserRef,
                      char*& tnsAdminRef, char* firstErrBuf, char*& connectStringRef)
        : event(ev),
          sid(sidRef),
          oraHome(oraHomeRef),
          osUser(osUserRef),
          tnsAdmin(tnsAdminRef),
          firstErr(firstErrBuf),
          connectString(connectStringRef) {}

    EvEvent*& event;
    char*& sid;
    char*& oraHome;
    char*& osUser;
    char*& tnsAdmin;
    char* firstErr;
    // The complete logon text; it may hold the plain password and is never logged.
    char*& connectString;
};

// Size of the first-error buffer the library's own callers allocate.
constexpr int ORA_FIRST_ERR_SIZE = 1024;

// Registry value (section "OracleAgent") holding the password written for the connect user
// "internal" when none is stored, and its default.
constexpr const char* ORA_INTERNAL_PASSWORD_KEY = "sInternalDefaultPassword";
constexpr const char* ORA_INTERNAL_PASSWORD_DEFAULT = "x";

// Reads the instance of `app` from the management database (for a RAC application, the RAC
// instance that runs on this node) and allocates the five strings, each exactly as long as its
// text. Callers pass the five pointers null. 0 on success; 1 on any failure, with the pointers
// untouched. `instanceId` (optional) receives the instance's numeric id, 0 for RAC.
ORALIB_EXPORT int GetAgentContextInit(ApplicationId* app, char*& sid, char*& oraHome,
                                      char*& osUser, char*& tnsAdmin, char*& connectString,
                                      int* instanceId);

// Destroys the context's EvEvent and releases its five strings, setting the caller's pointers to
// null; firstErr is left alone. Null does nothing; a second call does nothing.
ORALIB_EXPORT void CleanupAgentContext(OraAgentContext_t* ctx);

// Decrypts the stored password in `password` in place. `widePassword` must be null. 0 on success,
// -1 on failure (the buffer is then untouched). The plain text is never longer than the stored.
ORALIB_EXPORT int DecryptThePassword(char* password, wchar_t* widePassword);

// The client id of this physical node (registry value "sPhysicalNodeName"). 0 on success; 1 when
// the node name is not configured; otherwise the status of the client lookup.
ORALIB_EXPORT int getCurrentClientId(unsigned long& clientId);

// Forwards to OracleRacInstance::getRacClientInstanceId and returns its status; racInstanceId is
// 0, or the first id of the list when the call succeeded with a non-empty list.
ORALIB_EXPORT int GetRacClientInstanceId(unsigned long instanceId, unsigned long clientId,
                                         std::string& name, unsigned long& racClientId,
                                         unsigned long& racInstanceCount, long& racInstanceId);

ORALIB_EXPORT void ZuOracleToLowerCase(std::string& source, std::string& target);
ORALIB_EXPORT void ZuOracleToUpperCase(const std::string& source, std::string& target);
