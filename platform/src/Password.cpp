#include "platform/Password.h"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/Registry.h"

namespace {

constexpr char kVersion = '5';
constexpr size_t kKeyLen = 32;
constexpr size_t kNonceLen = 12;
constexpr size_t kTagLen = 16;
// A stored password is short; this bounds the work an absurd input can cause.
constexpr size_t kMaxEncryptedLen = 8192;

const char kHex[] = "0123456789abcdef";

std::string ToHex(const unsigned char* p, size_t n) {
    std::string out;
    out.reserve(n * 2);
    for (size_t i = 0; i < n; ++i) {
        out.push_back(kHex[p[i] >> 4]);
        out.push_back(kHex[p[i] & 15]);
    }
    return out;
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool FromHex(const char* s, size_t n, std::vector<unsigned char>* out) {
    if (n % 2 != 0) return false;
    out->resize(n / 2);
    for (size_t i = 0; i < n; i += 2) {
        int hi = HexDigit(s[i]), lo = HexDigit(s[i + 1]);
        if (hi < 0 || lo < 0) return false;
        (*out)[i / 2] = static_cast<unsigned char>(hi << 4 | lo);
    }
    return true;
}

struct CipherCtx {
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    ~CipherCtx() { EVP_CIPHER_CTX_free(ctx); }
};

void SetError(std::string* error, const std::string& text) {
    if (error != nullptr) *error = text;
}

}  // namespace

ZUPassword::ZUPassword(int) {
    std::memset(m_key, 0, sizeof(m_key));
}

ZUPassword::~ZUPassword() {
    OPENSSL_cleanse(m_key, sizeof(m_key));
}

int ZUPassword::KeyFilePath(std::string& path, std::string* error) {
    path.clear();
    ZUPlatformInfo info;
    if (!info.getString(kRegistrySection, kKeyFileKey, &path) || path.empty()) {
        path.clear();
        SetError(error, std::string("the password key file is not configured (registry value \"") +
                            kKeyFileKey + "\" of section \"" + kRegistrySection + "\")");
        return 0;
    }
    return 1;
}

bool ZUPassword::loadKey() {
    if (m_haveKey) return true;
    std::string path;
    if (!KeyFilePath(path, &m_lastError)) return false;
    // O_NOFOLLOW: the file named in the registry is the key, not whatever a link points to.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        m_lastError = "cannot open the password key file " + path + ": " + std::strerror(errno);
        return false;
    }
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        m_lastError = "the password key file " + path + " is not a regular file";
        return false;
    }
    if ((st.st_mode & 077) != 0) {
        ::close(fd);
        char mode[8];
        snprintf(mode, sizeof(mode), "%04o", static_cast<unsigned>(st.st_mode & 07777));
        m_lastError = "the password key file " + path + " has mode " + mode +
                      "; it must not be accessible by group or others (0600)";
        return false;
    }
    // Whoever owns the file can swap the key under us: only we or root may own it.
    if (st.st_uid != ::geteuid() && st.st_uid != 0) {
        ::close(fd);
        m_lastError = "the password key file " + path + " is owned by uid " +
                      std::to_string(st.st_uid) + "; it must be owned by " +
                      (::geteuid() == 0 ? std::string("root")
                                        : "uid " + std::to_string(::geteuid()) + " or root");
        return false;
    }
    char text[kKeyLen * 2 + 2];
    ssize_t n = ::read(fd, text, sizeof(text));
    ::close(fd);
    size_t len = n > 0 ? static_cast<size_t>(n) : 0;
    if (len > 0 && text[len - 1] == '\n') --len;
    std::vector<unsigned char> key;
    bool ok = len == kKeyLen * 2 && FromHex(text, len, &key);
    OPENSSL_cleanse(text, sizeof(text));
    if (!ok) {
        if (!key.empty()) OPENSSL_cleanse(key.data(), key.size());
        m_lastError = "the password key file " + path + " does not hold a key (" +
                      std::to_string(kKeyLen * 2) + " hexadecimal digits)";
        return false;
    }
    std::memcpy(m_key, key.data(), kKeyLen);
    OPENSSL_cleanse(key.data(), key.size());
    m_haveKey = true;
    return true;
}

int ZUPassword::encrypt(const std::string& plain, std::string& encrypted) {
    encrypted.clear();
    if (!loadKey()) return 0;
    unsigned char nonce[kNonceLen];
    if (RAND_bytes(nonce, sizeof(nonce)) != 1) {
        m_lastError = "no random bytes for the nonce";
        return 0;
    }
    CipherCtx c;
    std::vector<unsigned char> out(plain.size() + 16);
    unsigned char tag[kTagLen];
    int len = 0, total = 0;
    const unsigned char aad = static_cast<unsigned char>(kVersion);
    bool ok = c.ctx != nullptr &&
              EVP_EncryptInit_ex(c.ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
              EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_SET_IVLEN, kNonceLen, nullptr) == 1 &&
              EVP_EncryptInit_ex(c.ctx, nullptr, nullptr, m_key, nonce) == 1 &&
              EVP_EncryptUpdate(c.ctx, nullptr, &len, &aad, 1) == 1 &&
              EVP_EncryptUpdate(c.ctx, out.data(), &len,
                                reinterpret_cast<const unsigned char*>(plain.data()),
                                static_cast<int>(plain.size())) == 1;
    total = len;
    ok = ok && EVP_EncryptFinal_ex(c.ctx, out.data() + total, &len) == 1;
    total += len;
    ok = ok && EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_GET_TAG, kTagLen, tag) == 1;
    if (!ok) {
        OPENSSL_cleanse(out.data(), out.size());
        m_lastError = "encryption failed";
        return 0;
    }
    encrypted.reserve(1 + 2 * (kNonceLen + total + kTagLen));
    encrypted.push_back(kVersion);
    encrypted += ToHex(nonce, kNonceLen);
    encrypted += ToHex(out.data(), static_cast<size_t>(total));
    encrypted += ToHex(tag, kTagLen);
    OPENSSL_cleanse(out.data(), out.size());
    m_lastError.clear();
    return 1;
}

int ZUPassword::encrypt(const char* plain, std::string& encrypted) {
    if (plain == nullptr) {
        encrypted.clear();
        m_lastError = "no password given";
        return 0;
    }
    return encrypt(std::string(plain), encrypted);
}

int ZUPassword::decrypt(const std::string& encrypted, std::string& plain) {
    plain.clear();
    const size_t n = encrypted.size();
    if (n < 1 + 2 * (kNonceLen + kTagLen) || n > kMaxEncryptedLen || encrypted[0] != kVersion) {
        m_lastError = "not an encrypted password of this platform";
        return 0;
    }
    std::vector<unsigned char> raw;
    if (!FromHex(encrypted.data() + 1, n - 1, &raw)) {
        m_lastError = "not an encrypted password of this platform";
        return 0;
    }
    if (!loadKey()) return 0;
    const unsigned char* nonce = raw.data();
    const unsigned char* body = raw.data() + kNonceLen;
    const size_t bodyLen = raw.size() - kNonceLen - kTagLen;
    unsigned char tag[kTagLen];
    std::memcpy(tag, raw.data() + raw.size() - kTagLen, kTagLen);
    std::vector<unsigned char> out(bodyLen + 16);
    CipherCtx c;
    int len = 0, total = 0;
    const unsigned char aad = static_cast<unsigned char>(kVersion);
    bool ok = c.ctx != nullptr &&
              EVP_DecryptInit_ex(c.ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
              EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_SET_IVLEN, kNonceLen, nullptr) == 1 &&
              EVP_DecryptInit_ex(c.ctx, nullptr, nullptr, m_key, nonce) == 1 &&
              EVP_DecryptUpdate(c.ctx, nullptr, &len, &aad, 1) == 1 &&
              EVP_DecryptUpdate(c.ctx, out.data(), &len, body, static_cast<int>(bodyLen)) == 1;
    total = len;
    ok = ok && EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_SET_TAG, kTagLen, tag) == 1;
    // The tag check happens here: a changed text or another key ends in failure.
    ok = ok && EVP_DecryptFinal_ex(c.ctx, out.data() + total, &len) == 1;
    if (!ok) {
        OPENSSL_cleanse(out.data(), out.size());
        m_lastError = "the encrypted password does not decrypt with this key (changed or foreign)";
        return 0;
    }
    total += len;
    plain.assign(reinterpret_cast<const char*>(out.data()), static_cast<size_t>(total));
    OPENSSL_cleanse(out.data(), out.size());
    if (plain.find('\0') != std::string::npos) {
        OPENSSL_cleanse(&plain[0], plain.size());
        plain.clear();
        m_lastError = "the decrypted password holds a NUL byte";
        return 0;
    }
    m_lastError.clear();
    return 1;
}

int ZUPassword::decrypt(const char* encrypted, char* buffer, int* size) {
    if (buffer == nullptr || size == nullptr || *size <= 0) {
        m_lastError = "no output buffer given";
        return 0;
    }
    buffer[0] = '\0';
    if (encrypted == nullptr) {
        m_lastError = "no encrypted password given";
        return 0;
    }
    std::string plain;
    if (!decrypt(std::string(encrypted), plain)) return 0;
    if (plain.size() + 1 > static_cast<size_t>(*size)) {
        OPENSSL_cleanse(&plain[0], plain.size());
        m_lastError =
            "the password does not fit into a buffer of " + std::to_string(*size) + " bytes";
        return 0;
    }
    std::memcpy(buffer, plain.c_str(), plain.size() + 1);
    *size = static_cast<int>(plain.size());
    if (!plain.empty()) OPENSSL_cleanse(&plain[0], plain.size());
    return 1;
}

int ZUPassword::GenerateKeyFile(const std::string& path, bool overwrite, std::string* error) {
    if (path.empty()) {
        SetError(error, "no key file path given");
        return 0;
    }
    unsigned char key[kKeyLen];
    if (RAND_bytes(key, sizeof(key)) != 1) {
        SetError(error, "no random bytes for the key");
        return 0;
    }
    std::string text = ToHex(key, kKeyLen) + "\n";
    OPENSSL_cleanse(key, sizeof(key));
    // Written to a private temporary file and renamed into place, so the key file is never seen
    // half-written or with a wider mode, and an existing key is replaced in one step.
    std::string tmp = path + ".tmpXXXXXX";
    std::vector<char> name(tmp.begin(), tmp.end());
    name.push_back('\0');
    int fd = mkostemp(name.data(), O_CLOEXEC);  // mode 0600
    if (fd < 0) {
        OPENSSL_cleanse(&text[0], text.size());
        SetError(error, "cannot create the key file " + path + ": " + std::strerror(errno));
        return 0;
    }
    bool ok = fchmod(fd, 0600) == 0 &&
              ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) &&
              fsync(fd) == 0;
    int err = errno;
    ::close(fd);
    OPENSSL_cleanse(&text[0], text.size());
    if (ok) {
        if (overwrite) {
            ok = rename(name.data(), path.c_str()) == 0;
        } else {
            // link() fails when the target exists: no key is ever silently replaced.
            ok = link(name.data(), path.c_str()) == 0;
        }
        err = errno;
    }
    unlink(name.data());
    if (!ok) {
        SetError(error, "cannot write the key file " + path + ": " + std::strerror(err));
        return 0;
    }
    return 1;
}
