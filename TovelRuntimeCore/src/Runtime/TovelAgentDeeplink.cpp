/*
 * Builds links in the URL scheme of the running build flavor and opens them on the main actor. The
 * scheme comes from the flavor, host and path are percent-encoded separately, and the text is then
 * parsed before query items are added. Opening first yields activation to the main application and
 * then passes the link to the host services, so a link that cannot be built changes no activation.
 */
#include "TovelRuntimeCore/Runtime/TovelAgentDeeplink.hpp"

#include <memory>

#include "PelmoraBase/Build/BuildFlavor.hpp"
#include "PelmoraBase/Build/ReverseDNS.hpp"
#include "PelmoraLog/Log/Logger.hpp"
#include "Platform/Application/Application.hpp"
#include "Platform/Concurrency/MainActor.hpp"
#include "TovelRuntimeCore/Runtime/LogDomains.hpp"
#include "TovelRuntimeCore/Runtime/TovelHostServices.hpp"

namespace tovel {

namespace {

namespace Log = pelmora::Log;
namespace logger = pelmora::logger;

bool isUnreserved(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

bool isSubDelimiter(unsigned char c) {
  return c == '!' || c == '$' || c == '&' || c == '\'' || c == '(' || c == ')' || c == '*' || c == '+' || c == ',' ||
         c == ';' || c == '=';
}

/// `text` with every byte outside `allowed` written as "%XX".
template <class Allowed>
std::string percentEncoded(std::string_view text, Allowed allowed) {
  // Bytes are encoded one at a time through their high and low four bits: a space, 0x20, gives
  // digits 2 and 0, so "%20", and a two-byte UTF-8 character gives two such groups. A percent sign
  // is in neither allowed set used here, so input that is already encoded is encoded again ("%20"
  // becomes "%2520"); callers pass plain text.
  static constexpr char digits[] = "0123456789ABCDEF";
  std::string result;
  for (const char character : text) {
    // Where char is signed, a byte above 0x7F would be negative and index outside the digits,
    // hence the cast.
    const auto byte = static_cast<unsigned char>(character);
    if (allowed(byte)) {
      result += character;
    } else {
      result += '%';
      result += digits[byte >> 4];
      result += digits[byte & 0x0F];
    }
  }
  return result;
}

}  // namespace

std::string TovelAgentDeeplink::scheme() {
  // There is no default label, so a compiler that checks enum switches can point out a flavor
  // added later. Until it gets a case, such a flavor uses the development scheme after the switch.
  switch (pelmora::BuildFlavor::current().caseValue()) {
    case pelmora::BuildFlavor::Case::production:
      return "tovel";
    case pelmora::BuildFlavor::Case::internal:
    case pelmora::BuildFlavor::Case::staging:
      return "tovel-internal";
    case pelmora::BuildFlavor::Case::development:
      break;
  }
  return "tovel-development";
}

std::optional<platform::URL> TovelAgentDeeplink::url(std::string_view path, std::string_view host,
                                                     const std::vector<platform::URL::QueryItem>& queryItems) {
  // A path without a leading slash would run into the host: "agent" and "chat" would read as the
  // host "agentchat". An empty path is fine.
  if (!path.empty() && path.front() != '/') return std::nullopt;
  std::string text = scheme() + "://";
  // A colon or slash in the host is encoded, so it cannot start a port or a path. In the path both
  // stay literal, while "?" and "#" are encoded and cannot start a query or fragment.
  text += percentEncoded(host, [](unsigned char c) { return isUnreserved(c) || isSubDelimiter(c); });
  text += percentEncoded(path, [](unsigned char c) {
    return isUnreserved(c) || isSubDelimiter(c) || c == ':' || c == '@' || c == '/';
  });
  std::optional<platform::URL> url = platform::URL::fromString(text);
  if (!url) return std::nullopt;
  if (!queryItems.empty()) url = url->settingQueryItems(queryItems);
  return url;
}

void TovelAgentDeeplink::open(std::string_view path, std::string_view host,
                              const std::vector<platform::URL::QueryItem>& queryItems) {
  platform::MainActor::assertIsolated();
  const std::optional<platform::URL> link = url(path, host, queryItems);
  if (!link) {
    logger::error(Log::Domains::app,
                  Log::Message{"TovelAgentDeeplink: Failed to create ", std::string(host), " deeplink URL"});
    // Returning here keeps the application from giving up activation for a link that will not be
    // opened.
    return;
  }
  // The main application's process is not known here; it is named by its
  // identifier.
  platform::Application::shared()->yieldActivationToApplication(
      std::make_shared<platform::RunningApplication>(pelmora::ReverseDNS::mainApp().rawValue(), 0));
  // Logged before the attempt, so this line does not show that the link opened; the result of the
  // call below is not used.
  logger::info(Log::Domains::app, "TovelAgentDeeplink: Opening deeplink");
  TovelHostServices::open(*link);
}

}  // namespace tovel
