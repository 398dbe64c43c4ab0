#include "oralib/ScriptExec.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "oralib/ChildProcess.h"
#include "oralib/ConnectPassword.h"
#include "oralib/OracleEnv.h"
#include "platform/JobControl.h"
#include "platform/Log.h"

namespace {

const char kTag[] = "OraLib::executeSQLScript";

// Error numbers of the runner that the read loop tells apart.
const int kEndOfOutput = 32;  // EPIPE: end of file, or the child's side is gone
const int kInterrupted = 4;   // EINTR
const int kNoDataYet = 11;    // EAGAIN
// The tool's exit code that counts as success besides 0.
const int kAcceptedExitCode = 10;

// Slots of the environment arrays: at most ORA_ENV_MAX_PAIRS are filled, the rest stay null.
const int kEnvSlots = 8;

struct AccountMarker {
    char lastDigit;  // of "ORA-2800<d>: "
    const char* message;
};
// In order of precedence: when a piece holds several, the first listed wins.
const AccountMarker kAccountMarkers[] = {
    {'2', "The Oracle account password is about to expire (ORA-28002 detected)"},
    {'1', "The Oracle account password has expired (ORA-28001 detected)"},
    {'0', "The Oracle account is locked (ORA-28000 detected)"},
};
const char kMarkerHead[] = "ORA-2800";
const size_t kMarkerHeadLength = sizeof(kMarkerHead) - 1;
const size_t kMarkerLength = kMarkerHeadLength + 3;  // the digit, ':' and the blank
// A marker may straddle two reads: the search of a new piece starts this many bytes before it,
// so each byte of the output is looked at a bounded number of times.
const size_t kMarkerOverlap = kMarkerLength - 1;

// The account marker of highest precedence in output[from...], or null. One pass over the text
// for all three markers.
const AccountMarker* FindAccountMarker(const std::string& output, size_t from) {
    const AccountMarker* best = nullptr;
    for (size_t at = output.find(kMarkerHead, from); at != std::string::npos;
         at = output.find(kMarkerHead, at + 1)) {
        if (output.size() - at < kMarkerLength) break;
        const char* tail = output.data() + at + kMarkerHeadLength;
        if (tail[1] != ':' || tail[2] != ' ') continue;
        for (const auto& marker : kAccountMarkers) {
            if (tail[0] != marker.lastDigit) continue;
            if (!best || &marker < best) best = &marker;
            break;
        }
        if (best == &kAccountMarkers[0]) break;
    }
    return best;
}

// Checks what goes into the tool's input before anything starts. Returns the connect block, or
// records the refusal and returns false.
bool BuildConnectBlock(OraAgentContext_t* ctx, const char* connectString, bool isRman,
                       std::string* block) {
    if (std::strpbrk(connectString, "\n\r")) {
        OraLibSetFirstErr(kTag, ctx, false,
                          "Connect string refused: it holds a line break or a carriage return");
        return false;
    }
    if (isRman && std::strchr(connectString, '\'')) {
        OraLibSetFirstErr(kTag, ctx, false,
                          "Connect string refused for RMAN: it holds a single quote");
        return false;
    }
    if (isRman) {
        *block = "\n\n\nconnect target '";
        *block += connectString;
        *block += "';\n\n";
    } else {
        *block = "\n\n\nconnect ";
        *block += connectString;
        *block += ";\n\n\nset linesize 1000;\nset heading on;\n";
    }
    if (block->size() >= static_cast<size_t>(ORA_CONNECT_BLOCK_SIZE)) {
        OraLibSetFirstErr(kTag, ctx, false,
                          "Connect string of %zu characters does not fit the %d-byte connect block",
                          std::strlen(connectString), ORA_CONNECT_BLOCK_SIZE);
        block->clear();
        return false;
    }
    return true;
}

int Execute(OraAgentContext_t* ctx, EvEvent* log, std::string& script, std::string& output,
            ZUJobCtrlClient* jobCtrl, bool isRman) {
    const char* tool = isRman ? "rman" : "sqlplus";
    if (!ctx->oraHome || !ctx->osUser || !ctx->connectString) {
        return OraLibSetFirstErr(kTag, ctx, false,
                                 "Oracle home, OS user or connect string not given");
    }
    std::string path = ctx->oraHome;
    path += "/bin/";
    path += tool;
    if (path.size() >= static_cast<size_t>(ORA_TOOL_PATH_SIZE)) {
        return OraLibSetFirstErr(kTag, ctx, false, "Path of %s is %zu characters, limit %d", tool,
                                 path.size(), ORA_TOOL_PATH_SIZE - 1);
    }
    const size_t zero = script.find('\0');
    if (zero != std::string::npos) {
        return OraLibSetFirstErr(kTag, ctx, false,
                                 "Script refused: it holds a zero byte at offset %zu", zero);
    }
    std::string input;
    if (!BuildConnectBlock(ctx, ctx->connectString, isRman, &input)) return -1;

    char argv0[] = "sqlplus";
    char argv0Rman[] = "rman";
    char nolog[] = "/NOLOG";
    char* argv[5] = {nullptr, nullptr, nullptr, nullptr, nullptr};
    if (isRman) {
        argv[0] = argv0Rman;
    } else {
        argv[0] = argv0;
        argv[1] = nolog;
    }

    EnvArrays env;
    if (OraLibFillUnixEnv(env.names(), env.values(), ctx, nullptr, nullptr, nullptr) != 0) {
        log->Error(kTag, "FillUNIXEnv() failed");
        return -1;
    }

    // Declared after the environment so that on every path Finalize and the runner's end come
    // first and the environment copies are freed last.
    OraChildProcess child;
    struct Finalizer {
        OraChildProcess& child;
        ~Finalizer() { child.Finalize(); }
    } finalizer{child};

    if (child.InitializeUnix(&path[0], argv, ctx->osUser, env.names(), env.values(), log, true,
                             false, false, nullptr) != 0) {
        log->Error(kTag, "OraChildProcess::Initialize failed: path=[%s] lastErr=[%d]",
                   path.c_str(), child.GetLastErr());
        return -1;
    }

    input += script;
    if (child.WriteBuf(&input[0]) != 0) {
        const int lastErr = child.GetLastErr();
        log->Error(kTag, "OraChildProcess::WriteBuf() failed; sqlScript=[%s] lastErr=[%d]",
                   MaskConnectCredentials(script).c_str(), lastErr);
        return -1;
    }
    // The connect block may hold the password: it does not outlive the write.
    std::fill(input.begin(), input.end(), '\0');
    std::string().swap(input);

    output.clear();
    std::unique_ptr<char[]> buffer(new char[ORA_SCRIPT_READ_SIZE]);
    for (;;) {
        std::memset(buffer.get(), 0, ORA_SCRIPT_READ_SIZE);
        if (child.ReadBuf(buffer.get(), ORA_SCRIPT_READ_SIZE, jobCtrl) != 0) {
            const int lastErr = child.GetLastErr();
            if (lastErr == kEndOfOutput || lastErr == kInterrupted) break;
            if (lastErr == kNoDataYet) continue;
            log->Error(kTag, "OraChildProcess::ReadBuf failed; lastErr=%d", lastErr);
            return -1;
        }
        const size_t before = output.size();
        // A piece counts up to its first zero byte.
        output.append(buffer.get(), std::strlen(buffer.get()));
        if (output.size() == before) continue;
        const size_t from = before > kMarkerOverlap ? before - kMarkerOverlap : 0;
        if (const AccountMarker* marker = FindAccountMarker(output, from)) {
            log->Error(kTag, "%s", marker->message);
            return -1;
        }
    }

    if (child.Wait() != 0) {
        const int lastErr = child.GetLastErr();
        if (lastErr != kAcceptedExitCode) {
            log->Error(kTag, "OraChildProcess::Wait failed; lastErr=%d", lastErr);
            return -1;
        }
        log->Debug(kTag, "OraChildProcess::Wait lastErr=%d", lastErr);
    }
    // Formatting the whole output is worth it only when the line is written.
    if (ZuGetDebugLevel() >= 2) {
        log->DebugLvl(kTag, 2, "Output string is %s", MaskConnectCredentials(output).c_str());
    }
    return 0;
}

}  // namespace

int OraLibExecuteSQLScript(OraAgentContext_t* ctx, std::string& sqlScript, std::string& output,
                           ZUJobCtrlClient* jobCtrl, bool isRman) {
    if (!ctx) return -1;
    try {
        EvEvent own;
        EvEvent* log = ctx->event ? ctx->event : &own;
        return Execute(ctx, log, sqlScript, output, jobCtrl, isRman);
    } catch (...) {
        // Only allocation can throw here; the caller gets a failure, never an exception.
        return OraLibSetFirstErr(kTag, ctx, false, "Out of memory running %s",
                                 isRman ? "rman" : "sqlplus");
    }
}

int OraLibExecuteRMANScript(OraAgentContext_t* ctx, std::string& sqlScript, std::string& output,
                            ZUJobCtrlClient* jobCtrl) {
    return OraLibExecuteSQLScript(ctx, sqlScript, output, jobCtrl, true);
}
