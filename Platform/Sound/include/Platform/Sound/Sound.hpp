#pragma once
// Sounds: a named system sound, a sound loaded from a file, a system sound
// identifier registered for a file, and the alert beep. What plays them is
// the installed `SoundSystem`; without a desktop a `HeadlessSoundSystem`,
// which knows the system sounds a test gives it and records what is played.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Values/Data.hpp"
#include "Platform/Values/URL.hpp"

namespace platform {

using SystemSoundID = std::uint32_t;
/// A status of the audio services.
using OSStatus = std::int32_t;
inline constexpr OSStatus kAudioServicesNoError = 0;
inline constexpr OSStatus kAudioServicesUnsupportedPropertyError = 1886681407;  // 'pty?'

/// A sound ready to play: a named system sound or a file's contents.
class Sound {
 public:
  /// The system sound `name`, or nothing when the system has none by that name.
  static std::shared_ptr<Sound> named(std::string_view name);
  /// The sound in the file at `url`; nothing when it cannot be read.
  /// `byReference` false reads the file now.
  static std::shared_ptr<Sound> contentsOfURL(const URL& url, bool byReference);

  const std::optional<std::string>& name() const { return name_; }
  const std::optional<URL>& url() const { return url_; }
  /// Starts playing; false when it cannot.
  bool play();

  Sound(std::optional<std::string> name, std::optional<URL> url, std::optional<Data> contents)
      : name_(std::move(name)), url_(std::move(url)), contents_(std::move(contents)) {}

 private:
  std::optional<std::string> name_;
  std::optional<URL> url_;
  std::optional<Data> contents_;
};

/// Plays the system sound `sound` at once.
void AudioServicesPlaySystemSound(SystemSoundID sound);
/// Registers the sound file at `url` and gives its identifier.
OSStatus AudioServicesCreateSystemSoundID(const URL& url, SystemSoundID* sound);
OSStatus AudioServicesDisposeSystemSoundID(SystemSoundID sound);
/// The alert beep.
void NSBeep();

class SoundSystem {
 public:
  virtual ~SoundSystem() = default;

  /// The installed sound system (a headless one until another is installed).
  static std::shared_ptr<SoundSystem> current();
  /// Installs `system`; null restores a new headless one.
  static void install(std::shared_ptr<SoundSystem> system);

  virtual bool hasSystemSound(std::string_view name) const = 0;
  virtual bool play(const Sound& sound) = 0;
  virtual void playSystemSound(SystemSoundID sound) = 0;
  virtual OSStatus createSystemSound(const URL& url, SystemSoundID& sound) = 0;
  virtual OSStatus disposeSystemSound(SystemSoundID sound) = 0;
  virtual void beep() = 0;
};

/// A sound system that plays nothing aloud: it records each sound played
/// ("name:Ping", "file:/path", "id:4096", "beep"). A file registered as a
/// system sound gets a new identifier when it exists. Thread-safe.
class HeadlessSoundSystem final : public SoundSystem {
 public:
  /// Makes `name` a system sound.
  void addSystemSound(std::string name);
  /// What was played, in order.
  std::vector<std::string> played() const;
  /// Identifiers registered and not disposed of.
  std::size_t registeredSounds() const;

  bool hasSystemSound(std::string_view name) const override;
  bool play(const Sound& sound) override;
  void playSystemSound(SystemSoundID sound) override;
  OSStatus createSystemSound(const URL& url, SystemSoundID& sound) override;
  OSStatus disposeSystemSound(SystemSoundID sound) override;
  void beep() override;

 private:
  mutable std::mutex mutex_;
  std::set<std::string, std::less<>> systemSounds_;
  std::vector<std::string> played_;
  std::set<SystemSoundID> registered_;
  SystemSoundID nextID_ = 4096;
};

}  // namespace platform
