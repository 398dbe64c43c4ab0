// The environment that sqlplus and rman are started with: Oracle home, SID, OS user, a library
// path that reaches the Oracle client libraries and the installation's own, the language
// setting and the TNS admin directory; and the record of an operation's first error in the
// agent context.
//
// Process-wide effect: OraLibFillUnixEnv sets "NLS_LANG" and "NLS_DATE_FORMAT" in the calling
// process's environment (the child inherits them). It must not run while another thread reads or
// changes the environment; concurrent runs for different instances see each other's settings.
#pragma once

#include "oralib/AgentContext.h"
#include "oralib/Export.h"

// Sizes of the buffers these operations fill or use.
constexpr int ORA_NLS_VALUE_SIZE = 512;         // language setting, date format, base path
constexpr int ORA_LD_LIBRARY_PATH_SIZE = 1024;  // the caller's and the composed library path
constexpr int ORA_FIRST_ERR_MSG_SIZE = 1024;    // one first-error message, full stop included
// OraLibFillUnixEnv fills at most this many pairs; callers provide one slot more.
constexpr int ORA_ENV_MAX_PAIRS = 6;

// Fills the parallel arrays `names` and `values` (zero-filled by the caller, at least seven
// slots each) with heap copies, in this order: ORACLE_HOME, ORACLE_SID, LD_LIBRARY_PATH,
// ORACLE_USER, NLS_LANG and, when the context has a non-empty one, TNS_ADMIN. The first null slot
// ends the list. Every filled entry is the caller's to free() after the child has started, also
// after a failure (the arrays may then be partly filled).
//
// `sid`, `oraHome` and `osUser` are used when all three are given; if any is null all three come
// from the context (the language key is still formed from `sid` when given). The library path is
// the caller's own LD_LIBRARY_PATH and ":" (when set), then <base>:<base>64:<home>/lib64:
// <home>/lib, where <base> is OraLibGetTarvikBasePath.
//
// 0 on success. -1 after recording the cause with OraLibSetFirstErr when: the caller's
// LD_LIBRARY_PATH does not fit its 1,024-byte buffer, the composed path would not fit it either
// (refused rather than cut, since a cut path would lose the Oracle libraries), the SID, home or
// user is missing, or setting NLS_LANG or NLS_DATE_FORMAT fails. -1 without a record when the
// installation has no base directory, or when `names`, `values` or `ctx` is null.
ORALIB_EXPORT int OraLibFillUnixEnv(char** names, char** values, OraAgentContext_t* ctx, char* sid,
                                    char* oraHome, char* osUser);

// The language setting for SID `sid` (the context's SID when null) into `nlsLang` (at least 512
// bytes): registry "OracleAgent" value "<SID>_NLS_LANG", else "NLS_LANG", else
// "American_America.US7ASCII". Always 0 (a null buffer is left alone).
ORALIB_EXPORT int OraLibGetNlsLang(OraAgentContext_t* ctx, char* nlsLang, char* sid);

// The date format into `dateFormat` (at least 512 bytes): registry "OracleAgent" value
// "NLS_DATE_FORMAT", else "Mon DD YYYY HH24:MI:SS". Always 0 (a null buffer is left alone).
ORALIB_EXPORT int OraLibGetNlsDateFormat(OraAgentContext_t* ctx, char* dateFormat);

// The installation's home directory (ZUPI_Base::getHomeDirectory) into `path`. 0 on success; -1
// with an empty buffer when the platform knows no home directory or it does not fit in `size`
// bytes with its terminator; -1 when `path` is null or `size` < 1.
ORALIB_EXPORT int OraLibGetTarvikBasePath(char* path, int size);

// Formats the message (cut to fit 1,024 bytes with the full stop that is appended), writes it on
// the context's log handle tagged with `function` (when the context has one), and copies it into
// the context's firstErr buffer (ORA_FIRST_ERR_SIZE bytes) only while that buffer is empty, so
// the buffer keeps the first error. The bool is not used. Always returns -1, so callers can return its result directly. A
// null or empty format does nothing. The message must not hold a password.
ORALIB_EXPORT int OraLibSetFirstErr(const char* function, OraAgentContext_t* ctx, bool,
                                    const char* format, ...) __attribute__((format(printf, 4, 5)));
