#pragma once
// The error of a failed system call in the asynchronous I/O layer.

#include <string>
#include <system_error>

namespace platform::io {

/// A failed system call: `code()` holds the errno value (generic category),
/// `what()` reads "<context>: <description> (<ERRNO NAME>)", e.g.
/// "write: Broken pipe (EPIPE)". The text is the same in every locale.
class IOError : public std::system_error {
 public:
  /// `context` names what failed ("read", "pidfd_open", ...).
  IOError(int errnoValue, const std::string& context);

  int errnoValue() const noexcept { return code().value(); }
  const char* what() const noexcept override { return message_.c_str(); }

 private:
  std::string message_;
};

}  // namespace platform::io
