// The safe-storage methods through the registry (pages) and the router
// (backend), with the plain-text mode and what never reaches the logs.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <boost/json.hpp>

#include "PelmoraLog/Log/Configuration.hpp"
#include "Platform/CrashReporting/RecordingClient.hpp"
#include "Platform/Foundation/UserDefaults.hpp"
#include "Platform/Values/Data.hpp"
#include "SafeStorage/SafeStorageTesting.hpp"
#include "TovelRuntimeCore/Methods/SafeStorage/SafeStorageBackendRouter.hpp"
#include "TovelRuntimeCore/Methods/SafeStorage/SafeStorageMethods.hpp"
#include "TovelTesting/ConcurrencyTesting.hpp"
#include "TovelTesting/FileTesting.hpp"
#include "TovelTesting/LogCapture.hpp"
#include "Methods/NativeMethodCalls.hpp"

namespace tovel {
namespace TOVEL_UNITY_ID {

namespace fs = std::filesystem;
namespace json = boost::json;

std::string base64(const std::vector<std::uint8_t>& bytes) { return platform::Data(bytes).base64EncodedString(); }

// The check is an EXPECT because gtest's fatal ASSERT cannot be used in a function that returns a
// value. Text that does not decode marks the test as failed, and the helper still returns whatever
// `data` then holds.
std::vector<std::uint8_t> unbase64(const json::value& text) {
  platform::Data data;
  EXPECT_TRUE(platform::Data::fromBase64(std::string(text.as_string()), data)) << text;
  return data.vector();
}

/// An app with the safe-storage family in private folders (the user
/// defaults among them) and an in-memory keychain.
class SafeStorageMethods : public ::testing::Test {
 protected:
  // The folders are redirected before the shared user defaults are reset, so that defaults opened
  // afterwards are looked up under the temporary folder and not where an earlier test left them.
  SafeStorageMethods() {
    desktop.setDesktopFolders(folder.path());
    platform::UserDefaults::resetStandardUserDefaults();
    registerSafeStorageMethods(registry);
  }
  // A destructor's body runs before its members are destroyed, so the shared defaults are reset
  // while the redirected folders and the temporary directory are still in place.
  ~SafeStorageMethods() override { platform::UserDefaults::resetStandardUserDefaults(); }

  /// The method's answer, or "error: " and the description of any error.
  json::value call(const std::string& method, std::string_view params) { return callWith(method, json::parse(params)); }
  // Only a JSON object reaches the method as parameters. Anything else, such as the parsed "null",
  // is passed as a null pointer, which is how the tests express a call without parameters. The
  // lambda may capture by reference because runOnMainActor hands back the finished answer, so this
  // frame is still alive while the coroutine runs.
  json::value callWith(const std::string& method, const json::value& params) {
    try {
      return platform::testing::runOnMainActor([&]() -> platform::Async<json::value> {
        auto running = registry.execute(method, params.is_object() ? &params.as_object() : nullptr, nullptr);
        json::value answer = co_await std::move(running);
        co_return answer;
      });
    } catch (const std::exception& error) {
      return json::value("error: " + platform::Error::fromException(error).localizedDescription());
    }
  }
  /// The router's answer, or "error: " and the error's description.
  std::string route(const std::string& method, std::optional<std::string> params) {
    try {
      return platform::testing::runOnMainActor([&]() -> platform::Async<std::string> {
        auto running = SafeStorageBackendRouter::execute(method, params);
        std::string answer = co_await std::move(running);
        co_return answer;
      });
    } catch (const std::exception& error) {
      return "error: " + platform::Error::fromException(error).localizedDescription();
    }
  }
  fs::path statePath() const { return folder.path() / "data" / "state" / "core.bin"; }

  // Declared first because the initializer of `options` reads its path, and members are built in
  // declaration order. It is also destroyed last, after the members that refer to the folder.
  platform::testing::TemporaryDirectory folder;
  platform::testing::ScopedEnvironment desktop;
  pelmora::testing::LogCapture logs;
  NativeMethodRegistry registry;
  // Handed to each environment a test builds, so what one scope stores in the keychain is still
  // there for the next, and a test can seed items or make access fail between scopes.
  std::shared_ptr<testing::MemoryKeychain> keychain = std::make_shared<testing::MemoryKeychain>();
  // Read when an environment is built. Tests that need another app kind change `kind` first and
  // then open a new scope.
  testing::MemoryEnvironmentOptions options = testing::appAt(folder.path() / "data");
};

// Each step is a method, its parameters and the expected answer or error. A missing value and one
// of the wrong type give the same message. Base64 is read strictly: a newline, a space, a foreign
// character and the unpadded three characters "AAA" are each refused.
TEST_F(SafeStorageMethods, ParametersAreCheckedBeforeAnyKeyWork) {
  SafeStorage::EnvironmentScope scope(testing::memoryEnvironment(options, keychain));
  const std::string text = "error: Invalid parameters: text is required";
  const std::string data = "error: Invalid parameters: data must be base64-encoded";
  const std::string flag = "error: Invalid parameters: usePlainText is required";
  testing::runNativeMethodSteps(registry, {
      {"safeStorage.encryptString", "null", text},
      {"safeStorage.encryptString", R"({"text":1})", text},
      {"safeStorage.encryptString", R"({"text":null})", text},
      {"safeStorage.decryptString", "{}", data},
      {"safeStorage.decryptString", R"({"data":4})", data},
      {"safeStorage.decryptString", R"({"data":"AAAA\n"})", data},
      {"safeStorage.decryptString", R"({"data":"AA AA"})", data},
      {"safeStorage.decryptString", R"({"data":"AA*A"})", data},
      {"safeStorage.decryptString", R"({"data":"AAA"})", data},
      {"safeStorage.setUsePlainTextEncryption", R"({"usePlainText":"true"})", flag},
      {"safeStorage.setUsePlainTextEncryption", "null", flag},
      {"safeStorage.getSelectedStorageBackend", "null", R"({"backend":"file"})"},
  });
  // Neither the refused calls nor the question about the backend may touch the disk, so even the
  // folder of the state file must not exist yet.
  EXPECT_FALSE(fs::exists(statePath().parent_path()));
}

TEST_F(SafeStorageMethods, StringsMakeTheRoundTripAndBadCiphertextsFail) {
  SafeStorage::EnvironmentScope scope(testing::memoryEnvironment(options, keychain));
  // No key yet: decrypting fails and makes none; the empty text needs no key.
  EXPECT_EQ(call("safeStorage.decryptString", R"({"data":"AAAA"})"),
            json::value("error: SafeStorage encryption key was not found"));
  EXPECT_EQ(call("safeStorage.decryptString", R"({"data":""})"), json::parse(R"({"text":""})"));
  EXPECT_FALSE(fs::exists(statePath()));

  // Unlike decrypting the empty text, encrypting it does need the key, so this call creates the
  // state file. The 28 bytes are what a ciphertext adds to its text, here zero bytes long.
  const json::value empty = call("safeStorage.encryptString", R"({"text":""})");
  EXPECT_EQ(unbase64(empty.at("data")).size(), 28u);
  EXPECT_TRUE(fs::exists(statePath()));

  // Length is counted in UTF-8 bytes, not characters: 13 for the words and spaces plus 4 for the
  // emoji make 17, so the ciphertext has 28 + 17 = 45 bytes.
  const std::string secret = "mot de passe \xF0\x9F\x94\x91";
  json::object params;
  params["text"] = secret;
  const json::value sealed = callWith("safeStorage.encryptString", params);
  std::vector<std::uint8_t> box = unbase64(sealed.at("data"));
  EXPECT_EQ(box.size(), 28u + secret.size());
  const auto decrypt = [&](const std::vector<std::uint8_t>& bytes) {
    return call("safeStorage.decryptString", R"({"data":")" + base64(bytes) + R"("})");
  };
  EXPECT_EQ(decrypt(box).at("text"), secret.c_str());
  EXPECT_EQ(decrypt(unbase64(empty.at("data"))).at("text"), "");

  std::vector<std::uint8_t> altered = box;
  // Flipping one bit keeps the length valid, so the failure must come from authentication. The
  // 27-byte box below is one byte under the smallest possible ciphertext and is refused for its
  // form instead.
  altered[14] ^= 1;
  std::vector<std::uint8_t> shortBox(box.begin(), box.begin() + 27);
  // The page receives the error's description.
  for (const auto& [bytes, expected] : std::vector<std::pair<std::vector<std::uint8_t>, std::string>>{
           {altered, "error: SafeStorage ciphertext authentication failed"},
           {shortBox, "error: SafeStorage ciphertext is invalid"},
           {{1}, "error: SafeStorage ciphertext is invalid"},
       }) {
    EXPECT_EQ(decrypt(bytes), json::value(expected.c_str()));
  }
  // One error line for each failed native operation: the decryption without a key at the start,
  // then the altered, the shortened and the one-byte ciphertext. The empty text that decrypted
  // without a key adds none.
  EXPECT_EQ(logs.count(platform::OSLogType::error, "SafeStorage native operation failed"), 4u);
}

TEST_F(SafeStorageMethods, PlainTextModeStoresTheTextItself) {
  SafeStorage::EnvironmentScope scope(testing::memoryEnvironment(options, keychain));
  // Sealed before the mode changes and kept until the end, to show that switching to plain text
  // and back leaves the key usable for older ciphertexts.
  const json::value real = call("safeStorage.encryptString", R"({"text":"clear"})");
  EXPECT_EQ(call("safeStorage.setUsePlainTextEncryption", R"({"usePlainText":true})"), json::value(true));
  EXPECT_EQ(call("safeStorage.isEncryptionAvailable", "null"), json::parse(R"({"available":true})"));
  EXPECT_EQ(call("safeStorage.encryptString", R"({"text":"clear"})"), json::parse(R"({"data":"Y2xlYXI="})"));
  EXPECT_EQ(call("safeStorage.decryptString", R"({"data":"Y2xlYXI="})"), json::parse(R"({"text":"clear"})"));
  // Bytes that are not UTF-8 cannot be read back as text.
  EXPECT_EQ(call("safeStorage.decryptString", R"({"data":"/w=="})"),
            json::value("error: Execution failed: Failed to decode string"));
  // The same setter answers a bare `true` through the registry but an object with "value" through
  // the router, whose answers are text holding a JSON object.
  EXPECT_EQ(route("safeStorage.setUsePlainTextEncryption", R"({"usePlainText":false})"), R"({"value":true})");
  // With encryption on again, the stored plain text is taken for a ciphertext. Its 5 bytes are
  // fewer than the required 28, so it is called invalid and is not returned as text.
  EXPECT_EQ(call("safeStorage.decryptString", R"({"data":"Y2xlYXI="})"),
            json::value("error: SafeStorage ciphertext is invalid"));
  EXPECT_EQ(call("safeStorage.decryptString", R"({"data":")" + std::string(real.at("data").as_string()) + R"("})"),
            json::parse(R"({"text":"clear"})"));
}

TEST_F(SafeStorageMethods, AvailabilityMakesTheKeyAndTheBackendFollowsTheAppKind) {
  {
    SafeStorage::EnvironmentScope scope(testing::memoryEnvironment(options, keychain));
    // Asking about availability is not a passive query: it creates the key, and the state file
    // appears with it.
    EXPECT_EQ(call("safeStorage.isEncryptionAvailable", "null"), json::parse(R"({"available":true})"));
    EXPECT_EQ(std::filesystem::file_size(statePath()), 129u);
  }
  {
    // A corrupt file without a keychain item to repair it from.
    std::ofstream(statePath(), std::ios::trunc) << "corrupt";
    // A new scope brings a new environment, which has to read the file from disk again. The stream
    // above was a temporary, closed at the end of its statement, so the damaged content is fully
    // written by now.
    SafeStorage::EnvironmentScope scope(testing::memoryEnvironment(options, keychain));
    EXPECT_EQ(call("safeStorage.isEncryptionAvailable", "null"), json::parse(R"({"available":false})"));
    EXPECT_EQ(route("safeStorage.isEncryptionAvailable", std::nullopt), R"({"available":false})");
  }
  // The main app keeps its key in the keychain, so the corrupt state file left from the block
  // above no longer makes encryption unavailable.
  options.kind = TovelAppKind::mainApp;
  SafeStorage::EnvironmentScope scope(testing::memoryEnvironment(options, keychain));
  EXPECT_EQ(call("safeStorage.getSelectedStorageBackend", "null"), json::parse(R"({"backend":"keychain"})"));
  EXPECT_EQ(route("safeStorage.getSelectedStorageBackend", "{}"), R"({"backend":"keychain"})");
  EXPECT_EQ(route("safeStorage.isEncryptionAvailable", std::nullopt), R"({"available":true})");
  // Counts over the whole test: the file-backed scopes added no keychain item, and the main app's
  // scope added exactly one.
  EXPECT_EQ(keychain->added, 1);
}

TEST_F(SafeStorageMethods, TheRouterParsesBeforeItLooksAtTheName) {
  SafeStorage::EnvironmentScope scope(testing::memoryEnvironment(options, keychain));
  // Malformed JSON under an unknown name has to give the parse error, and the same one as under a
  // known name. The name is judged only once the parameters have parsed.
  const std::string parseError = route("safeStorage.unknown", "{not json");
  EXPECT_TRUE(parseError.starts_with("error: ")) << parseError;
  EXPECT_EQ(parseError.find("Unknown native method"), std::string::npos) << parseError;
  EXPECT_EQ(route("safeStorage.encryptString", "{not json"), parseError);
  EXPECT_EQ(route("safeStorage.unknown", "{}"), "error: Unknown native method: safeStorage.unknown");
  // An array is valid JSON but not an object, so it counts as having no parameters, and the method
  // reports its first missing one.
  EXPECT_EQ(route("safeStorage.encryptString", R"(["text"])"), "error: Invalid parameters: text is required");
  EXPECT_EQ(route("safeStorage.decryptString", R"({"data":""})"), R"({"text":""})");

  const std::string sealed = route("safeStorage.encryptString", R"({"text":"via backend"})");
  const json::value answer = json::parse(sealed);
  // Rebuilding the answer from its parsed value gives the identical text, which pins the compact
  // form: no whitespace and no further fields. That text also has the shape decryptString expects,
  // so it can be passed straight back.
  EXPECT_EQ(sealed, R"({"data":")" + std::string(answer.at("data").as_string()) + R"("})");
  EXPECT_EQ(route("safeStorage.decryptString", sealed), R"({"text":"via backend"})");
  // Pages and the backend share one key.
  EXPECT_EQ(callWith("safeStorage.decryptString", answer), json::parse(R"({"text":"via backend"})"));
}

/// Every spelling of `secret` that could leak: raw, hex and base64.
std::vector<std::string> spellings(const std::vector<std::uint8_t>& secret) {
  const platform::Data data(secret);
  std::string hexUpper = data.hexEncodedString();
  // The cast to unsigned char is needed because std::toupper is undefined for negative values,
  // which a plain char may hold.
  for (char& c : hexUpper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return {std::string(data.asStringView()), data.hexEncodedString(), hexUpper, data.base64EncodedString()};
}

// Gathers each secret that passes through the methods, provokes successes, failures and a repair
// with all the log sinks open, then searches everything the sinks received for each spelling of
// each secret.
TEST_F(SafeStorageMethods, NoKeySeedSaltPlaintextOrCiphertextReachesTheLogsOrCrashReports) {
  auto crash = std::make_shared<platform::crashreporting::RecordingClient>();
  platform::crashreporting::setClient(crash);
  pelmora::Log::setSentryLogs(pelmora::Log::SentrySettings("https://key@example.invalid/1", "user-1", "1.0", "test",
                                                           std::nullopt, std::nullopt, false, 1.0, 1.0, true, false, {},
                                                           false, false));
  pelmora::Log::setBufferLogs(pelmora::Log::BufferSettings(500));

  const std::string plaintext = "very-secret-plaintext";
  // The bytes run from 0xA0 to 0xBF, a distinct sequence that would not turn up in a log message
  // by chance.
  const platform::SecretBytes legacyKey = [] {
    platform::SecretBytes key(32);
    for (std::size_t index = 0; index < 32; ++index) key.data()[index] = static_cast<std::uint8_t>(0xA0 + index);
    return key;
  }();
  std::vector<std::vector<std::uint8_t>> secrets = {
      {plaintext.begin(), plaintext.end()},
      {legacyKey.data(), legacyKey.data() + legacyKey.size()},
  };
  {
    SafeStorage::EnvironmentScope scope(testing::memoryEnvironment(options, keychain));
    json::object params;
    params["text"] = plaintext;
    const json::value sealed = callWith("safeStorage.encryptString", params);
    std::vector<std::uint8_t> box = unbase64(sealed.at("data"));
    secrets.push_back(box);
    // The state file's salt and masked seed.
    std::ifstream in(statePath(), std::ios::binary);
    // The iterator pair fills the vector with the file's raw bytes. The slices below take 32 bytes
    // each, from offset 5 and from offset 37, so the file must hold at least 69 bytes.
    const std::vector<std::uint8_t> file{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    secrets.emplace_back(file.begin() + 5, file.begin() + 37);
    secrets.emplace_back(file.begin() + 37, file.begin() + 69);
    // Failures: an altered ciphertext, then a damaged file repaired from a
    // legacy item whose key is then used.
    box[20] ^= 1;
    call("safeStorage.decryptString", R"({"data":")" + base64(box) + R"("})");
    call("safeStorage.decryptString", R"({"data":"AAAA"})");
  }
  std::ofstream(statePath(), std::ios::trunc) << "damaged";
  keychain->put("app.tovel.test.sample", legacyKey);
  {
    SafeStorage::EnvironmentScope scope(testing::memoryEnvironment(options, keychain));
    json::object params;
    params["text"] = plaintext;
    callWith("safeStorage.encryptString", params);
  }
  options.kind = TovelAppKind::mainApp;
  keychain->put("app.tovel.test.sample", legacyKey);
  // Makes the keychain itself fail, which gives the third logged failure after the altered and the
  // too short ciphertext.
  keychain->failingStatus = -25293;
  {
    SafeStorage::EnvironmentScope scope(testing::memoryEnvironment(options, keychain));
    call("safeStorage.encryptString", R"({"text":"very-secret-plaintext"})");
  }
  // Log messages reach their sinks through a queue. Without draining it, a late message could be
  // missing from the search, and a leak would pass unnoticed.
  pelmora::logger::drainSinkQueue();

  std::vector<std::string> seen = logs.texts();
  for (const auto& entry : pelmora::Log::gatherBufferedLogs()) seen.push_back(entry.message);
  for (const auto& event : crash->snapshot().events) {
    seen.push_back(event.message.value_or(""));
    if (event.error) seen.push_back(event.error->localizedDescription());
    for (const auto& exception : event.exceptions) seen.push_back(exception.value.value_or("") + " " + exception.type);
    if (event.extra) seen.push_back(event.extra->description());
  }
  // These two counts guard against an empty success: they prove that the failure and repair paths
  // ran and did log, so the search below has something to look through.
  EXPECT_GE(logs.count(platform::OSLogType::error, "SafeStorage native operation failed"), 3u);
  EXPECT_EQ(logs.count(platform::OSLogType::info, "Repaired file-backed safe storage state from legacy keychain"), 1u);
  for (const auto& secret : secrets) {
    for (const auto& spelling : spellings(secret)) {
      for (const auto& text : seen) EXPECT_EQ(text.find(spelling), std::string::npos) << spelling << " in " << text;
    }
  }
  // The log settings and the crash client are global to the process and would otherwise stay
  // active for the tests that follow.
  pelmora::Log::setBufferLogs(std::nullopt);
  pelmora::Log::setSentryLogs(std::nullopt);
  platform::crashreporting::setClient(nullptr);
}

}  // namespace TOVEL_UNITY_ID
}  // namespace tovel
