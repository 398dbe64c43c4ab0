// The log line of a record whose text is arbitrary bytes: the text comes out escaped exactly as
// it would byte by byte ("\n", "\r", "\t", "\xHH" for the other control bytes), however the
// bytes fall against the blocks the escaping reads at once.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/Log.h"

namespace {

std::string EscapedByteByByte(const std::string& text) {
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
            snprintf(hex, sizeof hex, "\\x%02x", u);
            out += hex;
        }
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ZuLogRecord record;
    record.tag = "Fuzz::Line";
    record.text.assign(reinterpret_cast<const char*>(data), size);
    const std::string line = ZuFormatLogLine(record);
    const std::string tail = " Fuzz::Line " + EscapedByteByByte(record.text);
    if (line.size() < tail.size() || line.compare(line.size() - tail.size(), tail.size(), tail) != 0) abort();
    for (const char c : line)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) abort();
    return 0;
}
