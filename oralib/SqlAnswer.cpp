#include "SqlAnswer.h"

#include <cctype>
#include <cstring>

#include "platform/Strings.h"

namespace oralib_sql {

namespace {

// The output's lines without their line ends.
std::vector<std::string> Lines(const std::string& output) {
    std::vector<std::string> lines;
    std::string::size_type start = 0;
    while (start <= output.size()) {
        std::string::size_type end = output.find('\n', start);
        if (end == std::string::npos) end = output.size();
        std::string line = output.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
        start = end + 1;
    }
    return lines;
}

// A line without the prompts and blanks in front of what the tool printed after them.
std::string WithoutPrompts(const std::string& line) {
    std::string::size_type at = 0;
    for (;;) {
        while (at < line.size() && (line[at] == ' ' || line[at] == '\t')) ++at;
        if (line.compare(at, 4, "SQL>") == 0) {
            at += 4;
            continue;
        }
        return line.substr(at);
    }
}

bool IsOracleErrorLine(const std::string& text) {
    if (text.size() < 10 || text.compare(0, 4, "ORA-") != 0 || text[9] != ':') return false;
    for (int i = 4; i < 9; ++i) {
        if (!std::isdigit(static_cast<unsigned char>(text[i]))) return false;
    }
    return true;
}

std::string Trimmed(std::string text) {
    trim_both(text);
    return text;
}

}  // namespace

std::vector<std::string> OracleErrorLines(const std::string& output) {
    std::vector<std::string> errors;
    for (const std::string& line : Lines(output)) {
        const std::string text = Trimmed(line);
        if (IsOracleErrorLine(text) && text.compare(0, 10, "ORA-28002:") != 0) {
            errors.push_back(text);
        }
    }
    return errors;
}

std::string OracleErrors(const std::string& output) {
    std::string joined;
    for (const std::string& line : OracleErrorLines(output)) {
        if (!joined.empty()) joined += "; ";
        joined += line;
    }
    return joined;
}

std::string FailureOf(const std::string& output) {
    const std::string errors = OracleErrors(output);
    if (!errors.empty()) return errors;
    return output.find("ERROR at") != std::string::npos ? "the statement failed" : std::string();
}

std::vector<std::string> AnswerLines(const std::string& output, const std::string& marker) {
    std::vector<std::string> answers;
    for (const std::string& line : Lines(output)) {
        const std::string text = WithoutPrompts(line);
        if (!marker.empty() && text.compare(0, marker.size(), marker) == 0) {
            answers.push_back(text.substr(marker.size()));
        }
    }
    return answers;
}

bool MarkedValue(const std::string& output, const std::string& marker, std::string* value) {
    for (const std::string& rest : AnswerLines(output, marker)) {
        const std::string::size_type end = rest.find('^');
        if (end == std::string::npos) continue;
        *value = Trimmed(rest.substr(0, end));
        return true;
    }
    return false;
}

std::string FirstErrorCode(const std::string& errors) {
    const std::string::size_type at = errors.find("ORA-");
    if (at == std::string::npos || errors.size() < at + 9) return errors;
    return errors.substr(at, 9);
}

}  // namespace oralib_sql
