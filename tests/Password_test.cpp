#include "platform/Password.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "OsUsers.h"
#include "Sandbox.h"
#include "TestPaths.h"
#include "platform/Files.h"
#include "platform/Log.h"

namespace {

const std::string kSecret = "Tiger#Secret9";

int Mode(const std::string& path) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return -1;
    return st.st_mode & 07777;
}

TEST(Password, RoundTripInTheStoredForm) {
    oratest::Sandbox sb;
    ZUPassword pw(0);
    for (const std::string& plain :
         {std::string("a"), kSecret, std::string(""), std::string("p@ss/w\"rd with blanks"),
          std::string(255, 'x'), std::string("\xc3\xa9t\xc3\xa9")}) {
        SCOPED_TRACE(plain);
        std::string enc;
        ASSERT_NE(0, pw.encrypt(plain, enc)) << pw.getLastError();
        // A digit from 2 to 7, then hexadecimal of nonce (12), ciphertext, tag (16).
        ASSERT_FALSE(enc.empty());
        EXPECT_EQ('5', enc[0]);
        EXPECT_EQ(1 + 2 * (12 + plain.size() + 16), enc.size());
        EXPECT_EQ(std::string::npos, enc.find_first_not_of("0123456789abcdef", 1));
        std::string back;
        ASSERT_NE(0, pw.decrypt(enc, back)) << pw.getLastError();
        EXPECT_EQ(plain, back);
    }
    // A fresh nonce each time: the same password never gives the same text.
    std::set<std::string> seen;
    for (int i = 0; i < 20; ++i) {
        std::string enc;
        ASSERT_NE(0, pw.encrypt(kSecret, enc));
        seen.insert(enc);
    }
    EXPECT_EQ(20u, seen.size());
}

TEST(Password, CallerBufferIsNeverOverrun) {
    oratest::Sandbox sb;
    const std::string enc = sb.Encrypt(kSecret);
    ZUPassword pw(0);
    const int len = static_cast<int>(kSecret.size());

    std::vector<char> buf(64, 'Z');
    int size = len + 1;  // exactly enough: text and terminator
    ASSERT_NE(0, pw.decrypt(enc.c_str(), buf.data(), &size)) << pw.getLastError();
    EXPECT_STREQ(kSecret.c_str(), buf.data());
    EXPECT_EQ(len, size);
    EXPECT_EQ('Z', buf[len + 1]);

    std::fill(buf.begin(), buf.end(), 'Z');
    size = len;  // one short
    EXPECT_EQ(0, pw.decrypt(enc.c_str(), buf.data(), &size));
    EXPECT_EQ('\0', buf[0]);
    EXPECT_EQ('Z', buf[1]);
    EXPECT_EQ("the password does not fit into a buffer of 13 bytes", pw.getLastError());

    size = 64;
    EXPECT_EQ(0, pw.decrypt(nullptr, buf.data(), &size));
    EXPECT_EQ("no encrypted password given", pw.getLastError());
    EXPECT_EQ(0, pw.decrypt(enc.c_str(), nullptr, &size));
    EXPECT_EQ(0, pw.decrypt(enc.c_str(), buf.data(), nullptr));
    size = 0;
    EXPECT_EQ(0, pw.decrypt(enc.c_str(), buf.data(), &size));
    EXPECT_EQ("no output buffer given", pw.getLastError());
}

TEST(Password, ChangedOrForeignTextFails) {
    oratest::Sandbox sb;
    const std::string enc = sb.Encrypt(kSecret);
    auto flip = [&](size_t pos) {
        std::string t = enc;
        t[pos] = t[pos] == '0' ? '1' : '0';
        return t;
    };
    const size_t body = 1 + 24;
    struct Case {
        const char* what;
        std::string text;
        std::string error;
    };
    const std::string decryptErr =
        "the encrypted password does not decrypt with this key (changed or foreign)";
    const std::string formErr = "not an encrypted password of this platform";
    std::string other = enc;
    other[0] = '3';
    const std::vector<Case> cases = {
        {"nonce changed", flip(1), decryptErr},
        {"ciphertext changed", flip(body + 3), decryptErr},
        {"tag changed", flip(enc.size() - 1), decryptErr},
        {"another form digit", other, formErr},
        {"cut short", enc.substr(0, enc.size() - 2), decryptErr},
        {"odd length", enc.substr(0, enc.size() - 1), formErr},
        {"not hexadecimal", enc.substr(0, 10) + "zz" + enc.substr(12), formErr},
        {"too short for nonce and tag", "5" + std::string(40, '0'), formErr},
        {"plain password", "tiger", formErr},
        {"empty", "", formErr},
    };
    ZUPassword pw(0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string out = "untouched";
        EXPECT_EQ(0, pw.decrypt(c.text, out));
        EXPECT_EQ("", out);
        EXPECT_EQ(c.error, pw.getLastError());
    }

    // Encrypted under another key: same form, but it does not decrypt here.
    std::string otherKey = sb.Path("keys/other.key");
    ASSERT_NE(0, ZUPassword::GenerateKeyFile(otherKey, false));
    sb.SetRegistry("Base", ZUPassword::kKeyFileKey, otherKey);
    std::string foreign;
    {
        ZUPassword withOther(0);
        ASSERT_NE(0, withOther.encrypt(kSecret, foreign));
    }
    sb.SetRegistry("Base", ZUPassword::kKeyFileKey, sb.KeyPath());
    ZUPassword mine(0);
    std::string out;
    EXPECT_EQ(0, mine.decrypt(foreign, out));
    EXPECT_EQ(decryptErr, mine.getLastError());
    EXPECT_NE(0, mine.decrypt(enc, out));
    EXPECT_EQ(kSecret, out);
}

TEST(Password, KeyFileProblemsAreReportedWithoutSecrets) {
    oratest::Sandbox sb;
    const std::string enc = sb.Encrypt(kSecret);
    const std::string key = sb.KeyPath();
    std::vector<std::string> errors;
    auto attempt = [&](const std::string& expected) {
        ZUPassword pw(0);
        std::string out;
        EXPECT_EQ(0, pw.decrypt(enc, out));
        EXPECT_EQ(expected, pw.getLastError());
        std::string again;
        EXPECT_EQ(0, pw.encrypt(kSecret, again));
        EXPECT_EQ("", again);
        errors.push_back(pw.getLastError());
    };

    ASSERT_EQ(0, chmod(key.c_str(), 0644));
    attempt("the password key file " + key +
            " has mode 0644; it must not be accessible by group or others (0600)");
    ASSERT_EQ(0, chmod(key.c_str(), 0600));

    if (oratest::IsRoot()) {
        // Private to its owner, but the owner is somebody else.
        oratest::OsUser other("zukey");
        ASSERT_EQ(0, chown(key.c_str(), other.uid(), other.gid()));
        attempt("the password key file " + key + " is owned by uid " + std::to_string(other.uid()) +
                "; it must be owned by root");
        ASSERT_EQ(0, chown(key.c_str(), 0, 0));
    }

    std::string saved;
    ASSERT_TRUE(CQiFile::ReadWholeFile(key, saved).Success());
    ASSERT_TRUE(CQiFile::WriteWholeFile(key, "0123\n").Success());
    attempt("the password key file " + key + " does not hold a key (64 hexadecimal digits)");

    ASSERT_EQ(0, unlink(key.c_str()));
    ASSERT_EQ(0, symlink(sb.Path("keys/elsewhere").c_str(), key.c_str()));
    attempt("cannot open the password key file " + key + ": Too many levels of symbolic links");
    ASSERT_EQ(0, unlink(key.c_str()));
    attempt("cannot open the password key file " + key + ": No such file or directory");

    sb.DeleteRegistry("Base", ZUPassword::kKeyFileKey);
    attempt(
        "the password key file is not configured (registry value \"sPasswordKeyFile\" of "
        "section \"Base\")");

    for (const std::string& e : errors) {
        EXPECT_EQ(std::string::npos, e.find(kSecret)) << e;
        EXPECT_EQ(std::string::npos, e.find(enc)) << e;
    }
    // Putting the key back restores everything.
    sb.SetRegistry("Base", ZUPassword::kKeyFileKey, key);
    {
        int fd = open(key.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(static_cast<ssize_t>(saved.size()), write(fd, saved.data(), saved.size()));
        close(fd);
    }
    ZUPassword pw(0);
    std::string out;
    EXPECT_NE(0, pw.decrypt(enc, out)) << pw.getLastError();
    EXPECT_EQ(kSecret, out);
}

TEST(Password, GeneratedKeyFileIsPrivateAndNeverSilentlyReplaced) {
    oratest::Sandbox sb;
    const std::string path = sb.Path("keys/new.key");
    std::string err;
    ASSERT_NE(0, ZUPassword::GenerateKeyFile(path, false, &err)) << err;
    EXPECT_EQ(0600, Mode(path));
    std::string first;
    ASSERT_TRUE(CQiFile::ReadWholeFile(path, first).Success());
    EXPECT_EQ(65u, first.size());
    EXPECT_EQ(std::string::npos, first.substr(0, 64).find_first_not_of("0123456789abcdef"));

    EXPECT_EQ(0, ZUPassword::GenerateKeyFile(path, false, &err));
    EXPECT_EQ("cannot write the key file " + path + ": File exists", err);
    std::string still;
    ASSERT_TRUE(CQiFile::ReadWholeFile(path, still).Success());
    EXPECT_EQ(first, still);

    ASSERT_NE(0, ZUPassword::GenerateKeyFile(path, true, &err)) << err;
    std::string second;
    ASSERT_TRUE(CQiFile::ReadWholeFile(path, second).Success());
    EXPECT_NE(first, second);
    EXPECT_EQ(0600, Mode(path));

    // No temporary file is left beside the key.
    int entries = 0;
    CQiDirectory::Walk(sb.Path("keys"), &entries, 0, false,
                       [](const char*, const char*, bool, void* n) {
                           ++*static_cast<int*>(n);
                           return CQiError();
                       });
    EXPECT_EQ(2, entries);  // password.key and new.key
}

TEST(Password, NothingAboutAPasswordIsLogged) {
    oratest::Sandbox sb;
    ZuCaptureLogSink capture(true);
    const std::string enc = sb.Encrypt(kSecret);
    ZUPassword pw(0);
    std::string out;
    ASSERT_NE(0, pw.decrypt(enc, out));
    std::string changed = enc;
    changed[5] = changed[5] == 'a' ? 'b' : 'a';
    EXPECT_EQ(0, pw.decrypt(changed, out));
    ASSERT_EQ(0, chmod(sb.KeyPath().c_str(), 0640));
    ZUPassword unsafeKey(0);
    EXPECT_EQ(0, unsafeKey.decrypt(enc, out));
    for (const ZuLogRecord& r : capture.Records()) {
        EXPECT_EQ(std::string::npos, r.text.find(kSecret)) << r.text;
        EXPECT_EQ(std::string::npos, r.text.find(enc.substr(1, 24))) << r.text;
    }
    // Nor in any file of the log folder.
    CQiDirectory::Walk(sb.LogDir(), nullptr, -1, false,
                       [](const char* dir, const char* name, bool, void*) {
                           std::string text = oratest::ReadFile(std::string(dir) + "/" + name);
                           EXPECT_EQ(std::string::npos, text.find(kSecret)) << name;
                           return CQiError();
                       });
}

}  // namespace
