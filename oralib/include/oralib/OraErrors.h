// Oracle error lines out of tool output, and the agent's long error codes as short exit codes.
#pragma once

#include <string>
#include <vector>

#include "oralib/Export.h"

// Long error codes that the child process runner records.
constexpr unsigned long ORA_ORACLEHOME_ERROR = 0x12000006UL;
constexpr unsigned long ORA_UNIXUSER_ERROR = 0x1200000BUL;

// Adds to `errors` every line of `output` that contains "ORA-", whole and wrapped in square
// brackets ("[" + line + "]"), in output order; lines are cut at "\n" only, so blanks and a
// carriage return stay part of them. An entry that contains any fragment of `exclusions` (may
// be null) is dropped. With `concatenate` one empty string is appended first and every entry is
// appended to the first element of `errors` instead (so the joined text ends up in
// errors.front(), which is that new string only when `errors` was empty). Never clears
// `errors`, never fails, thread-safe.
ORALIB_EXPORT void GetORAPrefixErrors(const std::string& output, std::vector<std::string>& errors,
                                      bool concatenate, std::vector<std::string>* exclusions);

// The text to report for a tool's output: its bracketed, joined Oracle error lines, or the
// whole output unchanged when it holds none.
ORALIB_EXPORT std::string GetJPRErrorFromOracleOutput(const std::string& output);

// The short exit code (below 256) of one of the agent's long error codes; any other code is
// returned unchanged, and a result above 255 is logged under "::GetShortBrowseErrorCode".
ORALIB_EXPORT unsigned long GetShortBrowseErrorCode(unsigned long code);
