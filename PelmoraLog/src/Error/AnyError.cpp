#include "PelmoraLog/Error/AnyError.hpp"

#include "Platform/Objects/Exception.hpp"

namespace pelmora {

AnyError AnyError::fromException(std::exception_ptr exception) {
  if (!exception) return AnyError(platform::Error::fromException(exception));
  try {
    std::rethrow_exception(exception);
  } catch (const std::exception& error) {
    // The exception pointer owns the object; the alias points into it.
    auto owner = std::make_shared<std::exception_ptr>(exception);
    return AnyError(std::shared_ptr<const std::exception>(owner, &error), nullptr, exception);
  } catch (...) {
    return AnyError(platform::Error::fromException(exception));
  }
}

AnyError AnyError::fromPlatformError(const platform::Error& error) {
  if (auto source = error.sourceException()) {
    try {
      std::rethrow_exception(source);
    } catch (const std::exception& original) {
      if (dynamic_cast<const platform::Error*>(&original) == nullptr) return fromException(source);
    } catch (...) {
    }
  }
  return AnyError(error);
}

AnyError AnyError::unowned(const std::exception& error) {
  return AnyError(std::shared_ptr<const std::exception>(std::shared_ptr<const std::exception>(), &error), nullptr,
                  nullptr);
}

void AnyError::raise() const {
  if (source_) std::rethrow_exception(source_);
  if (thrower_) thrower_(*object_);
  // An unowned view: throw the record that describes it.
  throw bridged();
}

std::exception_ptr AnyError::exceptionPointer() const {
  if (source_) return source_;
  try {
    raise();
  } catch (...) {
    return std::current_exception();
  }
}

platform::Error AnyError::bridged() const {
  if (const auto* record = as<platform::Error>()) return *record;
  if (source_ || thrower_) return platform::Error::fromException(exceptionPointer());
  return platform::Error::fromException(*object_);
}

const void* AnyError::identity() const {
  // Copies of a record or of a platform exception share their state; its
  // members' addresses identify it.
  if (const auto* record = as<platform::Error>()) return &record->userInfo();
  if (const auto* exception = as<platform::Exception>()) return &exception->name();
  return object_.get();
}

}  // namespace pelmora
