#pragma once
// What a bundle or a file carries before local signing touches it: the kind
// of its signature, the leaf certificate its designated requirement names,
// and the executables it carries in its runtime folder that are signed on
// their own before the bundle.
//
// The signature questions are answered by running `codesign` (the first
// executable of that name on PATH, else "/usr/bin/codesign") for at most 60
// seconds; a run that cannot start, overruns or loses its output gives the
// "could not tell" answer, never an error. Nothing here keeps state or logs.

#include <optional>
#include <string>
#include <vector>

#include "Platform/Values/URL.hpp"

namespace tovel::LocalCodeSigning {

enum class SignatureStyle {
  /// Signed with a certificate-based identity.
  identity,
  /// Signed ad hoc (no certificate).
  adHoc,
  /// Not signed.
  unsigned_,
  /// The signature could not be determined.
  unknown,
};

/// The kind of signature the bundle or file at `url` carries now.
SignatureStyle inspectSignatureStyle(const platform::URL& url);

/// The SHA-1 hash (40 upper-case hexadecimal digits) of the leaf certificate
/// that the designated requirement of the bundle or file at `url` names;
/// nothing when it names none, or the requirement cannot be read.
std::optional<std::string> inspectLeafCertificateHash(const platform::URL& url);

/// Whether the file at `url` begins with a Mach-O or universal-binary magic
/// number (in either byte order). Unreadable and short files are not; ELF
/// executables never are.
bool isMachOFile(const platform::URL& url);

/// The Mach-O files of "Contents/Resources/tovel-runtime/build/bin" inside
/// the bundle at `bundleURL`, without hidden files, sorted by name (byte
/// order: upper case first). Empty when the runtime folder is missing or a
/// symbolic link, or the executables folder is missing. Throws the file
/// system's error (std::system_error) when that folder cannot be listed.
std::vector<platform::URL> sidecarExecutableURLs(const platform::URL& bundleURL);

}  // namespace tovel::LocalCodeSigning
