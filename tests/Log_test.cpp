// The diagnostic log and the structured log writer: what reaches the sink, the files, levels,
// forked children and several processes sharing one file.
#include "platform/Log.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "LogEscape.h"
#include "TempRegistry.h"
#include "platform/Registry.h"

namespace {

using oratest::TempRegistry;

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

int OpenDescriptors() {
    int count = 0;
    if (DIR* dir = opendir("/proc/self/fd")) {
        while (readdir(dir)) ++count;
        closedir(dir);
    }
    return count;
}

std::string DefaultLogFile(const TempRegistry& reg) {
    return reg.LogDir() + "/" + program_invocation_short_name + ".log";
}

// Waits for a child without a time limit in the normal case, but kills one that hangs (a
// deadlocked logger) after a generous bound so the suite reports it instead of stalling.
int WaitOrKill(pid_t pid) {
    for (int i = 0; i < 2000; ++i) {
        int status = 0;
        pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        usleep(10000);
    }
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    return -1;
}

TEST(DiagnosticLog, EveryOperationReachesTheSinkExactly) {
    ZuCaptureLogSink sink;
    EvEvent event(4711);
    event.Debug("OraLib::Op", "value=%d text=%s", 5, "abc");
    event.DebugLvl("::GetNlsLang", 8, "oraSid == %s", "ORCL");
    event.Error("OraLib::Op", "failed with %s", "ORA-01034");
    event.error("plain error %d", 1);
    event.DebugJob("Job::Tag", 99, "job line");
    event.debug(3, "untagged %s", "detail");

    struct Expected {
        std::string tag;
        int level;
        bool isError;
        std::string text;
        long long jobId;
    };
    const std::vector<Expected> expected = {
        {"OraLib::Op", 0, false, "value=5 text=abc", 4711},
        {"::GetNlsLang", 8, false, "oraSid == ORCL", 4711},
        {"OraLib::Op", -1, true, "failed with ORA-01034", 4711},
        {"", -1, true, "plain error 1", 4711},
        {"Job::Tag", 0, false, "job line", 99},
        {"", 3, false, "untagged detail", 4711},
    };
    const auto records = sink.Records();
    ASSERT_EQ(expected.size(), records.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(expected[i].text);
        EXPECT_EQ(ZU_LOG_DIAGNOSTIC, records[i].channel);
        EXPECT_EQ(expected[i].tag, records[i].tag);
        EXPECT_EQ(expected[i].level, records[i].level);
        EXPECT_EQ(expected[i].isError, records[i].isError);
        EXPECT_EQ(expected[i].text, records[i].text);
        EXPECT_EQ(expected[i].jobId, records[i].jobId);
    }
    EXPECT_EQ(4711, event.getJobId());
}

TEST(DiagnosticLog, LevelThresholdDropsOnlyDetailLines) {
    const int saved = ZuGetDebugLevel();
    ZuSetDebugLevel(3);
    ZuCaptureLogSink sink;
    EvEvent event;
    event.DebugLvl("f", 3, "kept at 3");
    event.DebugLvl("f", 4, "dropped at 4");
    event.debug(10, "dropped at 10");
    event.Debug("f", "plain kept");
    event.Error("f", "error kept");
    ZuSetDebugLevel(saved);
    EXPECT_EQ((std::vector<std::string>{"kept at 3", "plain kept", "error kept"}), sink.Texts());
}

TEST(DiagnosticLog, LongMessagesAreKeptWhole) {
    ZuCaptureLogSink sink;
    const std::string big(200000, 'x');
    EvEvent().Debug("f", "<%s>", big.c_str());
    ASSERT_EQ(1u, sink.Records().size());
    EXPECT_EQ("<" + big + ">", sink.Records()[0].text);
}

TEST(DiagnosticLog, LinesGoToTheLogDirectory) {
    TempRegistry reg;
    const int before = OpenDescriptors();
    {
        EvEvent event(12);
        event.Debug("Tag::One", "first %d", 1);
        event.Error("Tag::Two", "second");
    }
    EXPECT_EQ(before, OpenDescriptors()) << "no descriptor stays open after logging";
    const auto lines = Lines(oratest::ReadFile(DefaultLogFile(reg)));
    ASSERT_EQ(2u, lines.size());
    const std::string pid = std::to_string(getpid());
    // "<date> <time> <pid> <tid> <job> L0 <tag> <text>"
    std::istringstream first(lines[0]);
    std::string date, clock, pidField, tid, job, level, tag;
    first >> date >> clock >> pidField >> tid >> job >> level >> tag;
    EXPECT_EQ(10u, date.size()) << lines[0];
    EXPECT_EQ(12u, clock.size()) << lines[0];
    EXPECT_EQ(pid, pidField);
    EXPECT_EQ("12", job);
    EXPECT_EQ("L0", level);
    EXPECT_EQ("Tag::One", tag);
    EXPECT_EQ(" first 1", lines[0].substr(lines[0].size() - 8));
    EXPECT_NE(std::string::npos, lines[1].find(" 12 ERR Tag::Two second")) << lines[1];
}

TEST(DiagnosticLog, FileInstancesNameTheirFile) {
    TempRegistry reg;
    EvDebugFileInstance named("custom.log");
    EvDebug debug(&named);
    debug.Debug("f", "to custom");
    EXPECT_NE(std::string::npos, oratest::ReadFile(reg.LogDir() + "/custom.log").find("to custom"));

    EvDebugFileInstance absolute(reg.Dir() + "/elsewhere.log");
    EvDebug other(&absolute);
    other.Debug("f", "to elsewhere");
    EXPECT_NE(std::string::npos,
              oratest::ReadFile(reg.Dir() + "/elsewhere.log").find("to elsewhere"));
}

TEST(DiagnosticLog, InitializeReportsWhetherThereIsAFile) {
    {
        TempRegistry reg(false);
        EvDebug debug;
        EvDebugFileInstance file;
        EXPECT_FALSE(debug.initialize(&file, 0x1742482F, 0, false, ""));
        ZuCaptureLogSink sink;
        debug.Debug("f", "still reaches the sink");
        EXPECT_TRUE(sink.HasText("still reaches the sink"));
    }
    {
        TempRegistry reg;
        EvDebug debug;
        EvDebugFileInstance file;
        EXPECT_TRUE(debug.initialize(&file, 0x1742482F, 7, false, "trace.log"));
        EXPECT_EQ(7, debug.getJobId());
        EXPECT_EQ(0x1742482Fu, debug.getModuleId());
        EXPECT_EQ("trace.log", file.getName());
        debug.Debug("f", "traced");
        EXPECT_NE(std::string::npos,
                  oratest::ReadFile(reg.LogDir() + "/trace.log").find(" 7 L0 f traced"));
        // A log directory that is missing is made on first use.
        reg.Set("EventManager", "dEVLOGDIR", reg.Dir() + "/new/logs");
        EvDebug::ResetFileHandleList();
        EvDebugFileInstance fresh;
        EXPECT_TRUE(debug.initialize(&fresh, 1, 0, false, ""));
    }
}

TEST(StructuredLog, RecordsCarrySignatureLineAndLevel) {
    ZuCaptureLogSink sink;
    ASSERT_TRUE(g_ptrLogWriter);
    g_ptrLogWriter->write(-1, "int Op(int)", 321, 0, 0, "failed [%s] %d", "x", 7);
    g_ptrLogWriter->write(2, "void Other()", 9, 0, 0, "detail");
    const auto records = sink.Records();
    ASSERT_EQ(2u, records.size());
    EXPECT_EQ(ZU_LOG_STRUCTURED, records[0].channel);
    EXPECT_EQ("int Op(int)", records[0].tag);
    EXPECT_EQ(321, records[0].line);
    EXPECT_EQ(-1, records[0].level);
    EXPECT_TRUE(records[0].isError);
    EXPECT_EQ("failed [x] 7", records[0].text);
    EXPECT_EQ(2, records[1].level);
    EXPECT_FALSE(records[1].isError);
    EXPECT_EQ((std::vector<std::string>{"failed [x] 7", "detail"}), sink.Texts(ZU_LOG_STRUCTURED));
    EXPECT_TRUE(sink.Texts(ZU_LOG_DIAGNOSTIC).empty());
}

TEST(StructuredLog, LevelComesFromSettingEnvironmentOrRegistry) {
    EXPECT_EQ(3, ZuLogWriter(3).getLevel());
    ZuLogWriter writer(1);
    writer.setLevel(-1);
    EXPECT_EQ(-1, writer.getLevel());

    TempRegistry reg;
    const char* savedEnv = getenv("ZU_LOG_WRITER_LEVEL");
    const std::string saved = savedEnv ? savedEnv : "";
    unsetenv("ZU_LOG_WRITER_LEVEL");
    EXPECT_EQ(10, ZuLogWriter().getLevel()) << "default";
    reg.Set("EventManager", "nLogWriterLevel", "4");
    EXPECT_EQ(4, ZuLogWriter().getLevel());
    setenv("ZU_LOG_WRITER_LEVEL", "6", 1);
    EXPECT_EQ(6, ZuLogWriter().getLevel());
    setenv("ZU_LOG_WRITER_LEVEL", "six", 1);
    EXPECT_EQ(4, ZuLogWriter().getLevel()) << "an unreadable setting falls back";
    if (savedEnv) {
        setenv("ZU_LOG_WRITER_LEVEL", saved.c_str(), 1);
    } else {
        unsetenv("ZU_LOG_WRITER_LEVEL");
    }
}

TEST(StructuredLog, GoesToTheSameFileWithItsOwnMarks) {
    TempRegistry reg;
    ZuLogWriter writer(5);
    writer.write(-1, "int Op()", 77, 0, 0, "bad %s", "thing");
    const auto lines = Lines(oratest::ReadFile(DefaultLogFile(reg)));
    ASSERT_EQ(1u, lines.size());
    EXPECT_NE(std::string::npos, lines[0].find(" 0 W-1 int Op():77 bad thing")) << lines[0];
}

TEST(LogSink, ReplacingAndRestoring) {
    ZuLogSink* original = ZuGetLogSink();
    EXPECT_EQ(ZuDefaultLogSink(), original);
    {
        ZuCaptureLogSink outer;
        EXPECT_EQ(&outer, ZuGetLogSink());
        {
            ZuCaptureLogSink inner;
            EvEvent().Debug("f", "inner only");
            EXPECT_TRUE(inner.HasText("inner only"));
        }
        EXPECT_EQ(&outer, ZuGetLogSink());
        EXPECT_FALSE(outer.HasText("inner only"));
        EvEvent().Debug("f", "outer");
        EXPECT_TRUE(outer.HasText("outer"));
        outer.Clear();
        EXPECT_TRUE(outer.Records().empty());
    }
    EXPECT_EQ(original, ZuGetLogSink());
    EXPECT_EQ(ZuDefaultLogSink(), ZuSetLogSink(nullptr));
}

TEST(LogSink, ForwardingCaptureStillWritesTheFile) {
    TempRegistry reg;
    ZuCaptureLogSink sink(true);
    EvEvent().Debug("f", "both places");
    EXPECT_TRUE(sink.HasText("both places"));
    EXPECT_NE(std::string::npos, oratest::ReadFile(DefaultLogFile(reg)).find("both places"));
}

TEST(LogSink, ManyThreadsLoseNoRecord) {
    ZuCaptureLogSink sink;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([t] {
            EvEvent event;
            for (int i = 0; i < 500; ++i) event.Debug("thread", "t%d i%d", t, i);
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(2000u, sink.Records().size());
}

TEST(ForkSafety, ChildrenLogWhileOtherThreadsHoldTheSink) {
    TempRegistry reg;
    ZuCaptureLogSink sink;
    std::atomic<bool> stop{false};
    // Keeps the capture sink's mutex busy so that forks land while it is held.
    std::thread busy([&] {
        EvEvent event;
        while (!stop.load()) event.DebugLvl("busy", 1, "busy line");
    });
    const int children = 40;
    std::vector<pid_t> pids;
    for (int i = 0; i < children; ++i) {
        pid_t pid = fork();
        if (pid == 0) {
            EvDebug::ResetFileHandleList();
            EvEvent event;
            event.Error("child", "child %d line", i);
            g_ptrLogWriter->write(0, "child()", 1, 0, 0, "child %d record", i);
            _exit(0);
        }
        ASSERT_GT(pid, 0);
        pids.push_back(pid);
    }
    int hung = 0;
    for (pid_t pid : pids) hung += WaitOrKill(pid) == 0 ? 0 : 1;
    stop = true;
    busy.join();
    EXPECT_EQ(0, hung) << "children that could not log";
    const std::string text = oratest::ReadFile(DefaultLogFile(reg));
    for (int i = 0; i < children; ++i) {
        EXPECT_NE(std::string::npos, text.find("child " + std::to_string(i) + " line")) << i;
        EXPECT_NE(std::string::npos, text.find("child " + std::to_string(i) + " record")) << i;
    }
    EXPECT_FALSE(sink.AnyContains("child 0 line")) << "a child's record cannot reach the parent";
}

TEST(ForkSafety, ProcessesSharingAFileNeverInterleaveLines) {
    TempRegistry reg;
    const int processes = 4, lines = 300;
    const std::string payload(700, 'p');
    std::vector<pid_t> pids;
    for (int p = 0; p < processes; ++p) {
        pid_t pid = fork();
        if (pid == 0) {
            EvEvent event;
            for (int i = 0; i < lines; ++i)
                event.Debug("writer", "P%d-%d %s END", p, i, payload.c_str());
            _exit(0);
        }
        ASSERT_GT(pid, 0);
        pids.push_back(pid);
    }
    for (pid_t pid : pids) ASSERT_EQ(0, WaitOrKill(pid));
    const auto all = Lines(oratest::ReadFile(DefaultLogFile(reg)));
    ASSERT_EQ(static_cast<std::size_t>(processes * lines), all.size());
    for (const auto& line : all) {
        ASSERT_NE(std::string::npos, line.find(" writer P")) << line.substr(0, 80);
        ASSERT_EQ(" " + payload + " END", line.substr(line.size() - payload.size() - 5));
    }
}

}  // namespace

// Whoever shapes a logged text (tool output is logged) cannot make it read as a record of its
// own: every control byte of the text is escaped, so one record stays one line.
TEST(DiagnosticLog, ControlBytesInTheTextCannotForgeARecord) {
    TempRegistry reg;
    struct Case {
        std::string text;
        std::string written;
    } cases[] = {
        {"ok\n2026-01-01 00:00:00.000 1 1 0 ERR Forged::Tag injected",
         "ok\\n2026-01-01 00:00:00.000 1 1 0 ERR Forged::Tag injected"},
        {"carriage\rreturn", "carriage\\rreturn"},
        {"crlf\r\n", "crlf\\r\\n"},
        {"tab\there", "tab\\there"},
        {"esc\x1b[2J del\x7f bell\x07", "esc\\x1b[2J del\\x7f bell\\x07"},
        {"\xc3\xa9t\xc3\xa9 and back\\slash stay", "\xc3\xa9t\xc3\xa9 and back\\slash stay"},
    };
    const int saved = ZuGetDebugLevel();
    ZuSetDebugLevel(2);  // tool output is logged at this level
    {
        EvEvent event(3);
        for (const Case& c : cases) event.DebugLvl("Tag::Ctl", 2, "%s", c.text.c_str());
    }
    ZuSetDebugLevel(saved);
    const auto lines = Lines(oratest::ReadFile(DefaultLogFile(reg)));
    ASSERT_EQ(sizeof cases / sizeof cases[0], lines.size());
    for (std::size_t i = 0; i < lines.size(); ++i) {
        SCOPED_TRACE(lines[i]);
        const std::string tail = " L2 Tag::Ctl " + cases[i].written;
        ASSERT_GE(lines[i].size(), tail.size());
        EXPECT_EQ(tail, lines[i].substr(lines[i].size() - tail.size()));
    }
}

namespace {

// What a host's writer received, as one text.
std::string Received(int level, const char* signature, int line, const std::string& text) {
    return std::to_string(level) + " " + signature + ":" + std::to_string(line) + " " + text;
}

void ExpectLineEndsWithEscaped(const std::string& text) {
    ZuLogRecord record;
    record.tag = "Tag::Esc";
    record.text = text;
    const std::string line = ZuFormatLogLine(record);
    const std::string tail = " Tag::Esc " + oratest::EscapedByteByByte(text);
    ASSERT_GE(line.size(), tail.size());
    ASSERT_EQ(tail, line.substr(line.size() - tail.size()));
}

}  // namespace

// Long texts (whole RMAN runs) are escaped many bytes at a time: every byte value, at every
// place of such a block and across block ends, and long runs of escapes come out as they would
// byte by byte.
TEST(DiagnosticLog, EveryByteIsEscapedWhereverItStands) {
    const std::string plain(100, 'p');
    for (int value = 0; value < 256; ++value) {
        for (std::size_t at = 0; at < 40; ++at) {
            std::string text = plain;
            text[at] = static_cast<char>(value);
            SCOPED_TRACE("byte " + std::to_string(value) + " at " + std::to_string(at));
            ExpectLineEndsWithEscaped(text);
            ExpectLineEndsWithEscaped(text.substr(0, at + 1));  // the byte ends the text
        }
    }
    // Runs of escapes long enough to pass any count kept per byte lane, and a run-like text.
    for (const char c : {'\x01', '\n', '\x7f', '\t'}) {
        for (const std::size_t size : {1359, 1360, 1361, 4096, 100000}) {
            SCOPED_TRACE("run of byte " + std::to_string(static_cast<int>(c)));
            ExpectLineEndsWithEscaped(std::string(size, c));
        }
    }
    std::string run;
    for (int i = 0; i < 3000; ++i)
        run += "channel ch1: starting piece " + std::to_string(i) + "\r\n\tname=/u01/x\x1b\n";
    ExpectLineEndsWithEscaped(run);
}

// A record handed over whole reaches the sink as it was built: nothing is formatted (no "%"
// is read), and a zero byte does not end it. A writer of the host's own gets it through
// writeRecord.
TEST(StructuredLog, BuiltRecordsArriveWhole) {
    const std::string text = std::string("attempt:<<100% done\0after zero\n>>\n", 34);
    {
        ZuCaptureLogSink sink;
        ZuLogWriter writer(10);
        writer.writeText(7, "int Op()", 12, text);
        const auto records = sink.Records();
        ASSERT_EQ(1u, records.size());
        EXPECT_EQ(text, records[0].text);
        EXPECT_EQ("int Op()", records[0].tag);
        EXPECT_EQ(12, records[0].line);
        EXPECT_EQ(7, records[0].level);
    }
    struct HostWriter : CLogWriterInterface {
        int getLevel() const override { return 10; }
        void writeRecord(int level, const char* signature, int line,
                         const std::string& got) override {
            texts.push_back(Received(level, signature, line, got));
        }
        std::vector<std::string> texts;
    } host;
    host.writeText(7, "int Op()", 12, text);
    host.writeText(7, nullptr, 13, "x");
    EXPECT_EQ((std::vector<std::string>{"7 int Op():12 " + text, "7 :13 x"}), host.texts);

    struct DerivedWriter : ZuLogWriter {
        DerivedWriter() : ZuLogWriter(10) {}
        void writeRecord(int level, const char* signature, int line,
                         const std::string& got) override {
            texts.push_back(Received(level, signature, line, got));
        }
        std::vector<std::string> texts;
    } derived;
    ZuCaptureLogSink sink;
    derived.writeText(7, "int Op()", 12, text);
    EXPECT_EQ(std::vector<std::string>{"7 int Op():12 " + text}, derived.texts);
    EXPECT_TRUE(sink.Records().empty()) << "the derived writer's own writeRecord decides";
}
