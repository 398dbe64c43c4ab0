#include "oralib/ScriptExec.h"

#include <sys/mman.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <string_view>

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

// Records the marker that starts at `at` of `text`, if one does, in `best`; true once the most
// urgent one is found (nothing can outrank it).
bool CheckMarkerAt(std::string_view text, size_t at, const AccountMarker*& best) {
    if (text.size() - at < kMarkerLength ||
        std::memcmp(text.data() + at, kMarkerHead, kMarkerHeadLength) != 0) {
        return false;
    }
    const char* tail = text.data() + at + kMarkerHeadLength;
    if (tail[1] != ':' || tail[2] != ' ') return false;
    for (const auto& marker : kAccountMarkers) {
        if (tail[0] == marker.lastDigit) {
            best = MoreUrgent(best, &marker);
            break;
        }
    }
    return best == &kAccountMarkers[0];
}

// Where "-2" of "ORA-2800" sits in a marker. Tool output is full of 'O's but seldom holds "-2",
// so candidates are found by that pair and only they are compared in full.
const size_t kPairOffset = 3;

// The account marker of highest precedence in `text`, or null. One pass for all three.
const AccountMarker* FindAccountMarker(std::string_view text) {
    const AccountMarker* best = nullptr;
    if (text.size() < kMarkerLength) return best;
    const char* data = text.data();
    // Pair positions up to `last` leave room for a whole marker.
    const size_t last = text.size() - kMarkerLength + kPairOffset;
    size_t at = kPairOffset;
#if defined(__SSE2__)
    // Sixteen pair positions per step; the second load reads the byte after each position,
    // which exists while at + 16 <= last (a marker needs 8 more bytes past its pair).
    const __m128i dash = _mm_set1_epi8('-');
    const __m128i two = _mm_set1_epi8('2');
    for (; at + 16 <= last; at += 16) {
        const __m128i first = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + at));
        const __m128i second = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + at + 1));
        unsigned hits = static_cast<unsigned>(_mm_movemask_epi8(
            _mm_and_si128(_mm_cmpeq_epi8(first, dash), _mm_cmpeq_epi8(second, two))));
        while (hits) {
            const size_t pair = at + static_cast<size_t>(__builtin_ctz(hits));
            if (CheckMarkerAt(text, pair - kPairOffset, best)) return best;
            hits &= hits - 1;
        }
    }
#endif
    for (; at <= last; ++at) {
        if (data[at] == '-' && data[at + 1] == '2' &&
            CheckMarkerAt(text, at - kPairOffset, best)) {
            return best;
        }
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

// Reads the tool's output straight into the caller's string. A large output is where the time
// goes: every fresh page costs the kernel a fault and zeroing, so each byte should land in
// memory touched once. The string therefore grows in few, large steps: past kLargeOutput it is
// given address space for kLargeReserve bytes at once (pages become resident only as reads fill
// them) on huge pages, and what it held so far is copied there once. Where that much address
// space is not granted it grows by doubling. A large output thus leaves the string with spare
// capacity that is address space only; the caller's shrink_to_fit() returns it at the cost of a
// copy.
class OutputCollector {
public:
    explicit OutputCollector(std::string& output) : m_output(output), m_used(output.size()) {}
    ~OutputCollector() { Finish(); }
    OutputCollector(const OutputCollector&) = delete;
    OutputCollector& operator=(const OutputCollector&) = delete;

    // Zero-filled room for one read of ORA_SCRIPT_READ_SIZE bytes; null when no memory is left.
    char* Room() {
        const size_t room = static_cast<size_t>(ORA_SCRIPT_READ_SIZE);
        try {
            if (m_output.capacity() - m_used < room && !Grow(m_used + room)) return nullptr;
            m_output.resize(m_used + room);
        } catch (...) {
            return nullptr;
        }
        return &m_output[m_used];
    }
    // Keeps the piece that the last read left in Room(), up to its first zero byte; returns it.
    std::string_view Commit() {
        const char* piece = m_output.data() + m_used;
        const size_t length = std::strlen(piece);
        m_used += length;
        return std::string_view(piece, length);
    }

    // Leaves the string with what was read, without a read's room. Called on every path.
    void Finish() noexcept { m_output.resize(m_used); }

private:
    static constexpr size_t kLargeOutput = size_t(1) << 20;
    static constexpr size_t kLargeReserve = size_t(1) << 30;

    // Moves the text to a buffer with room for at least `needed` bytes. False when there is no
    // memory for it.
    bool Grow(size_t needed) {
        if (needed < kLargeOutput) {
            m_output.reserve(std::max(needed, 2 * m_output.capacity()));
            return true;
        }
        for (size_t capacity : {std::max(kLargeReserve, 2 * needed), 2 * needed}) {
            std::string larger;
            try {
                larger.reserve(capacity);
            } catch (const std::bad_alloc&) {
                continue;
            }
            // Advised before anything is copied in, so that the copy lands on huge pages too.
            AdviseHugePages(larger.data(), larger.capacity());
            larger.assign(m_output, 0, m_used);
            m_output.swap(larger);
            return true;
        }
        return false;
    }

    std::string& m_output;
    size_t m_used;  // bytes of m_output that hold output; the rest is a read's room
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
    // SQL*Plus substitutes "&name" on every line it reads, the connect line included: a
    // password or a name holding "&" would be asked for on the input and replaced. The line
    // goes in front of the block, so the connect strings that fit stay the same.
    if (!isRman) block->insert(0, "set define off\n");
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
    collected.Finish();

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
