// GetORAPrefixErrors on arbitrary output; the text before the first NUL holds the exclusion
// fragments, one per line.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "oralib/OraErrors.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    const std::size_t nul = input.find('\0');
    std::vector<std::string> exclusions;
    std::string output = input;
    if (nul != std::string::npos) {
        std::size_t start = 0;
        while (start < nul) {
            std::size_t end = input.find('\n', start);
            if (end == std::string::npos || end > nul) end = nul;
            exclusions.push_back(input.substr(start, end - start));
            start = end + 1;
        }
        output = input.substr(nul + 1);
    }

    std::vector<std::string> listed;
    GetORAPrefixErrors(output, listed, false, exclusions.empty() ? nullptr : &exclusions);
    std::string joined;
    for (const std::string& entry : listed) {
        if (entry.size() < 6 || entry.front() != '[' || entry.back() != ']') abort();
        if (entry.find("ORA-") == std::string::npos || entry.find('\n') != std::string::npos) abort();
        for (const std::string& fragment : exclusions)
            if (entry.find(fragment) != std::string::npos) abort();
        joined += entry;
    }
    std::vector<std::string> concatenated{"held"};
    GetORAPrefixErrors(output, concatenated, true, exclusions.empty() ? nullptr : &exclusions);
    if (concatenated.size() != 2 || concatenated[0] != "held" + joined || !concatenated[1].empty()) abort();

    const std::string report = GetJPRErrorFromOracleOutput(output);
    std::vector<std::string> all;
    GetORAPrefixErrors(output, all, false, nullptr);
    if (all.empty() ? report != output : report.empty()) abort();
    return 0;
}
