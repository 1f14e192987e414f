// Errors raised by the platform layer. They carry the class library's message texts and are
// shown by the one guard that every event handler runs through.
#pragma once

#include <stdexcept>
#include <string>

namespace kvt {

class PlatformError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// File stream errors.
class EFOpenError : public PlatformError {
  public:
    explicit EFOpenError(const std::string& fileName)
        : PlatformError("Cannot open file " + fileName) {}
};

// A reason, when given, follows the class library's text: "Cannot create file X: reason."
class EFCreateError : public PlatformError {
  public:
    explicit EFCreateError(const std::string& fileName, const std::string& reason = {})
        : PlatformError("Cannot create file " + fileName +
                        (reason.empty() ? "" : ": " + reason + ".")) {}
};

// A detail, when given, says which file and why after the class library's text.
class EReadError : public PlatformError {
  public:
    EReadError() : PlatformError("Stream read error") {}
    explicit EReadError(const std::string& detail)
        : PlatformError("Stream read error. " + detail) {}
};

class EWriteError : public PlatformError {
  public:
    EWriteError() : PlatformError("Stream write error") {}
    explicit EWriteError(const std::string& detail)
        : PlatformError("Stream write error. " + detail) {}
};

// A Wine prefix that cannot be used (not a folder, not readable, not creatable).
class PrefixError : public PlatformError {
  public:
    using PlatformError::PlatformError;
};

// The registry class's errors ("Invalid data type for '%s'", "Failed to set data for '%s'",
// "Failed to create key %s", ...).
class ERegistryException : public PlatformError {
  public:
    using PlatformError::PlatformError;
};

} // namespace kvt
