#pragma once
// The errors of the coding framework, thrown as exceptions by every coder and
// by values that fail to encode or decode themselves.
//
//  - `EncodingError` `invalidValue`: the value (a copy, when it is copyable),
//    its text description and type, and a context.
//  - `DecodingError` `typeMismatch` and `valueNotFound` (a type), `keyNotFound`
//    (the key) and `dataCorrupted`, each with a context.
//
// A context holds the coding path, a debug description and an optional
// underlying error.
//
// Both bridge to platform error records (`Error::fromException`) in
// `NSCocoaErrorDomain` with their code (4864-4866), their localized
// description, their debug description under `NSDebugDescriptionErrorKey`
// and their underlying error, when they have one, under `NSUnderlyingErrorKey`.

#include <any>
#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "Platform/Coding/CodingKey.hpp"
#include "Platform/Coding/TypeName.hpp"
#include "Platform/Values/Error.hpp"

namespace platform {

/// A type as errors report it: its bare and its qualified name. Made from a
/// C++ type, or from names given at run time (a coder may report the type of
/// the object it received rather than the one it was asked for).
class TypeDescriptor {
 public:
  TypeDescriptor(std::string name, std::string qualifiedName)
      : name_(std::move(name)), qualifiedName_(std::move(qualifiedName)) {}
  explicit TypeDescriptor(std::string name) : name_(name), qualifiedName_(std::move(name)) {}

  template <class T>
  static TypeDescriptor of() {
    return TypeDescriptor(typeName<T>(), qualifiedTypeName<T>());
  }

  const std::string& name() const { return name_; }
  const std::string& qualifiedName() const { return qualifiedName_; }
  friend bool operator==(const TypeDescriptor&, const TypeDescriptor&) = default;

 private:
  std::string name_;
  std::string qualifiedName_;
};

struct CodingErrorContext {
  CodingPath codingPath;
  std::string debugDescription;
  std::exception_ptr underlyingError = nullptr;
};

namespace detail {
std::string describeFloatingPoint(double value, bool isFloat);
}  // namespace detail

/// The default text description of a value, as encoding errors carry it:
/// numbers and Booleans in their usual text, texts as themselves, a value
/// with a `description()` member by it, any other value by its type name.
template <class T>
std::string describeCodingValue(const T& value) {
  if constexpr (std::is_same_v<T, bool>) {
    return value ? "true" : "false";
  } else if constexpr (std::is_floating_point_v<T>) {
    return detail::describeFloatingPoint(static_cast<double>(value), std::is_same_v<T, float>);
  } else if constexpr (std::is_integral_v<T>) {
    return std::to_string(value);
  } else if constexpr (std::is_convertible_v<const T&, std::string_view>) {
    return std::string(std::string_view(value));
  } else if constexpr (requires { { value.description() } -> std::convertible_to<std::string>; }) {
    return std::string(value.description());
  } else {
    return typeName<T>();
  }
}

class EncodingError : public std::exception, public BridgeableError {
 public:
  using Context = CodingErrorContext;
  enum class Kind { invalidValue };

  /// The code under which the platform error record shows an encoding error.
  static constexpr std::int64_t invalidValueErrorCode = 4866;

  EncodingError(std::any value, std::string valueDescription, TypeDescriptor valueType, Context context);

  template <class T>
  static EncodingError invalidValue(const T& value, Context context) {
    std::any copy;
    if constexpr (std::is_copy_constructible_v<T>) copy = value;
    return EncodingError(std::move(copy), describeCodingValue(value), TypeDescriptor::of<T>(), std::move(context));
  }

  Kind kind() const { return Kind::invalidValue; }
  /// The value that failed (empty when its type cannot be copied).
  const std::any& value() const { return value_; }
  const std::string& valueDescription() const { return valueDescription_; }
  const TypeDescriptor& valueType() const { return valueType_; }
  const Context& context() const { return context_; }
  std::int64_t code() const { return invalidValueErrorCode; }

  /// The platform's user-facing text for the error.
  std::string localizedDescription() const;
  const char* what() const noexcept override { return what_.c_str(); }

  std::string errorDomain() const override;
  std::int64_t errorCode() const override { return code(); }
  UserInfo errorUserInfo() const override;

 private:
  std::any value_;
  std::string valueDescription_;
  TypeDescriptor valueType_;
  Context context_;
  std::string what_;
};

class DecodingError : public std::exception, public BridgeableError {
 public:
  using Context = CodingErrorContext;
  enum class Kind { typeMismatch, valueNotFound, keyNotFound, dataCorrupted };

  /// `keyNotFound` and `valueNotFound`.
  static constexpr std::int64_t valueNotFoundErrorCode = 4865;
  /// `typeMismatch` and `dataCorrupted`.
  static constexpr std::int64_t readCorruptErrorCode = 4864;

  static DecodingError typeMismatch(TypeDescriptor type, Context context);
  static DecodingError valueNotFound(TypeDescriptor type, Context context);
  static DecodingError keyNotFound(AnyCodingKey key, Context context);
  static DecodingError dataCorrupted(Context context);

  template <class T>
  static DecodingError typeMismatch(Context context) {
    return typeMismatch(TypeDescriptor::of<T>(), std::move(context));
  }
  template <class T>
  static DecodingError valueNotFound(Context context) {
    return valueNotFound(TypeDescriptor::of<T>(), std::move(context));
  }

  /// A `dataCorrupted` error raised for a single-value or unkeyed container:
  /// the path is the container's (plus the current index, for an unkeyed one).
  template <class Container>
  static DecodingError dataCorruptedError(const Container& container, std::string debugDescription) {
    CodingPath path = container.codingPath();
    if constexpr (requires { container.currentIndex(); }) path.push_back(AnyCodingKey::index(container.currentIndex()));
    return dataCorrupted({std::move(path), std::move(debugDescription)});
  }

  /// A `dataCorrupted` error raised for `key` of a keyed container: the path
  /// is the container's plus the key.
  template <class Key, class Container>
  static DecodingError dataCorruptedError(const Key& key, const Container& container, std::string debugDescription) {
    CodingPath path = container.codingPath();
    path.push_back(toAnyCodingKey(key));
    return dataCorrupted({std::move(path), std::move(debugDescription)});
  }

  Kind kind() const { return kind_; }
  /// The type of `typeMismatch` and `valueNotFound`.
  const std::optional<TypeDescriptor>& type() const { return type_; }
  /// The key of `keyNotFound`.
  const std::optional<AnyCodingKey>& key() const { return key_; }
  const Context& context() const { return context_; }
  std::int64_t code() const;

  std::string localizedDescription() const;
  const char* what() const noexcept override { return what_.c_str(); }

  std::string errorDomain() const override;
  std::int64_t errorCode() const override { return code(); }
  UserInfo errorUserInfo() const override;

 private:
  DecodingError(Kind kind, std::optional<TypeDescriptor> type, std::optional<AnyCodingKey> key, Context context);

  Kind kind_;
  std::optional<TypeDescriptor> type_;
  std::optional<AnyCodingKey> key_;
  Context context_;
  std::string what_;
};

std::string_view kindName(DecodingError::Kind kind);

}  // namespace platform
