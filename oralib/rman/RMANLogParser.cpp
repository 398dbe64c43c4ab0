#include "oralib/RMANLogParser.h"

#include <string.h>

#include <cerrno>
#include <cstdint>
#include <exception>
#include <iterator>
#include <new>
#include <string>
#include <vector>

#include <boost/regex.hpp>

#include "oralib/ConnectPassword.h"
#include "platform/Files.h"
#include "platform/Log.h"
#include "platform/Strings.h"

namespace {

// Texts that mark RMAN's output. All comparisons are case-sensitive.
const char kBannerMarker[] = "Recovery Manager: Release";
const char kAttemptOpen[] = "Recovery Manager:";
const char kAttemptClose[] = "Recovery Manager complete";

// Writes one structured record when the writer's level admits it. The level is asked first so
// that a disabled level costs no formatting (attempts can be hundreds of megabytes).
#define RMAN_LOG(level, ...)                                                                \
    do {                                                                                    \
        CLogWriterInterface* writer_ = g_ptrLogWriter.get();                                \
        if (writer_ != nullptr && writer_->getLevel() >= (level))                           \
            writer_->write((level), __PRETTY_FUNCTION__, __LINE__, 0, 0, __VA_ARGS__);      \
    } while (0)

bool LogLevelEnabled(int level) {
    CLogWriterInterface* writer = g_ptrLogWriter.get();
    return writer != nullptr && writer->getLevel() >= level;
}

bool Contains(const std::string& text, const char* what) {
    return text.find(what) != std::string::npos;
}

// Finds the next match of `pattern` at or after `from`. The delimiter patterns hold no special
// character, so every match starts with the pattern's own text: a literal search (memmem, far
// faster than running the regex engine over every position of a large log) finds each
// candidate, and the regex confirms it at that position. Returns false when there is none.
bool FindDelimiter(const std::string& text, std::size_t from, const std::string& literal,
                   const boost::regex& pattern, std::size_t& matchBegin, std::size_t& matchEnd) {
    const char* base = text.data();
    const char* end = base + text.size();
    const char* cursor = base + from;
    while (cursor < end) {
        const void* hit = memmem(cursor, static_cast<std::size_t>(end - cursor), literal.data(),
                                 literal.size());
        if (hit == nullptr) return false;
        const char* candidate = static_cast<const char*>(hit);
        boost::cmatch match;
        boost::match_flag_type flags = boost::match_continuous;
        if (candidate != base) flags |= boost::match_prev_avail;
        if (boost::regex_search(candidate, end, match, pattern, flags)) {
            matchBegin = static_cast<std::size_t>(match[0].first - base);
            matchEnd = static_cast<std::size_t>(match[0].second - base);
            return true;
        }
        cursor = candidate + 1;
    }
    return false;
}

// The number after "errno =" in an SBT message: blanks skipped, digits read up to the first
// other character, 0 when there are none. Saturates instead of overflowing on absurd input.
long ErrnoValueOf(const std::string& line) {
    static const char kErrno[] = "errno =";
    std::size_t pos = line.find(kErrno);
    if (pos == std::string::npos) return -1;
    pos += sizeof(kErrno) - 1;
    while (pos < line.size() && (line[pos] == ' ' || line[pos] == '\t')) ++pos;
    long value = 0;
    while (pos < line.size() && line[pos] >= '0' && line[pos] <= '9') {
        if (value < 100000000L) value = value * 10 + (line[pos] - '0');
        ++pos;
    }
    return value;
}

}  // namespace

const char* OraErrorCaseName(OraErrorCases_t value) {
    switch (value) {
        case RMAN_NO_ERROR: return "RMAN_NO_ERROR";
        case RMAN_UNCLASSIFIED_ERROR: return "RMAN_UNCLASSIFIED_ERROR";
        case RMAN_MML_LOAD_FAILED: return "RMAN_MML_LOAD_FAILED";
        case RMAN_AGENT_SBT_LOAD_FAILED: return "RMAN_AGENT_SBT_LOAD_FAILED";
        case RMAN_INSUFFICIENT_ACCESS: return "RMAN_INSUFFICIENT_ACCESS";
        case RMAN_ARCHIVED_LOG_MISSING: return "RMAN_ARCHIVED_LOG_MISSING";
        case RMAN_SBT_ERRORS: return "RMAN_SBT_ERRORS";
    }
    return "UNKNOWN";
}

CQiError RMANLogParser::Parse(std::string path) {
    try {
        m_logFilePath = std::move(path);
        CQiError error = ReadLinesFromFile();
        if (error.IsError()) return error.Push(FX_HERE);
        std::string none;
        error = ParseOutput(none);
        if (error.IsError()) return error.Push(FX_HERE);
        return error;
    } catch (const std::exception& e) {
        // Out of memory on a huge log is the only thing that can throw here; it must not
        // cross the library's boundary.
        return FXErrorUtil::ErrorErrNo(FX_HERE, RMAN_PARSE_ERROR, "RMAN log [%s] not parsed: %s",
                                       m_logFilePath.c_str(), e.what());
    }
}

CQiError RMANLogParser::ParseOutput(std::string& output) {
    try {
        if (!output.empty()) m_logText = output;
        if (m_logText.find(kBannerMarker) == std::string::npos) {
            // The message quotes the text itself; echoed credentials in it are masked.
            return FXErrorUtil::ErrorErrNo(FX_HERE, RMAN_PARSE_ERROR, "[%s] is not an RMAN log file",
                                           MaskConnectCredentials(output).c_str());
        }

        CQiError error = SeparateAttempts();
        if (error.IsError()) return error.Push(FX_HERE);
        error = IsolateErrorStacks();
        if (error.IsError()) return error.Push(FX_HERE);
        error = RemoveIgnorableErrors();
        if (error.IsError()) return error.Push(FX_HERE);
        error = IdentifyKnownIssues();
        if (error.IsError()) return error.Push(FX_HERE);
        return CQiError();
    } catch (const std::exception& e) {
        return FXErrorUtil::ErrorErrNo(FX_HERE, RMAN_PARSE_ERROR, "RMAN output not parsed: %s",
                                       e.what());
    }
}

CQiError RMANLogParser::ReadLinesFromFile() {
    CQiError error = CQiFile::ReadWholeFile(m_logFilePath, m_logText);
    if (error.IsError()) return error.Push(FX_HERE);
    if (m_logText.empty())
        return FXErrorUtil::ErrorErrNo(FX_HERE, RMAN_PARSE_ERROR, "RMAN Log File [%s] is empty",
                                       m_logFilePath.c_str());
    if (m_logText.find(kBannerMarker) == std::string::npos)
        return FXErrorUtil::ErrorErrNo(FX_HERE, RMAN_PARSE_ERROR, "[%s] is not an RMAN log file",
                                       m_logFilePath.c_str());
    return CQiError();
}

CQiError RMANLogParser::SeparateAttempts() {
    const std::string openText = kAttemptOpen;
    const std::string closeText = kAttemptClose;
    const boost::regex openPattern(openText);
    const boost::regex closePattern(closeText);

    const std::size_t firstNew = m_attempts.size();
    bool open = false;
    std::size_t openedAt = 0;
    std::size_t position = 0;
    for (;;) {
        std::size_t matchBegin = 0;
        std::size_t matchEnd = 0;
        const bool found = open ? FindDelimiter(m_logText, position, closeText, closePattern,
                                                matchBegin, matchEnd)
                                : FindDelimiter(m_logText, position, openText, openPattern,
                                                matchBegin, matchEnd);
        if (!found) break;
        if (!open) {
            open = true;
            openedAt = matchBegin;
        } else {
            // The character just before the closing line (normally its newline) is dropped.
            m_attempts.push_back(m_logText.substr(openedAt, matchBegin - 1 - openedAt));
            open = false;
        }
        position = matchEnd;
    }
    if (open) m_attempts.push_back(m_logText.substr(openedAt));

    const boost::shared_ptr<CLogWriterInterface> writer = g_ptrLogWriter;
    if (writer && writer->getLevel() >= 7) {
        // Echoed connect commands can carry passwords; the log gets them masked. The record is
        // built here rather than through a format: an attempt can be hundreds of megabytes.
        static const char kOpen[] = "attempt:<<";
        static const char kClose[] = ">>\n";
        auto attempt = m_attempts.begin();
        std::advance(attempt, firstNew);
        for (; attempt != m_attempts.end(); ++attempt) {
            std::string record;
            record.reserve(sizeof(kOpen) + attempt->size() + sizeof(kClose));
            record.append(kOpen);
            AppendMaskedConnectCredentials(*attempt, record);
            record.append(kClose);
            writer->writeText(7, __PRETTY_FUNCTION__, __LINE__, std::move(record));
        }
    }
    // Release the memory, not just the contents: logs can be hundreds of megabytes.
    std::string().swap(m_logText);
    return CQiError();
}

CQiError RMANLogParser::IsolateErrorStacks() {
    if (m_attempts.empty()) return FXErrorUtil::ErrorErrNo(FX_HERE, RMAN_PARSE_ERROR, "No attempts identified.");

    std::vector<std::string> lines;
    FXString::Split(m_attempts.back(), "\n", lines, true);
    std::list<std::string> stack;
    for (std::string& line : lines) {
        if (Contains(line, "RMAN-00571") || Contains(line, "RMAN-00569") || Contains(line, "RMAN>"))
            continue;
        if (Contains(line, "RMAN-") || Contains(line, "ORA-")) stack.push_back(std::move(line));
    }
    if (!stack.empty()) m_errorStacks.push_back(std::move(stack));
    return CQiError();
}

CQiError RMANLogParser::RemoveIgnorableErrors() {
    for (std::list<std::string>& stack : m_errorStacks) {
        for (const std::list<std::string>* fragments : {&m_ignorableErrors, &m_additionalIgnorableErrors}) {
            for (const std::string& fragment : *fragments) {
                stack.remove_if([&fragment](const std::string& line) {
                    return line.find(fragment) != std::string::npos;
                });
            }
        }
    }
    return CQiError();
}

CQiError RMANLogParser::IdentifyKnownIssues() {
    if (m_errorStacks.empty()) {
        RMAN_LOG(-1, "No error stacks found");
        m_knownIssues.push_back(RMAN_NO_ERROR);
        return CQiError();
    }

    const std::list<std::string>& stack = m_errorStacks.back();
    std::string text;
    bool afterSbtLine = false;
    for (const std::string& line : stack) {
        text += line;
        text += '\n';
        const bool sbtLine = Contains(line, "ORA-19511");
        if (sbtLine || afterSbtLine) m_sbtErrorLines.push_back(line);
        afterSbtLine = sbtLine;
    }

    auto has = [&text](const char* what) { return Contains(text, what); };

    if (has("RMAN-03009") && has("ORA-19554") && has("ORA-27211")) {
        m_knownIssues.push_back(RMAN_MML_LOAD_FAILED);
        RMAN_LOG(-1, "libobk.so/orasbt.dll load failed");
        return CQiError();
    }
    if (has("RMAN-03009") && has("ORA-19554") && has("ORA-27000") && has("ORA-19511") &&
        has("SBT error = 7111")) {
        const long number = stack.empty() ? -1 : ErrnoValueOf(stack.back());
        if (number < 0 || number == 1004) {
            m_knownIssues.push_back(RMAN_AGENT_SBT_LOAD_FAILED);
            RMAN_LOG(-1, "libZiVev.so/ZiDAZIVI.dll load failed");
        } else if (number >= 1001 && number <= 1007) {
            m_knownIssues.push_back(RMAN_INSUFFICIENT_ACCESS);
            RMAN_LOG(-1, "Insufficient access to install");
        }
        // Any other number is deliberately left unclassified.
        return CQiError();
    }
    if (has("RMAN-03009") && has("ORA-19506") && has("ORA-27028") && has("ORA-19511") &&
        has("Unable to contact the client")) {
        m_knownIssues.push_back(RMAN_INSUFFICIENT_ACCESS);
        RMAN_LOG(-1, "Insufficient access to install");
        return CQiError();
    }
    if (!m_sbtErrorLines.empty() ||
        (has("RMAN-03009") && has("ORA-19506") && has("ORA-27028") && has("ORA-19511"))) {
        m_knownIssues.push_back(RMAN_SBT_ERRORS);
        RMAN_LOG(0, "Some SBTLIB Errors found");
        return CQiError();
    }
    if ((has("RMAN-03002") && has("ORMAN-06726")) ||
        (has("RMAN-03002") && has("MAN-06059") && has("ORA-19625"))) {
        m_knownIssues.push_back(RMAN_ARCHIVED_LOG_MISSING);
        return CQiError();
    }
    if (has("RMAN-") || has("ORA-")) {
        m_knownIssues.push_back(RMAN_UNCLASSIFIED_ERROR);
        if (LogLevelEnabled(0)) RMAN_LOG(0, "Error stack:[[%s]]", MaskConnectCredentials(text).c_str());
        return CQiError();
    }
    m_knownIssues.push_back(RMAN_NO_ERROR);
    RMAN_LOG(0, "No errors found in RMAN callstack");
    return CQiError();
}
