#pragma once
// The signing run's entitlements file: the bundle's current entitlements,
// read from `codesign`, plus what the run adds, written as an XML property
// list into a private folder of its own under the temporary folder, and
// removed with that folder when the run ends.

#include <optional>
#include <string>
#include <string_view>

#include "Platform/CoreFoundation/CFCollections.hpp"
#include "Platform/Values/URL.hpp"
#include "TovelRuntimeCore/LocalCodeSigning/SignatureInspection.hpp"

namespace tovel::LocalCodeSigning {

/// The entitlement that lets the signed app load libraries signed by others.
inline constexpr std::string_view disableLibraryValidationEntitlement =
    "com.apple.security.cs.disable-library-validation";
/// The start of the name of each entitlements file's folder; a new UUID
/// follows.
inline constexpr std::string_view entitlementsFolderPrefix = "tovel-sign-entitlements-";
inline constexpr std::string_view entitlementsFileName = "entitlements.plist";

/// The entitlements of the bundle at `bundlePath` (empty when it has none or
/// `codesign` cannot tell), with `disableLibraryValidationEntitlement` set to
/// true when `disableLibraryValidation` holds, written to
/// "<temporary folder>/tovel-sign-entitlements-<UUID>/entitlements.plist"
/// (folder 0700 and file 0600, both newly made). Nothing when there is
/// nothing to write, when `codesign` cannot be run and nothing is added, or
/// when the file cannot be made; never throws. `context` starts the text of
/// the `codesign` run.
std::optional<platform::URL> prepareEntitlementsFile(std::string_view bundlePath, std::string_view context,
                                                     bool disableLibraryValidation);

/// Removes an entitlements file made by `prepareEntitlementsFile` and its
/// folder; nothing for no URL. Failures are ignored.
void removeEntitlementsFile(const std::optional<platform::URL>& fileURL);

/// The dictionary of the XML property list in the output of a `codesign`
/// entitlements export: the text from the first "<?xml" to the end of the
/// first "</plist>". Nothing when either is missing, "</plist>" comes first,
/// the text does not parse, or its root is not a dictionary with text keys.
std::optional<platform::CFDictionaryRef> entitlementsDictionary(std::string_view codesignOutput);

}  // namespace tovel::LocalCodeSigning
