#include "oralib/OraErrors.h"

#include <algorithm>
#include <cstddef>
#include <string>
#include <vector>

#include <boost/tokenizer.hpp>

#include "platform/Log.h"

namespace {

// The one table from the agent's long error codes to the short codes that fit in a process
// exit status. Codes not listed here pass through unchanged.
struct ShortCode {
    unsigned long longCode;
    unsigned long shortCode;
};
const ShortCode kShortCodes[] = {
    {0x12000005UL, 81},
    {ORA_ORACLEHOME_ERROR, 77},
    {0x12000007UL, 82},
    {0x12000008UL, 83},
    {0x12000009UL, 84},
    {0x1200000AUL, 85},
    {ORA_UNIXUSER_ERROR, 76},
    {0x1200000DUL, 86},
    {0x1200000EUL, 87},
    {0x1200000FUL, 88},
    {0x12000010UL, 89},
    {0x12000097UL, 79},
    {0x12000098UL, 80},
    {0x12000099UL, 78},
    {0x120000A4UL, 74},
    {0x120000A5UL, 75},
};

}  // namespace

void GetORAPrefixErrors(const std::string& output, std::vector<std::string>& errors, bool concatenate,
                        std::vector<std::string>* exclusions) {
    typedef boost::tokenizer<boost::char_separator<char>> Tokenizer;
    const boost::char_separator<char> newline("\n");
    const Tokenizer lines(output, newline);

    if (concatenate) errors.emplace_back();

    std::vector<std::string> entries;
    for (const std::string& line : lines) {
        if (line.find("ORA-") == std::string::npos) continue;
        std::string entry;
        entry.reserve(line.size() + 2);
        entry += '[';
        entry += line;
        entry += ']';
        entries.push_back(std::move(entry));
    }

    if (exclusions != nullptr) {
        // One pass over the entries per fragment; each pass compacts the list in place, so
        // the work stays linear in the entries however many of them a fragment removes.
        for (const std::string& fragment : *exclusions) {
            entries.erase(std::remove_if(entries.begin(), entries.end(),
                                         [&fragment](const std::string& entry) {
                                             return entry.find(fragment) != std::string::npos;
                                         }),
                          entries.end());
        }
    }

    if (concatenate) {
        std::string& joined = errors.front();
        std::size_t total = joined.size();
        for (const std::string& entry : entries) total += entry.size();
        joined.reserve(total);
        for (const std::string& entry : entries) joined += entry;
    } else {
        errors.reserve(errors.size() + entries.size());
        for (std::string& entry : entries) errors.push_back(std::move(entry));
    }
}

std::string GetJPRErrorFromOracleOutput(const std::string& output) {
    std::vector<std::string> errors;
    GetORAPrefixErrors(output, errors, true, nullptr);
    if (errors.empty() || errors.front().empty()) return output;
    return errors.front();
}

unsigned long GetShortBrowseErrorCode(unsigned long code) {
    unsigned long result = code;
    for (const ShortCode& entry : kShortCodes) {
        if (entry.longCode == code) {
            result = entry.shortCode;
            break;
        }
    }
    if (result > 255) {
        EvEvent log;
        log.Debug("::GetShortBrowseErrorCode",
                  "error code [%lu] not converted to short code. exit code will be inaccurate", result);
    }
    return result;
}
