/*
 * Builds the URLs of known folders, tools and web pages, and answers two questions about where a
 * URL lies. The enum overloads of url() go through rawValue(), so an address is changed in one
 * place. Those for files also expand a leading tilde.
 */
#include "PelmoraMacOSUtils/Helpers/URLLocations.hpp"

#include "PelmoraBase/Build/ReverseDNS.hpp"
#include "PelmoraMacOSUtils/Helpers/PathTilde.hpp"
#include "Platform/Fatal.hpp"
#include "Platform/Foundation/FileManager.hpp"

namespace pelmora {
namespace URLLocation {

platform::URL pelmoraCachesDirectory() {
  // The identity must be set before the first call; the return below dereferences it and uses it
  // as the folder name.
  platform::precondition(ReverseDNS::unsafeCurrent.has_value(), "The app's reverse-DNS identity is not set");
  const auto caches = platform::FileManager::userDirectory(platform::SearchPathDirectory::caches);
  return platform::URL::fileURLWithPath(caches.string(), true)
      .appendingPathComponent(ReverseDNS::unsafeCurrent->rawValue(), true);
}

std::string_view rawValue(File file) {
  switch (file) {
    case File::systemApps: return "/Applications";
    case File::userApps: return "~/Applications";
    case File::hidutil: return "/usr/bin/hdiutil";
  }
  return "/";
}

platform::URL url(File file) {
  // "~/Applications" becomes "/Users/ann/Applications" when the home is "/Users/ann"; a file URL
  // would otherwise keep the tilde as a literal folder name.
  return platform::URL::fileURLWithPath(expandingTilde(rawValue(file)), platform::URL::DirectoryHint::inferFromPath);
}

std::string_view rawValue(Web page) {
  switch (page) {
    case Web::manual: return "https://pelmora.com/manual";
    case Web::troubleshooting: return "https://pelmora.com/troubleshooting";
    case Web::newsletter: return "https://pelmora.com/newsletter";
    case Web::community: return "https://pelmora.com/community";
    case Web::feedback: return "https://feedback.pelmora.com";
    case Web::x: return "https://x.com/pelmora";
    case Web::youTube: return "https://www.youtube.com/@pelmora";
  }
  return "https://pelmora.com";
}

platform::URL url(Web page) {
  auto made = platform::URL::fromString(rawValue(page));
  // A malformed address in the table above stops here, before the empty optional is dereferenced.
  platform::precondition(made.has_value(), "every web page address is a valid URL");
  return *made;
}

}  // namespace URLLocation

bool isAppTranslocated(const platform::URL& url) {
  for (const auto& component : url.pathComponents()) {
    // Compares whole path components, so a folder named "MyAppTranslocation" does not match.
    if (component == "AppTranslocation") return true;
  }
  return false;
}

// An empty result means not known, which callers must keep apart from false, meaning writable.
std::optional<bool> isOnReadOnlyVolume(const platform::URL& url) {
  if (!url.isFileURL()) return std::nullopt;
  try {
    return platform::FileManager::attributesOfFileSystem(url.path()).isReadOnly;
  } catch (...) {  // any failure of the lookup: not known
    return std::nullopt;
  }
}

}  // namespace pelmora
