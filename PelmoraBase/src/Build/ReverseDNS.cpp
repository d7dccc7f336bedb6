/*
 * Checks, parses and combines dotted identifiers made of ASCII letters, digits, hyphens and dots.
 * isValid() is the shared test, and its callers differ in how they report a refusal: parse() and
 * joinComponents() return absent, appendComponents() throws, and fromLiteral() stops the process.
 * The two current-value readers need their stored value set first.
 */
#include "PelmoraBase/Build/ReverseDNS.hpp"

#include "Platform/Fatal.hpp"

namespace pelmora {

bool ReverseDNS::isValid(std::string_view text) noexcept {
  if (text.empty()) return false;
  char previous = '.';  // so that a leading "-" or "." is refused like one after a dot
  for (char c : text) {
    const bool letterOrDigit =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!letterOrDigit) {
      if (c != '-' && c != '.') return false;
      // A dot or hyphen may not follow a dot, so "a..b" and "a.-b" are refused here, while "a--b"
      // passes.
      if (previous == '.') return false;
    }
    previous = c;
  }
  return true;
}

std::optional<ReverseDNS> ReverseDNS::parse(std::string_view text) {
  if (!isValid(text)) return std::nullopt;
  return ReverseDNS(std::string(text));
}

ReverseDNS ReverseDNS::fromLiteral(std::string_view text, std::source_location where) {
  if (!isValid(text)) {
    platform::fatalError("Invalid reverse-DNS literal: '" + std::string(text) + "'", where);
  }
  return ReverseDNS(std::string(text));
}

std::optional<ReverseDNS> ReverseDNS::joinComponents(std::initializer_list<std::string_view> parts) {
  std::string joined;
  for (std::string_view part : parts) {
    // A part may hold dots itself: "com.example" and "app" join to "com.example.app". An empty
    // part is not valid and makes the whole join absent.
    if (!isValid(part)) return std::nullopt;
    if (!joined.empty()) joined += '.';
    joined.append(part);
  }
  return ReverseDNS(std::move(joined));
}

ReverseDNS ReverseDNS::appendComponents(std::initializer_list<std::string_view> parts) const {
  std::string result = rawValue_;
  for (std::string_view part : parts) {
    // Unlike in joinComponents(), an empty part is skipped and adds no dot.
    if (part.empty()) continue;
    if (!isValid(part)) throw Error::invalidComponent(std::string(part));
    result += '.';
    result.append(part);
  }
  return ReverseDNS(std::move(result));
}

ReverseDNS ReverseDNS::current(std::source_location where) {
  if (!unsafeCurrent) platform::fatalError("ReverseDNS.current was read before it was set", where);
  return *unsafeCurrent;
}

ReverseDNS ReverseDNS::mainApp(std::source_location where) {
  if (!unsafeMainApp) platform::fatalError("ReverseDNS.mainApp was read before it was set", where);
  return *unsafeMainApp;
}

}  // namespace pelmora
