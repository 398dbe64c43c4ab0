// Command-line splitting, option values with their environment fallbacks, string helpers and
// number ranges.

#include "oralib/CmdLineUtils.h"

#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <unistd.h>

#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ChildRun.h"
#include "platform/Log.h"

namespace {

std::vector<std::string> Tokens(char** array, int count) {
    std::vector<std::string> tokens;
    for (int i = 0; i < count; ++i) tokens.push_back(array[i]);
    return tokens;
}

TEST(Split, TokensAndCounts) {
    struct Case {
        const char* text;
        const char* delimiters;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"a,,b", ",", {"a", "b"}},
        {",,lead,trail,,", ",", {"lead", "trail"}},
        {"-vm  inst1\t-cn host", " \t", {"-vm", "inst1", "-cn", "host"}},
        {"", " ", {}},
        {"   ", " ", {}},
        {"single", " ", {"single"}},
        {"x y", "", {"x y"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("[") + c.text + "] by [" + c.delimiters + "]");
        std::vector<char*> out(strlen(c.text) / 2 + 1, nullptr);
        const int count = split(c.text, out.data(), c.delimiters);
        ASSERT_EQ(static_cast<int>(c.expected.size()), count);
        EXPECT_EQ(c.expected, Tokens(out.data(), count));
        for (int i = 0; i < count; ++i) free(out[i]);
    }
    EXPECT_EQ(0, split(nullptr, nullptr, ","));
}

TEST(CommandLineToArgv, ExactArrayThatFreesCleanly) {
    int count = -1;
    char** argv = CommandLineToArgv("  rman  target / cmdfile=/tmp/x.rcv ", &count, " ");
    ASSERT_NE(nullptr, argv);
    EXPECT_EQ((std::vector<std::string>{"rman", "target", "/", "cmdfile=/tmp/x.rcv"}), Tokens(argv, count));
    free_split_array(count, argv);

    count = -1;
    argv = CommandLineToArgv(",,,,", &count, ",");
    ASSERT_NE(nullptr, argv);
    EXPECT_EQ(0, count);
    free_split_array(count, argv);

    // The densest text: one-character tokens between single delimiters fill the table exactly.
    std::string dense;
    for (int i = 0; i < 501; ++i) dense += (i ? ",x" : "x");
    argv = CommandLineToArgv(dense.c_str(), &count, ",");
    ASSERT_NE(nullptr, argv);
    EXPECT_EQ(501, count);
    free_split_array(count, argv);

    free_split_array(3, nullptr);  // ignored
}

class EnvScope {
public:
    explicit EnvScope(std::vector<std::string> names) : m_names(std::move(names)) {
        for (const std::string& name : m_names) unsetenv(name.c_str());
    }
    ~EnvScope() {
        for (const std::string& name : m_names) unsetenv(name.c_str());
    }

private:
    std::vector<std::string> m_names;
};

int Pick(int (*operation)(int, char**, char*, int), std::vector<std::string> args, std::string& value,
         int size = 64) {
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(&arg[0]);
    std::vector<char> buffer(static_cast<std::size_t>(size), '\0');
    const int result = operation(static_cast<int>(argv.size()), argv.data(), buffer.data(), size);
    value = buffer.data();
    return result;
}

TEST(OptionValues, ScanAndFallback) {
    EnvScope env({"ZuInstanceName", "zuinstancename", "ZUINSTANCENAME", "ZuClientName", "zuclientname",
                  "ZUCLIENTNAME"});
    std::string value;

    EXPECT_EQ(0, Pick(GetVirtualMachineName, {"agent", "-vm", "Instance002", "-vm", "other"}, value));
    EXPECT_EQ("Instance002", value);
    EXPECT_EQ(-1, Pick(GetVirtualMachineName, {"agent"}, value));
    EXPECT_EQ("", value);

    setenv("ZUINSTANCENAME", "upper", 1);
    EXPECT_EQ(0, Pick(GetVirtualMachineName, {"agent"}, value));
    EXPECT_EQ("upper", value);
    setenv("zuinstancename", "lower", 1);
    EXPECT_EQ(0, Pick(GetVirtualMachineName, {"agent"}, value));
    EXPECT_EQ("lower", value);
    setenv("ZuInstanceName", "mixed", 1);
    EXPECT_EQ(0, Pick(GetVirtualMachineName, {"agent"}, value));
    EXPECT_EQ("mixed", value);
    // The option wins over the environment.
    EXPECT_EQ(0, Pick(GetVirtualMachineName, {"agent", "-vm", "given"}, value));
    EXPECT_EQ("given", value);

    // "-cn" as the last argument: -1 at once, the environment is not consulted.
    setenv("ZuClientName", "from-env", 1);
    EXPECT_EQ(-1, Pick(GetClientHostname, {"agent", "-cn"}, value));
    EXPECT_EQ("", value);
    EXPECT_EQ(0, Pick(GetClientHostname, {"agent"}, value));
    EXPECT_EQ("from-env", value);
    EXPECT_EQ(0, Pick(GetClientHostname, {"-cn", "client7"}, value));
    EXPECT_EQ("client7", value);

    // A value of 128 characters counts as set but gives nothing.
    setenv("ZuClientName", std::string(128, 'c').c_str(), 1);
    EXPECT_EQ(0, Pick(GetClientHostname, {"agent"}, value, 512));
    EXPECT_EQ("", value);
    setenv("ZuClientName", std::string(127, 'c').c_str(), 1);
    EXPECT_EQ(0, Pick(GetClientHostname, {"agent"}, value, 512));
    EXPECT_EQ(std::string(127, 'c'), value);
}

TEST(OptionValues, NoFallbackOptions) {
    EnvScope env({"ZuClientName"});
    setenv("ZuClientName", "from-env", 1);
    std::string value;
    EXPECT_EQ(0, Pick(GetHBHostnameFromArgs, {"a", "-hb", "hb.example"}, value));
    EXPECT_EQ("hb.example", value);
    EXPECT_EQ(-1, Pick(GetHBHostnameFromArgs, {"a", "-cn", "x"}, value));
    EXPECT_EQ(-1, Pick(GetHBHostnameFromArgs, {"a", "-hb"}, value));
    EXPECT_EQ(0, Pick(GetControlHostname, {"-cn", "ctl"}, value));
    EXPECT_EQ("ctl", value);
    EXPECT_EQ(-1, Pick(GetControlHostname, {"a"}, value));
    EXPECT_EQ("", value);
}

TEST(OptionValues, ValueThatDoesNotFitIsRefusedNotCut) {
    std::string value;
    EXPECT_EQ(-1, Pick(GetHBHostnameFromArgs, {"-hb", "host.example.com"}, value, 16));
    EXPECT_EQ("", value);
    EXPECT_EQ(0, Pick(GetHBHostnameFromArgs, {"-hb", "host.example.co"}, value, 16));
    EXPECT_EQ("host.example.co", value);
    char byte = 'x';
    char* argv[] = {const_cast<char*>("-hb"), const_cast<char*>("h")};
    EXPECT_EQ(-1, GetHBHostnameFromArgs(2, argv, &byte, 0));
    EXPECT_EQ(-1, GetHBHostnameFromArgs(2, argv, nullptr, 10));
}

TEST(Trim, WhiteSpaceAndHighBitCharacters) {
    struct Case {
        std::string input;
        std::string expected;
    };
    const Case cases[] = {
        {"  ab  ", "ab"},
        {"\t\r\n x y \v\f", "x y"},
        {"    ", ""},
        {"", ""},
        {"\xA0word\xA0", "\xA0word\xA0"},         // high-bit characters stop the trimming
        {" \xC3\xA9 ", "\xC3\xA9"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        std::vector<char> buffer(c.input.begin(), c.input.end());
        buffer.push_back('\0');
        char* result = TRIM(buffer.data());
        EXPECT_EQ(c.expected, std::string(result));
        EXPECT_GE(result, buffer.data());
        EXPECT_LE(result, buffer.data() + c.input.size());
    }
    EXPECT_EQ(nullptr, TRIM(nullptr));
}

TEST(StringHelpers, CaseAndSymbols) {
    char text[] = "Oracle_Home-19c \xC3\xA9";
    EXPECT_EQ(text, strupr(text));
    EXPECT_STREQ("ORACLE_HOME-19C \xC3\xA9", text);
    EXPECT_EQ(text, strlwr(text));
    EXPECT_STREQ("oracle_home-19c \xC3\xA9", text);
    EXPECT_EQ(text, ChangeSymb1ToSymb2(text, '_', '/'));
    EXPECT_STREQ("oracle/home-19c \xC3\xA9", text);

    char tokens[] = "a;b;;c";
    char* state = nullptr;
    std::vector<std::string> seen;
    for (char* t = STRTOK(tokens, ";", &state); t; t = STRTOK(nullptr, ";", &state)) seen.push_back(t);
    EXPECT_EQ((std::vector<std::string>{"a", "b", "c"}), seen);
}

TEST(StringHelpers, GetNextLine) {
    EXPECT_EQ(5u, GetNextLine("hello", "\n"));
    EXPECT_EQ(3u, GetNextLine("one\ntwo", "\n"));
    EXPECT_EQ(2u, GetNextLine("\r\nrest", "\r\n"));
    EXPECT_EQ(4u, GetNextLine("line--end", "--"));
    EXPECT_EQ(0u, GetNextLine("", "\n"));
}

TEST(StringHelpers, NumbersAndTokens) {
    char buffer[8];
    EXPECT_EQ(5, _itoa(-1234, buffer, sizeof(buffer)));
    EXPECT_STREQ("-1234", buffer);
    char small[4];
    EXPECT_EQ(6, _itoa(123456, small, sizeof(small)));  // snprintf's count; the text is cut
    EXPECT_STREQ("123", small);
    EXPECT_EQ(3, _itoa(999, nullptr, 0));

    EXPECT_EQ("0", convertIDToString(0));
    EXPECT_EQ("-2147483648", convertIDToString(-2147483647 - 1));
    EXPECT_EQ("42", convertIDToString(42));

    EXPECT_EQ(std::string::npos, findTokenWithDelim("10,20,30", "0"));
    EXPECT_EQ(3u, findTokenWithDelim("10,20,30", "20"));
    EXPECT_EQ(0u, findTokenWithDelim("10,20,30", "10"));
    EXPECT_EQ(6u, findTokenWithDelim("10,20,30", "30"));
    EXPECT_EQ(std::string::npos, findTokenWithDelim("10,20,30", "20,3"));
    EXPECT_EQ(std::string::npos, findTokenWithDelim("", "1"));

    EXPECT_EQ(0, StringContainsWhiteSpace("no-blank"));
    EXPECT_EQ(1, StringContainsWhiteSpace("a b"));
    EXPECT_EQ(1, StringContainsWhiteSpace("tab\t"));
    EXPECT_EQ(0, StringContainsWhiteSpace(""));
    EXPECT_EQ(0, StringContainsWhiteSpace(nullptr));
}

TEST(ExpandNumberRange, PiecesRangesAndErrors) {
    struct Case {
        std::string text;
        std::set<long> expected;
        int result;
        std::vector<std::string> errors;
    };
    const Case cases[] = {
        {"3, 1-2, 5-4, x", {1, 2, 3}, 0, {"Invalid range string [5-4]", "Invalid numeric value: [x]"}},
        {"0", {}, -1, {"Invalid numeric value: [0]"}},
        {"", {}, -1, {}},
        {"7,-3, 2 - 4 ,7", {2, 3, 4, 7}, 0, {"Invalid range string [-3]"}},  // a sign reads as a range
        {"0-2,3-0,1-2-3", {}, -1, {"Invalid range string [0-2]", "Invalid range string [3-0]",
                                   "Invalid range string [1-2-3]"}},
        {"-5-2", {}, -1, {"Invalid range string [-5-2]"}},
        {" 9 ,, 9-9", {9}, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        ZuCaptureLogSink sink;
        std::set<long> numbers{99};  // cleared first
        EXPECT_EQ(c.result, ExpandNumberRange(c.text, numbers));
        EXPECT_EQ(c.expected, numbers);
        std::vector<std::string> errors;
        for (const ZuLogRecord& record : sink.Records()) {
            EXPECT_EQ("OraLib::ExpandNumberRange", record.tag);
            if (record.isError) errors.push_back(record.text);
        }
        EXPECT_EQ(c.errors, errors);
        EXPECT_TRUE(sink.HasText("NumRange: [" + c.text + "]"));
    }
}

TEST(ExpandNumberRange, RangesEndingAtTheLargestNumber) {
    // Bounds past the largest long read as the largest long; the last values must expand
    // without the counter running over.
    ZuCaptureLogSink sink;
    std::set<long> numbers;
    EXPECT_EQ(0, ExpandNumberRange("9223372036854775806-9223372036854775807", numbers));
    EXPECT_EQ((std::set<long>{9223372036854775806L, 9223372036854775807L}), numbers);
    EXPECT_EQ(0, ExpandNumberRange("9223372036854775807-99999999999999999999", numbers));
    EXPECT_EQ((std::set<long>{9223372036854775807L}), numbers);
    EXPECT_EQ(0, ExpandNumberRange("99999999999999999999", numbers));
    EXPECT_EQ((std::set<long>{9223372036854775807L}), numbers);
}

TEST(ExpandNumberRange, HugeRangeIsRefusedAndTheOtherPiecesStillExpand) {
    ZuCaptureLogSink sink;
    std::set<long> numbers;
    EXPECT_EQ(0, ExpandNumberRange("4, 1-9999999999999, 10-12", numbers));
    EXPECT_EQ((std::set<long>{4, 10, 11, 12}), numbers);
    EXPECT_TRUE(sink.HasText("Invalid range string [1-9999999999999]"));

    // The limit itself: 10,000,000 values are allowed, one more is not.
    numbers.clear();
    EXPECT_EQ(-1, ExpandNumberRange("1-10000001", numbers));
    EXPECT_TRUE(numbers.empty());
    EXPECT_TRUE(sink.HasText("Invalid range string [1-10000001]"));
#if defined(__SANITIZE_ADDRESS__)
    // Ten million set nodes take most of a minute under AddressSanitizer; the plain build
    // checks the largest accepted range.
    GTEST_SKIP() << "largest accepted range checked in the plain build only";
#endif
    EXPECT_EQ(0, ExpandNumberRange("5-10000004", numbers));
    EXPECT_EQ(10000000u, numbers.size());
    EXPECT_EQ(5, *numbers.begin());
    EXPECT_EQ(10000004, *numbers.rbegin());
}

TEST(ExpandNumberRange, ValuesOfAllPiecesTogetherAreBounded) {
    // Each range below is allowed alone; together they asked for up to 200,000,000 values
    // (about 10 GB) and ended the host process.
    std::string adjacent = "7";
    std::vector<std::string> adjacentErrors;
    for (long i = 0; i < 20; ++i) {
        const std::string piece =
            std::to_string(i * 10000000 + 1) + "-" + std::to_string((i + 1) * 10000000);
        adjacent += "," + piece;
        adjacentErrors.push_back("Invalid range string [" + piece + "]");
    }
    struct Case {
        std::string text;
        std::set<long> expected;
        std::vector<std::string> errors;
    };
    const Case cases[] = {
        {"7, 1-10000000, 3-4", {3, 4, 7}, {"Invalid range string [1-10000000]"}},
        // Repeats count: two values asked for leave room for 9,999,998 more.
        {"20000000, 20000000, 1-9999999, 5", {5, 20000000}, {"Invalid range string [1-9999999]"}},
        {adjacent, {7}, adjacentErrors},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.substr(0, 60));
        ZuCaptureLogSink sink;
        std::set<long> numbers{99};
        EXPECT_EQ(0, ExpandNumberRange(c.text, numbers));
        EXPECT_EQ(c.expected, numbers);
        std::vector<std::string> logged;
        for (const ZuLogRecord& record : sink.Records())
            if (record.isError) logged.push_back(record.text);
        EXPECT_EQ(c.errors, logged);
    }
}

TEST(ExpandNumberRange, BoundOfAllPiecesTogetherCountsSingleValuesAndRepeats) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "ten million set nodes take most of a minute under the sanitizers";
#endif
    // Exactly at the bound: two ranges and a repeated value make 10,000,000 values asked for;
    // the single value after them would be one more.
    ZuCaptureLogSink sink;
    std::set<long> numbers;
    EXPECT_EQ(0, ExpandNumberRange("1-5000000, 5000001-9999999, 3, 20000000", numbers));
    EXPECT_EQ(9999999u, numbers.size());
    EXPECT_EQ(9999999, *numbers.rbegin());
    EXPECT_EQ(0u, numbers.count(20000000));
    EXPECT_TRUE(sink.HasText("Invalid range string [20000000]"));
}

TEST(ExpandNumberRange, RunningOutOfMemoryFailsTheCallInsteadOfThrowing) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizers reserve more address space than the limit allows";
#endif
    // A forked copy of this process with little address space to spare expands the largest
    // allowed range (about 480 MB of set nodes).
    int status = -1;
    const std::string report = oratest::RunInSubprocess(
        [](int fd) {
            long pages = 0;
            FILE* statm = fopen("/proc/self/statm", "r");
            if (statm == nullptr || fscanf(statm, "%ld", &pages) != 1) return 3;
            fclose(statm);
            const rlim_t limit = static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) +
                                 (128u << 20);
            const struct rlimit rl = {limit, limit};
            if (setrlimit(RLIMIT_AS, &rl) != 0) return 4;
            ZuCaptureLogSink sink;
            std::set<long> numbers{99};
            const int result = ExpandNumberRange("1-10000000", numbers);
            oratest::WriteAllTo(fd, std::to_string(result) + " " + std::to_string(numbers.size()) + " " +
                                        (sink.HasText("Out of memory while expanding [1-10000000]") ? "logged" : "silent"));
            return 0;
        },
        &status);
    EXPECT_EQ(0, status) << report;
    EXPECT_EQ("-1 0 logged", report);
}

}  // namespace
