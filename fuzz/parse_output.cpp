// RMANLogParser::ParseOutput on arbitrary text, with and without RMAN's banner in front, twice
// on one object; the ignorable fragments come from the input's first line.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "oralib/RMANLogParser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    RMANLogParser parser;
    if (!text.empty() && (text[0] & 1)) {
        const std::size_t eol = text.find('\n');
        const std::string fragment = text.substr(1, eol == std::string::npos ? 0 : std::min<std::size_t>(eol - 1, 12));
        if (!fragment.empty()) parser.m_ignorableErrors.push_back(fragment);
        text = "Recovery Manager: Release 19.0.0.0.0 - Production\n" + text;
    }
    for (int round = 0; round < 2; ++round) {
        std::string output = text;
        const std::size_t issuesBefore = parser.m_knownIssues.size();
        CQiError error = parser.ParseOutput(output);
        if (error.Success()) {
            if (parser.m_knownIssues.size() > issuesBefore + 1) abort();
            if (parser.m_attempts.empty()) abort();
            if (!parser.m_logText.empty()) abort();
        } else if (error.GetErrorCode() != RMAN_PARSE_ERROR) {
            abort();
        }
        for (OraErrorCases_t value : parser.m_knownIssues)
            if (value < RMAN_NO_ERROR || value > RMAN_SBT_ERRORS) abort();
        // An attempt starts at its opening marker and holds no closing marker. The character
        // before the closing line is dropped, which is the marker's colon when the closing line
        // follows the marker at once: that attempt is the bare "Recovery Manager".
        for (const std::string& attempt : parser.m_attempts) {
            if (attempt != "Recovery Manager" && attempt.compare(0, 17, "Recovery Manager:") != 0)
                abort();
            if (attempt.find("Recovery Manager complete") != std::string::npos) abort();
        }
    }
    return 0;
}
