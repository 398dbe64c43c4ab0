#include "oralib/ScriptExec.h"

#include <sys/mman.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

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

// The more urgent of two findings (either may be null).
const AccountMarker* MoreUrgent(const AccountMarker* a, const AccountMarker* b) {
    if (!a) return b;
    if (!b) return a;
    return a < b ? a : b;
}

// The account marker of highest precedence in `text`, or null. One pass for all three.
const AccountMarker* FindAccountMarker(std::string_view text) {
    const AccountMarker* best = nullptr;
    for (size_t at = text.find(kMarkerHead); at != std::string_view::npos;
         at = text.find(kMarkerHead, at + 1)) {
        if (text.size() - at < kMarkerLength) break;
        const char* tail = text.data() + at + kMarkerHeadLength;
        if (tail[1] != ':' || tail[2] != ' ') continue;
        for (const auto& marker : kAccountMarkers) {
            if (tail[0] == marker.lastDigit) {
                best = MoreUrgent(best, &marker);
                break;
            }
        }
        if (best == &kAccountMarkers[0]) break;
    }
    return best;
}

// Huge pages for a large buffer that is about to be filled: a few faults instead of one per
// 4 KiB page. Only advice; where the system does not follow it nothing changes.
void AdviseHugePages(const char* data, size_t size) {
    const uintptr_t huge = uintptr_t(2) << 20;
    const uintptr_t start = (reinterpret_cast<uintptr_t>(data) + huge - 1) & ~(huge - 1);
    const uintptr_t end = (reinterpret_cast<uintptr_t>(data) + size) & ~(huge - 1);
    if (end > start) ::madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
}

// Collects the tool's output in large blocks that each read fills in place, and hands it to the
// caller's string in one piece at the end. A growing string would copy everything read so far
// each time it moves (while the tool waits on a full pipe) and fault in twice the memory; here
// the text is copied once, and each block is released as soon as it has been copied.
class OutputCollector {
public:
    explicit OutputCollector(std::string& output) : m_output(output) {}
    ~OutputCollector() { Deliver(); }
    OutputCollector(const OutputCollector&) = delete;
    OutputCollector& operator=(const OutputCollector&) = delete;

    // Room for one read of ORA_SCRIPT_READ_SIZE bytes; null when no memory is left.
    char* Room() {
        if (m_blocks.empty() || m_blocks.back().used + ORA_SCRIPT_READ_SIZE > kBlockSize) {
            // Mapped directly, so that releasing a block returns its memory to the system at
            // once (the allocator could keep a freed block of this size for later).
            void* mapped = ::mmap(nullptr, kBlockSize, PROT_READ | PROT_WRITE,
                                  MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
            if (mapped == MAP_FAILED) return nullptr;
            char* data = static_cast<char*>(mapped);
            AdviseHugePages(data, kBlockSize);
            try {
                m_blocks.push_back({data, 0});
            } catch (...) {
                ::munmap(data, kBlockSize);
                return nullptr;
            }
        }
        return m_blocks.back().data + m_blocks.back().used;
    }
    // Keeps the piece that the last read left in Room(), up to its first zero byte; returns it.
    std::string_view Commit() {
        Block& block = m_blocks.back();
        const size_t length = std::strlen(block.data + block.used);
        std::string_view piece(block.data + block.used, length);
        block.used += length;
        return piece;
    }
    // Appends everything collected to the caller's string and releases the blocks. Safe to call
    // more than once; never throws (what cannot be appended for lack of memory is lost).
    void Deliver() noexcept {
        size_t total = 0;
        for (const Block& block : m_blocks) total += block.used;
        try {
            if (total >= kBlockSize) {
                m_output.reserve(m_output.size() + total);
                AdviseHugePages(m_output.data() + m_output.size(), total);
            }
        } catch (...) {
            // Appending piece by piece may still succeed.
        }
        for (Block& block : m_blocks) {
            try {
                m_output.append(block.data, block.used);
            } catch (...) {
            }
            ::munmap(block.data, kBlockSize);
        }
        m_blocks.clear();
    }

private:
    static constexpr size_t kBlockSize = size_t(16) << 20;
    struct Block {
        char* data;
        size_t used;
    };
    std::string& m_output;
    std::vector<Block> m_blocks;
};

// Frees the heap copies OraLibFillUnixEnv made, whatever happens to the call.
class EnvArrays {
public:
    EnvArrays() {
        for (int i = 0; i < kEnvSlots; ++i) m_names[i] = m_values[i] = nullptr;
    }
    ~EnvArrays() {
        for (int i = 0; i < kEnvSlots; ++i) {
            std::free(m_names[i]);
            std::free(m_values[i]);
        }
    }
    EnvArrays(const EnvArrays&) = delete;
    EnvArrays& operator=(const EnvArrays&) = delete;
    char** names() { return m_names; }
    char** values() { return m_values; }

private:
    char* m_names[kEnvSlots];
    char* m_values[kEnvSlots];
};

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
    OutputCollector collected(output);
    // The last bytes read, where a marker cut by a read boundary begins.
    std::string tail;
    for (;;) {
        char* room = collected.Room();
        if (!room) {
            log->Error(kTag, "OraChildProcess::ReadBuf failed; lastErr=%d", ENOMEM);
            return -1;
        }
        // ReadBuf zero-fills the buffer before it reads.
        if (child.ReadBuf(room, ORA_SCRIPT_READ_SIZE, jobCtrl) != 0) {
            const int lastErr = child.GetLastErr();
            if (lastErr == kEndOfOutput || lastErr == kInterrupted) break;
            if (lastErr == kNoDataYet) continue;
            log->Error(kTag, "OraChildProcess::ReadBuf failed; lastErr=%d", lastErr);
            return -1;
        }
        const std::string_view piece = collected.Commit();
        if (piece.empty()) continue;
        // Only the new text and the few bytes before it: a marker found earlier ended the run.
        const std::string edge = tail + std::string(piece.substr(0, kMarkerOverlap));
        const AccountMarker* marker =
            MoreUrgent(FindAccountMarker(edge), FindAccountMarker(piece));
        if (marker) {
            log->Error(kTag, "%s", marker->message);
            return -1;
        }
        tail += piece.substr(piece.size() > kMarkerOverlap ? piece.size() - kMarkerOverlap : 0);
        if (tail.size() > kMarkerOverlap) tail.erase(0, tail.size() - kMarkerOverlap);
    }
    collected.Deliver();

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
