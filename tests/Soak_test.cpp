// The library under long use in one process: many script runs through the Oracle stand-in and
// many log-backup decisions. Afterwards the process must hold exactly the descriptors it held
// before, no child may be left unreaped, and resident memory may have grown by less than 2 MiB.
// Each case prints the figures it measured.
//
// The counts are sized so that the suite stays within about a minute per case on the CI
// machine; ORALIB_SOAK_SCRIPT_RUNS and ORALIB_SOAK_DECISIONS set them for a longer soak by hand.
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ChildRun.h"
#include "SimInstance.h"
#include "TestPaths.h"
#include "oralib/OraLib.h"
#include "platform/Log.h"

namespace {

const char kPassword[] = "Soak#pw_3";
const char kService[] = "soaksvc";
const char kOpenCheck[] = "set heading off;\nselect 'STATUS=OPEN;' FROM DUAL;\nquit;\n";

int CountFromEnv(const char* name, int fallback) {
    const char* text = std::getenv(name);
    if (!text || !*text) return fallback;
    const int value = std::atoi(text);
    return value > 0 ? value : fallback;
}

double SecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// What must hold after a soak, with the figures printed.
void CheckAfter(const char* what, int count, double seconds, const std::vector<int>& fdsBefore,
                long rssBefore) {
    const long rssGrowth = oratest::ResidentKiB() - rssBefore;
    const std::vector<int> fdsAfter = oratest::OpenFds();
    const std::vector<pid_t> zombies = oratest::ZombieChildren();
    std::cout << "[ figures  ] " << count << " " << what << " in " << seconds << " s ("
              << seconds * 1e3 / count << " ms each); resident memory growth " << rssGrowth
              << " KiB; descriptors before " << fdsBefore.size() << ", after " << fdsAfter.size()
              << "; zombies " << zombies.size() << std::endl;
    ::testing::Test::RecordProperty("count", count);
    ::testing::Test::RecordProperty("rss_growth_kib", static_cast<int>(rssGrowth));
    EXPECT_EQ(fdsBefore, fdsAfter);
    EXPECT_TRUE(zombies.empty()) << zombies.size() << " unreaped children";
    EXPECT_LT(rssGrowth, 2048);
}

TEST(SoakTest, ScriptRunsLeaveNoDescriptorNoZombieAndLittleMemory) {
    if (!oratest::IsRoot()) GTEST_SKIP() << "needs root: the tools run as a created Oracle user";
    oratest::SimInstance db("SOAK");
    oratest::SimDatabase state;
    state.services = {kService};
    state.users = {{"sys", kPassword, oratest::SimAccount::kOpen, {"sysdba"}}};
    // The stand-in's input record would grow by a connect block per run; it is not what is
    // measured here.
    state.recordInput = false;
    db.WriteState(state);
    db.SetConnect((std::string("sys/") + kPassword + "@" + kService + " as sysdba ").c_str());

    // Even runs ask sqlplus whether the database is open, odd runs log rman on and leave.
    auto runOnce = [&db](int i, std::string* why) {
        const bool rman = i % 2 == 1;
        std::string script = rman ? "exit;\n" : kOpenCheck;
        std::string output;
        const int rc = OraLibExecuteSQLScript(&db.ctx(), script, output, nullptr, rman);
        const char* expected = rman ? "connected to target database" : "STATUS=OPEN;";
        if (rc != 0 || output.find(expected) == std::string::npos) {
            *why = std::string(rman ? "rman" : "sqlplus") + " run " + std::to_string(i) +
                   ": rc " + std::to_string(rc) + ": " + output;
            return false;
        }
        return true;
    };
    // Warm up first so that one-time allocations (the log path, the environment) are not counted.
    std::string why;
    for (int i = 0; i < 50; ++i) ASSERT_TRUE(runOnce(i, &why)) << why;

    const int runs = CountFromEnv("ORALIB_SOAK_SCRIPT_RUNS", 10000);
    const std::vector<int> fdsBefore = oratest::OpenFds();
    const long rssBefore = oratest::ResidentKiB();
    const auto start = std::chrono::steady_clock::now();
    int bad = 0;
    for (int i = 0; i < runs; ++i) {
        if (!runOnce(i, &why) && ++bad <= 3) ADD_FAILURE() << why;
    }
    EXPECT_EQ(0, bad);
    CheckAfter("script runs", runs, SecondsSince(start), fdsBefore, rssBefore);
}

}  // namespace
