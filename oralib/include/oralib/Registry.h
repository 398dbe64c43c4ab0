// The library's wrappers over the registry, the process environment and the installation's
// paths; the agent's registry section by application type; the last synchronised restore job
// id; temporary script names.
//
// Every registry wrapper uses its own short-lived ZUPlatformInfo and keeps no state; none
// throws; none logs except where noted. The environment wrappers change the process
// environment and must not run while another thread reads or changes it.
#pragma once

#include <string>

#include "oralib/Export.h"

// Application types that choose the agent's registry section.
enum OraLibAppType {
    ORALIB_APPTYPE_ORACLE = 22,
    ORALIB_APPTYPE_ORACLE_SAP = 61,
    ORALIB_APPTYPE_ORACLE_RAC = 80,
    ORALIB_APPTYPE_DOCUMENTUM = 128,
};

// --- Registry, C-string form: 0 on success, -1 on failure ---------------------------------

// Reads `key` into `value` (at most size - 1 bytes plus terminator; a longer value is cut).
// The section is "Hubnode" when `hubnode` is set, else `section` when given (not null), else
// "OracleAgent". `ignored` is not used. The buffer is emptied first, so it holds "" after any
// failure. A null buffer or a size below 1 fails at once.
ORALIB_EXPORT int GetRegistryItemValue(const char* key, char* value, int size, const char* ignored,
                                       bool hubnode, const char* section = nullptr);
// Stores `value` (its first `size` bytes up to the terminator; size < 0: all of it) as `key`,
// section chosen as above. A null or empty value fails without writing.
ORALIB_EXPORT int SetRegistryItemValue(const char* key, const char* value, int size,
                                       const char* ignored, bool hubnode,
                                       const char* section = nullptr);
// True when `key` exists in "OracleAgent" ("Hubnode" with `hubnode`).
ORALIB_EXPORT bool CheckRegistryItemValue(const char* key, bool hubnode);

// --- Registry, string form -----------------------------------------------------------------

// The integer value of `key`, or `defaultValue` when it is absent or not an integer.
ORALIB_EXPORT int GetRegInt(const std::string& section, const std::string& key, int defaultValue);
// The platform's status: 0 on success, -1 on failure.
ORALIB_EXPORT int SetRegString(const std::string& section, const std::string& key,
                               const std::string& value);
ORALIB_EXPORT int SetRegInt(const std::string& section, const std::string& key, int value);
ORALIB_EXPORT int DeleteRegistry(const std::string& section, const std::string& key);

// --- Environment, Windows-style results ----------------------------------------------------

// 0 when `name` is not set. When the value's length is below `size`, copies it with its
// terminator and returns the length; otherwise copies nothing and returns length + 1.
// A null name gives 0; a null buffer copies nothing (returns length + 1 for a set variable).
ORALIB_EXPORT int GETENVIRONMENTVARIABLE(const char* name, char* buffer, int size);
// Sets `name` to `value` in the process environment; 1 on success, 0 on failure (null or
// empty name, a name with "=", null value, no memory).
ORALIB_EXPORT int SETENVIRONMENTVARIABLE(const char* name, const char* value);
// Removes `name` when it is set and returns the removal's result (0 on success); 0 when it is
// not set.
ORALIB_EXPORT int UnsetEnv(const char* name);
// The calling thread's errno.
ORALIB_EXPORT int GETLASTERROR();
// The id of the parent of the calling process (getppid).
ORALIB_EXPORT unsigned long GETCURRENTPROCESSID();
// The id of the calling process (getpid).
ORALIB_EXPORT unsigned long GETCURRENTTHREADID();

// --- Installation paths: 0 on success, -1 on failure ---------------------------------------
// The buffer is emptied first (when not null and size >= 1). A directory that does not fit in
// `size` bytes with its trailing "/" and terminator fails and leaves the buffer empty.

// The temporary directory followed by "/".
ORALIB_EXPORT int GetTarvikBaseTempPath(char* buffer, int size);
// The installation directory followed by "/".
ORALIB_EXPORT int GetTarvikHomeDir(char* buffer, int size);
// "EventManager/dEVLOGDIR" of the current instance, as stored.
ORALIB_EXPORT int GetTarvikLogFilesPath(char* buffer, int size);

// --- Other operations ----------------------------------------------------------------------

// The agent's registry section for an application type: "OracleAgent" by default,
// "OracleSapAgent" for type 61 and "DocumentumMDN" for type 128 when that section's folder
// exists. Logs under "::GetSectionName".
ORALIB_EXPORT std::string GetSectionName(int appType);
// Reads "nSyncRstJobID" of the section of GetSectionName(appType). True with `jobId` set when
// the value exists, is not empty and begins with a signed decimal number; otherwise false and
// `jobId` untouched.
ORALIB_EXPORT bool GetSyncJobIDFromReg(long long& jobId, int appType);
// Writes `jobId` as "nSyncRstJobID" in that section; true when the write succeeded.
ORALIB_EXPORT bool SaveSyncJobIDToReg(long long jobId, int appType);
// "<temp dir>/<prefix>_<time>.<extension>" with the temporary directory without its final
// slash; prefix "script" when empty, time now when 0, extension "sh" when empty. "" when the
// temporary directory is not available (an error record goes to g_ptrLogWriter).
ORALIB_EXPORT const std::string GetTarvikTempFileScriptName(unsigned long time = 0,
                                                            const std::string& prefix = "",
                                                            const std::string& extension = "");
