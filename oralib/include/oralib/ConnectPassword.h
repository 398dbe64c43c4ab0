// Passwords in RMAN scripts and connect strings: decrypting the channel connect passwords
// before a script runs, masking them before it is logged, and quoting a connect string's
// password.
#pragma once

#include <string>

#include "oralib/Export.h"

class EvEvent;

// Decrypts, in a copy of `script`, the password of every channel connect clause
// ("allocate channel" ... "connect " user "/" password "@" service) with the platform's
// ZUPassword. A password that does not decrypt is kept when its first character is not a digit
// from '2' to '7' (it is taken to be plain already). Returns 0 with the copy in `result`, or -1
// when a password of the encrypted form does not decrypt; `result` is then untouched and the
// script must not run. Lines go to `event` (a local log object when null); no password text is
// ever logged. Stateless and thread-safe as far as the platform's ZUPassword is.
ORALIB_EXPORT int DecryptChannelConnectPassword(EvEvent* event, const std::string& script,
                                                std::string& result);

// `result` receives `script` with every character of each channel connect password replaced
// by '*' (same length). Logs nothing.
ORALIB_EXPORT void MaskRmanConnectPassword(const std::string& script, std::string& result);

// `result` receives `connect` with its password in double quotes: one after the first "/" and
// one before the last "@" (at the end when there is no "@" after the "/", which is logged under
// "insertDoubleQuoteToPassword"). A connect string without "/", with "/" first or last, or
// whose password already starts with a double quote is copied unchanged.
ORALIB_EXPORT void insertDoubleQuoteToPassword(const std::string& connect, std::string& result);

// For logs of RMAN output or scripts: `text` with the credentials that RMAN echoes masked by
// '*' of the same length: the password of a user/password token that follows "connect",
// "target", "catalog" or "auxiliary" (up to its last "@", or the token's end), and the token
// that follows "identified by". Case-insensitive; everything else is kept byte for byte.
ORALIB_EXPORT std::string MaskConnectCredentials(const std::string& text);
