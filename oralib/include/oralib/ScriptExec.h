// Running an SQL script through sqlplus, or an RMAN script through rman, as the Oracle OS user
// with the instance's environment, and handing back everything the tool printed.
//
// Thread safety: each call has its own child and pipes, so calls may run at the same time, but
// they share the process environment that OraLibFillUnixEnv changes (NLS_LANG,
// NLS_DATE_FORMAT) and the process-wide SIGPIPE disposition of the child runner.
#pragma once

#include <string>

#include "oralib/AgentContext.h"
#include "oralib/Export.h"

class ZUJobCtrlClient;

// Sizes of one call's working storage.
constexpr int ORA_TOOL_PATH_SIZE = 4096;      // <Oracle home>/bin/<tool> with its terminator
constexpr int ORA_CONNECT_BLOCK_SIZE = 1024;  // the connect block with its terminator
constexpr long ORA_SCRIPT_READ_SIZE = 63000;  // one read of the tool's output

// Runs `sqlScript` (without any connect command; it must make the tool exit, e.g. "quit;") through
// <oraHome>/bin/sqlplus "/NOLOG", or <oraHome>/bin/rman when `isRman` is set, as the context's OS
// user. The tool's input is a connect block built from the context's connect string, then the
// script, then one zero byte:
//   sqlplus: "\n\n\nconnect <cs>;\n\n\nset linesize 1000;\nset heading on;\n"
//   rman:    "\n\n\nconnect target '<cs>';\n\n"
// `output` is emptied when reading begins and receives, in order, everything the tool wrote on
// standard output and standard error; it keeps what was read also when the call fails. After a
// large output (over 1 MiB) `output` may keep spare capacity, up to 1 GiB, that is address space
// only (never touched, so never resident); shrink_to_fit() returns it at the cost of a copy. With
// `jobCtrl` the reads wake every 30 seconds to check the job's quit flag and the tool is killed
// once it is raised; without it they block until the tool writes or ends.
//
// 0 when the tool ran to its end and exited with 0 or 10. -1 otherwise: the environment could not
// be built; the tool is missing (ORA_ORACLEHOME_ERROR in the runner) or did not start; the input
// could not be written; a read failed; the output showed "ORA-28000: ", "ORA-28001: " or
// "ORA-28002: " (the account is locked, its password expired or about to expire; the tool is then
// left without waiting for it); the tool exited with another code or was killed.
//
// Refused before the tool starts, with the cause recorded in the context's firstErr: a connect
// string holding a line break or a carriage return (it would put commands of its own into the
// tool's input), for rman one holding a single quote (it would end the quoted target early), a
// connect block longer than 1,023 characters, a tool path longer than 4,095, a script holding a
// zero byte (the input ends at the first zero byte, so the rest would be lost silently), a
// context without an Oracle home, OS user or connect string.
//
// The connect block is never logged; the script and the output are logged with connect
// credentials masked.
ORALIB_EXPORT int OraLibExecuteSQLScript(OraAgentContext_t* ctx, std::string& sqlScript,
                                         std::string& output, ZUJobCtrlClient* jobCtrl,
                                         bool isRman);

// OraLibExecuteSQLScript with `isRman` set.
ORALIB_EXPORT int OraLibExecuteRMANScript(OraAgentContext_t* ctx, std::string& sqlScript,
                                          std::string& output, ZUJobCtrlClient* jobCtrl);
