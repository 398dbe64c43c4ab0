// Taking command lines apart, picking option values out of them, and NUL-terminated string
// helpers in the manner of the Windows runtime. Stateless; every function may be called from
// any thread (the environment fallbacks read the process environment, which must not change
// meanwhile).
#pragma once

#include <cstddef>
#include <set>
#include <string>

#include "oralib/Export.h"

// --- Token arrays -----------------------------------------------------------------------------

// Cuts `text` at any of the characters in `delimiters` (runs count as one; no empty tokens) and
// stores a malloc'ed copy of each token in out[0], out[1], ... `out` must have room for every
// token (strlen(text) / 2 + 1 entries always suffice). Returns the number of tokens, or -1 when
// memory runs out (logged under "split"; nothing is left allocated then). A null text gives 0.
ORALIB_EXPORT int split(const char* text, char** out, const char* delimiters);

// The tokens of `text` (as split) in a malloc'ed array of exactly *count entries, to be released
// with free_split_array(*count, array). Null when memory runs out (logged under
// "CommandLineToArgv"; *count is then 0). A text of delimiters only gives a count of 0 and an
// array with no entries.
ORALIB_EXPORT char** CommandLineToArgv(const char* text, int* count, const char* delimiters);

// Frees each non-null entry among the first `count`, then the array. A null array is ignored.
ORALIB_EXPORT void free_split_array(int count, char** array);

// --- Option values ----------------------------------------------------------------------------
// Each scans argv[0..argc) for the first element equal to its option and copies the element
// after it into `value` (a buffer of `size` bytes). 0 when a value was found, -1 otherwise. An
// option that is the last element gives -1 at once. A value that does not fit in `size` bytes
// is refused (-1, `value` left empty) rather than cut: a shortened host name names another host.

// "-vm"; when absent, the environment variable "ZuInstanceName", then "zuinstancename", then
// "ZUINSTANCENAME". A variable value of 128 characters or more counts as set but gives an
// empty `value` (result 0).
ORALIB_EXPORT int GetVirtualMachineName(int argc, char** argv, char* value, int size);
// "-cn"; when absent, "ZuClientName", then "zuclientname", then "ZUCLIENTNAME" (as above).
ORALIB_EXPORT int GetClientHostname(int argc, char** argv, char* value, int size);
// "-hb"; no fallback.
ORALIB_EXPORT int GetHBHostnameFromArgs(int argc, char** argv, char* value, int size);
// "-cn"; no fallback.
ORALIB_EXPORT int GetControlHostname(int argc, char** argv, char* value, int size);

// --- NUL-terminated strings -------------------------------------------------------------------

// Overwrites trailing white space of `s` with terminators and returns a pointer past its leading
// white space. Only 7-bit characters count as white space. Null gives null.
ORALIB_EXPORT char* TRIM(char* s);
// strtok_r.
ORALIB_EXPORT char* STRTOK(char* s, const char* delimiters, char** state);
// Upper- or lower-case `s` in place; return `s` (null gives null).
ORALIB_EXPORT char* strupr(char* s);
ORALIB_EXPORT char* strlwr(char* s);
// Replaces every `from` in `s` by `to`, in place; returns `s`.
ORALIB_EXPORT char* ChangeSymb1ToSymb2(char* s, char from, char to);
// Length of the next piece of `text`: all of it when `delimiter` does not occur, the offset of
// its first occurrence when that is not at the start, the delimiter's length when it is.
ORALIB_EXPORT std::size_t GetNextLine(const char* text, const char* delimiter);
// snprintf(buffer, size, "%d", value); `size` is the buffer size, not a radix. Returns
// snprintf's result (a size of 0 or less writes nothing).
ORALIB_EXPORT int _itoa(int value, char* buffer, int size);
// The decimal text of `id`.
ORALIB_EXPORT std::string convertIDToString(int id);
// Position of "," + token + "," inside "," + list + ","; npos when `token` is not a whole
// element of the comma-separated `list`.
ORALIB_EXPORT std::size_t findTokenWithDelim(const std::string& list, const std::string& token);
// 1 when some character of `s` is white space (isspace), else 0.
ORALIB_EXPORT int StringContainsWhiteSpace(const char* s);

// --- Number ranges ----------------------------------------------------------------------------

// Largest count of values that one call of ExpandNumberRange may expand to, all pieces together.
// The fuzzing build lowers it (ORALIB_RANGE_VALUES_LIMIT) so that inputs at the bound stay quick
// under its sanitizers; every other build uses 10,000,000.
#ifndef ORALIB_RANGE_VALUES_LIMIT
#define ORALIB_RANGE_VALUES_LIMIT 10000000L
#endif
constexpr long ORALIB_MAX_RANGE_VALUES = ORALIB_RANGE_VALUES_LIMIT;

// Clears `numbers` and fills it from `text`: comma-separated pieces, each a number (non-zero,
// negative allowed) or a range "low-high" (1 <= low <= high). A bad piece is logged ("Invalid
// numeric value: [%s]" or "Invalid range string [%s]") and skipped; the others are still
// expanded. A piece that would take the values asked for by the call (repeats included) past
// ORALIB_MAX_RANGE_VALUES is refused as "Invalid range string [%s]". Running out of memory is
// logged and leaves `numbers` empty with -1. Returns 0 when the set is not empty, else -1.
ORALIB_EXPORT int ExpandNumberRange(const std::string& text, std::set<long>& numbers);
