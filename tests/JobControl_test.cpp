#include "platform/JobControl.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

namespace {

TEST(JobControl, QuitFlagRaisedByTheOwnerReachesTheJob) {
    ZUJobCtrlClient job(31, "job-31-token");
    EXPECT_EQ(31, job.getJobId());
    EXPECT_STREQ("job-31-token", job.GetJobToken());
    EXPECT_FALSE(job.checkQuitFlag());

    // The job polls while its owner, on another thread, decides to stop it.
    std::atomic<bool> working{false};
    std::atomic<long> polls{0};
    std::thread jobThread([&] {
        working = true;
        while (!job.checkQuitFlag()) {
            ++polls;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    while (!working) std::this_thread::yield();
    while (polls.load() < 5) std::this_thread::yield();
    job.raiseQuitFlag();
    jobThread.join();  // returns only because the flag was seen
    EXPECT_TRUE(job.checkQuitFlag());
    job.raiseQuitFlag();  // raising again changes nothing
    EXPECT_TRUE(job.checkQuitFlag());
}

TEST(JobControl, JobWithoutTokenHasNone) {
    ZUJobCtrlClient job;
    EXPECT_EQ(nullptr, job.GetJobToken());
    EXPECT_EQ(0, job.getJobId());
}

TEST(JobControl, QuitHooksAskWhatTheyAreBuiltOn) {
    CheckIfShouldQuit never;
    EXPECT_FALSE(never.checkIfShouldQuit());

    struct OnJob : CheckIfShouldQuit {
        explicit OnJob(ZUJobCtrlClient* j) : job(j) {}
        bool checkIfShouldQuit() override { return job->checkQuitFlag(); }
        ZUJobCtrlClient* job;
    };
    ZUJobCtrlClient job(5);
    OnJob hook(&job);
    CheckIfShouldQuit* asPlatformSeesIt = &hook;
    EXPECT_FALSE(asPlatformSeesIt->checkIfShouldQuit());
    job.raiseQuitFlag();
    EXPECT_TRUE(asPlatformSeesIt->checkIfShouldQuit());
}

}  // namespace
