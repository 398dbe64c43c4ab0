// The platform's two log channels.
//
// Diagnostic log: EvDebug / EvEvent, one line per call tagged with the calling operation's name.
// Structured log writer: the process-wide g_ptrLogWriter, records of a level with the writing
// operation's full signature and a source line.
//
// Both channels hand each record to one process-wide sink (ZuLogSink). The default sink
// appends one text line per record to a file in the log directory (registry value
// "EventManager/dEVLOGDIR" of the current instance):
//   2024-05-01 12:00:00.123 <pid> <tid> <jobId> <tag> <text>
// (time in UTC; structured records show "<signature>:<line>" as tag and an "L<level>" field).
// The default file is "<program name>.log"; without a log directory nothing is written to a
// file (the sink still sees every record). Tests replace the sink (ZuCaptureLogSink) to read
// back exactly what was logged.
//
// Fork safety: the write path takes no lock. A line is formatted into a local buffer and
// written with one write(2) on a descriptor opened O_APPEND|O_CLOEXEC for that line, so a
// child forked at any moment can log, and lines of several processes never interleave.
//
// Levels: a DebugLvl/debug line of level L is passed on only when L <= the diagnostic level
// (ZuGetDebugLevel); Debug, DebugJob and error lines always are. The diagnostic level comes
// from the environment variable ZU_DEBUG_LEVEL, else the registry value
// "EventManager/nDebugLevel", else 10 (everything the library writes).
#pragma once

#include <atomic>
#include <boost/shared_ptr.hpp>
#include <cstdarg>
#include <mutex>
#include <string>
#include <vector>

#include "platform/Error.h"
#include "platform/Export.h"

enum ZuLogChannel {
    ZU_LOG_DIAGNOSTIC = 0,  // EvDebug / EvEvent
    ZU_LOG_STRUCTURED = 1,  // g_ptrLogWriter
};

// One log record as the sink receives it.
struct ZU_EXPORT ZuLogRecord {
    ZuLogChannel channel = ZU_LOG_DIAGNOSTIC;
    // Diagnostic: 0 for Debug/DebugJob, 1..10 for DebugLvl/debug, -1 for Error/error.
    // Structured: the record's level (-1 marks an error).
    int level = 0;
    bool isError = false;
    std::string tag;   // diagnostic: the function name given; structured: the signature
    std::string text;  // the formatted message, exactly as formatted (no line end added)
    long long jobId = 0;
    int line = 0;      // structured: the source line given
    std::string file;  // the log file the default sink appends to ("" when there is none)
};

// Receives every record of both channels. Write may be called from any thread and, in a
// forked child, from the child; an implementation must not rely on a lock that a fork could
// leave held (see ZuCaptureLogSink for one way).
class ZU_EXPORT ZuLogSink {
  public:
    virtual ~ZuLogSink();
    virtual void Write(const ZuLogRecord& record) = 0;
};

// The sink that writes log files (the default).
ZU_EXPORT ZuLogSink* ZuDefaultLogSink();
// Installs `sink` for the whole process (null restores the default) and returns the previous
// one (never null). The caller keeps ownership and keeps the sink alive until it is replaced;
// the call waits until writes already handed to the old sink have returned.
ZU_EXPORT ZuLogSink* ZuSetLogSink(ZuLogSink* sink);
ZU_EXPORT ZuLogSink* ZuGetLogSink();
// The text line the default sink writes for a record (without the line end). Line feed,
// carriage return, tab and every other control byte of the message text are written as "\n",
// "\r", "\t" and "\xHH", so that one record is always one line.
ZU_EXPORT std::string ZuFormatLogLine(const ZuLogRecord& record);

// Diagnostic level of the process (see the top of this header). Set overrides the
// environment and the registry for the rest of the process.
ZU_EXPORT int ZuGetDebugLevel();
ZU_EXPORT void ZuSetDebugLevel(int level);

// A sink for tests: installs itself on construction (restoring the previous sink on
// destruction) and keeps every record written in this process. With `forward` each record is
// also passed to the previous sink, so files are written as usual. Records written in a forked
// child are never kept (they could not reach this process); there they go to the previous sink.
class ZU_EXPORT ZuCaptureLogSink : public ZuLogSink {
  public:
    explicit ZuCaptureLogSink(bool forward = false);
    ~ZuCaptureLogSink() override;
    ZuCaptureLogSink(const ZuCaptureLogSink&) = delete;
    ZuCaptureLogSink& operator=(const ZuCaptureLogSink&) = delete;

    void Write(const ZuLogRecord& record) override;

    std::vector<ZuLogRecord> Records() const;
    // The texts of the records of one channel, in order.
    std::vector<std::string> Texts(ZuLogChannel channel = ZU_LOG_DIAGNOSTIC) const;
    // True when some record of `channel` has exactly this text.
    bool HasText(const std::string& text, ZuLogChannel channel = ZU_LOG_DIAGNOSTIC) const;
    // True when some record (either channel) has a text that contains `part`.
    bool AnyContains(const std::string& part) const;
    void Clear();

  private:
    mutable std::mutex m_mutex;
    std::vector<ZuLogRecord> m_records;
    ZuLogSink* m_previous;
    bool m_forward;
    int m_ownerPid;
};

// Names the file a diagnostic log object writes to. An empty name is "<program name>.log";
// a name without "/" lies in the log directory; a name with "/" is a path used as given.
class ZU_EXPORT EvDebugFileInstance {
  public:
    EvDebugFileInstance();
    explicit EvDebugFileInstance(const std::string& name);
    virtual ~EvDebugFileInstance();

    void setName(const std::string& name);
    const std::string& getName() const { return m_name; }
    // The file's full path, or "" when the name needs a log directory and none is configured.
    std::string resolvePath() const;

  private:
    std::string m_name;
};

// A diagnostic log object. Cheap; not thread-safe for concurrent changes (initialize), but its
// log calls may run on several threads at once. Log calls never fail towards the caller.
class ZU_EXPORT EvDebug {
  public:
    EvDebug();
    // Writes to the file named by `file` (not owned; may be null for the default file).
    explicit EvDebug(EvDebugFileInstance* file);
    virtual ~EvDebug();

    // Binds this object to `file` (null: the default file), with module id `moduleId` and job
    // id `jobId`; a non-empty `name` renames the file instance. `flag` is reserved. Returns
    // true when the object has a log file it can append to (the log directory is known and
    // the file opens), false otherwise; the object still logs to the sink either way.
    bool initialize(EvDebugFileInstance* file, unsigned int moduleId, long long jobId, bool flag,
                    const char* name);

    void Debug(const char* function, const char* format, ...) ZU_PRINTF_LIKE(3, 4);
    void DebugLvl(const char* function, int level, const char* format, ...) ZU_PRINTF_LIKE(4, 5);
    void Error(const char* function, const char* format, ...) ZU_PRINTF_LIKE(3, 4);
    void error(const char* format, ...) ZU_PRINTF_LIKE(2, 3);
    void DebugJob(const char* function, long long jobId, const char* format, ...)
        ZU_PRINTF_LIKE(4, 5);
    void debug(int level, const char* format, ...) ZU_PRINTF_LIKE(3, 4);
    // va_list forms for wrappers. `level` 0 for a plain line, -1 for an error line.
    void DebugV(const char* function, int level, const char* format, va_list args)
        ZU_PRINTF_LIKE(4, 0);

    long long getJobId() const { return m_jobId; }
    void setJobId(long long jobId) { m_jobId = jobId; }
    unsigned int getModuleId() const { return m_moduleId; }

    // In a forked child: forget the log files the parent had resolved, so the child's lines
    // go where the child's own registry view says. No descriptor is held between lines, so
    // none can leak into the child.
    static void ResetFileHandleList();

  private:
    void Emit(const char* function, int level, long long jobId, const char* format,
              va_list args) noexcept;
    std::string FilePath();

    EvDebugFileInstance* m_file;
    unsigned int m_moduleId = 0;
    long long m_jobId = 0;
    std::string m_path;
    unsigned long m_pathGeneration = 0;
};

// The log handle that the library passes down.
class ZU_EXPORT EvEvent : public EvDebug {
  public:
    EvEvent();
    explicit EvEvent(long long jobId);
    explicit EvEvent(EvDebugFileInstance* file);
    ~EvEvent() override;
};

// The structured log writer.
class ZU_EXPORT CLogWriterInterface {
  public:
    virtual ~CLogWriterInterface();
    // The writer's current level: a record of level L is meant to be written when L <= it.
    virtual int getLevel() const = 0;
    // Writes one record (no level test here: callers ask getLevel first where they must).
    // `reserved1` and `reserved2` are passed as 0.
    void write(int level, const char* signature, int line, int reserved1, int reserved2,
               const char* format, ...) ZU_PRINTF_LIKE(7, 8);
    void writeV(int level, const char* signature, int line, const char* format, va_list args)
        ZU_PRINTF_LIKE(5, 0);
    // Writes one record whose text is built already, as write(..., "%s", text) would, without
    // passing it through a format; the platform's writer takes the text over rather than
    // copying it. For records that can be whole RMAN runs.
    void writeText(int level, const char* signature, int line, std::string text);

  protected:
    virtual void writeRecord(int level, const char* signature, int line,
                             const std::string& text) = 0;
};

// The platform's writer: records go to the process-wide sink. Its level comes from the
// environment variable ZU_LOG_WRITER_LEVEL, else "EventManager/nLogWriterLevel", else 10.
class ZU_EXPORT ZuLogWriter : public CLogWriterInterface {
  public:
    ZuLogWriter();
    explicit ZuLogWriter(int level);
    int getLevel() const override;
    void setLevel(int level);

  protected:
    void writeRecord(int level, const char* signature, int line, const std::string& text) override;

  private:
    friend class CLogWriterInterface;
    void WriteOwnedText(int level, const char* signature, int line, std::string&& text);

    mutable std::atomic<int> m_level;
};

// The process-wide writer; a ZuLogWriter from the start of the process.
ZU_EXPORT extern boost::shared_ptr<CLogWriterInterface> g_ptrLogWriter;
