// ExpandNumberRange on arbitrary text. Inputs whose valid ranges add up to more than 20,000
// values are skipped: each range is bounded, but many of them together would make single runs
// slow without exercising anything new (the bound itself is covered by the unit tests).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "oralib/CmdLineUtils.h"
#include "platform/Strings.h"

namespace {

long long ValuesAtMost(const std::string& text) {
    long long total = 0;
    std::vector<std::string> pieces;
    FXString::Split(text, ",", pieces, true);
    for (const std::string& raw : pieces) {
        const std::string piece = FXString::TrimWhiteSpace(raw);
        std::vector<std::string> bounds;
        FXString::Split(piece, "-", bounds, false);
        if (bounds.size() != 2) {
            ++total;
            continue;
        }
        const long low = strtol(FXString::TrimWhiteSpace(bounds[0]).c_str(), nullptr, 10);
        const long high = strtol(FXString::TrimWhiteSpace(bounds[1]).c_str(), nullptr, 10);
        if (low >= 1 && high >= low && high - low < ORALIB_MAX_RANGE_VALUES) total += high - low + 1;
    }
    return total;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    if (ValuesAtMost(text) > 20000) return -1;
    std::set<long> numbers{-7};
    const int result = ExpandNumberRange(text, numbers);
    if (result != (numbers.empty() ? -1 : 0)) abort();
    for (long value : numbers)
        if (value == 0) abort();
    return 0;
}
