// String helpers of the platform: FXString and trim_both. All functions are stateless and
// thread-safe.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <string>
#include <vector>

#include "platform/Error.h"
#include "platform/Export.h"

class ZU_EXPORT FXString {
  public:
    // printf into a std::string; any length. A null format gives an empty string.
    static std::string Format(const char* format, ...) ZU_PRINTF_LIKE(1, 2);
    static std::string FormatV(const char* format, va_list args) ZU_PRINTF_LIKE(1, 0);

    // Replaces the contents of `pieces` with the parts of `text` between occurrences of
    // `separator` (a whole string, not a set of characters). With `skipEmpty` empty parts are
    // dropped. An empty separator gives the whole text as one part (or none when it is empty and
    // skipped). Returns the number of parts stored.
    static std::size_t Split(const std::string& text, const std::string& separator,
                             std::vector<std::string>& pieces, bool skipEmpty);

    // `text` without the leading and trailing characters that appear in `characters`.
    static std::string Trim(const std::string& text, const std::string& characters);
    // `text` without leading and trailing blanks, tabs, CR, LF, VT and FF.
    static std::string TrimWhiteSpace(const std::string& text);

    // Position of the first `what` in `text` at or after `start`, or -1. Case-insensitive when
    // `caseSensitive` is false (ASCII folding). An empty `what` is found at `start` when
    // `start` <= size.
    static long FindStringPos(const std::string& text, const std::string& what,
                              std::size_t start = 0, bool caseSensitive = true);

    // <0, 0, >0 like strcmp; ASCII case folding when `caseSensitive` is false.
    static int Compare(const std::string& a, const std::string& b, bool caseSensitive = true);

    // True when `text` ends with `tail`, compared as the file system compares names (on Linux:
    // case-sensitively, byte for byte). An empty tail matches.
    static bool MatchRightFSCase(const std::string& text, const std::string& tail);
};

// Removes white space (as TrimWhiteSpace) at both ends of `text`, in place.
ZU_EXPORT void trim_both(std::string& text);
