#pragma once
// The system alert sounds by name, sounds from the app's resources, and
// playing them.

#include <array>
#include <cstdint>
#include <memory>
#include <string_view>

#include "Platform/Sound/Sound.hpp"
#include "Platform/Values/URL.hpp"

namespace pelmora {

/// The names of the system alert sounds.
namespace SystemSoundName {
inline constexpr std::string_view basso = "Basso";
inline constexpr std::string_view blow = "Blow";
inline constexpr std::string_view bottle = "Bottle";
inline constexpr std::string_view frog = "Frog";
inline constexpr std::string_view funk = "Funk";
inline constexpr std::string_view glass = "Glass";
inline constexpr std::string_view hero = "Hero";
inline constexpr std::string_view morse = "Morse";
inline constexpr std::string_view ping = "Ping";
inline constexpr std::string_view pop = "Pop";
inline constexpr std::string_view purr = "Purr";
inline constexpr std::string_view sosumi = "Sosumi";
inline constexpr std::string_view submarine = "Submarine";
inline constexpr std::string_view tink = "Tink";
/// All of them, in this order.
inline constexpr std::array<std::string_view, 14> system{basso, blow,  bottle, frog,   funk,      glass, hero,
                                                         morse, ping,  pop,    purr,   sosumi,    submarine, tink};
}  // namespace SystemSoundName

namespace NSSound {

/// The sound file `name`.`extension` of the main bundle, read now; nothing
/// when there is no such resource or it cannot be read.
std::shared_ptr<platform::Sound> sound(std::string_view name, std::string_view extension);
/// Plays a system sound identifier at once.
void play(platform::SystemSoundID sound);
/// Plays the sound file at `url` as a system sound. Each file is registered
/// once and its identifier kept for later plays.
void play(const platform::URL& url);
/// Plays the named system sound, or the alert beep when there is none.
void play(std::string_view name);

}  // namespace NSSound

}  // namespace pelmora
