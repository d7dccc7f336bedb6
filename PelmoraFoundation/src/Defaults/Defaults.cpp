/*
 * Wraps a user-defaults store together with an encoder and a decoder for the values kept in it.
 * Every construction ends in the constructor taking a storage, which sets up the coder pair with
 * matching options. Coding failures are logged from within the handler that caught them.
 */
#include "PelmoraFoundation/Defaults/Defaults.hpp"

#include <exception>

#include "PelmoraFoundation/Log/FoundationLogDomain.hpp"
#include "PelmoraLog/Log/Logger.hpp"
#include "Platform/Values/Error.hpp"

namespace pelmora {

namespace {

std::shared_ptr<CFEncoder> makeEncoder() {
  auto encoder = std::make_shared<CFEncoder>();
  // Must match the setting in makeDecoder, so that both sides agree on the types allowed in stored
  // values.
  encoder->setAllowExtendedTypes(false);
  return encoder;
}

std::shared_ptr<CFDecoder> makeDecoder() {
  auto decoder = std::make_shared<CFDecoder>();
  decoder->setAllowExtendedTypes(false);
  return decoder;
}

/// The localized description of the error being handled.
std::string currentErrorDescription() {
  try {
    // Rethrows to recover the error's type, so this may run only while an exception is being
    // handled; with none active, a bare throw ends the process.
    throw;
  } catch (const platform::DecodingError& error) {
    return error.localizedDescription();
  } catch (const platform::EncodingError& error) {
    return error.localizedDescription();
  } catch (...) {
    return platform::Error::fromCurrentException().localizedDescription();
  }
}

}  // namespace

Defaults::Defaults() : Defaults(platform::UserDefaults::standard()) {}

Defaults::Defaults(std::shared_ptr<platform::UserDefaults> storage)
    : storage_(std::move(storage)), encoder_(makeEncoder()), decoder_(makeDecoder()) {}

std::optional<Defaults> Defaults::suite(std::string_view suiteName) {
  auto storage = platform::UserDefaults::withSuiteName(suiteName);
  if (!storage) return std::nullopt;
  return Defaults(std::move(storage));
}

void Defaults::reset() const {
  auto values = storage_->dictionaryRepresentation();
  if (values) {
    for (const auto& entry : *values) {
      // Entries whose key is not a string are left in place, as removal works by string key.
      if (auto key = platform::cfCast<platform::CFString>(entry.key)) storage_->removeObjectForKey(key->string());
    }
  }
  storage_->synchronize();
}

void Defaults::logFailure(bool encoding, const std::string& key) const {
  // Call this only from a catch block, because the description is taken from the exception in
  // flight.
  const std::string description = currentErrorDescription();
  Log::Message message{encoding ? "Failed to encode default value for key " : "Failed to decode default value for key ",
                       key, " with error ", description};
  logger::error(Log::Domains::foundation, std::move(message), {.submit = Log::Submission(false)},
                Log::SourceCodeLocation("PelmoraFoundation/Defaults", "subscript(_:type:file:)", __LINE__, 0));
}

}  // namespace pelmora
