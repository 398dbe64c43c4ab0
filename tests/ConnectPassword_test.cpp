// Channel connect passwords in RMAN scripts: decryption with the platform's key, masking, and
// the quoting of a connect string's password.

#include "oralib/ConnectPassword.h"

#include <chrono>
#include <string>

#include <gtest/gtest.h>

#include "Sandbox.h"
#include "platform/Log.h"

namespace {

std::string Script(const std::string& first, const std::string& second) {
    return "run {\n"
           "allocate channel c1 type disk connect 'sys/" + first + "@ORCL1';\n"
           "allocate channel c2 type disk connect 'sys/" + second + "@ORCL2';\n"
           "backup database;\n}\n";
}

TEST(DecryptChannelConnectPassword, BothEncryptedPasswordsAreReplaced) {
    oratest::Sandbox sandbox;
    // The decrypted texts are shorter than the encrypted ones; the second clause must still be
    // found after the first replacement.
    const std::string first = sandbox.Encrypt("Pw1");
    const std::string second = sandbox.Encrypt("Second#Secret");
    ASSERT_NE(first, "Pw1");
    ZuCaptureLogSink sink;
    EvEvent event;
    std::string result = "untouched";
    EXPECT_EQ(0, DecryptChannelConnectPassword(&event, Script(first, second), result));
    EXPECT_EQ(Script("Pw1", "Second#Secret"), result);
    EXPECT_FALSE(sink.AnyContains("Pw1"));
    EXPECT_FALSE(sink.AnyContains("Second#Secret"));
    EXPECT_FALSE(sink.AnyContains(first));
}

TEST(DecryptChannelConnectPassword, QuotedPasswordIsDecryptedInsideItsQuotes) {
    // In double quotes a channel's password may hold blanks, "@" and "/" once decrypted; the
    // clause after it is still found.
    oratest::Sandbox sandbox;
    const std::string first = sandbox.Encrypt("pa ss@1/x");
    const std::string second = sandbox.Encrypt("Pw2");
    std::string result;
    EXPECT_EQ(0, DecryptChannelConnectPassword(nullptr, Script("\"" + first + "\"", second), result));
    EXPECT_EQ(Script("\"pa ss@1/x\"", "Pw2"), result);
    std::string masked;
    MaskRmanConnectPassword(result, masked);
    EXPECT_EQ(Script("\"*********\"", "***"), masked);
}

TEST(DecryptChannelConnectPassword, PlainAndEmptyPasswordsAreKept) {
    oratest::Sandbox sandbox;
    const std::string encrypted = sandbox.Encrypt("tiger");
    ZuCaptureLogSink sink;
    std::string result;
    const std::string script = "allocate channel c0 connect 'sys/@ORCL0';\n" + Script("plainPw", encrypted);
    EXPECT_EQ(0, DecryptChannelConnectPassword(nullptr, script, result));
    EXPECT_EQ("allocate channel c0 connect 'sys/@ORCL0';\n" + Script("plainPw", "tiger"), result);
    EXPECT_TRUE(sink.HasText("Password is already decrypted. No need to decrypt"));
    EXPECT_FALSE(sink.AnyContains("plainPw"));
    EXPECT_FALSE(sink.AnyContains("tiger"));
}

TEST(DecryptChannelConnectPassword, EncryptedFormThatDoesNotDecryptFails) {
    oratest::Sandbox sandbox;
    const std::string good = sandbox.Encrypt("goodPw");
    for (const std::string& bad : {std::string("5notreallyencrypted"), std::string("2"), std::string("7abc"),
                                  good.substr(0, good.size() - 2) + "00"}) {
        SCOPED_TRACE(bad);
        ZuCaptureLogSink sink;
        std::string result = "untouched";
        EXPECT_EQ(-1, DecryptChannelConnectPassword(nullptr, Script(good, bad), result));
        EXPECT_EQ("untouched", result);
        const std::string masked(bad.size(), '*');
        EXPECT_TRUE(sink.HasText("ZUPassword.decrypt(" + masked + ") failed"));
        EXPECT_FALSE(sink.AnyContains(bad));
        EXPECT_FALSE(sink.AnyContains("goodPw"));
    }
    // A leading 1, 8 or 9 is not the encrypted form: such a password is kept as plain.
    for (const std::string& plain : {std::string("1abc"), std::string("8abc"), std::string("9abc")}) {
        SCOPED_TRACE(plain);
        std::string result;
        EXPECT_EQ(0, DecryptChannelConnectPassword(nullptr, Script(plain, good), result));
        EXPECT_EQ(Script(plain, "goodPw"), result);
    }
}

TEST(DecryptChannelConnectPassword, ScriptsWithoutCompleteClauses) {
    oratest::Sandbox sandbox;
    const std::string encrypted = sandbox.Encrypt("pw");
    struct Case {
        std::string script;
        std::string expected;
    };
    const Case cases[] = {
        {"backup database;\n", "backup database;\n"},
        // No newline after "allocate channel": the scan ends.
        {"allocate channel c1 connect sys/" + encrypted + "@X", "allocate channel c1 connect sys/" + encrypted + "@X"},
        // The "/" and "@" are taken wherever they next occur, across lines.
        {"allocate channel c1 connect sys\n/" + encrypted + "@X\n", "allocate channel c1 connect sys\n/pw@X\n"},
        // "connect" without its blank is no clause.
        {"allocate channel c1 connect'sys/" + encrypted + "@X'\n", "allocate channel c1 connect'sys/" + encrypted + "@X'\n"},
        // No "@" after the "/": the scan ends.
        {"allocate channel c1 connect sys/" + encrypted + "\n", "allocate channel c1 connect sys/" + encrypted + "\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script);
        std::string result;
        EXPECT_EQ(0, DecryptChannelConnectPassword(nullptr, c.script, result));
        EXPECT_EQ(c.expected, result);
    }
}

TEST(MaskRmanConnectPassword, MasksEachPasswordKeepingItsLength) {
    struct Case {
        std::string script;
        std::string expected;
    };
    const Case cases[] = {
        {Script("abc", "LongerSecret"), Script("***", "************")},
        {"allocate channel c0 connect 'sys/@ORCL0';\n", "allocate channel c0 connect 'sys/@ORCL0';\n"},
        // No "@" after the second clause's "/": the first stays masked, the scan ends.
        {"allocate channel c1 connect 'a/one@S1';\nallocate channel c2 connect 'b/two';\n",
         "allocate channel c1 connect 'a/***@S1';\nallocate channel c2 connect 'b/two';\n"},
        // The "@" is looked for past the line's end: everything up to the next one is masked.
        {"allocate channel c2 connect 'b/two';\nallocate channel c3 connect 'c/x@S3';\n",
         "allocate channel c2 connect 'b/" + std::string(38, '*') + "@S3';\n"},
        {"no clause at all", "no clause at all"},
        {"", ""},
        // A quoted password runs to its closing quote, blanks, "@" and "/" included; the scan
        // goes on after it.
        {"allocate channel c1 connect 'a/\"p w@1/x\"@S1';\nallocate channel c2 connect 'b/two@S2';\n",
         "allocate channel c1 connect 'a/\"*******\"@S1';\nallocate channel c2 connect 'b/***@S2';\n"},
        {"allocate channel c1 connect 'a/\"unclosed@S1';\n", "allocate channel c1 connect 'a/\"unclosed@S1';\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script);
        ZuCaptureLogSink sink;
        std::string result = "stale";
        MaskRmanConnectPassword(c.script, result);
        EXPECT_EQ(c.expected, result);
        EXPECT_TRUE(sink.Records().empty());
    }
}

TEST(InsertDoubleQuoteToPassword, QuotesThePassword) {
    struct Case {
        std::string connect;
        std::string expected;
        bool logged;
    };
    const Case cases[] = {
        {"sys/secret@ORCL", "sys/\"secret\"@ORCL", false},
        {"sys/secret", "sys/\"secret\"", true},
        {"sys/p@ss@ORCL", "sys/\"p@ss\"@ORCL", false},  // the last "@" closes the password
        {"sys/\"secret\"@ORCL", "sys/\"secret\"@ORCL", false},
        {"secret@ORCL", "secret@ORCL", false},
        {"/secret@ORCL", "/secret@ORCL", false},
        {"sys/", "sys/", false},
        {"", "", false},
        {"sys/@ORCL", "sys/\"\"@ORCL", false},
        // An "@" only in front of the "/" belongs to the user; the quote closes at the end.
        {"us@er/secret", "us@er/\"secret\"", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.connect);
        ZuCaptureLogSink sink;
        std::string result = "stale";
        insertDoubleQuoteToPassword(c.connect, result);
        EXPECT_EQ(c.expected, result);
        EXPECT_EQ(c.logged, sink.HasText("Connect string does not have any service name @ character"));
        for (const ZuLogRecord& record : sink.Records()) EXPECT_EQ("insertDoubleQuoteToPassword", record.tag);
    }
}

TEST(MaskConnectCredentials, MasksWhatRmanEchoes) {
    struct Case {
        std::string text;
        std::string expected;
    };
    const Case cases[] = {
        {"RMAN> connect target sys/oracle@ORCL\n", "RMAN> connect target sys/******@ORCL\n"},
        {"RMAN> CONNECT CATALOG rman/rman;\n", "RMAN> CONNECT CATALOG rman/****;\n"},
        {"$ rman target \"sys/oracle@'localhost/violet'\" cmdfile=x\n",
         "$ rman target \"sys/******@'localhost/violet'\" cmdfile=x\n"},
        {"rman target / catalog rman9/pw\n", "rman target / catalog rman9/**\n"},
        {"connect auxiliary sys/p@ss@AUX\n", "connect auxiliary sys/****@AUX\n"},
        {"SET ENCRYPTION IDENTIFIED BY \"password\" ONLY;\n", "SET ENCRYPTION IDENTIFIED BY \"********\" ONLY;\n"},
        {"identified by secret;", "identified by ******;"},
        {"connect target /\nconnected to target database: X\n", "connect target /\nconnected to target database: X\n"},
        {"input datafile name=/u01/oradata/x.dbf\n", "input datafile name=/u01/oradata/x.dbf\n"},
        {"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(c.expected, MaskConnectCredentials(c.text));
    }
}

TEST(QuoteConnectPassword, OneRuleForBothTools) {
    struct Case {
        std::string connect;
        std::string expected;  // empty: refused
        std::string refusal;
    };
    const std::string quoteRefusal =
        "Connect password refused: it holds a double quote, which sqlplus and rman cannot take in a password";
    const std::string breakRefusal =
        "Connect password refused: it holds a line break or a zero byte, which sqlplus and rman cannot take in a password";
    const Case cases[] = {
        {"sys/pw@ORCL as sysdba ", "sys/\"pw\"@ORCL as sysdba ", ""},
        {"sys/pa ss@1/x@ORCL as sysbackup", "sys/\"pa ss@1/x\"@ORCL as sysbackup", ""},
        {"sys/P\xc3\xa4ss#$;@host:1521/svc as sysdba ", "sys/\"P\xc3\xa4ss#$;\"@host:1521/svc as sysdba ", ""},
        {"sys/pa ss as sysdba ", "sys/\"pa ss\" as sysdba ", ""},  // no service: up to " as <privilege>"
        {"sys/pw", "sys/\"pw\"", ""},
        // Left as they are.
        {"/ as sysdba ", "/ as sysdba ", ""},
        {"/@ORCL as sysdba ", "/@ORCL as sysdba ", ""},
        {"sys/@ORCL as sysdba ", "sys/@ORCL as sysdba ", ""},
        {"internal/pa ss@ORCL as sysdba ", "internal/pa ss@ORCL as sysdba ", ""},
        {"INTERNAL/x as sysdba ", "INTERNAL/x as sysdba ", ""},
        {"sys/\"pa ss@1\"@ORCL as sysdba ", "sys/\"pa ss@1\"@ORCL as sysdba ", ""},
        {"sys/\"pa@ss\" as sysdba ", "sys/\"pa@ss\" as sysdba ", ""},
        {std::string(40, 'c'), std::string(40, 'c'), ""},
        // Refused: no form of either tool carries these.
        {"sys/pa\"ss@ORCL as sysdba ", "", quoteRefusal},
        {"sys/\"pa\"ss\"@ORCL as sysdba ", "", quoteRefusal},
        {"sys/\"unclosed@ORCL as sysdba ", "", quoteRefusal},
        {"sys/pa\nss@ORCL as sysdba ", "", breakRefusal},
        {"sys/pa\rss@ORCL", "", breakRefusal},
        {std::string("sys/pa\0ss@ORCL", 14), "", breakRefusal},
        {std::string("sys/\"pa\0ss\"@ORCL", 16), "", breakRefusal},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.connect);
        std::string result;
        std::string refusal = "stale";
        EXPECT_EQ(c.expected.empty() ? -1 : 0, QuoteConnectPassword(c.connect, result, refusal));
        EXPECT_EQ(c.refusal, refusal);
        if (!c.expected.empty()) {
            EXPECT_EQ(c.expected, result);
        }
    }
}

TEST(MaskConnectCredentials, QuotedPasswordsAreMaskedWhole) {
    struct Case {
        std::string text;
        std::string expected;
    };
    const Case cases[] = {
        {"connect target 'sys/\"pa ss@1/x\"@ORCL as sysdba';\n",
         "connect target 'sys/\"*********\"@ORCL as sysdba';\n"},
        {"SQL> connect sys/\"a b c d\"@ORCL as sysdba\nconnect target u/v@W\n",
         "SQL> connect sys/\"*******\"@ORCL as sysdba\nconnect target u/*@W\n"},
        // Without a closing quote the rest of the line is masked; the next line is read again.
        {"connect sys/\"pa ss\nconnect catalog r/pw@C\n", "connect sys/\"*****\nconnect catalog r/**@C\n"},
        {"alter user x identified by \"pa ss word\";\n", "alter user x identified by \"**********\";\n"},
        {"connect target 'u/\"a\"/\"b\"/\"c\"@S'\n", "connect target 'u/\"*\"/\"b\"/\"c\"@S'\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(c.expected, MaskConnectCredentials(c.text));
    }
}

TEST(MaskConnectCredentials, MegabyteOfEchoedConnectsStaysLinear) {
    // Each search used to run from the word to the end (or back to the start) of the whole
    // text: a megabyte of such lines took tens of seconds. The bound only catches that; it is
    // no speed target.
    struct Case {
        const char* line;
        const char* masked;
    };
    const Case cases[] = {
        {"connect a/b\n", "connect a/*\n"},            // no "@" before it: the search went back
        {"connect target abc\n", "connect target abc\n"},  // no "/" after it: the search went on
        {"RMAN-00001: connect a/b\n", "RMAN-00001: connect a/*\n"},
        {"connect u/\"p w\"/\"x\"@s\n", "connect u/\"***\"/\"x\"@s\n"},  // quoted, more "/" after it
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        std::string text;
        std::string expected;
        while (text.size() < 1000000) {
            text += c.line;
            expected += c.masked;
        }
        const auto start = std::chrono::steady_clock::now();
        const std::string masked = MaskConnectCredentials(text);
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        EXPECT_EQ(expected, masked);
        EXPECT_LT(seconds, 5.0);
    }
}

}  // namespace

// The masking looks at many bytes at a time and only at words that can matter: blanks of every
// kind, quoted and ";"-ended keywords, words with many "/" and look-alikes of "by" give the same
// result wherever the words stand against the blocks read.
TEST(MaskConnectCredentials, WordsAreFoundWhereverTheyStand) {
    struct Case {
        std::string text;
        std::string expected;
    };
    const Case cases[] = {
        {"connect\tu/pw@S", "connect\tu/**@S"},
        {"CONNECT\nu/pw", "CONNECT\nu/**"},
        {"target\x0bu/p;", "target\x0bu/*;"},
        {"'catalog' 'r/pw'", "'catalog' 'r/**'"},
        {"auxiliary;  a/b", "auxiliary;  a/*"},
        {"name=/a/b/c connect x/y/z@s", "name=/a/b/c connect x/***@s"},
        {"connect a/b/c/d/e/f/g/h/i/j/k/l/m/n/o/p/q@r",
         "connect a/*******************************@r"},
        {"/u01/app/oracle/product/19.0.0/dbhome_1/bin/rman target sys/pw@db",
         "/u01/app/oracle/product/19.0.0/dbhome_1/bin/rman target sys/**@db"},
        {"connect u/\"p w\"x/y@s next", "connect u/\"***\"x/y@s next"},
        {"copy type system by/x", "copy type system by/x"},
        {"identified \"by\" pw", "identified \"by\" **"},
        {"IDENTIFIED\tBy;\n'sec ret'", "IDENTIFIED\tBy;\n'*** ret'"},
        {"identified xby pw", "identified xby pw"},
        {"identified byy pw", "identified byy pw"},
        {"identified by", "identified by"},
    };
    for (const Case& c : cases) {
        for (std::size_t pad = 0; pad < 34; ++pad) {
            const std::string before = pad == 0 ? "" : std::string(pad - 1, 'w') + " ";
            SCOPED_TRACE(before + c.text);
            EXPECT_EQ(before + c.expected, MaskConnectCredentials(before + c.text));
            std::string out = "kept:";
            AppendMaskedConnectCredentials(before + c.text, out);
            EXPECT_EQ("kept:" + before + c.expected, out);
        }
    }
}
