#pragma once
// What an app bundle is called, which version it is and how it was
// launched, for any bundle. Every answer is read afresh from the bundle's
// Info.plist, its localized name table ("InfoPlist.loctable" among the
// resources: localization -> Info.plist keys) and the file system; nothing
// is cached or written, nothing throws or logs: a source that fails gives
// way to the next one, to no value or to false.
//
// The file name of a bundle is the last component of its path without the
// extension (/Applications/Foo Bar.app -> "Foo Bar").

#include <optional>
#include <string>

#include "PelmoraBase/Build/BuildNumber.hpp"
#include "PelmoraBase/Build/Version.hpp"
#include "Platform/Foundation/Bundle.hpp"

namespace pelmora {

/// "CFBundleDisplayName" when it is a non-empty text.
std::optional<std::string> displayName(const platform::Bundle& bundle);
/// `displayName` of the main bundle; none without a main bundle.
std::optional<std::string> mainBundleDisplayName();
/// "CFBundleName" when it is a non-empty text, else the file name.
std::string bundleName(const platform::Bundle& bundle);
/// The file name.
std::string canonicalName(const platform::Bundle& bundle);
/// The name in the user's preferred localization: from the name table (the
/// first preferred localization with a non-empty display name, else the
/// first bundle name met), then the display name and bundle name of the
/// localized and the plain info dictionary, then the file name.
std::string localizedInfoPlistName(const platform::Bundle& bundle);
/// The English name: the name table's "en", "en_US", "en_GB" and "en_..."
/// entries, then the plain info dictionary's display name and bundle name.
std::optional<std::string> enInfoPlistName(const platform::Bundle& bundle);
/// The name to show: the first alternate name of a "Creator Studio" bundle,
/// else the localized name where it differs from `bundleName`, else the
/// file name; without a trailing ".app", ".appex" and ".prefPane".
std::string preferredDisplayName(const platform::Bundle& bundle);
/// The bundle's path, decoded, without one trailing "/" ("/" stays "/").
std::string sanitizedPath(const platform::Bundle& bundle);

/// "CFBundleShortVersionString", "CFBundleVersion", "DTSDKName" when texts
/// (an empty text is returned as it is).
std::optional<std::string> versionString(const platform::Bundle& bundle);
std::optional<std::string> buildNumberString(const platform::Bundle& bundle);
std::optional<std::string> sdkName(const platform::Bundle& bundle);
/// The parsed `versionString` and `buildNumberString`.
std::optional<Version> version(const platform::Bundle& bundle);
std::optional<BuildNumber> buildNumber(const platform::Bundle& bundle);

/// Whether a component of the bundle's path is exactly "AppTranslocation".
bool isRunningTranslocated(const platform::Bundle& bundle);
/// Whether the volume holding the bundle is mounted read-only; false when
/// that cannot be found out.
bool isRunningOnReadOnlyVolume(const platform::Bundle& bundle);
/// "EXAppExtensionAttributes" / "SettingsExtensionAttributes" /
/// "allowsXAppleSystemPreferencesURLScheme" when each level is there and the
/// last is a Boolean; false otherwise.
bool allowsXAppleSystemPreferencesURLScheme(const platform::Bundle& bundle);

}  // namespace pelmora
