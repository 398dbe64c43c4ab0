// How a log line shows the text of a record, written byte by byte: the reference against which
// the log's own escaping (which reads many bytes at a time) is checked by the tests and the fuzz
// target. Header only, so that the fuzz build can use it without the test support library.
#pragma once

#include <cstdio>
#include <string>

namespace oratest {

inline std::string EscapedByteByByte(const std::string& text) {
    std::string out;
    for (const char c : text) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (u >= 0x20 && u != 0x7f) {
            out += c;
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02x", u);
            out += hex;
        }
    }
    return out;
}

}  // namespace oratest
