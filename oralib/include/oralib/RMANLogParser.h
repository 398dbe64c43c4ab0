// Reading what RMAN wrote for one job and naming the known issue, if any, that failed it.
#pragma once

#include <list>
#include <string>

#include "oralib/Export.h"
#include "platform/Error.h"

// The known issues an RMAN log is classified as. Held in 4 bytes.
enum OraErrorCases_t : int {
    RMAN_NO_ERROR = 0,               // no error stack, or no error line left in it
    RMAN_UNCLASSIFIED_ERROR = 1,     // RMAN or Oracle errors that no rule names
    RMAN_MML_LOAD_FAILED = 2,        // Oracle could not load the media management library
    RMAN_AGENT_SBT_LOAD_FAILED = 3,  // the agent's own SBT library could not be loaded
    RMAN_INSUFFICIENT_ACCESS = 4,    // access problem reported by the SBT library, or client unreachable
    RMAN_ARCHIVED_LOG_MISSING = 5,   // an expected archived log was missing
    RMAN_SBT_ERRORS = 6,             // other media library errors
};
static_assert(sizeof(OraErrorCases_t) == 4, "OraErrorCases_t is held in 4 bytes");

// The error number every parser failure carries.
constexpr long RMAN_PARSE_ERROR = 1627;

// Cuts an RMAN log into attempts (one RMAN run each), keeps the error lines of the last attempt
// as an error stack, drops the lines its owner declared ignorable and classifies what is left.
//
// Results are the public members below; every list is only appended to (m_logText alone is
// cleared), so a second parse on one object adds to what the first left. After a successful
// parse the last entry of m_knownIssues is the result (one documented case appends nothing:
// an SBT load failure whose "errno =" number is not one of the known ones).
//
// Failures are CQiError values with error number 1627 (or the file system's error for an
// unreadable file) carrying the code locations they passed through. Nothing is thrown.
// Not thread-safe: one object is used by one thread at a time.
class ORALIB_EXPORT RMANLogParser {
public:
    std::string m_logFilePath;                         // set by Parse
    std::string m_logText;                             // whole log; cleared once attempts are cut
    std::list<std::string> m_attempts;                 // attempt texts in log order
    std::list<std::list<std::string>> m_errorStacks;   // error lines of an attempt, one list per parse
    std::list<std::string> m_ignorableErrors;          // owner-supplied fragments; matching lines dropped
    std::list<std::string> m_additionalIgnorableErrors;  // a second such list, applied after the first
    std::list<std::string> m_sbtErrorLines;            // SBT error lines met while classifying
    std::list<OraErrorCases_t> m_knownIssues;          // one classification per successful parse

    // Reads the file at `path` and classifies it. Fails with the file system's error when the
    // file cannot be read, "RMAN Log File [path] is empty", or "[path] is not an RMAN log file".
    CQiError Parse(std::string path);
    // Classifies `output`; an empty argument keeps the text already in m_logText.
    CQiError ParseOutput(std::string& output);

    // The stages, in the order a parse runs them; public so that a caller can drive them.
    CQiError ReadLinesFromFile();
    CQiError SeparateAttempts();
    CQiError IsolateErrorStacks();
    CQiError RemoveIgnorableErrors();
    CQiError IdentifyKnownIssues();
};

// The name of a classification ("RMAN_SBT_ERRORS"), or "UNKNOWN" for a value outside the set.
ORALIB_EXPORT const char* OraErrorCaseName(OraErrorCases_t value);
