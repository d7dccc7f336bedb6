#include "Updater/UpdatePayloadVerification.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <mutex>

#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>

#include "Platform/IO/FileDescriptor.hpp"
#include "Platform/Security/SecurityStatus.hpp"
#include "Platform/Security/SignedCode.hpp"
#include "Platform/Security/TrustedPath.hpp"

namespace tovel::updater {
namespace payload_verification {

constexpr std::string_view teamIdentifierKey = "teamIdentifier";
constexpr std::string_view anchorsKey = "anchors";
constexpr std::size_t maximumSettingsSize = 1024 * 1024;

struct SettingsSlot {
  std::mutex mutex;
  std::optional<std::filesystem::path> file;
};

SettingsSlot& settingsSlot() {
  static SettingsSlot slot;
  return slot;
}

[[noreturn]] void fail(std::string message) { throw UpdateBundleVerificationError(std::move(message)); }

/// The system's text for a status, else "OSStatus" and its number.
std::string statusText(platform::OSStatus status) {
  return platform::securityErrorMessage(status).value_or("OSStatus " + std::to_string(status));
}

/// The URL with "." and ".." taken out of its path without asking the file
/// system, as a standardized file URL has it; other URLs stay as they are.
platform::URL standardized(const platform::URL& url) {
  if (!url.isFileURL()) return url;
  std::string path = std::filesystem::path(url.path()).lexically_normal().string();
  while (path.size() > 1 && path.ends_with('/')) path.pop_back();
  return platform::URL::fileURLWithPath(path, url.hasDirectoryPath());
}

/// Ten capital letters and digits.
bool isTeamIdentifier(std::string_view text) {
  return text.size() == 10 &&
         std::all_of(text.begin(), text.end(), [](char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); });
}

/// The bytes of the file at the link-free `path`, which must be the trusted
/// regular file it was when it was checked; none otherwise.
std::optional<std::string> trustedFileText(const std::filesystem::path& path) {
  platform::io::FileDescriptor file(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat status {};
  if (!file || ::fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode)) return std::nullopt;
  if (platform::untrustedItemReason(status, path.string())) return std::nullopt;
  std::string text;
  char buffer[16 * 1024];
  for (;;) {
    const ssize_t count = ::read(file.get(), buffer, sizeof buffer);
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) return std::nullopt;
    if (count == 0) return text;
    if (text.size() + static_cast<std::size_t>(count) > maximumSettingsSize) return std::nullopt;
    text.append(buffer, static_cast<std::size_t>(count));
  }
}

}  // namespace payload_verification

std::filesystem::path updaterSettingsFile() {
  {
    auto& slot = payload_verification::settingsSlot();
    std::lock_guard lock(slot.mutex);
    if (slot.file) return *slot.file;
  }
  std::error_code error;
  const std::filesystem::path executable = std::filesystem::read_symlink("/proc/self/exe", error);
  return executable.parent_path() / updaterSettingsFileName;
}

void setUpdaterSettingsFile(std::optional<std::filesystem::path> file) {
  auto& slot = payload_verification::settingsSlot();
  std::lock_guard lock(slot.mutex);
  slot.file = std::move(file);
}

std::optional<UpdaterSettings> readUpdaterSettings(const std::filesystem::path& file) {
  using namespace payload_verification;
  namespace json = boost::json;
  // The file and every folder above it, links resolved; then the file that
  // is opened must still pass.
  if (platform::untrustedPathReason(file)) return std::nullopt;
  std::error_code error;
  const std::filesystem::path real = std::filesystem::canonical(file, error);
  if (error) return std::nullopt;
  const auto text = trustedFileText(real);
  if (!text) return std::nullopt;

  boost::system::error_code parseError;
  const json::value value = json::parse(*text, parseError);
  const json::object* object = parseError ? nullptr : value.if_object();
  if (object == nullptr || object->size() != 2) return std::nullopt;
  const json::value* team = object->if_contains(teamIdentifierKey);
  const json::value* anchors = object->if_contains(anchorsKey);
  if (team == nullptr || !team->is_string() || !isTeamIdentifier(team->get_string())) return std::nullopt;
  if (anchors == nullptr || !anchors->is_string()) return std::nullopt;
  UpdaterSettings settings{std::string(team->get_string()),
                           platform::SecCertificate::fromPEM(std::string_view(anchors->get_string()))};
  if (settings.anchors.empty()) return std::nullopt;
  return settings;
}

std::shared_ptr<platform::Bundle> verifyUpdatePayload(const platform::URL& url, std::string_view bundleIdentifier) {
  using namespace payload_verification;
  const std::string expected(bundleIdentifier);

  // 1. An app bundle by its name.
  const platform::URL candidate = standardized(url);
  const std::string path = candidate.path();
  if (candidate.pathExtension() != "app") fail("Update payload is not an app bundle: " + path);

  // 2. A bundle at all.
  const std::shared_ptr<platform::Bundle> bundle =
      candidate.isFileURL() ? platform::Bundle::withPath(path) : std::shared_ptr<platform::Bundle>();
  if (!bundle) fail("Update payload could not be loaded as a bundle.");

  // 3. The identifier its Info.plist gives.
  const auto identifier = bundle->bundleIdentifier();
  if (identifier != expected) {
    fail("Update payload bundle identifier " + identifier.value_or("unknown") + " did not match " + expected + ".");
  }

  // 4. The signed code, held open from here on.
  platform::SignedStaticCode code;
  if (const auto status = platform::signedStaticCodeCreateWithPath(path, platform::kCodeDefaultFlags, code)) {
    fail("Could not create static code for update payload: " + statusText(status));
  }

  // 5. The requirement: the update anchors, the maker's team and the
  // expected identifier.
  const std::optional<UpdaterSettings> settings = readUpdaterSettings(updaterSettingsFile());
  platform::CodeRequirement requirement;
  platform::OSStatus status = platform::errSecCSTrustSettingsInvalid;
  if (settings) {
    const std::string text = "anchor apple generic and certificate leaf[subject.OU] = \"" + settings->teamIdentifier +
                             "\" and identifier \"" + expected + "\"";
    status = platform::requirementCreateWithString(text, platform::kCodeDefaultFlags, settings->anchors, requirement);
  }
  if (status != platform::errSecSuccess) fail("Could not create update signing requirement: " + statusText(status));

  // 6. The signature, nested code and every item included.
  std::optional<platform::CodeSignatureError> error;
  status = platform::signedStaticCodeCheckValidityWithErrors(
      code, platform::kCodeCheckNestedCode | platform::kCodeValidateStrict, requirement, error);
  if (status != platform::errSecSuccess) {
    fail("Update payload code signature is not trusted at " + path + ": " +
         (error ? error->description() : statusText(status)));
  }

  // 7. What the verified signature says.
  platform::SignedCodeInformation information;
  status = platform::signedCodeCopySigningInformation(code, platform::kCodeSigningInformation, information);
  if (status != platform::errSecSuccess) {
    fail("Could not read update payload signing information at " + path + ": " + statusText(status));
  }

  // 8. The maker's team.
  if (information.teamIdentifier != settings->teamIdentifier) {
    fail("Update payload team identifier " + information.teamIdentifier.value_or("unknown") + " did not match " +
         settings->teamIdentifier + ".");
  }

  // 9. The hardened runtime.
  if (!information.flags) fail("Update payload signing flags could not be read.");
  if ((*information.flags & platform::kCodeSignatureRuntime) == 0) {
    fail("Update payload is missing the hardened runtime flag.");
  }
  return bundle;
}

}  // namespace tovel::updater
