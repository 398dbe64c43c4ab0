// ExpandNumberRange on arbitrary text, hostile amounts included: no input is skipped. The
// fuzzing build lowers the bound on the values of one call (fuzz/CMakeLists.txt) so that inputs
// that reach it stay quick; the bound and its refusals are the same code at any size.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>

#include "oralib/CmdLineUtils.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::set<long> numbers{-7};
    const int result = ExpandNumberRange(text, numbers);
    if (result != (numbers.empty() ? -1 : 0)) abort();
    if (static_cast<long>(numbers.size()) > ORALIB_MAX_RANGE_VALUES) abort();
    for (long value : numbers)
        if (value == 0) abort();
    return 0;
}
