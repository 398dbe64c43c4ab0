// The child process runner under load: many runs in a row, many at once beside threads that
// allocate, log and look users up, and one very large input. Each prints the figures it
// measured.
#include "oralib/ChildProcess.h"

#include <openssl/sha.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "ChildRun.h"
#include "TestPaths.h"
#include "platform/Log.h"
#include "platform/Process.h"

namespace {

// A trivial program that fits the runner's protocol: it reads one line, prints it and ends.
const char kHead[] = "/usr/bin/head";

// Under AddressSanitizer or ThreadSanitizer every fork copies the page tables of the
// sanitizer's shadow and quarantine, tens of milliseconds each: the soak runs fewer children
// there, and the resident memory bound (which the allocator's quarantine of freed blocks would
// exceed by design) is only reported. The plain build runs the full figures.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
constexpr int kSequentialRuns = kSanitized ? 500 : 10000;
constexpr int kRunsPerThread = kSanitized ? 25 : 250;

// One run of `head -n 1` with `line` as input; returns what it printed, or a text starting
// with "!" that says what failed.
std::string RunHead(const std::string& user, const std::string& line, EvEvent* event) {
  OraChildProcess child;
  std::string path = kHead;
  std::string name = user;
  char arg0[] = "head";
  char arg1[] = "-n";
  char arg2[] = "1";
  char* argv[] = {arg0, arg1, arg2, nullptr};
  if (child.InitializeUnix(&path[0], argv, &name[0], nullptr, nullptr, event, true, false, false,
                           nullptr) != 0)
    return "!init " + std::to_string(child.GetLastErr());
  std::string input = line;
  if (child.WriteBuf(&input[0]) != 0) return "!write " + std::to_string(child.GetLastErr());
  std::string out;
  char buffer[4096];
  while (child.ReadBuf(buffer, sizeof buffer, nullptr) == 0) out += buffer;
  if (child.GetLastErr() != 32) return "!read " + std::to_string(child.GetLastErr());
  if (child.Wait() != 0) return "!wait " + std::to_string(child.GetLastErr());
  child.Finalize();
  return out;
}

double SecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

TEST(ChildProcessSoak, RunsInARowLeaveNoDescriptorNoZombieAndLittleMemory) {
  ASSERT_EQ(0, access(kHead, X_OK));
  oratest::ChildSandbox sandbox;
  EvEvent event;
  const std::string user = oratest::CurrentUserName();
  // Warm up first so that one-time allocations (caches, the log path) are not counted.
  for (int i = 0; i < 200; ++i) ASSERT_EQ("warm\n", RunHead(user, "warm\n", &event));

  const std::vector<int> fdsBefore = oratest::OpenFds();
  const long rssBefore = oratest::ResidentKiB();
  const auto start = std::chrono::steady_clock::now();
  const int runs = kSequentialRuns;
  int bad = 0;
  for (int i = 0; i < runs; ++i) {
    std::string line = "run " + std::to_string(i) + "\n";
    std::string out = RunHead(user, line, &event);
    if (out != line && ++bad <= 5) ADD_FAILURE() << "run " << i << ": " << out;
  }
  const double seconds = SecondsSince(start);
  const long rssGrowth = oratest::ResidentKiB() - rssBefore;
  const std::vector<int> fdsAfter = oratest::OpenFds();
  const std::vector<pid_t> zombies = oratest::ZombieChildren();

  std::cout << "[ figures  ] " << runs << " runs in " << seconds << " s ("
            << seconds * 1e6 / runs << " us each); resident memory growth " << rssGrowth
            << " KiB; descriptors before " << fdsBefore.size() << ", after " << fdsAfter.size()
            << "; zombies " << zombies.size() << std::endl;
  RecordProperty("runs", runs);
  RecordProperty("rss_growth_kib", static_cast<int>(rssGrowth));
  EXPECT_EQ(0, bad);
  EXPECT_EQ(fdsBefore, fdsAfter);
  EXPECT_TRUE(zombies.empty());
  if (!kSanitized) {
    EXPECT_LT(rssGrowth, 2048);
  }
}

TEST(ChildProcessSoak, EightThreadsRunChildrenAtOnceWhileFourOthersAllocateAndLog) {
  ASSERT_EQ(0, access(kHead, X_OK));
  oratest::ChildSandbox sandbox;
  const std::string user = oratest::CurrentUserName();
  std::atomic<bool> stop{false};
  std::atomic<long> noiseRounds{0};

  // The other threads of an agent process: allocating, logging and looking users up (name
  // service look-ups take locks of the C library) while children are forked.
  std::vector<std::thread> noise;
  for (int t = 0; t < 4; ++t) {
    noise.emplace_back([&, t] {
      std::mt19937 random(static_cast<unsigned>(t));
      EvEvent event;
      while (!stop.load()) {
        std::vector<std::unique_ptr<char[]>> blocks;
        for (int i = 0; i < 64; ++i) blocks.emplace_back(new char[random() % 8192 + 1]);
        ZuPwEnt entry;
        ZU_getpwnam(user.c_str(), &entry);
        event.DebugLvl("ChildProcessSoak::Noise", 5, "noise round %ld",
                       static_cast<long>(noiseRounds.fetch_add(1)));
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
    });
  }

  const int threads = 8;
  const int runsEach = kRunsPerThread;
  std::atomic<int> good{0};
  std::atomic<int> bad{0};
  std::vector<std::string> firstFailure(threads);
  const auto start = std::chrono::steady_clock::now();
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([&, t] {
      EvEvent event;
      for (int i = 0; i < runsEach; ++i) {
        std::string line = "thread " + std::to_string(t) + " run " + std::to_string(i) + "\n";
        std::string out = RunHead(user, line, &event);
        if (out == line) {
          ++good;
        } else {
          if (bad.fetch_add(1) == 0 || firstFailure[t].empty())
            firstFailure[t] = "want [" + line + "] got [" + out + "]";
        }
      }
    });
  }
  for (auto& w : workers) w.join();
  const double seconds = SecondsSince(start);
  stop = true;
  for (auto& n : noise) n.join();

  std::cout << "[ figures  ] " << threads * runsEach << " runs on " << threads << " threads in "
            << seconds << " s beside " << noiseRounds.load() << " noise rounds" << std::endl;
  for (int t = 0; t < threads; ++t) EXPECT_EQ("", firstFailure[t]) << "thread " << t;
  EXPECT_EQ(threads * runsEach, good.load());
  EXPECT_EQ(0, bad.load());
  EXPECT_TRUE(oratest::ZombieChildren().empty());
}

std::string Sha256(const std::string& data) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), digest);
  char hex[2 * SHA256_DIGEST_LENGTH + 1];
  for (int i = 0; i < SHA256_DIGEST_LENGTH; ++i) snprintf(hex + 2 * i, 3, "%02x", digest[i]);
  return hex;
}

TEST(ChildProcessSoak, SixteenMebibytesThroughAnEchoingChildComeBackIdentical) {
  oratest::ChildSandbox sandbox;
  const std::string report = oratest::HelperPath("child-report");
  ASSERT_EQ(0, access(report.c_str(), X_OK));
  std::string input;
  input.reserve(16u << 20);
  std::mt19937 random(4);
  for (long i = 0; input.size() < (16u << 20); ++i) {
    char line[128];
    snprintf(line, sizeof line, "line %08ld %08x %s\n", i, static_cast<unsigned>(random()),
             std::string(random() % 60, 'a' + static_cast<char>(i % 26)).c_str());
    input += line;
  }

  const auto start = std::chrono::steady_clock::now();
  EvEvent event;  // outlives the child object, whose destructor still logs
  OraChildProcess child;
  std::string path = report;
  std::string user = oratest::CurrentUserName();
  char arg0[] = "child-report";
  char arg1[] = "echo";
  char* argv[] = {arg0, arg1, nullptr};
  ASSERT_EQ(0, child.InitializeUnix(&path[0], argv, &user[0], nullptr, nullptr, &event, true,
                                    false, false, nullptr));
  ASSERT_EQ(0, child.WriteBuf(&input[0]));
  std::string output;
  output.reserve(input.size());
  std::vector<char> buffer(63000);
  while (child.ReadBuf(buffer.data(), static_cast<long>(buffer.size()), nullptr) == 0)
    output += buffer.data();
  EXPECT_EQ(32, child.GetLastErr());
  EXPECT_EQ(0, child.Wait());
  child.Finalize();
  std::cout << "[ figures  ] " << input.size() << " bytes echoed in " << SecondsSince(start)
            << " s" << std::endl;

  EXPECT_EQ(input.size(), output.size());
  EXPECT_EQ(Sha256(input), Sha256(output));
}

}  // namespace
