// The child process runner under load: many runs in a row, many at once beside threads that
// allocate, log and look users up, and one very large input. Each prints the figures it
// measured.
#include "oralib/ChildProcess.h"

#include <openssl/sha.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "ChildRun.h"
#include "OsUsers.h"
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

void SoakSignal(int) {}

// Credentials and signal mask of the calling thread, as text.
std::string ThreadState() {
  uid_t r, e, s;
  gid_t rg, eg, sg;
  getresuid(&r, &e, &s);
  getresgid(&rg, &eg, &sg);
  sigset_t mask;
  pthread_sigmask(SIG_SETMASK, nullptr, &mask);
  std::string blocked;
  for (int sig = 1; sig < NSIG; ++sig)
    if (sigismember(&mask, sig) == 1) blocked += std::to_string(sig) + ",";
  return "uid " + std::to_string(r) + "/" + std::to_string(e) + "/" + std::to_string(s) +
         " gid " + std::to_string(rg) + "/" + std::to_string(eg) + "/" + std::to_string(sg) +
         " groups " + oratest::JoinIds([] {
           std::vector<long> ids;
           for (gid_t g : oratest::CurrentGroups()) ids.push_back(static_cast<long>(g));
           return ids;
         }()) +
         " blocked " + blocked;
}

// The handlers of the signals below 32, as text.
std::string Handlers() {
  std::string text;
  for (int sig = 1; sig < 32; ++sig) {
    struct sigaction action;
    if (sigaction(sig, nullptr, &action) != 0) continue;
    text += std::to_string(sig) + ":" +
            std::to_string(reinterpret_cast<uintptr_t>(action.sa_handler)) + " ";
  }
  return text;
}

TEST(ChildProcessSoak, EightThreadsRunChildrenAtOnceWhileFourOthersAllocateAndLog) {
  ASSERT_EQ(0, access(kHead, X_OK));
  oratest::ChildSandbox sandbox;
  // As root the children switch to a user of their own, as the agent's do; every thread of
  // this process must keep root's credentials meanwhile.
  std::unique_ptr<oratest::OsUser> oracle;
  if (oratest::IsRoot()) oracle.reset(new oratest::OsUser("zusoak"));
  const std::string user = oracle ? oracle->name() : oratest::CurrentUserName();
  std::atomic<bool> stop{false};
  std::atomic<long> noiseRounds{0};
  std::atomic<int> noiseChanged{0};
  std::vector<std::string> noiseFirstChange(4);
  std::mutex shared;
  long sharedCount = 0;
  signal(SIGUSR1, SoakSignal);
  signal(SIGUSR2, SIG_IGN);
  // The one change the runner makes on purpose, at its first start.
  signal(SIGPIPE, SIG_IGN);
  const std::string handlersBefore = Handlers();
  const std::string mainBefore = ThreadState();

  // The other threads of an agent process: allocating, logging, looking users up (name
  // service look-ups take locks of the C library), writing through stdio and taking a lock of
  // their own while children start. Each checks that its credentials, signal mask and errno
  // stay its own.
  std::vector<std::thread> noise;
  for (int t = 0; t < 4; ++t) {
    noise.emplace_back([&, t] {
      std::mt19937 random(static_cast<unsigned>(t));
      EvEvent event;
      FILE* sink = fopen("/dev/null", "we");
      sigset_t mask;
      sigemptyset(&mask);
      sigaddset(&mask, SIGRTMIN + t);
      pthread_sigmask(SIG_BLOCK, &mask, nullptr);
      const std::string own = ThreadState();
      while (!stop.load()) {
        std::vector<std::unique_ptr<char[]>> blocks;
        for (int i = 0; i < 64; ++i) blocks.emplace_back(new char[random() % 8192 + 1]);
        ZuPwEnt entry;
        ZU_getpwnam(user.c_str(), &entry);
        event.DebugLvl("ChildProcessSoak::Noise", 5, "noise round %ld",
                       static_cast<long>(noiseRounds.fetch_add(1)));
        if (sink) fprintf(sink, "noise %d\n", t);
        {
          std::lock_guard<std::mutex> lock(shared);
          ++sharedCount;
        }
        const int marker = 1000 + t;
        errno = marker;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        const int seen = errno;
        const std::string now = ThreadState();
        if ((seen != marker || now != own) && noiseChanged.fetch_add(1) == 0)
          noiseFirstChange[t] = "errno " + std::to_string(seen) + "; " + own + " -> " + now;
      }
      if (sink) fclose(sink);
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
            << seconds << " s beside " << noiseRounds.load()
            << " noise rounds; thread state or errno changed " << noiseChanged.load() << " times"
            << std::endl;
  for (int t = 0; t < threads; ++t) EXPECT_EQ("", firstFailure[t]) << "thread " << t;
  EXPECT_EQ(threads * runsEach, good.load());
  EXPECT_EQ(0, bad.load());
  EXPECT_TRUE(oratest::ZombieChildren().empty());
  EXPECT_EQ(0, noiseChanged.load());
  for (int t = 0; t < 4; ++t) EXPECT_EQ("", noiseFirstChange[t]) << "noise thread " << t;
  EXPECT_GT(sharedCount, 0);
  EXPECT_EQ(mainBefore, ThreadState());
  EXPECT_EQ(handlersBefore, Handlers());
  signal(SIGUSR1, SIG_DFL);
  signal(SIGUSR2, SIG_DFL);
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
