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
// by '*' (same length). Logs nothing. In both operations a password in double quotes right
// after the "/" runs to its closing quote (blanks, "@" and "/" included); the quotes stay.
ORALIB_EXPORT void MaskRmanConnectPassword(const std::string& script, std::string& result);

// `result` receives `connect` with its password in double quotes: one after the first "/" and
// one before the last "@" (at the end when there is no "@" after the "/", which is logged under
// "insertDoubleQuoteToPassword"). A connect string without "/", with "/" first or last, or
// whose password already starts with a double quote is copied unchanged.
ORALIB_EXPORT void insertDoubleQuoteToPassword(const std::string& connect, std::string& result);

// For logs of RMAN output or scripts: `text` with the credentials that RMAN echoes masked by
// '*' of the same length: the password of a user/password token that follows "connect",
// "target", "catalog" or "auxiliary" (up to its last "@", or the token's end; a password in
// double quotes to its closing quote or the line's end), and the token that follows
// "identified by" (a quoted one likewise). Case-insensitive; everything else is kept byte for
// byte. Linear in the length of `text`.
ORALIB_EXPORT std::string MaskConnectCredentials(const std::string& text);
// Appends `text` to `out` masked as MaskConnectCredentials masks it, without a copy of its own:
// for records that are whole RMAN runs.
ORALIB_EXPORT void AppendMaskedConnectCredentials(const std::string& text, std::string& out);

// The connect string that sqlplus and rman are given: `connect` with its password in double
// quotes, the form in which both tools take a password that holds blanks, "@", "/" or other
// punctuation (user/"pa ss@1/x"@service as sysdba). The password runs from the first "/" to the
// last "@", or without an "@" to a closing " as <privilege>". Left as they are: "/ as sysdba"
// and other logons that start with "/", a user with an empty password ("user/@service", a
// wallet), the user "internal", and a password that is quoted already. Returns 0 with the text in
// `result`, or -1 when the password holds a double quote, a line break or a zero byte, which
// neither tool can take in a password (nor can Oracle hold in one); `refusal` then says which.
ORALIB_EXPORT int QuoteConnectPassword(const std::string& connect, std::string& result,
                                       std::string& refusal);
