#pragma once
// The system-wide icon appearance (default, dark, clear or tinted icons) as
// a stream: the current value first, then a value each time the system
// announces a change. The appearance is read through a private system
// framework loaded at run time; where it cannot be loaded (as on this
// platform) the stream ends at once without values, after one error log.
//
//   auto iterator = SystemIconStyle::shared().makeAsyncIterator();
//   std::optional<SystemIconStyle::Theme> theme = co_await iterator.next();
//
// The shared instance keeps only the newest undelivered value and serves
// one consumer; once its stream has ended it stays ended.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "Platform/Concurrency/AsyncStream.hpp"

namespace pelmora {

namespace detail {
/// An open observation of the icon appearance: what the framework offers
/// once it is loaded. Destroying it unloads the framework.
class IconAppearanceObservation {
 public:
  virtual ~IconAppearanceObservation() = default;
  /// The framework's current appearance number: nothing when the
  /// configuration cannot be had; an empty inner value when it holds no number.
  virtual std::optional<std::optional<std::int64_t>> currentAppearance() = 0;
  /// Calls `changed` on the main thread at each announced change until the
  /// returned token is released.
  virtual std::shared_ptr<void> observeChanges(std::function<void()> changed) = 0;
};
using IconAppearanceOpener = std::function<std::unique_ptr<IconAppearanceObservation>()>;
}  // namespace detail

class SystemIconStyle {
 public:
  class Theme {
   public:
    enum class Kind { dark, clear, tinted, unknown, default_ };
    enum class DarkMode { always, automatic };
    enum class VariantMode { light, dark, automatic };

    static Theme dark(DarkMode mode) { return Theme(Kind::dark, static_cast<std::int64_t>(mode)); }
    static Theme clear(VariantMode mode) { return Theme(Kind::clear, static_cast<std::int64_t>(mode)); }
    static Theme tinted(VariantMode mode) { return Theme(Kind::tinted, static_cast<std::int64_t>(mode)); }
    static Theme unknown(std::int64_t value) { return Theme(Kind::unknown, value); }
    static Theme defaultTheme() { return Theme(Kind::default_, 0); }

    /// The theme of a reported appearance number; nothing reported is `unknown(-1)`.
    static Theme fromAppearance(std::optional<std::int64_t> value);

    Kind kind() const { return kind_; }
    std::optional<DarkMode> darkMode() const;
    std::optional<VariantMode> variantMode() const;
    std::optional<std::int64_t> unknownValue() const;
    /// "Dark (Auto)", "Clear (Light)", "Tinted (Dark)", "Unknown (9)", "Default".
    std::string description() const;

    friend bool operator==(const Theme&, const Theme&) = default;

   private:
    Theme(Kind kind, std::int64_t payload) : kind_(kind), payload_(payload) {}
    Kind kind_;
    std::int64_t payload_;
  };

  /// Starts observing at once (on the main actor) with the system's framework.
  explicit SystemIconStyle(platform::StreamBufferingPolicy bufferingPolicy);
  /// As above, with the framework opened by `opener` (nothing: not available).
  SystemIconStyle(platform::StreamBufferingPolicy bufferingPolicy, detail::IconAppearanceOpener opener);

  /// Created on first use, keeping the newest value.
  static SystemIconStyle& shared();

  platform::AsyncStream<Theme>::Iterator makeAsyncIterator() const { return stream_.makeAsyncIterator(); }

 private:
  static platform::AsyncStream<Theme> start(platform::StreamBufferingPolicy policy, detail::IconAppearanceOpener opener);
  platform::AsyncStream<Theme> stream_;
};

std::string_view description(SystemIconStyle::Theme::DarkMode mode);
std::string_view description(SystemIconStyle::Theme::VariantMode mode);

}  // namespace pelmora
