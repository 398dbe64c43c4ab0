// The log line of a record whose text is arbitrary bytes: the text comes out escaped exactly as
// it would byte by byte ("\n", "\r", "\t", "\xHH" for the other control bytes), however the
// bytes fall against the blocks the escaping reads at once.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "../tests/support/LogEscape.h"
#include "platform/Log.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ZuLogRecord record;
    record.tag = "Fuzz::Line";
    record.text.assign(reinterpret_cast<const char*>(data), size);
    const std::string line = ZuFormatLogLine(record);
    const std::string tail = " Fuzz::Line " + oratest::EscapedByteByByte(record.text);
    if (line.size() < tail.size() ||
        line.compare(line.size() - tail.size(), tail.size(), tail) != 0)
        abort();
    for (const char c : line)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) abort();
    return 0;
}
