// The log files rotate by size: a process left at the highest level cannot fill its disk. The
// limit and the number of old files kept are registry values of the instance; each case writes
// through the real log channels into a real log folder.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <string>
#include <vector>

#include "TempRegistry.h"
#include "platform/Log.h"

namespace {

const char kFile[] = "rotation.log";

long long FileSize(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : -1;
}

std::vector<std::string> Lines(const std::string& path) {
    std::vector<std::string> out;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) out.push_back(line);
    return out;
}

// The number each line carries at its end ("line 123").
long long Number(const std::string& line) {
    const std::string::size_type at = line.rfind("line ");
    return at == std::string::npos ? -1 : std::stoll(line.substr(at + 5));
}

TEST(LogRotation, FullFileMovesAsideAndOnlyTheKeptOnesStay) {
    oratest::TempRegistry reg;
    reg.Set("EventManager", "nLogMaxSizeMB", "1");
    reg.Set("EventManager", "nLogFilesKept", "2");
    EvDebugFileInstance file(kFile);
    EvEvent event(&file);
    const std::string path = reg.LogDir() + "/" + kFile;
    const std::string filler(1000, 'x');
    // About 3.5 MB: the file is rotated three times, so one rotation drops the oldest file.
    const int total = 3500;
    for (int i = 0; i < total; ++i) event.Debug("rotation", "%s line %d", filler.c_str(), i);

    const long long limit = 1024 * 1024;
    for (const std::string& p : {path, path + ".1", path + ".2"}) {
        SCOPED_TRACE(p);
        EXPECT_GT(FileSize(p), 0);
        EXPECT_LE(FileSize(p), limit);
    }
    EXPECT_EQ(-1, FileSize(path + ".3")) << "only two old files are kept";

    // The newest lines, oldest file first, follow on without a gap or a repeat, up to the last.
    std::vector<std::string> lines = Lines(path + ".2");
    for (const std::string& p : {path + ".1", path}) {
        const std::vector<std::string> more = Lines(p);
        lines.insert(lines.end(), more.begin(), more.end());
    }
    ASSERT_FALSE(lines.empty());
    const long long first = Number(lines.front());
    for (size_t i = 0; i < lines.size(); ++i) {
        ASSERT_EQ(first + static_cast<long long>(i), Number(lines[i])) << lines[i].substr(0, 80);
    }
    EXPECT_EQ(total - 1, Number(lines.back()));
    EXPECT_GT(first, 0) << "the oldest lines went with the dropped file";
}

TEST(LogRotation, ZeroSwitchesItOffAndTheDefaultKeepsSmallFilesWhole) {
    struct Case {
        std::string maxSizeMB;  // "" for the default
        bool rotated;
    };
    for (const Case& c : {Case{"0", false}, Case{"", false}}) {
        SCOPED_TRACE(c.maxSizeMB.empty() ? "default" : c.maxSizeMB);
        oratest::TempRegistry reg;
        if (!c.maxSizeMB.empty()) reg.Set("EventManager", "nLogMaxSizeMB", c.maxSizeMB);
        EvDebugFileInstance file(kFile);
        EvEvent event(&file);
        const std::string path = reg.LogDir() + "/" + kFile;
        const std::string filler(1000, 'y');
        for (int i = 0; i < 1200; ++i) event.Debug("rotation", "%s line %d", filler.c_str(), i);
        EXPECT_GT(FileSize(path), 1024 * 1024);
        EXPECT_EQ(c.rotated, FileSize(path + ".1") >= 0);
        EXPECT_EQ(1200u, Lines(path).size());
    }
}

}  // namespace
