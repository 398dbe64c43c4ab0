// insertDoubleQuoteToPassword on arbitrary connect strings.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "oralib/ConnectPassword.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string connect(reinterpret_cast<const char*>(data), size);
    std::string result;
    insertDoubleQuoteToPassword(connect, result);
    const std::size_t slash = connect.find('/');
    const bool quoted = slash != std::string::npos && slash != 0 && slash + 1 < connect.size() &&
                        connect[slash + 1] != '"';
    std::string expected = connect;
    if (quoted) {
        // The closing quote goes before the last "@" when that follows the "/", else at the end.
        const std::size_t at = connect.rfind('@');
        if (at != std::string::npos && at > slash) expected.insert(at, 1, '"');
        else expected.push_back('"');
        expected.insert(slash + 1, 1, '"');
    }
    if (result != expected) abort();
    return 0;
}
