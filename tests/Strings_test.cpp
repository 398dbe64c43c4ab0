// FXString and trim_both.
#include "platform/Strings.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(FXStringFormat, AnyLength) {
    EXPECT_EQ("a=1 b=x", FXString::Format("a=%d b=%s", 1, "x"));
    const std::string big(10000, 'q');
    EXPECT_EQ("[" + big + "]", FXString::Format("[%s]", big.c_str()));
    EXPECT_EQ(std::string(511, 'z'), FXString::Format("%s", std::string(511, 'z').c_str()));
    EXPECT_EQ(std::string(512, 'z'), FXString::Format("%s", std::string(512, 'z').c_str()));
    EXPECT_EQ("", FXString::Format(nullptr));
    EXPECT_EQ("%lld: -5", FXString::Format("%%lld: %lld", -5LL));
}

TEST(FXStringSplit, Cases) {
    struct Case {
        std::string text, separator;
        bool skipEmpty;
        std::vector<std::string> expected;
    };
    const std::vector<Case> cases = {
        {"a,b,c", ",", false, {"a", "b", "c"}},
        {"a,,c,", ",", false, {"a", "", "c", ""}},
        {"a,,c,", ",", true, {"a", "c"}},
        {"", ",", false, {""}},
        {"", ",", true, {}},
        {"line1\nline2\n", "\n", true, {"line1", "line2"}},
        {"a<>b<>", "<>", false, {"a", "b", ""}},
        {"abc", "", false, {"abc"}},
        {"", "", true, {}},
        {"no separator", ";", true, {"no separator"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("[" + c.text + "] by [" + c.separator + "]");
        std::vector<std::string> pieces = {"stale"};
        EXPECT_EQ(c.expected.size(), FXString::Split(c.text, c.separator, pieces, c.skipEmpty));
        EXPECT_EQ(c.expected, pieces);
    }
}

TEST(FXStringTrim, Cases) {
    EXPECT_EQ("abc", FXString::Trim("xxabcxy", "xy"));
    EXPECT_EQ("", FXString::Trim("xyx", "xy"));
    EXPECT_EQ("a b", FXString::Trim("a b", ""));
    EXPECT_EQ("a \t b", FXString::TrimWhiteSpace(" \t\r\n a \t b\v\f\n"));
    EXPECT_EQ("", FXString::TrimWhiteSpace(" \n\t "));
    struct Case {
        std::string in, out;
    };
    for (const auto& c : std::vector<Case>{{"  x  ", "x"},
                                           {"x", "x"},
                                           {"", ""},
                                           {" \t\n", ""},
                                           {"\nOPEN\n", "OPEN"},
                                           {" a b ", "a b"}}) {
        SCOPED_TRACE("[" + c.in + "]");
        std::string text = c.in;
        trim_both(text);
        EXPECT_EQ(c.out, text);
    }
}

TEST(FXStringFind, PositionsAndCase) {
    EXPECT_EQ(4, FXString::FindStringPos("abc STATUS=OPEN;", "STATUS"));
    EXPECT_EQ(-1, FXString::FindStringPos("abc", "status"));
    EXPECT_EQ(4, FXString::FindStringPos("abc STATUS", "status", 0, false));
    EXPECT_EQ(5, FXString::FindStringPos("ab^cd^ef", "^", 3));
    EXPECT_EQ(-1, FXString::FindStringPos("ab", "^", 3));
    EXPECT_EQ(2, FXString::FindStringPos("ab", "", 2));
    EXPECT_EQ(-1, FXString::FindStringPos("ab", "abc", 0, false));
    EXPECT_EQ(-1, FXString::FindStringPos("xab", "AB", 2, false));
}

TEST(FXStringCompare, OrderAndCase) {
    EXPECT_EQ(0, FXString::Compare("abc", "abc"));
    EXPECT_GT(0, FXString::Compare("abc", "abd"));
    EXPECT_LT(0, FXString::Compare("abd", "abc"));
    EXPECT_GT(0, FXString::Compare("ab", "abc"));
    EXPECT_LT(0, FXString::Compare("b", "abc"));
    EXPECT_NE(0, FXString::Compare("ABC", "abc"));
    EXPECT_EQ(0, FXString::Compare("ABC", "abc", false));
    EXPECT_LT(0, FXString::Compare("\xff", "a")) << "bytes compare unsigned";
}

TEST(FXStringMatchRight, FileNameEndings) {
    struct Case {
        const char* name;
        const char* tail;
        bool match;
    };
    for (const auto& c : std::vector<Case>{{"piece.tmp", ".tmp", true},
                                           {"piece.TMP", ".tmp", false},
                                           {"tmp", ".tmp", false},
                                           {".tmp", ".tmp", true},
                                           {"a.restartinfo", ".restartinfo", true},
                                           {"a.xml.bak", ".xml", false},
                                           {"anything", "", true}}) {
        SCOPED_TRACE(std::string(c.name) + " ~ " + c.tail);
        EXPECT_EQ(c.match, FXString::MatchRightFSCase(c.name, c.tail));
    }
}

}  // namespace
