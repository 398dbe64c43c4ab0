// Internal to liboralib: how the database probes and the log and space measurements read what
// sqlplus printed, and the measurement steps that the backup qualification runs one by one so
// that it can say which step failed and why.
//
// Reading rule, the same in every language SQL*Plus may print in: an answer only counts on a
// line that begins with its marker (once "SQL> " prompts and blanks in front are dropped). When
// a statement fails SQL*Plus echoes it, and the echo begins with "select", so a marker inside the
// statement's text never counts. An output that holds an Oracle error line (a line that begins
// with "ORA-", five digits and ":") fails the probe or measurement whatever the rest says, except
// the ORA-28002 warning, which only announces that the password will expire.
#pragma once

#include <string>
#include <vector>

#include "oralib/AgentContext.h"

namespace oralib_sql {

// The Oracle error lines of `output` in order, blanks at the ends trimmed (ORA-28002 left out).
std::vector<std::string> OracleErrorLines(const std::string& output);

// The Oracle error lines joined by "; ", or "" when there are none.
std::string OracleErrors(const std::string& output);

// Why an output fails its probe or measurement: its Oracle error lines joined by "; " or, when
// it holds none but an "ERROR at" line, "the statement failed"; "" when it carries neither.
std::string FailureOf(const std::string& output);

// Every answer line that begins with `marker`: the rest of each line after the marker, in order.
std::vector<std::string> AnswerLines(const std::string& output, const std::string& marker);

// The first answer's value: the text between the marker and the "^" that ends it on the same
// line, blanks trimmed. False when no answer line carries the marker and a "^".
bool MarkedValue(const std::string& output, const std::string& marker, std::string* value);

// The first Oracle error code of `errors` ("ORA-00942"), or `errors` itself when it holds none.
std::string FirstErrorCode(const std::string& errors);

}  // namespace oralib_sql

namespace oralib_measure {

// Every step returns 0 when it read its answer and -1 when it failed; `why` then holds the
// Oracle error lines of the output or, when there were none, the cause in words.

// The first VALID destination of V$ARCHIVE_DEST. 1 when the view answered without any VALID row.
int ValidDestination(OraAgentContext_t* ctx, std::string& destination, std::string* why);

// The local destinations (TARGET 'PRIMARY') that are configured (not INACTIVE), by DEST_ID.
struct LocalDestination {
    std::string status;       // ERROR, FULL, DEFERRED, DISABLED, BAD PARAM, ALTERNATE, VALID
    std::string destination;
};
int LocalDestinations(OraAgentContext_t* ctx, std::vector<LocalDestination>& found,
                      std::string* why);

// The recovery area's name (V$RECOVERY_FILE_DEST.NAME).
int RecoveryAreaName(OraAgentContext_t* ctx, std::string& name, std::string* why);

// The archived logs under `destination` that are still on disk and were never backed up.
int CountLogs(OraAgentContext_t* ctx, const std::string& destination, int& count,
              std::string* why);

// The free share of the recovery area (isFRA) or of ASM disk group `diskGroup`.
int PercentFree(OraAgentContext_t* ctx, const std::string& diskGroup, bool isFRA,
                unsigned long& percentFree, std::string* why);

// The disk group of an ASM destination: the text after the first "+" up to the next "/"
// ("+DATA/ORCL/ARCH" is in disk group "DATA").
std::string AsmDiskGroup(const std::string& destination);

}  // namespace oralib_measure

namespace oralib_probe {

// OraLibCheckDBStatusAndArchiveLogMode that also says why it failed.
int CheckDBStatusAndArchiveLogMode(OraAgentContext_t* ctx, std::string* why);

}  // namespace oralib_probe
