#include "platform/Log.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <typeinfo>

#include "platform/Files.h"
#include "platform/Registry.h"
#include "platform/Strings.h"

namespace {

const int kUnresolvedLevel = INT_MIN;
const int kDefaultLevel = 10;

std::atomic<ZuLogSink*> g_sink{nullptr};
// Writes currently inside a sink; ZuSetLogSink waits for them so that a replaced sink can be
// destroyed right after. A forked child starts with none (see ResetInFlight).
std::atomic<int> g_inFlight{0};
std::atomic<int> g_debugLevel{kUnresolvedLevel};
// Bumped by EvDebug::ResetFileHandleList: cached log file paths older than it are resolved again.
std::atomic<unsigned long> g_generation{1};

void ResetInFlight() {
    g_inFlight.store(0);
}

struct AtForkRegistration {
    AtForkRegistration() { ::pthread_atfork(nullptr, nullptr, &ResetInFlight); }
} g_atFork;

bool ParseLevel(const std::string& text, int* level) {
    const char* begin = text.c_str();
    char* end = nullptr;
    errno = 0;
    long v = std::strtol(begin, &end, 10);
    if (end == begin || errno != 0 || v < INT_MIN / 2 || v > INT_MAX / 2) return false;
    while (*end == ' ' || *end == '\t') ++end;
    if (*end) return false;
    *level = static_cast<int>(v);
    return true;
}

int ResolveLevel(const char* envName, const char* registryKey) {
    int level = kDefaultLevel;
    const char* env = std::getenv(envName);
    if (env && ParseLevel(env, &level)) return level;
    ZUPlatformInfo info;
    level = kDefaultLevel;
    if (info.getRegInt("EventManager", registryKey, &level)) return level;
    return kDefaultLevel;
}

long CurrentTid() {
    return static_cast<long>(::gettid());
}

// Civil date from days since 1970-01-01 (H. Hinnant's algorithm). Computed by hand because
// gmtime_r and localtime_r take a process-wide lock that a fork can leave held.
void CivilFromDays(long long z, int* y, unsigned* m, unsigned* d) {
    z += 719468;
    const long long era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const long long yy = static_cast<long long>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    *d = doy - (153 * mp + 2) / 5 + 1;
    *m = mp < 10 ? mp + 3 : mp - 9;
    *y = static_cast<int>(yy + (*m <= 2));
}

std::string TimeStamp() {
    struct timespec now;
    ::clock_gettime(CLOCK_REALTIME, &now);
    long long secs = static_cast<long long>(now.tv_sec);
    long long days = secs >= 0 ? secs / 86400 : (secs - 86399) / 86400;
    long long rest = secs - days * 86400;
    int y;
    unsigned m, d;
    CivilFromDays(days, &y, &m, &d);
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02u-%02u %02lld:%02lld:%02lld.%03ld", y, m, d,
                  rest / 3600, (rest % 3600) / 60, rest % 60, now.tv_nsec / 1000000L);
    return text;
}

std::string ProgramName() {
    const char* name = program_invocation_short_name;
    return (name && *name) ? name : "zu";
}

long long MonotonicMillis() {
    struct timespec now;
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

std::string ResolveLogDirectory() {
    std::string dir;
    ZUPlatformInfo info;
    info.getString("EventManager", "dEVLOGDIR", &dir);
    return dir;
}

// The log file of a file instance name, cached per thread for a second so that a busy log does
// not read the registry for every line. The cache holds no lock and no descriptor, so it is
// safe to use in a forked child.
std::string ResolveLogFile(const std::string& name) {
    if (name.find('/') != std::string::npos) return name;
    struct Cache {
        std::string name, root, focus, path;
        unsigned long generation = 0;
        long long stamp = 0;
    };
    thread_local Cache cache;
    const std::string root = ZUPlatformInfo::getRegistryRoot();
    const std::string focus = ZUPI_Focus::getFocus();
    const unsigned long generation = g_generation.load();
    const long long now = MonotonicMillis();
    if (cache.generation == generation && cache.name == name && cache.root == root &&
        cache.focus == focus && now - cache.stamp < 1000) {
        return cache.path;
    }
    std::string dir = ResolveLogDirectory();
    std::string path;
    if (!dir.empty()) path = CQiPath::Append(dir, name.empty() ? ProgramName() + ".log" : name);
    cache.name = name;
    cache.root = root;
    cache.focus = focus;
    cache.path = path;
    cache.generation = generation;
    cache.stamp = now;
    return path;
}

// Size-based rotation of the log files, so that a process left at a high level cannot fill its
// disk: once a file would grow past EventManager/nLogMaxSizeMB (default 20, 0 switches rotation
// off) it becomes <file>.1, an older <file>.1 becomes <file>.2 and so on; EventManager/
// nLogFilesKept (default 2, at least 1) old files are kept. The settings are read at most once a
// second per thread, without a lock, like the file's path.
struct RotationSettings {
    long long maxBytes = 0;
    int kept = 0;
};

const int kDefaultLogMaxSizeMB = 20;
const int kDefaultLogFilesKept = 2;
const int kMostLogFilesKept = 99;

RotationSettings CurrentRotationSettings() {
    struct Cache {
        RotationSettings settings;
        std::string root, focus;
        long long stamp = 0;
        bool valid = false;
    };
    thread_local Cache cache;
    const std::string root = ZUPlatformInfo::getRegistryRoot();
    const std::string focus = ZUPI_Focus::getFocus();
    const long long now = MonotonicMillis();
    if (cache.valid && cache.root == root && cache.focus == focus && now - cache.stamp < 1000) {
        return cache.settings;
    }
    ZUPlatformInfo info;
    int sizeMB = kDefaultLogMaxSizeMB;
    int kept = kDefaultLogFilesKept;
    info.getRegInt("EventManager", "nLogMaxSizeMB", &sizeMB);
    info.getRegInt("EventManager", "nLogFilesKept", &kept);
    cache.settings.maxBytes = sizeMB > 0 ? static_cast<long long>(sizeMB) * 1024 * 1024 : 0;
    cache.settings.kept = kept < 1 ? 1 : kept > kMostLogFilesKept ? kMostLogFilesKept : kept;
    cache.root = root;
    cache.focus = focus;
    cache.stamp = now;
    cache.valid = true;
    return cache.settings;
}

// Moves the full file `path` (open on `fd`) aside. Several processes may share the file: only
// the one that still finds `path` naming the file it has open renames it, so a file that another
// process has just started is not rotated again. Nothing is deleted but the oldest kept file.
bool RotateIfFull(const std::string& path, int fd, std::size_t adding) {
    const RotationSettings settings = CurrentRotationSettings();
    if (settings.maxBytes <= 0) return false;
    struct stat open_, named;
    if (::fstat(fd, &open_) != 0 || !S_ISREG(open_.st_mode)) return false;
    if (open_.st_size == 0 || open_.st_size + static_cast<long long>(adding) <= settings.maxBytes) {
        return false;
    }
    if (::lstat(path.c_str(), &named) != 0 || named.st_ino != open_.st_ino ||
        named.st_dev != open_.st_dev) {
        return false;
    }
    // The oldest kept file goes first, so that no rename below replaces a file: on ext4 a
    // rename over an existing file first forces the renamed file's pending data to disk, which
    // held every full rotation of a busy log for about ten milliseconds.
    ::unlink((path + "." + std::to_string(settings.kept)).c_str());
    for (int k = settings.kept; k > 1; --k) {
        const std::string from = path + "." + std::to_string(k - 1);
        const std::string to = path + "." + std::to_string(k);
        ::rename(from.c_str(), to.c_str());
    }
    return ::rename(path.c_str(), (path + ".1").c_str()) == 0;
}

int OpenForAppend(const std::string& path) {
    int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0640);
    if (fd < 0 && errno == ENOENT) {
        // The log directory is configured but not made yet: make it rather than lose lines.
        CQiDirectory::Create(CQiPath::GetDirName(path), true);
        fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0640);
    }
    return fd;
}

// Control bytes (below 0x20, and 0x7f) are written escaped in a log line: "\n", "\r", "\t",
// and "\xHH" for the others. A record can be a whole RMAN run, so the text is looked at 16
// bytes at a time where the machine can.
bool IsControlByte(unsigned char u) {
    return u < 0x20 || u == 0x7f;
}

// Bytes written for `u`.
std::size_t EscapedByteSize(unsigned char u) {
    if (!IsControlByte(u)) return 1;
    return (u == '\n' || u == '\r' || u == '\t') ? 2 : 4;
}

// Writes `u`, escaped when it is a control byte; returns the next place to write.
char* PutEscaped(unsigned char u, char* out) {
    if (!IsControlByte(u)) {
        *out = static_cast<char>(u);
        return out + 1;
    }
    *out++ = '\\';
    if (u == '\n') {
        *out++ = 'n';
    } else if (u == '\r') {
        *out++ = 'r';
    } else if (u == '\t') {
        *out++ = 't';
    } else {
        static const char kHex[] = "0123456789abcdef";
        *out++ = 'x';
        *out++ = kHex[u >> 4];
        *out++ = kHex[u & 0xf];
    }
    return out;
}

#if defined(__SSE2__)
__m128i Load16(const char* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

// 0xff in each lane of `bytes` that holds a control byte, 0 in the others.
__m128i ControlLanes(__m128i bytes) {
    const __m128i low = _mm_cmpeq_epi8(_mm_min_epu8(bytes, _mm_set1_epi8(0x1f)), bytes);
    return _mm_or_si128(low, _mm_cmpeq_epi8(bytes, _mm_set1_epi8(0x7f)));
}

// 0xff in each lane that holds "\n", "\r" or "\t".
__m128i ShortEscapeLanes(__m128i bytes) {
    const __m128i lf = _mm_cmpeq_epi8(bytes, _mm_set1_epi8('\n'));
    const __m128i cr = _mm_cmpeq_epi8(bytes, _mm_set1_epi8('\r'));
    return _mm_or_si128(_mm_or_si128(lf, cr), _mm_cmpeq_epi8(bytes, _mm_set1_epi8('\t')));
}
#endif

// The size of `text` once escaped.
std::size_t EscapedSize(const char* text, std::size_t size) {
    std::size_t total = size;
    std::size_t i = 0;
#if defined(__SSE2__) && defined(__x86_64__)
    // Each lane counts what its bytes add (1 for an escape, 3 for "\xHH"), at most 3 a round;
    // the lanes are summed every 85 rounds, before one can pass 255.
    while (i + 16 <= size) {
        __m128i added = _mm_setzero_si128();
        for (int round = 0; round < 85 && i + 16 <= size; ++round, i += 16) {
            const __m128i bytes = Load16(text + i);
            const __m128i control = ControlLanes(bytes);
            const __m128i hex = _mm_andnot_si128(ShortEscapeLanes(bytes), control);
            // A lane of 0xff is -1: subtracting it adds 1; hex + hex is -2.
            added = _mm_sub_epi8(_mm_sub_epi8(added, control), _mm_add_epi8(hex, hex));
        }
        const __m128i sums = _mm_sad_epu8(added, _mm_setzero_si128());
        total += static_cast<std::size_t>(_mm_cvtsi128_si64(sums)) +
                 static_cast<std::size_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(sums, sums)));
    }
#endif
    for (; i < size; ++i) total += EscapedByteSize(static_cast<unsigned char>(text[i])) - 1;
    return total;
}

// Writes `text` escaped to `out`, which holds EscapedSize(text, size) bytes.
void EscapeInto(const char* text, std::size_t size, char* out) {
    std::size_t i = 0;
#if defined(__SSE2__)
    while (i + 16 <= size) {
        const __m128i bytes = Load16(text + i);
        // What is left of `out` is at least as long as what is left of the text, so all 16
        // bytes fit; those after a control byte are written again after its escape.
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), bytes);
        const unsigned control = static_cast<unsigned>(_mm_movemask_epi8(ControlLanes(bytes)));
        if (control == 0) {
            out += 16;
            i += 16;
            continue;
        }
        const unsigned plain = static_cast<unsigned>(__builtin_ctz(control));
        const unsigned char escaped = static_cast<unsigned char>(text[i + plain]);
        out += plain;
        if (escaped == '\n') {  // by far the most common: one per line of tool output
            out[0] = '\\';
            out[1] = 'n';
            out += 2;
        } else {
            out = PutEscaped(escaped, out);
        }
        i += plain + 1;
    }
#endif
    for (; i < size; ++i) out = PutEscaped(static_cast<unsigned char>(text[i]), out);
}

class FileLogSink : public ZuLogSink {
  public:
    void Write(const ZuLogRecord& record) override {
        if (record.file.empty()) return;
        std::string line = ZuFormatLogLine(record);
        line += '\n';
        int fd = OpenForAppend(record.file);
        if (fd < 0) return;
        if (RotateIfFull(record.file, fd, line.size())) {
            // The line starts the new file.
            ::close(fd);
            fd = OpenForAppend(record.file);
            if (fd < 0) return;
        }
        // One write per line: with O_APPEND the line lands whole at the end even when several
        // processes share the file.
        std::size_t done = 0;
        while (done < line.size()) {
            ssize_t put = ::write(fd, line.data() + done, line.size() - done);
            if (put < 0 && errno == EINTR) continue;
            if (put <= 0) break;
            done += static_cast<std::size_t>(put);
        }
        ::close(fd);
    }
};

void Dispatch(const ZuLogRecord& record) {
    g_inFlight.fetch_add(1);
    struct Leave {
        ~Leave() { g_inFlight.fetch_sub(1); }
    } leave;  // also when the sink throws
    ZuLogSink* sink = g_sink.load();
    if (!sink) sink = ZuDefaultLogSink();
    sink->Write(record);
}

}  // namespace

// ---------------------------------------------------------------------------------------------

ZuLogSink::~ZuLogSink() = default;

ZuLogSink* ZuDefaultLogSink() {
    // Never destroyed: threads may still log while the process exits.
    static ZuLogSink* sink = new FileLogSink();
    return sink;
}

ZuLogSink* ZuSetLogSink(ZuLogSink* sink) {
    ZuLogSink* previous = g_sink.exchange(sink);
    while (g_inFlight.load() > 0) ::sched_yield();
    return previous ? previous : ZuDefaultLogSink();
}

ZuLogSink* ZuGetLogSink() {
    ZuLogSink* sink = g_sink.load();
    return sink ? sink : ZuDefaultLogSink();
}

std::string ZuFormatLogLine(const ZuLogRecord& record) {
    std::string line = TimeStamp();
    line += ' ';
    line += std::to_string(::getpid());
    line += ' ';
    line += std::to_string(CurrentTid());
    line += ' ';
    line += std::to_string(record.jobId);
    if (record.channel == ZU_LOG_STRUCTURED) {
        line += " W" + std::to_string(record.level) + " " + record.tag + ":" +
                std::to_string(record.line);
    } else {
        line += record.isError ? " ERR " : " L" + std::to_string(record.level) + " ";
        line += record.tag.empty() ? "-" : record.tag;
    }
    line += ' ';
    // One record, one line: a line feed in the text (tool output is logged) would otherwise
    // start what reads as a record of its own. A record can be a whole RMAN run, so the escaped
    // size is counted first and the text written once into a line of exactly that size, with
    // room for the line end the file sink adds.
    const std::string& text = record.text;
    const std::size_t head = line.size();
    const std::size_t escaped = EscapedSize(text.data(), text.size());
    line.reserve(head + escaped + 1);
    line.resize(head + escaped);
    EscapeInto(text.data(), text.size(), &line[head]);
    return line;
}

int ZuGetDebugLevel() {
    int level = g_debugLevel.load();
    if (level == kUnresolvedLevel) {
        level = ResolveLevel("ZU_DEBUG_LEVEL", "nDebugLevel");
        int expected = kUnresolvedLevel;
        if (!g_debugLevel.compare_exchange_strong(expected, level)) level = expected;
    }
    return level;
}

void ZuSetDebugLevel(int level) {
    g_debugLevel.store(level == kUnresolvedLevel ? 0 : level);
}

// ---------------------------------------------------------------------------------------------

ZuCaptureLogSink::ZuCaptureLogSink(bool forward)
    : m_previous(nullptr), m_forward(forward), m_ownerPid(static_cast<int>(::getpid())) {
    m_previous = ZuSetLogSink(this);
}

ZuCaptureLogSink::~ZuCaptureLogSink() {
    ZuSetLogSink(m_previous);
}

void ZuCaptureLogSink::Write(const ZuLogRecord& record) {
    if (static_cast<int>(::getpid()) != m_ownerPid) {
        // A forked child: the mutex may have been held by another thread at the fork, and what
        // the child keeps here could never reach the test anyway.
        m_previous->Write(record);
        return;
    }
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_records.push_back(record);
    }
    if (m_forward) m_previous->Write(record);
}

std::vector<ZuLogRecord> ZuCaptureLogSink::Records() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_records;
}

std::vector<std::string> ZuCaptureLogSink::Texts(ZuLogChannel channel) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<std::string> texts;
    for (const auto& record : m_records) {
        if (record.channel == channel) texts.push_back(record.text);
    }
    return texts;
}

bool ZuCaptureLogSink::HasText(const std::string& text, ZuLogChannel channel) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    for (const auto& record : m_records) {
        if (record.channel == channel && record.text == text) return true;
    }
    return false;
}

bool ZuCaptureLogSink::AnyContains(const std::string& part) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    for (const auto& record : m_records) {
        if (record.text.find(part) != std::string::npos) return true;
    }
    return false;
}

void ZuCaptureLogSink::Clear() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_records.clear();
}

// ---------------------------------------------------------------------------------------------

EvDebugFileInstance::EvDebugFileInstance() = default;

EvDebugFileInstance::EvDebugFileInstance(const std::string& name) : m_name(name) {}

EvDebugFileInstance::~EvDebugFileInstance() = default;

void EvDebugFileInstance::setName(const std::string& name) {
    m_name = name;
}

std::string EvDebugFileInstance::resolvePath() const {
    return ResolveLogFile(m_name);
}

EvDebug::EvDebug() : m_file(nullptr) {}

EvDebug::EvDebug(EvDebugFileInstance* file) : m_file(file) {}

EvDebug::~EvDebug() = default;

bool EvDebug::initialize(EvDebugFileInstance* file, unsigned int moduleId, long long jobId,
                         bool flag, const char* name) {
    m_file = file;
    m_moduleId = moduleId;
    m_jobId = jobId;
    if (file && name && *name) file->setName(name);
    const std::string path = FilePath();
    if (path.empty()) return false;
    int fd = OpenForAppend(path);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

std::string EvDebug::FilePath() {
    return ResolveLogFile(m_file ? m_file->getName() : "");
}

// A line that cannot be built (no memory) is dropped: a log call never fails its caller.
void EvDebug::Emit(const char* function, int level, long long jobId, const char* format,
                   va_list args) noexcept try {
    if (level > 0 && level > ZuGetDebugLevel()) return;
    ZuLogRecord record;
    record.channel = ZU_LOG_DIAGNOSTIC;
    record.level = level;
    record.isError = level < 0;
    record.tag = function ? function : "";
    record.text = FXString::FormatV(format, args);
    record.jobId = jobId;
    record.file = FilePath();
    Dispatch(record);
} catch (...) {
}

void EvDebug::Debug(const char* function, const char* format, ...) {
    va_list args;
    va_start(args, format);
    Emit(function, 0, m_jobId, format, args);
    va_end(args);
}

void EvDebug::DebugLvl(const char* function, int level, const char* format, ...) {
    va_list args;
    va_start(args, format);
    // Levels below 1 would read as plain or error lines; the library's levels start at 1.
    Emit(function, level < 1 ? 1 : level, m_jobId, format, args);
    va_end(args);
}

void EvDebug::Error(const char* function, const char* format, ...) {
    va_list args;
    va_start(args, format);
    Emit(function, -1, m_jobId, format, args);
    va_end(args);
}

void EvDebug::error(const char* format, ...) {
    va_list args;
    va_start(args, format);
    Emit(nullptr, -1, m_jobId, format, args);
    va_end(args);
}

void EvDebug::DebugJob(const char* function, long long jobId, const char* format, ...) {
    va_list args;
    va_start(args, format);
    Emit(function, 0, jobId, format, args);
    va_end(args);
}

void EvDebug::debug(int level, const char* format, ...) {
    va_list args;
    va_start(args, format);
    Emit(nullptr, level < 1 ? 1 : level, m_jobId, format, args);
    va_end(args);
}

void EvDebug::DebugV(const char* function, int level, const char* format, va_list args) {
    Emit(function, level < -1 ? -1 : level, m_jobId, format, args);
}

void EvDebug::ResetFileHandleList() {
    g_generation.fetch_add(1);
}

EvEvent::EvEvent() = default;

EvEvent::EvEvent(long long jobId) {
    setJobId(jobId);
}

EvEvent::EvEvent(EvDebugFileInstance* file) : EvDebug(file) {}

EvEvent::~EvEvent() = default;

// ---------------------------------------------------------------------------------------------

CLogWriterInterface::~CLogWriterInterface() = default;

void CLogWriterInterface::write(int level, const char* signature, int line, int reserved1,
                                int reserved2, const char* format, ...) {
    va_list args;
    va_start(args, format);
    writeV(level, signature, line, format, args);
    va_end(args);
}

void CLogWriterInterface::writeV(int level, const char* signature, int line, const char* format,
                                 va_list args) {
    writeRecord(level, signature ? signature : "", line, FXString::FormatV(format, args));
}

// The platform's own writer takes the text over; any other writer, a host's class derived from
// ZuLogWriter too, gets it through writeRecord, as every record.
void CLogWriterInterface::writeText(int level, const char* signature, int line, std::string text) {
    if (typeid(*this) == typeid(ZuLogWriter)) {
        static_cast<ZuLogWriter*>(this)->WriteOwnedText(level, signature ? signature : "", line,
                                                        std::move(text));
        return;
    }
    writeRecord(level, signature ? signature : "", line, text);
}

ZuLogWriter::ZuLogWriter() : m_level(kUnresolvedLevel) {}

ZuLogWriter::ZuLogWriter(int level) : m_level(level) {}

int ZuLogWriter::getLevel() const {
    int level = m_level.load();
    if (level != kUnresolvedLevel) return level;
    // Resolved on first use: the process-wide writer exists before main() sets anything up.
    level = ResolveLevel("ZU_LOG_WRITER_LEVEL", "nLogWriterLevel");
    int expected = kUnresolvedLevel;
    if (!m_level.compare_exchange_strong(expected, level)) level = expected;
    return level;
}

void ZuLogWriter::setLevel(int level) {
    m_level.store(level == kUnresolvedLevel ? 0 : level);
}

void ZuLogWriter::writeRecord(int level, const char* signature, int line, const std::string& text) {
    WriteOwnedText(level, signature, line, std::string(text));
}

void ZuLogWriter::WriteOwnedText(int level, const char* signature, int line, std::string&& text) {
    ZuLogRecord record;
    record.channel = ZU_LOG_STRUCTURED;
    record.level = level;
    record.isError = level < 0;
    record.tag = signature;
    record.text = std::move(text);
    record.line = line;
    record.file = ResolveLogFile("");
    Dispatch(record);
}

boost::shared_ptr<CLogWriterInterface> g_ptrLogWriter(new ZuLogWriter());
