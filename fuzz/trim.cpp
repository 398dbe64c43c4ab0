// TRIM on arbitrary NUL-terminated text.
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "oralib/CmdLineUtils.h"

namespace {
bool AsciiSpace(char c) {
    const unsigned char u = static_cast<unsigned char>(c);
    return u < 0x80 && std::isspace(u);
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<char> buffer(data, data + size);
    buffer.push_back('\0');
    const std::size_t length = std::strlen(buffer.data());
    char* result = TRIM(buffer.data());
    if (result < buffer.data() || result > buffer.data() + length) abort();
    const std::size_t kept = std::strlen(result);
    if (kept > 0 && (AsciiSpace(result[0]) || AsciiSpace(result[kept - 1]))) abort();
    for (const char* p = buffer.data(); p < result; ++p)
        if (!AsciiSpace(*p)) abort();
    return 0;
}
