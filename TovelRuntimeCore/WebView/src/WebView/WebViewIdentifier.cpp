/*
 * Maps a web view's identity to its raw name, its page file and the URL to load. The URL is looked
 * up in order: a dev server, whose address is read from a host file, then the page in the bundled
 * build folder, then /dev/null as a last resort. The page file name links these steps: identifiers
 * without one get neither a dev server URL nor a built page. The preload script is found relative
 * to the built page, even while the dev server supplies the page itself.
 */
#include "TovelRuntimeCore/WebView/WebViewIdentifier.hpp"

#include <exception>
#include <filesystem>

#include "PelmoraFoundation/Text/StringHelpers.hpp"
#include "PelmoraLog/Log/Logger.hpp"
#include "Platform/Foundation/FileManager.hpp"
#include "TovelRuntimeCore/AppModel/TovelAppPaths.hpp"
#include "TovelRuntimeCore/Runtime/LogDomains.hpp"

namespace tovel {
namespace webviewidentifier {

constexpr std::string_view mainRawValue = "main";
constexpr std::string_view aiAgentRawValue = "aiAgent";

/// Whether `bytes` are well-formed UTF-8 (no overlong forms, no surrogates).
bool isWellFormedUTF8(std::string_view bytes) {
  // Each pass starts on a lead byte, whose high bits give the sequence length and the first
  // payload bits. For E2 82 AC the value grows from 0x2 to 0x82 to 0x20AC, and the index moves on
  // by 3.
  std::size_t index = 0;
  while (index < bytes.size()) {
    const auto lead = static_cast<unsigned char>(bytes[index]);
    std::size_t length = 0;
    std::uint32_t value = 0;
    if (lead < 0x80) {
      ++index;
      continue;
    } else if ((lead & 0xE0) == 0xC0) {
      length = 2;
      value = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
      length = 3;
      value = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
      length = 4;
      value = lead & 0x07;
    } else {
      // A continuation byte (0x80 to 0xBF) in lead position, or a lead of 0xF8 and above, cannot
      // start a character.
      return false;
    }
    // Checked before the inner loop, so a sequence cut off at the end of the text is refused and
    // not read past.
    if (index + length > bytes.size()) return false;
    for (std::size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(bytes[index + k]);
      if ((next & 0xC0) != 0x80) return false;
      value = (value << 6) | (next & 0x3F);
    }
    // Indexed by sequence length: the smallest value that needs that many bytes. C0 80 decodes to
    // 0, which is below 0x80, so it is refused as overlong. Entries 0 and 1 are never used, since
    // single bytes are handled above.
    static constexpr std::uint32_t minimum[] = {0, 0, 0x80, 0x800, 0x10000};
    if (value < minimum[length] || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return false;
    index += length;
  }
  return true;
}

}  // namespace webviewidentifier

// The match is exact and case-sensitive: "Main" becomes a custom identifier, not the main one.
WebViewIdentifier WebViewIdentifier::fromRawValue(std::string_view rawValue) {
  if (rawValue == webviewidentifier::mainRawValue) return main();
  if (rawValue == webviewidentifier::aiAgentRawValue) return aiAgent();
  return custom(std::string(rawValue));
}

// Gives back the text that fromRawValue accepts, so the two fixed names must stay shared between
// both directions.
std::string WebViewIdentifier::rawValue() const {
  switch (kind_) {
    case Kind::main:
      return std::string(webviewidentifier::mainRawValue);
    case Kind::aiAgent:
      return std::string(webviewidentifier::aiAgentRawValue);
    case Kind::custom:
      break;
  }
  return name_;
}

// Custom identifiers have no page of their own, and this empty result is what makes both URL
// lookups fail for them.
std::optional<std::string> WebViewIdentifier::pageFileName() const {
  switch (kind_) {
    case Kind::main:
      return "main-window.html";
    case Kind::aiAgent:
      return "ai-agent-window.html";
    case Kind::custom:
      break;
  }
  return std::nullopt;
}

// Returns the page's URL on the dev server, or nothing when any step fails. The log level tells
// the cases apart: no configured or existing host file is ordinary and logged as debug, an
// unreadable file is a warning, and a text that is no URL is an error.
std::optional<platform::URL> WebViewIdentifier::devServerURL() const {
  namespace Domains = pelmora::Log::Domains;
  const auto hostFile = TovelAppPaths::devServerHostFile();
  if (!hostFile) {
    pelmora::logger::debug(Domains::app, "No dev server host file configured for " + rawValue());
    return std::nullopt;
  }
  const std::string hostPath = hostFile->string();
  if (!platform::FileManager::fileExists(*hostFile)) {
    pelmora::logger::debug(Domains::app, "Dev server host file does not exist",
                           {.event = [&](pelmora::Log::MessageEvent& event) {
                             event.metadata["expectedPath"] = hostPath;
                             event.metadata["hint"] = "Dev server not started - will fall back to build folder";
                           }});
    return std::nullopt;
  }
  std::string text;
  // Covers two failures with one warning: an exception while reading, and contents that are not
  // valid UTF-8.
  bool readable = true;
  try {
    const auto contents = platform::FileManager::contentsOfFile(*hostFile);
    text.assign(contents.asStringView());
    readable = webviewidentifier::isWellFormedUTF8(text);
  } catch (const std::exception&) {
    readable = false;
  }
  if (!readable) {
    pelmora::logger::warning(Domains::app, "Failed to read dev server host file",
                             {.event = [&](pelmora::Log::MessageEvent& event) { event.metadata["path"] = hostPath; }});
    return std::nullopt;
  }
  // Trimming lets the host file end in a line break. An empty or blank file is treated as an
  // invalid URL without trying to parse it.
  const std::string trimmed = pelmora::trimmingWhitespacesAndNewlines(text);
  const auto server = trimmed.empty() ? std::nullopt : platform::URL::fromString(trimmed);
  if (!server) {
    pelmora::logger::error(Domains::app, "Invalid URL in dev server host file",
                           {.event = [&](pelmora::Log::MessageEvent& event) {
                             event.metadata["path"] = hostPath;
                             event.metadata["contents"] = trimmed;
                           }});
    return std::nullopt;
  }
  pelmora::logger::info(Domains::app, "\u2713 Found dev server host file",
                        {.event = [&](pelmora::Log::MessageEvent& event) {
                          event.metadata["serverURL"] = server->absoluteString();
                          event.metadata["hostFile"] = hostPath;
                        }});
  // Asked only after the host file has been checked, so a custom identifier still logs the server
  // that was found and then returns nothing.
  const auto page = pageFileName();
  if (!page) return std::nullopt;
  return server->appendingPathComponent(*page, false);
}

// Looks for the page under "build" in the bundled root. It must exist as something other than a
// directory, otherwise there is no URL.
std::optional<platform::URL> WebViewIdentifier::builtPageURL() const {
  const auto root = TovelAppPaths::bundledRoot();
  if (!root) return std::nullopt;
  const auto page = pageFileName();
  if (!page) return std::nullopt;
  const auto path = *root / "build" / *page;
  // Filled in by fileExists; it is read only when that call returned true, because of the
  // short-circuit.
  bool isDirectory = false;
  if (!platform::FileManager::fileExists(path, &isDirectory) || isDirectory) return std::nullopt;
  return platform::URL::fileURLWithPath(path.string(), false);
}

// Always returns a URL, so callers need no empty case. Both lookups are repeated on each call, so
// a host file that appears or vanishes between calls changes the result.
platform::URL WebViewIdentifier::url() const {
  namespace Domains = pelmora::Log::Domains;
  if (auto server = devServerURL()) {
    pelmora::logger::info(Domains::app, "\U0001F4E1 Using dev server URL for " + rawValue(),
                          {.event = [&](pelmora::Log::MessageEvent& event) {
                            event.metadata["URL"] = server->absoluteString();
                            event.metadata["priority"] = "1-devserver";
                          }});
    return *server;
  }
  if (auto built = builtPageURL()) {
    pelmora::logger::info(Domains::app, "\U0001F4E6 Using bundled build URL for " + rawValue(),
                          {.event = [&](pelmora::Log::MessageEvent& event) {
                            event.metadata["URL"] = built->absoluteString();
                            event.metadata["priority"] = "3-bundled";
                          }});
    return *built;
  }
  pelmora::logger::error(Domains::app, "\u274C No valid URL found for " + rawValue() + " - falling back to /dev/null");
  // Reached for every custom identifier, and for the built-in ones when neither source has the
  // page.
  return platform::URL::fileURLWithPath("/dev/null", false);
}

// Depends on the built page being present: without it there is no preload path, even if the script
// itself exists.
std::optional<std::string> WebViewIdentifier::preloadPath() const {
  const auto built = builtPageURL();
  if (!built) return std::nullopt;
  // For root/build/main-window.html this gives root/build/assets/preload.js, so both built-in
  // pages share one preload script.
  const auto preload = std::filesystem::path(built->path()).parent_path() / "assets" / "preload.js";
  bool isDirectory = false;
  if (!platform::FileManager::fileExists(preload, &isDirectory) || isDirectory) return std::nullopt;
  return preload.string();
}

}  // namespace tovel
