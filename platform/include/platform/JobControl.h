// Job control: the quit flag that a job's owner raises and the job's token, and the polling hook
// that long platform operations call.
#pragma once

#include <atomic>
#include <string>

#include "platform/Export.h"

// The handle a job's code holds on its job. The owner (the job manager, a test) raises the quit
// flag from any thread; the job polls it with checkQuitFlag(). Thread-safe.
class ZU_EXPORT ZUJobCtrlClient {
  public:
    // token empty: the job has no token (GetJobToken returns null).
    explicit ZUJobCtrlClient(long long jobId = 0, const std::string& token = std::string());
    virtual ~ZUJobCtrlClient();
    ZUJobCtrlClient(const ZUJobCtrlClient&) = delete;
    ZUJobCtrlClient& operator=(const ZUJobCtrlClient&) = delete;

    // True once the owner has asked the job to stop.
    virtual bool checkQuitFlag();
    // Asks the job to stop; stays raised.
    void raiseQuitFlag();

    // The job's token text, or null when it has none. Valid while the object lives.
    const char* GetJobToken() const;
    long long getJobId() const { return m_jobId; }

  private:
    const long long m_jobId;
    const std::string m_token;
    std::atomic<bool> m_quit{false};
};

// Polled by long platform operations; true makes them stop early.
class ZU_EXPORT CheckIfShouldQuit {
  public:
    virtual ~CheckIfShouldQuit();
    virtual bool checkIfShouldQuit();
};
