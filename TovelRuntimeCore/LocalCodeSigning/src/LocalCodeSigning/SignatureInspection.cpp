/*
 * Reads a bundle's signature style, leaf certificate hash and entitlements through codesign, and
 * finds its sidecar executables on disk. The signature inspections turn a failed tool run into
 * unknown or nullopt instead of throwing, while sidecarExecutableURLs can throw when its folder
 * cannot be listed. prepareEntitlementsFile passes the exported text through
 * entitlementsDictionary, adds to the result and writes it to a private folder. It has to run
 * while the bundle still has its signature, and the file it returns goes to removeEntitlementsFile
 * after signing.
 */
#include "LocalCodeSigning/SignatureInspection.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unicode/regex.h>
#include <unicode/unistr.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <system_error>

#include "LocalCodeSigning/CommandRunner.hpp"
#include "Platform/CoreFoundation/CFValues.hpp"
#include "Platform/Foundation/FileManager.hpp"
#include "Platform/PropertyList/PropertyListSerialization.hpp"
#include "Platform/Values/UUID.hpp"

namespace tovel::LocalCodeSigning {
namespace signatureinspection {


constexpr double inspectionTimeLimit = 60;
constexpr std::string_view sidecarRootPath = "Contents/Resources/tovel-runtime";
constexpr std::string_view sidecarBinPath = "build/bin";
// One capture of 40 hexadecimal digits (20 bytes), searched for anywhere in the text rather than
// matched against the whole of it.
constexpr const char* leafHashPattern = R"re(certificate leaf = H"([0-9A-Fa-f]{40})")re";

/// The byte-swapped and the native forms of the Mach-O and universal-binary
/// magic numbers, as the first four bytes read in little-endian order.
constexpr std::array<std::uint32_t, 8> machOMagics = {
    0xFEEDFACE, 0xFEEDFACF, 0xCEFAEDFE, 0xCFFAEDFE, 0xCAFEBABE, 0xCAFEBABF, 0xBEBAFECA, 0xBFBAFECA,
};

std::string codesignPath() { return toolPath("codesign"); }

/// Standard output, a line feed and standard error, as `codesign` may answer
/// on either stream.
std::string joinedOutput(const CommandResult& result) { return result.stdout + "\n" + result.stderr; }

/// Whether `text` holds `search` when both are case-folded (full Unicode
/// folding, the same whatever the process locale).
bool containsFolded(std::string_view text, std::string_view search) {
  auto haystack = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  auto needle = icu::UnicodeString::fromUTF8(icu::StringPiece(search.data(), static_cast<int32_t>(search.size())));
  haystack.foldCase();
  needle.foldCase();
  return haystack.indexOf(needle) >= 0;
}

/// The first capture of the leaf-hash expression in `text`, in upper case.
std::optional<std::string> firstLeafHash(std::string_view text) {
  // The pattern is compiled once for the process and shared; each call makes its own matcher,
  // which holds the changing match state. If compiling fails, pattern stays null and each call
  // returns nullopt.
  UErrorCode status = U_ZERO_ERROR;
  UParseError parseError{};
  static const std::unique_ptr<icu::RegexPattern> pattern(
      icu::RegexPattern::compile(icu::UnicodeString::fromUTF8(leafHashPattern), 0, parseError, status));
  if (!pattern) return std::nullopt;
  status = U_ZERO_ERROR;
  // Must stay a named variable: the matcher refers to this string without copying it, so a
  // temporary would be gone before find runs.
  const auto input = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  std::unique_ptr<icu::RegexMatcher> matcher(pattern->matcher(input, status));
  if (U_FAILURE(status) || !matcher || !matcher->find(status) || U_FAILURE(status)) return std::nullopt;
  if (matcher->groupCount() < 1 || matcher->start(1, status) < 0 || U_FAILURE(status)) return std::nullopt;
  std::string hash;
  matcher->group(1, status).toUTF8String(hash);
  if (U_FAILURE(status)) return std::nullopt;
  // Changes ASCII letters alone, whatever the locale: 0a1b becomes 0A1B.
  std::transform(hash.begin(), hash.end(), hash.begin(),
                 [](char c) { return c >= 'a' && c <= 'f' ? static_cast<char>(c - 'a' + 'A') : c; });
  return hash;
}

/// Makes `folder` (which must not exist) 0700, its missing parents too.
bool makePrivateFolder(const std::filesystem::path& folder) {
  try {
    platform::FileManager::createDirectory(folder.parent_path(), true, 0700);
  } catch (const std::exception&) {
    return false;
  }
  // The last component is made by mkdir itself, which fails if anything already has that name, so
  // the folder is certain to be new; the parents may exist.
  return ::mkdir(folder.c_str(), 0700) == 0;
}

/// Writes `bytes` to the new file `path` (0600); false when it existed or a
/// write failed.
bool writeNewPrivateFile(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
  // O_EXCL makes an existing file or link an error, so old content is never overwritten.
  const int descriptor = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (descriptor < 0) return false;
  std::size_t written = 0;
  while (written < bytes.size()) {
    const auto count = ::write(descriptor, bytes.data() + written, bytes.size() - written);
    if (count < 0 && errno == EINTR) continue;
    // A write of 0 bytes also ends the loop, which would otherwise spin without progress. Short
    // writes continue where they stopped: with 200 of 500 bytes done, the next call offers 300
    // from offset 200.
    if (count <= 0) break;
    written += static_cast<std::size_t>(count);
  }
  // close can report a delayed write error, so it counts towards success.
  const bool closed = ::close(descriptor) == 0;
  return written == bytes.size() && closed;
}

}  // namespace signatureinspection

using namespace signatureinspection;

SignatureStyle inspectSignatureStyle(const platform::URL& url) {
  std::string text;
  try {
    // Failure is allowed because codesign exits with a non-zero status for an unsigned file, and
    // the text saying so is needed below.
    const auto result =
        runCommand(codesignPath(), {"-dv", "--verbose=4", url.path()}, "Inspecting code signature", true,
                   inspectionTimeLimit);
    text = joinedOutput(result);
  } catch (...) {
    return SignatureStyle::unknown;
  }
  if (text.find("Signature=adhoc") != std::string::npos) return SignatureStyle::adHoc;
  if (text.find("Authority=") != std::string::npos) return SignatureStyle::identity;
  if (containsFolded(text, "not signed")) return SignatureStyle::unsigned_;
  return SignatureStyle::unknown;
}

std::optional<std::string> inspectLeafCertificateHash(const platform::URL& url) {
  std::string text;
  try {
    const auto result =
        runCommand(codesignPath(), {"-d", "-r-", url.path()}, "Inspecting designated requirement", true,
                   inspectionTimeLimit);
    // A non-zero status, as for an unsigned bundle, gives nullopt. So does an ad-hoc signature,
    // whose requirement names no leaf certificate for the pattern to find.
    if (result.terminationStatus != 0) return std::nullopt;
    text = joinedOutput(result);
  } catch (...) {
    return std::nullopt;
  }
  return firstLeafHash(text);
}

bool isMachOFile(const platform::URL& url) {
  // Not blocking: a FIFO among the files answers at once instead of waiting
  // for a writer.
  const int descriptor = ::open(url.path().c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (descriptor < 0) return false;
  std::array<std::uint8_t, 4> bytes{};
  std::size_t got = 0;
  while (got < bytes.size()) {
    const auto count = ::read(descriptor, bytes.data() + got, bytes.size() - got);
    if (count < 0 && errno == EINTR) continue;
    // End of file or an error, such as from reading a directory, stops the loop; fewer than four
    // bytes then count as not Mach-O.
    if (count <= 0) break;
    got += static_cast<std::size_t>(count);
  }
  ::close(descriptor);
  if (got < bytes.size()) return false;
  // Assembled by shifts, so the host's byte order does not matter: the bytes CF FA ED FE give
  // 0xFEEDFACF.
  const std::uint32_t value = static_cast<std::uint32_t>(bytes[0]) | (static_cast<std::uint32_t>(bytes[1]) << 8) |
                              (static_cast<std::uint32_t>(bytes[2]) << 16) |
                              (static_cast<std::uint32_t>(bytes[3]) << 24);
  return std::find(machOMagics.begin(), machOMagics.end(), value) != machOMagics.end();
}

std::vector<platform::URL> sidecarExecutableURLs(const platform::URL& bundleURL) {
  const auto root = bundleURL.appending(sidecarRootPath, platform::URL::DirectoryHint::isDirectory);
  struct stat rootStatus {};
  if (::lstat(root.path().c_str(), &rootStatus) != 0 || S_ISLNK(rootStatus.st_mode)) return {};

  const auto bin = root.appending(sidecarBinPath, platform::URL::DirectoryHint::isDirectory);
  bool isDirectory = false;
  if (!platform::FileManager::fileExists(bin.path(), &isDirectory) || !isDirectory) return {};

  std::vector<std::string> names;
  // Takes direct entries, not those of subfolders, and skips names starting with a dot. The
  // iterator has no defined order, so the names are sorted to make the signing order repeatable.
  for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::path(bin.path()))) {
    auto name = entry.path().filename().string();
    if (!name.starts_with(".")) names.push_back(std::move(name));
  }
  std::stable_sort(names.begin(), names.end());
  std::vector<platform::URL> sidecars;
  for (const auto& name : names) {
    auto candidate = bin.appendingPathComponent(name, false);
    if (isMachOFile(candidate)) sidecars.push_back(std::move(candidate));
  }
  return sidecars;
}

std::optional<platform::CFDictionaryRef> entitlementsDictionary(std::string_view codesignOutput) {
  static constexpr std::string_view xmlStart = "<?xml";
  static constexpr std::string_view plistEnd = "</plist>";
  const auto start = codesignOutput.find(xmlStart);
  const auto end = codesignOutput.find(plistEnd);
  // A closing tag before the declaration bounds no property list.
  if (start == std::string_view::npos || end == std::string_view::npos || end < start) return std::nullopt;
  // Cuts off what codesign prints around the list. With start 10 and end 200 the length is 200 + 8
  // - 10 = 198, which includes the closing tag.
  const auto plist = codesignOutput.substr(start, end + plistEnd.size() - start);
  try {
    const auto root = platform::PropertyListSerialization::propertyListFromData(
        std::span(reinterpret_cast<const std::uint8_t*>(plist.data()), plist.size()));
    auto dictionary = platform::cfCast<platform::CFDictionary>(root);
    if (!dictionary) return std::nullopt;
    for (const auto& entry : *dictionary)
      if (!platform::cfCast<platform::CFString>(entry.key)) return std::nullopt;
    return dictionary;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::optional<platform::URL> prepareEntitlementsFile(std::string_view bundlePath, std::string_view context,
                                                     bool disableLibraryValidation) {
  std::string text;
  try {
    const auto result = runCommand(codesignPath(), {"-d", "--entitlements", ":-", std::string(bundlePath)},
                                   std::string(context) + ": exporting entitlements", true, inspectionTimeLimit);
    text = joinedOutput(result);
  } catch (...) {
    // With something to add, a failed export is tolerated: text stays empty, and so the dictionary
    // starts out empty.
    if (!disableLibraryValidation) return std::nullopt;
  }
  try {
    auto dictionary = entitlementsDictionary(text).value_or(platform::CFDictionary::create());
    const std::filesystem::path folder = platform::FileManager::userDirectory(platform::SearchPathDirectory::temporary) /
                            (std::string(entitlementsFolderPrefix) + platform::UUID().uuidString());
    const std::filesystem::path file = folder / entitlementsFileName;
    // Set before the emptiness check: a bundle without entitlements still gets a file with this
    // one key, whereas without the flag it gets none.
    if (disableLibraryValidation) dictionary->set(disableLibraryValidationEntitlement, platform::CFBoolean::get(true));
    if (dictionary->empty()) return std::nullopt;

    const auto bytes = platform::PropertyListSerialization::dataFromPropertyList(dictionary,
                                                                                 platform::PropertyListFormat::xml);
    // Serialising comes first, so a failure there leaves nothing on disk.
    if (!makePrivateFolder(folder)) return std::nullopt;
    if (!writeNewPrivateFile(file, bytes.bytes())) {
      std::error_code ignored;
      // The file goes first, as remove does not delete a folder that has content.
      std::filesystem::remove(file, ignored);
      std::filesystem::remove(folder, ignored);
      return std::nullopt;
    }
    return platform::URL::fileURLWithPath(file.string(), false);
  } catch (...) {
    return std::nullopt;
  }
}

void removeEntitlementsFile(const std::optional<platform::URL>& fileURL) {
  if (!fileURL) return;
  // Expects a URL from prepareEntitlementsFile, since the parent folder goes too once it is empty.
  // The error_code overloads keep removal failures from throwing out of the EntitlementsRemoval
  // destructor.
  const std::filesystem::path file = fileURL->path();
  std::error_code ignored;
  std::filesystem::remove(file, ignored);
  // The folder held only the file; an emptied folder is all that is removed.
  std::filesystem::remove(file.parent_path(), ignored);
}

}  // namespace tovel::LocalCodeSigning
