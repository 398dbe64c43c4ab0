// The library under long use in one process: many script runs through the Oracle stand-in and
// many log-backup decisions. Afterwards the process must hold exactly the descriptors it held
// before, no child may be left unreaped, and resident memory may have grown by less than 2 MiB.
// Each case prints the figures it measured.
//
// The counts are sized so that each case stays within about a minute on the CI machine;
// ORALIB_SOAK_SCRIPT_RUNS and ORALIB_SOAK_DECISIONS set them for a longer soak by hand.
//
// Under AddressSanitizer freed memory is held in the sanitizer's quarantine, so resident memory
// says nothing about the library there: that build checks descriptors and children with fewer
// runs, and its leak checker, which runs when the process ends, stands in for the memory
// figure.
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ChildRun.h"
#include "OracleHome.h"
#include "OsUsers.h"
#include "Sandbox.h"
#include "SimInstance.h"
#include "TestPaths.h"
#include "oralib/OraLib.h"
#include "platform/Files.h"
#include "platform/Log.h"

namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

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
    if (!kSanitized) {
        EXPECT_LT(rssGrowth, 2048);
    }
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

    const int runs = CountFromEnv("ORALIB_SOAK_SCRIPT_RUNS", kSanitized ? 1000 : 10000);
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

// Log-backup decisions, each with its own agent context from the management database and four
// tool runs (the open and mode checks, the destination and the count). The thresholds turn so
// that every other decision also measures the destination's space.
TEST(SoakTest, QualificationDecisionsLeaveNoDescriptorNoZombieAndLittleMemory) {
    if (!oratest::IsRoot()) GTEST_SKIP() << "needs root: the tools run as a created Oracle user";
    oratest::Sandbox sb;
    oratest::OsUser user("zusoak");
    oratest::OracleHome home(sb.Path("orahome"));
    oratest::AllowTraversal(home.path());
    home.SetOracleBinary(user.gid());
    home.SetOwner(user.uid(), user.gid());
    const std::string dest = sb.Path("arch");
    ASSERT_TRUE(CQiDirectory::Create(dest, false).Success());
    oratest::SimDatabase state;
    state.services = {kService};
    state.users = {{"sys", kPassword, oratest::SimAccount::kOpen, {"sysdba"}}};
    state.archiveDests = {{dest, "VALID"}};
    for (int i = 0; i < 4; ++i) {
        oratest::SimArchivedLog log;
        log.name = dest + "/1_" + std::to_string(i) + ".arc";
        state.archivedLogs.push_back(log);
    }
    state.recordInput = false;
    home.WriteState("QUAL", state);
    const unsigned long app = sb.AddOracleSubclient(oratest::OracleSetup("QUAL")
                                                        .Home(home.path())
                                                        .OsUser(user.name())
                                                        .Service(kService)
                                                        .Password(kPassword))
                                  .app;

    // Even decisions: 4 logs wait against a threshold of 3 (result 1). Odd ones: a threshold of
    // 5 is not reached and the space test runs with a threshold no disk reaches (result 0).
    auto decideOnce = [app](int i, std::string* why) {
        ApplicationId handle(app);
        const bool even = i % 2 == 0;
        const int rc = CheckIfSubclientQualifyForBackup(&handle, even ? 3 : 5, even ? 0 : 100, 0);
        const int expected = even ? 1 : 0;
        if (rc != expected) {
            *why = "decision " + std::to_string(i) + ": " + std::to_string(rc) + " instead of " +
                   std::to_string(expected);
            return false;
        }
        return true;
    };
    std::string why;
    for (int i = 0; i < 10; ++i) ASSERT_TRUE(decideOnce(i, &why)) << why;

    const int decisions = CountFromEnv("ORALIB_SOAK_DECISIONS", kSanitized ? 100 : 1000);
    const std::vector<int> fdsBefore = oratest::OpenFds();
    const long rssBefore = oratest::ResidentKiB();
    const auto start = std::chrono::steady_clock::now();
    int bad = 0;
    for (int i = 0; i < decisions; ++i) {
        if (!decideOnce(i, &why) && ++bad <= 3) ADD_FAILURE() << why;
    }
    EXPECT_EQ(0, bad);
    CheckAfter("qualification decisions", decisions, SecondsSince(start), fdsBefore, rssBefore);
}

}  // namespace
