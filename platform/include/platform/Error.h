// Error values of the platform: CQiError (a cheap value that is either success or an error
// number with a message and the code locations it passed through), FXCodeLocation,
// FXErrorUtil, and the platform's exception type ZuException.
#pragma once

#include <exception>
#include <string>
#include <vector>

#include "platform/Export.h"

#if defined(__GNUC__)
#define ZU_PRINTF_LIKE(fmtIndex, firstArg) __attribute__((format(printf, fmtIndex, firstArg)))
#else
#define ZU_PRINTF_LIKE(fmtIndex, firstArg)
#endif

// A point in the source: file, function and line. Cheap to copy.
class ZU_EXPORT FXCodeLocation {
  public:
    FXCodeLocation() = default;
    // Null texts are taken as empty.
    FXCodeLocation(const char* file, const char* function, int line);

    const std::string& File() const { return m_file; }
    const std::string& Function() const { return m_function; }
    int Line() const { return m_line; }
    // "function (file:line)" with the file's base name only.
    std::string AsString() const;

  private:
    std::string m_file;
    std::string m_function;
    int m_line = 0;
};

// The code location of the line where it is written.
#define FX_HERE FXCodeLocation(__FILE__, __func__, __LINE__)

// The platform's error value. A default-constructed CQiError is success. An error carries a
// non-zero code (an errno value or a platform code such as 1627), a message and the code
// locations it was raised at and passed through (innermost first). Copyable, thread-compatible.
class ZU_EXPORT CQiError {
  public:
    CQiError() = default;
    // An error with `code` (0 is turned into -1 so that the value still reads as an error).
    CQiError(long code, std::string message, const FXCodeLocation& where);

    bool Success() const { return m_code == 0; }
    bool IsError() const { return m_code != 0; }
    long GetErrorCode() const { return m_code; }
    // The message alone; empty on success.
    const std::string& GetMessage() const { return m_message; }
    // Text for logs: "Success" for success, else "<message> [<code>]".
    std::string AsString() const;
    // The locations, innermost (where the error was made) first.
    const std::vector<FXCodeLocation>& GetLocations() const { return m_locations; }
    // AsString() followed by " at " and the locations joined by " <- ".
    std::string AsTrace() const;
    // Adds the caller's location when an error is passed on; success values stay unchanged.
    CQiError& Push(const FXCodeLocation& where);

  private:
    long m_code = 0;
    std::string m_message;
    std::vector<FXCodeLocation> m_locations;
};

class ZU_EXPORT FXErrorUtil {
  public:
    // An error with code `err` and the printf-formatted message, made at `where`. An `err` of 0
    // gives code -1. Messages of any length are kept whole.
    static CQiError ErrorErrNo(const FXCodeLocation& where, int err, const char* format, ...)
        ZU_PRINTF_LIKE(3, 4);
    // True when `error` is an error whose code equals `err`.
    static bool IsErrNo(const CQiError& error, int err);
};

// The platform's exception type. what() returns the message.
class ZU_EXPORT ZuException : public std::exception {
  public:
    // Null texts are taken as empty.
    ZuException(const char* function, const std::string& message, const char* file, int line,
                long code);

    const std::string& getMessage() const { return m_message; }
    const std::string& getFunction() const { return m_function; }
    const std::string& getFile() const { return m_file; }
    int getLine() const { return m_line; }
    long getCode() const { return m_code; }
    const char* what() const noexcept override { return m_message.c_str(); }

  private:
    std::string m_function;
    std::string m_message;
    std::string m_file;
    int m_line;
    long m_code;
};
