// The channel-connect scan behind DecryptChannelConnectPassword and MaskRmanConnectPassword,
// and the credential masking for logs, on arbitrary scripts. No key is configured, so every
// password takes the failure paths of the decryption.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "oralib/ConnectPassword.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string script(reinterpret_cast<const char*>(data), size);

    std::string masked;
    MaskRmanConnectPassword(script, masked);
    if (masked.size() != script.size()) abort();
    for (std::size_t i = 0; i < script.size(); ++i)
        if (masked[i] != script[i] && masked[i] != '*') abort();

    std::string decrypted = "untouched";
    const int result = DecryptChannelConnectPassword(nullptr, script, decrypted);
    if (result == 0 ? decrypted != script : (result != -1 || decrypted != "untouched")) abort();

    const std::string logged = MaskConnectCredentials(script);
    if (logged.size() != script.size()) abort();
    for (std::size_t i = 0; i < script.size(); ++i)
        if (logged[i] != script[i] && logged[i] != '*') abort();

    // Masking into a record that holds text already masks the same bytes and keeps the rest.
    std::string record = "attempt:<<";
    AppendMaskedConnectCredentials(script, record);
    if (record.compare(0, 10, "attempt:<<") != 0 ||
        record.compare(10, std::string::npos, logged) != 0)
        abort();
    return 0;
}
