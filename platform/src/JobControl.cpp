#include "platform/JobControl.h"

ZUJobCtrlClient::ZUJobCtrlClient(long long jobId, const std::string& token)
    : m_jobId(jobId), m_token(token) {}

ZUJobCtrlClient::~ZUJobCtrlClient() = default;

// Acquire/release pairs the owner's raise with the job's next poll, so whatever the owner wrote
// before raising is visible to the job once it sees the flag.
bool ZUJobCtrlClient::checkQuitFlag() {
    return m_quit.load(std::memory_order_acquire);
}

void ZUJobCtrlClient::raiseQuitFlag() {
    m_quit.store(true, std::memory_order_release);
}

const char* ZUJobCtrlClient::GetJobToken() const {
    return m_token.empty() ? nullptr : m_token.c_str();
}

CheckIfShouldQuit::~CheckIfShouldQuit() = default;

bool CheckIfShouldQuit::checkIfShouldQuit() {
    return false;
}
