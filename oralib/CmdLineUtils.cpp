#include "oralib/CmdLineUtils.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <cctype>
#include <cerrno>
#include <new>
#include <string>
#include <vector>

#include "oralib/Registry.h"
#include "platform/Log.h"
#include "platform/Strings.h"

namespace {

// malloc with the failure line the callers of the token functions rely on.
void* AllocateOrLog(std::size_t bytes, const char* function) {
    void* memory = malloc(bytes);
    if (memory == nullptr) {
        EvEvent log;
        log.Error(function, "error: malloc of %ld bytes failed", static_cast<long>(bytes));
    }
    return memory;
}

// Copies `text` into `value` when it fits; otherwise leaves `value` empty and fails.
bool CopyValue(const char* text, char* value, int size) {
    const std::size_t length = strlen(text);
    if (length >= static_cast<std::size_t>(size)) return false;
    memcpy(value, text, length + 1);
    return true;
}

enum ScanResult { OPTION_ABSENT, OPTION_LAST, OPTION_COPIED, OPTION_TOO_LONG };

ScanResult ScanOption(int argc, char** argv, const char* option, char* value, int size) {
    if (argv == nullptr) return OPTION_ABSENT;
    for (int i = 0; i < argc; ++i) {
        if (argv[i] == nullptr || strcmp(argv[i], option) != 0) continue;
        if (i == argc - 1 || argv[i + 1] == nullptr) return OPTION_LAST;
        return CopyValue(argv[i + 1], value, size) ? OPTION_COPIED : OPTION_TOO_LONG;
    }
    return OPTION_ABSENT;
}

// The environment fallback: the variable `name`, then its lower-case and upper-case forms; the
// first that is set decides. Returns 0 or -1 as the option operations do.
int EnvironmentFallback(const char* name, char* value, int size) {
    std::string lower = name;
    std::string upper = name;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    for (const std::string& candidate : {std::string(name), lower, upper}) {
        char buffer[128];
        memset(buffer, 0, sizeof(buffer));
        const int length = GETENVIRONMENTVARIABLE(candidate.c_str(), buffer, sizeof(buffer));
        if (length == 0) continue;  // not set
        // A value too long for the 128-byte read copies nothing but still counts as set.
        if (length >= static_cast<int>(sizeof(buffer))) return 0;
        return CopyValue(buffer, value, size) ? 0 : -1;
    }
    return -1;
}

int OptionValue(int argc, char** argv, const char* option, const char* environmentName, char* value,
                int size) {
    if (value == nullptr || size < 1) return -1;
    switch (ScanOption(argc, argv, option, value, size)) {
        case OPTION_LAST: return -1;
        case OPTION_TOO_LONG: value[0] = '\0'; return -1;
        case OPTION_COPIED:
            if (value[0] != '\0' || environmentName == nullptr) return 0;
            break;
        case OPTION_ABSENT:
            if (environmentName == nullptr) return -1;
            if (value[0] != '\0') return 0;
            break;
    }
    return EnvironmentFallback(environmentName, value, size);
}

bool IsAsciiSpace(char c) {
    const unsigned char u = static_cast<unsigned char>(c);
    return u < 0x80 && std::isspace(u);
}

// A number piece as atol reads it, without atol's undefined behaviour on overflow.
long ToLong(const std::string& text) {
    errno = 0;
    return strtol(text.c_str(), nullptr, 10);
}

}  // namespace

int split(const char* text, char** out, const char* delimiters) {
    if (text == nullptr || out == nullptr) return 0;
    if (delimiters == nullptr) delimiters = "";
    const std::size_t bytes = strlen(text) + 1;
    char* scratch = static_cast<char*>(AllocateOrLog(bytes, "split"));
    if (scratch == nullptr) return -1;
    memcpy(scratch, text, bytes);

    int count = 0;
    char* state = nullptr;
    for (char* token = STRTOK(scratch, delimiters, &state); token != nullptr;
         token = STRTOK(nullptr, delimiters, &state)) {
        const std::size_t size = strlen(token) + 1;
        char* copy = static_cast<char*>(AllocateOrLog(size, "split"));
        if (copy == nullptr) {
            for (int i = 0; i < count; ++i) {
                free(out[i]);
                out[i] = nullptr;
            }
            free(scratch);
            return -1;
        }
        memcpy(copy, token, size);
        out[count++] = copy;
    }
    free(scratch);
    return count;
}

char** CommandLineToArgv(const char* text, int* count, const char* delimiters) {
    int dummy = 0;
    if (count == nullptr) count = &dummy;
    *count = 0;
    const std::size_t slots = (text != nullptr ? strlen(text) : 0) / 2 + 1;
    char** table = static_cast<char**>(AllocateOrLog(slots * sizeof(char*), "CommandLineToArgv"));
    if (table == nullptr) return nullptr;
    const int tokens = split(text, table, delimiters);
    if (tokens < 0) {
        free(table);
        return nullptr;
    }
    // At least one slot, so that an empty result is still a valid array, not an error.
    const std::size_t exact = static_cast<std::size_t>(tokens > 0 ? tokens : 1) * sizeof(char*);
    char** array = static_cast<char**>(AllocateOrLog(exact, "CommandLineToArgv"));
    if (array == nullptr) {
        for (int i = 0; i < tokens; ++i) free(table[i]);
        free(table);
        return nullptr;
    }
    if (tokens > 0) memcpy(array, table, static_cast<std::size_t>(tokens) * sizeof(char*));
    else array[0] = nullptr;
    free(table);
    *count = tokens;
    return array;
}

void free_split_array(int count, char** array) {
    if (array == nullptr) return;
    for (int i = 0; i < count; ++i) free(array[i]);
    free(array);
}

int GetVirtualMachineName(int argc, char** argv, char* value, int size) {
    return OptionValue(argc, argv, "-vm", "ZuInstanceName", value, size);
}

int GetClientHostname(int argc, char** argv, char* value, int size) {
    return OptionValue(argc, argv, "-cn", "ZuClientName", value, size);
}

int GetHBHostnameFromArgs(int argc, char** argv, char* value, int size) {
    return OptionValue(argc, argv, "-hb", nullptr, value, size);
}

int GetControlHostname(int argc, char** argv, char* value, int size) {
    return OptionValue(argc, argv, "-cn", nullptr, value, size);
}

char* TRIM(char* s) {
    if (s == nullptr) return nullptr;
    std::size_t length = strlen(s);
    while (length > 0 && IsAsciiSpace(s[length - 1])) s[--length] = '\0';
    char* start = s;
    while (*start != '\0' && IsAsciiSpace(*start)) ++start;
    return start;
}

char* STRTOK(char* s, const char* delimiters, char** state) { return strtok_r(s, delimiters, state); }

char* strupr(char* s) {
    if (s == nullptr) return nullptr;
    for (char* p = s; *p != '\0'; ++p) {
        const unsigned char c = static_cast<unsigned char>(*p);
        if (std::islower(c)) *p = static_cast<char>(std::toupper(c));
    }
    return s;
}

char* strlwr(char* s) {
    if (s == nullptr) return nullptr;
    for (char* p = s; *p != '\0'; ++p) {
        const unsigned char c = static_cast<unsigned char>(*p);
        if (std::isupper(c)) *p = static_cast<char>(std::tolower(c));
    }
    return s;
}

char* ChangeSymb1ToSymb2(char* s, char from, char to) {
    if (s == nullptr) return nullptr;
    for (char* p = s; *p != '\0'; ++p)
        if (*p == from) *p = to;
    return s;
}

std::size_t GetNextLine(const char* text, const char* delimiter) {
    if (text == nullptr) return 0;
    if (delimiter == nullptr) return strlen(text);
    const char* hit = strstr(text, delimiter);
    if (hit == nullptr) return strlen(text);
    if (hit != text) return static_cast<std::size_t>(hit - text);
    return strlen(delimiter);
}

int _itoa(int value, char* buffer, int size) {
    if (buffer == nullptr || size <= 0) return snprintf(nullptr, 0, "%d", value);
    return snprintf(buffer, static_cast<std::size_t>(size), "%d", value);
}

std::string convertIDToString(int id) { return FXString::Format("%d", id); }

std::size_t findTokenWithDelim(const std::string& list, const std::string& token) {
    return ("," + list + ",").find("," + token + ",");
}

int StringContainsWhiteSpace(const char* s) {
    if (s == nullptr) return 0;
    for (const char* p = s; *p != '\0'; ++p)
        if (std::isspace(static_cast<unsigned char>(*p))) return 1;
    return 0;
}

int ExpandNumberRange(const std::string& text, std::set<long>& numbers) {
    static const char kTag[] = "OraLib::ExpandNumberRange";
    EvEvent log;
    numbers.clear();
    try {
        log.DebugLvl(kTag, 3, "NumRange: [%s]", text.c_str());
        // Values asked for so far, repeats included: the bound is on the work of one call, so
        // many pieces together cannot exhaust memory where each alone would be allowed.
        long total = 0;
        std::vector<std::string> pieces;
        FXString::Split(text, ",", pieces, true);
        for (std::string piece : pieces) {
            piece = FXString::TrimWhiteSpace(piece);
            if (piece.find('-') == std::string::npos) {
                const long value = ToLong(piece);
                if (value == 0) {
                    log.Error(kTag, "Invalid numeric value: [%s]", piece.c_str());
                    continue;
                }
                if (total >= ORALIB_MAX_RANGE_VALUES) {
                    log.Error(kTag, "Invalid range string [%s]", piece.c_str());
                    continue;
                }
                ++total;
                numbers.insert(value);
                continue;
            }
            std::vector<std::string> bounds;
            FXString::Split(piece, "-", bounds, false);
            if (bounds.size() != 2) {
                log.Error(kTag, "Invalid range string [%s]", piece.c_str());
                continue;
            }
            const long low = ToLong(FXString::TrimWhiteSpace(bounds[0]));
            const long high = ToLong(FXString::TrimWhiteSpace(bounds[1]));
            // Compared as high - low against what is left: high - low + 1 cannot overflow for
            // low >= 1, and neither can the subtraction on the right.
            if (low < 1 || high < 1 || high < low || high - low >= ORALIB_MAX_RANGE_VALUES - total) {
                log.Error(kTag, "Invalid range string [%s]", piece.c_str());
                continue;
            }
            total += high - low + 1;
            // Counted, not "value <= high": a high bound of LONG_MAX would make the increment
            // overflow after the last value.
            for (long value = low, left = high - low; ; ++value, --left) {
                numbers.insert(numbers.end(), value);
                if (left == 0) break;
            }
        }
    } catch (const std::bad_alloc&) {
        // The host may run with little memory to spare; running out here is this call's
        // failure, never an exception across the library's boundary.
        numbers.clear();
        try {
            log.Error(kTag, "Out of memory while expanding [%s]", text.c_str());
        } catch (const std::bad_alloc&) {
        }
        return -1;
    }
    return numbers.empty() ? -1 : 0;
}
