// The platform's message reader on arbitrary text: the clone metadata that the snapshot
// framework hands to the clone cleanup, and the messages a peer sends with its attach request.
// A text that reads must write back out and read again to the same text; the three message
// types tried are a closed one with embedded objects (the clone metadata), an open one (the
// script cache) and one with a list (the unmapping request).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/Messages.h"

namespace {

void RoundTrip(CNMessageBase& msg, const std::string& text) {
    if (msg.unserialize(text) != 0) return;
    std::string written;
    if (msg.serialize(written, false) != 0) abort();
    CNMessageBase again(msg.getNamespace(), msg.getType());
    if (again.unserialize(written) != 0) abort();
    std::string rewritten;
    if (again.serialize(rewritten, false) != 0 || rewritten != written) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const int registered = Mdn::RegisterSubsystem();
    (void)registered;
    const std::string text(reinterpret_cast<const char*>(data), size);
    Mdn::OracleTestCloneMetaData clone;
    RoundTrip(clone, text);
    Mdn::OracleOSCBackupScriptCache cache;
    RoundTrip(cache, text);
    App::DeleteSubclientToMountPathMapReq request;
    RoundTrip(request, text);
    return 0;
}
