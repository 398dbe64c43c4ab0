#include "oralib/CloneCleanup.h"

#include <cstdint>
#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "oralib/ChildProcess.h"
#include "platform/Entities.h"
#include "platform/Error.h"
#include "platform/Log.h"
#include "platform/Messages.h"
#include "platform/Network.h"
#include "platform/Process.h"
#include "platform/Registry.h"
#include "platform/Snapshot.h"

namespace {

const char* const kFunction = "shutDownOracleDatabase";

// The message type the clean-up process expects the snapshot under.
constexpr uint32_t kSnapMessageType = 0x200003D2;
// Size of the buffer the snapshot message is built in.
constexpr uint32_t kSnapBufferSize = 248;
// Network waits, in the platform's time-out units.
constexpr int kNetTimeout = 600;
// Seconds between two looks at the clean-up process while waiting for it.
constexpr int kWaitStepSeconds = 4;
// Error texts of the platform's process calls are kept to this size.
constexpr size_t kErrorTextSize = 512;
// Metadata entry type that carries the clone's own description (only logged).
constexpr int kCloneMetaDataType = 38;

struct CloneParams {
    int srcInstanceId = 0;
    int auxInstId = 0;
    int srcAppType = 0;
    int destClientId = 0;
    std::string hostName;
    std::string vmName;
    std::string oraSID;
    std::string oraHome;
    std::string oraUser;
    std::string stagingPath;
    long long cleanupId = 0;
};

const char* OrNull(const std::string& s) { return s.empty() ? "NULL" : s.c_str(); }

std::string Cut(const std::string& text) {
    return text.size() < kErrorTextSize ? text : text.substr(0, kErrorTextSize - 1);
}

[[noreturn]] void Raise(const std::string& message, int line) {
    throw ZuException(kFunction, message, __FILE__, line, -1);
}

// The metadata's numbers are 64-bit on the wire and 32-bit here, as the clean-up process
// takes them.
int AsInt(int64_t value) { return static_cast<int>(value); }

void ReadParams(const CNMessageBase& msg, CloneParams& p) {
    using Meta = Mdn::OracleTestCloneMetaData;
    using Entity = Mdn::CloneEntity;
    p.srcInstanceId = AsInt(msg.getint64(Meta::kSrcInstanceId));
    p.auxInstId = AsInt(msg.getint64(Meta::kAuxInstanceId));
    if (const CNMessageBase* source = msg.getObjectAccessor(Meta::kSource)) {
        if (source->isSet(Entity::kAppType)) p.srcAppType = AsInt(source->getint64(Entity::kAppType));
    }
    p.hostName = msg.getstring(Meta::kHostName);
    p.vmName = msg.getstring(Meta::kVmName);
    if (const CNMessageBase* dest = msg.getObjectAccessor(Meta::kDestination)) {
        if (dest->isSet(Entity::kClientId)) p.destClientId = AsInt(dest->getint64(Entity::kClientId));
        p.oraSID = dest->getstring(Entity::kInstanceName);
        if (dest->isSet(Entity::kOracleHome)) p.oraHome = dest->getstring(Entity::kOracleHome);
    }
    if (msg.isSet(Meta::kOracleUser)) p.oraUser = msg.getstring(Meta::kOracleUser);
    p.stagingPath = msg.getstring(Meta::kStagingPath);
    p.cleanupId = msg.getint64(Meta::kCleanupId);
}

bool HasRequired(const CloneParams& p) {
    return (p.srcInstanceId != 0 || p.auxInstId != 0) && !p.hostName.empty() &&
           !p.vmName.empty() && !p.oraSID.empty() && !p.oraHome.empty() && !p.oraUser.empty() &&
           p.srcAppType != 0 && p.destClientId != 0;
}

// A staging path that names the clone job holds at least four '|'; the job id lies between
// the third and the fourth. The whole path is examined, however long.
void CheckStagingPath(const std::string& path, EvEvent& event) {
    if (path.find('|') == std::string::npos) return;
    size_t bars[4];
    size_t found = 0;
    for (size_t i = 0; i < path.size() && found < 4; ++i) {
        if (path[i] == '|') bars[found++] = i;
    }
    if (found < 4) Raise("Unexpected metadata format in staging path " + std::to_string(found + 1), __LINE__);
    const std::string jobId = path.substr(bars[2] + 1, bars[3] - bars[2] - 1);
    event.Debug(kFunction, "Clone JOB ID=%s", jobId.c_str());
}

// The clean-up process's arguments, one value per argument, and the same command as the one
// line of text the log shows.
struct CleanupCommand {
    std::string executable;
    std::vector<std::string> argv;
    std::string text;

    // `piece` is the option's text in the logged command line, blanks included.
    void Add(const char* option, const std::string& value, const char* piece) {
        argv.push_back(option);
        argv.push_back(value);
        text += piece;
        text += value;
    }
    // Some numbers are logged with a blank after them.
    void AddNumber(const char* option, long long value, const char* piece,
                   const char* after = "") {
        Add(option, std::to_string(value), piece);
        text += after;
    }
};

int RunCleanup(SMVolSnapInfo& snapInfo, const CloneParams& p, EvEvent& event) {
    std::string home;
    ZUPlatformInfo registry;
    if (registry.getString("Base", "dTARVIKHOME", &home) == 0) {
        Raise("Failed to retrieve dTARVIKHOME from the Base registry", __LINE__);
    }

    CleanupCommand cmd;
    cmd.executable = home + "/Modulon/ZaVivArize";
    cmd.argv.push_back(cmd.executable);
    cmd.argv.push_back("CLONECLEANUP");
    cmd.text = cmd.executable + " CLONECLEANUP ";
    cmd.AddNumber("-j", event.getJobId(), " -j ");
    cmd.AddNumber("-ins", p.srcInstanceId, " -ins ");
    cmd.Add("-hn", p.hostName, " -hn ");
    cmd.AddNumber("-cl", p.destClientId, " -cl ", " ");
    std::string clientName;
    {
        ZUClient client(static_cast<unsigned long>(p.destClientId));
        if (client.getName(clientName, nullptr) != 0) {
            Raise("Failed to retrieve Tarvik Client Name from Kestrane???", __LINE__);
        }
    }
    cmd.Add("-cn", clientName, " -cn ");
    cmd.AddNumber("-at", p.srcAppType, " -at ", " ");
    cmd.Add("-ohome", p.oraHome, " -ohome ");
    cmd.Add("-osid", p.oraSID, " -osid  ");
    cmd.Add("-ouser", p.oraUser, " -ouser ");
    cmd.AddNumber("-auxInsId", p.auxInstId, " -auxInsId ");
    cmd.Add("-spath", p.stagingPath, " -spath ");

    CheckStagingPath(p.stagingPath, event);

    const std::string serviceName = "OraDBCleanup." + std::to_string(p.cleanupId);
    cmd.Add("-parentServiceName", serviceName, " -parentServiceName ");
    event.DebugLvl(kFunction, 2, "Command line: %s", cmd.text.c_str());

    // The name is taken before the clean-up process exists: a second call for the same clone
    // fails here, before it starts a process that could only reach the first call's listener.
    std::unique_ptr<CZuNetwork> listener(new (std::nothrow) CZuNetwork);
    if (!listener) {
        event.Debug(kFunction, "Memory allocation of the ZuNetwork failed");
        return -1;
    }
    event.Debug(kFunction, "Listening with serviceName=%s ...", serviceName.c_str());
    CSessionPort port(0, 0);
    std::unique_ptr<CZuNetwork> accepted(new (std::nothrow) CZuNetwork);
    if (!accepted) {
        event.Debug(kFunction, "Memory allocation for acceptedConn object returned NULL");
        return -1;
    }
    CQiError err = listener->Listen(serviceName.c_str(), port, 0);
    if (err.IsError()) {
        event.Debug(kFunction, "CZuNetwork returned error %s on Listen() call",
                    err.AsString().c_str());
        return -1;
    }

    // An argument vector instead of one command line: a value holding blanks or shell syntax
    // must reach the clean-up process as one plain argument.
    OraZuProcess process;
    std::string startError;
    if (process.StartProcess(cmd.executable.c_str(), cmd.argv, &startError, 0) != 1) {
        event.Error(kFunction, "Unable to start ZaVivArize to cleanup;sErrorText:%s",
                    Cut(startError).c_str());
        return -1;
    }
    const int pid = static_cast<int>(process.GetChildPid());
    event.Error(kFunction, "After StartProcess ZaVivArizePid=%d", pid);

    // Only the process started here may have the snapshot: a clean-up process left over from
    // an earlier attempt on the same name is turned away, and the wait goes on for ours.
    bool timedOut = false;
    err = listener->Accept(*accepted, kNetTimeout, timedOut, static_cast<pid_t>(pid));
    if (listener->GetRefusedPeers() > 0) {
        event.Error(kFunction, "Closed %d connection(s) not from ZaVivArizePid=%d, last from pid %d",
                    listener->GetRefusedPeers(), pid,
                    static_cast<int>(listener->GetLastRefusedPid()));
    }
    if (err.IsError() && !timedOut) {
        event.Debug(kFunction, "CZuNetwork::Accept() returned error %s", err.AsString().c_str());
        return -1;
    }
    if (timedOut) {
        event.Debug(kFunction, "[%s]: Accept timed out try=[%d]", kFunction, 0);
        bool disconnectTimedOut = false;
        CQiError derr = listener->Disconnect(kNetTimeout, disconnectTimedOut);
        if (derr.IsError() && !disconnectTimedOut) {
            event.Debug(kFunction, "CZuNetwork::Disconnect returned error %s ",
                        derr.AsString().c_str());
        }
        return -1;
    }

    err = accepted->ReplyAttach(kNetTimeout, timedOut, nullptr);
    if (err.IsError()) {
        event.Debug(kFunction, "ReplyAttach received error %s ", err.AsString().c_str());
        const zusStatus status = {2, static_cast<int64_t>(err.GetErrorCode()), 2};
        accepted->AbortConnection(status, kNetTimeout);
        return -1;
    }

    char buffer[kSnapBufferSize];
    std::memset(buffer, 0, sizeof buffer);
    zusDatabuf_v2 data(buffer, kSnapBufferSize);
    std::string fillError;
    if (MMMsgSnapWrapper::fillMessage(snapInfo, &data, &fillError) != 0) {
        MMMsgSnapWrapper::freeXDRStruct(&data);
        event.Error(kFunction, "Unable to prepare the snapshot message: %s", fillError.c_str());
        return -1;
    }
    snapInfo.dump("Before sending the info to zaVivArize");
    event.Debug(kFunction, "Sending msgType %ld", static_cast<long>(kSnapMessageType));
    err = accepted->SendXDRMessage(kSnapMessageType, &data, 0, kNetTimeout, timedOut);
    MMMsgSnapWrapper::freeXDRStruct(&data);
    if (err.IsError()) {
        event.Error(kFunction, "SendXDRMessage thrown error %s", err.AsString().c_str());
        return -1;
    }

    event.Debug(kFunction, "Wait for pid %d to end..  check every %d secs", pid, kWaitStepSeconds);
    for (;;) {
        int exitStatus = -1;
        char errorText[kErrorTextSize] = "";
        const int rc = process.WaitForProcessToEnd(exitStatus, errorText,
                                                   static_cast<int>(sizeof errorText),
                                                   kWaitStepSeconds);
        if (rc == 1) {
            event.Debug(kFunction, "ZaVivArize RetCode =%d|%s", exitStatus,
                        exitStatus == 0 ? "SUCCESS" : "FAIL");
            return exitStatus;
        }
        if (std::strcmp(errorText, "timedout") == 0) {
            event.Debug(kFunction, "Coniune to wait for ZaVivArize to return.. after timeout");
            continue;
        }
        event.Error(kFunction, "ZaVivArize failed with RetCode =%d", exitStatus);
        return -1;
    }
}

}  // namespace

int shutDownOracleDatabase(SMVolSnapInfo* snapInfo, const char* cloneMetaData) {
    try {
        EvEvent event;
        event.Debug(kFunction, "MetaData Received: %s", cloneMetaData ? cloneMetaData : "NULL");

        Mdn::RegisterSubsystem();
        CloneParams params;
        {
            CNMessageBase msg(Mdn::OracleTestCloneMetaData::kNamespace,
                              Mdn::OracleTestCloneMetaData::kType);
            if (cloneMetaData != nullptr && msg.unserialize(cloneMetaData) != 0) {
                event.Debug(kFunction, "Unable to read the clone metadata: %s",
                            msg.getLastError().c_str());
            }
            ReadParams(msg, params);
        }
        event.Debug(kFunction,
                    "MetaData.destClientId:%d|srcInstanceId:%d|auxInstId:%d|mOraHome=%s|"
                    "mHostName:%s|vmName:%s|\n|oraSID:%s|srcAppType:%d|oraUser:%s\nstagingPath:%s",
                    params.destClientId, params.srcInstanceId, params.auxInstId,
                    OrNull(params.oraHome), OrNull(params.hostName), OrNull(params.vmName),
                    OrNull(params.oraSID), params.srcAppType, OrNull(params.oraUser),
                    OrNull(params.stagingPath));
        if (!HasRequired(params)) {
            // Nothing was cleaned up: success here would tell the snapshot framework the clone
            // is gone while it still exists.
            event.Error(kFunction,
                        "TODO:Handle Unable to get required parameters from cleanup meta data");
            return -1;
        }
        if (snapInfo == nullptr) {
            event.Error(kFunction, "No snapshot volume information to send to ZaVivArize");
            return -1;
        }

        for (auto it = snapInfo->metaDataListBegin(); it != snapInfo->metaDataListEnd(); ++it) {
            if (it->getMetaDataType() == kCloneMetaDataType) {
                event.Debug(kFunction, "MetaData Received: %s", it->getMetaData().c_str());
                break;
            }
        }

        try {
            return RunCleanup(*snapInfo, params, event);
        } catch (const ZuException& e) {
            event.Error(kFunction, "eRRoR -- %s", e.getMessage().c_str());
        } catch (const std::exception& e) {
            event.Error(kFunction, "eRRoR -- %s", e.what());
        } catch (...) {
            event.Error(kFunction, "eRRoR -- UnHandled exception");
        }
        return -1;
    } catch (...) {
        return -1;
    }
}
