#pragma once
// Switching the process locale for a test: both the C library's (setlocale)
// and the C++ global locale change for the lifetime of the object, and both
// are put back when it ends.
//
//   platform::testing::ScopedProcessLocale locale("tr_TR.UTF-8");

#include <clocale>
#include <locale>
#include <stdexcept>
#include <string>

namespace platform::testing {

class ScopedProcessLocale {
 public:
  /// Throws when the machine has no such locale, so a test never passes
  /// while quietly running in the "C" locale.
  explicit ScopedProcessLocale(const std::string& name)
      : previousGlobal_(std::locale()), previousC_(currentCLocale()) {
    std::locale wanted;
    try {
      wanted = std::locale(name);
    } catch (const std::runtime_error&) {
      throw std::runtime_error("locale " + name + " is not installed");
    }
    std::locale::global(wanted);  // also sets the C locale, as setlocale(LC_ALL, name)
    if (std::setlocale(LC_ALL, name.c_str()) == nullptr) {
      restore();
      throw std::runtime_error("locale " + name + " is not installed");
    }
  }
  ~ScopedProcessLocale() { restore(); }
  ScopedProcessLocale(const ScopedProcessLocale&) = delete;
  ScopedProcessLocale& operator=(const ScopedProcessLocale&) = delete;

 private:
  static std::string currentCLocale() {
    const char* current = std::setlocale(LC_ALL, nullptr);
    return current == nullptr ? std::string("C") : std::string(current);
  }
  void restore() {
    std::locale::global(previousGlobal_);
    std::setlocale(LC_ALL, previousC_.c_str());
  }

  std::locale previousGlobal_;
  std::string previousC_;
};

}  // namespace platform::testing
