// insertDoubleQuoteToPassword and QuoteConnectPassword (the logon the tools are given) on
// arbitrary connect strings.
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

    // The tools' logon: refused, unchanged, or the input with exactly two double quotes added
    // (one right after the first "/") and nothing else changed; whatever it returns holds its
    // password between quotes without a quote, line break or zero byte inside.
    std::string logon = "stale";
    std::string refusal = "stale";
    const int rc = QuoteConnectPassword(connect, logon, refusal);
    if (rc == -1) {
        if (refusal.empty() || logon != connect) abort();
        return 0;
    }
    if (rc != 0 || !refusal.empty()) abort();
    if (logon == connect) return 0;
    if (logon.size() != connect.size() + 2 || logon[slash + 1] != '"') abort();
    std::string without = logon;
    without.erase(slash + 1, 1);
    const std::size_t close = without.find('"', slash + 1);
    if (close == std::string::npos) abort();
    const std::string password = without.substr(slash + 1, close - slash - 1);
    if (password.find_first_of(std::string("\n\r\0", 3)) != std::string::npos) abort();
    without.erase(close, 1);
    if (without != connect) abort();
    return 0;
}
