// Passwords stored encrypted in the management database.
//
// Encryption is AES-256-GCM. The key is 32 random bytes kept, as 64 hexadecimal digits, in a
// file that the registry names (section "Base", key "sPasswordKeyFile"); the file must be a
// regular file that neither group nor others may access (mode 0600), owned by the effective
// user or root, and `zuadmin genkey` creates it. The key is never part of the code.
//
// Encrypted form: the digit "5" (the form's version, authenticated with the rest), then in
// lower-case hexadecimal the 12-byte nonce, the ciphertext and the 16-byte tag. Hexadecimal keeps
// the text free of "/", "@", quotes and blanks, so it can stand where a password stands in a
// connect clause. A text that was changed, or encrypted under another key, fails to decrypt.
//
// Nothing here logs, and no error text contains a password, plain or encrypted.
#pragma once

#include <string>

#include "platform/Export.h"

class ZU_EXPORT ZUPassword {
  public:
    static constexpr const char* kRegistrySection = "Base";
    static constexpr const char* kKeyFileKey = "sPasswordKeyFile";

    // `flags` is reserved (callers pass 0). The key file is read on first use.
    explicit ZUPassword(int flags = 0);
    ~ZUPassword();  // wipes the key from memory
    ZUPassword(const ZUPassword&) = delete;
    ZUPassword& operator=(const ZUPassword&) = delete;

    // Decrypts `encrypted` into `buffer`. *size is the buffer's capacity in bytes, terminator
    // included. Non-zero on success: the plain text and its terminator are in the buffer and
    // *size holds the text's length. Zero on failure (null argument, malformed or tampered text,
    // foreign key, missing or unsafe key file, text too long for the buffer): the buffer then
    // holds an empty string when it has room, and getLastError() says why.
    int decrypt(const char* encrypted, char* buffer, int* size);
    // The same into a string. Non-zero on success.
    int decrypt(const std::string& encrypted, std::string& plain);
    // Encrypts `plain` (a fresh random nonce each time). Non-zero on success.
    int encrypt(const char* plain, std::string& encrypted);
    int encrypt(const std::string& plain, std::string& encrypted);

    const std::string& getLastError() const { return m_lastError; }

    // The key file's path from the registry; non-zero when configured.
    static int KeyFilePath(std::string& path, std::string* error = nullptr);
    // Writes a new random key to `path` with mode 0600. An existing file is kept (and the call
    // fails) unless `overwrite`. Non-zero on success.
    static int GenerateKeyFile(const std::string& path, bool overwrite,
                               std::string* error = nullptr);

  private:
    bool loadKey();
    unsigned char m_key[32];
    bool m_haveKey = false;
    std::string m_lastError;
};
