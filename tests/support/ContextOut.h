// The five outputs of GetAgentContextInit and the context over them, released when the test
// scope ends (also when an assertion leaves it early).
#pragma once

#include "oralib/AgentContext.h"
#include "platform/Entities.h"
#include "platform/Log.h"

namespace oratest {

struct ContextOut {
    EvEvent* event = new EvEvent();
    char* sid = nullptr;
    char* oraHome = nullptr;
    char* osUser = nullptr;
    char* tnsAdmin = nullptr;
    char* connectString = nullptr;
    char firstErr[ORA_FIRST_ERR_SIZE] = {0};
    int instanceId = -7;
    OraAgentContext_t ctx{event, sid, oraHome, osUser, tnsAdmin, firstErr, connectString};

    ContextOut() = default;
    ContextOut(const ContextOut&) = delete;
    ContextOut& operator=(const ContextOut&) = delete;
    ~ContextOut() { CleanupAgentContext(&ctx); }

    int Init(unsigned long appId) {
        ApplicationId app(appId);
        return GetAgentContextInit(&app, sid, oraHome, osUser, tnsAdmin, connectString,
                                   &instanceId);
    }
    bool Untouched() const { return !sid && !oraHome && !osUser && !tnsAdmin && !connectString; }
};

}  // namespace oratest
