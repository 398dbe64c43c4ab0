/*
 * Builds error values that carry a code, a message and a list of code locations. A CQiError
 * records where it was created, and each caller passing it up can Push its own location, so
 * AsTrace prints the origin first and then the callers. FXErrorUtil makes such an error from an
 * errno-style code and a printf format, and ZuException holds the same facts as an exception.
 */
#include "platform/Error.h"

#include <cstdarg>
#include <cstdio>

#include "platform/Strings.h"

FXCodeLocation::FXCodeLocation(const char* file, const char* function, int line)
    : m_file(file ? file : ""), m_function(function ? function : ""), m_line(line) {}

std::string FXCodeLocation::AsString() const {
    std::string::size_type slash = m_file.rfind('/');
    std::string base = slash == std::string::npos ? m_file : m_file.substr(slash + 1);
    return m_function + " (" + base + ":" + std::to_string(m_line) + ")";
}

CQiError::CQiError(long code, std::string message, const FXCodeLocation& where)
    : m_code(code == 0 ? -1 : code), m_message(std::move(message)) {
    m_locations.push_back(where);
}

std::string CQiError::AsString() const {
    if (Success()) return "Success";
    return m_message + " [" + std::to_string(m_code) + "]";
}

std::string CQiError::AsTrace() const {
    std::string out = AsString();
    for (std::size_t i = 0; i < m_locations.size(); ++i) {
        out += i == 0 ? " at " : " <- ";
        out += m_locations[i].AsString();
    }
    return out;
}

CQiError& CQiError::Push(const FXCodeLocation& where) {
    // Locations are added only while this holds an error; otherwise the call does nothing but
    // still returns the object for chaining.
    if (IsError()) m_locations.push_back(where);
    return *this;
}

CQiError FXErrorUtil::ErrorErrNo(const FXCodeLocation& where, int err, const char* format, ...) {
    std::string message;
    // Without a format the message stays empty.
    if (format) {
        va_list args;
        va_start(args, format);
        message = FXString::FormatV(format, args);
        va_end(args);
    }
    return CQiError(err, std::move(message), where);
}

bool FXErrorUtil::IsErrNo(const CQiError& error, int err) {
    return error.IsError() && error.GetErrorCode() == err;
}

ZuException::ZuException(const char* function, const std::string& message, const char* file,
                         int line, long code)
    : m_function(function ? function : ""),
      m_message(message),
      m_file(file ? file : ""),
      m_line(line),
      m_code(code) {}
