/*
 * Passes each sound request to whichever SoundSystem is installed at the moment of the call, and
 * implements the headless one, which makes no noise but logs what it was asked to play. Sounds
 * made from a name or a file carry only that description; play() hands it to the current system.
 * The headless system keeps its log, known names and registered ids behind one mutex, which each
 * of its methods here takes.
 */
#include "Platform/Sound/Sound.hpp"

#include "Platform/InstalledBackend.hpp"

#include <fstream>
#include <iterator>
#include <utility>

namespace platform {
namespace {

// Gives nothing for a URL that is not a file or a file that cannot be read. An empty file yields
// an empty string instead, so callers test for both.
std::optional<std::string> readFile(const URL& url) {
  if (!url.isFileURL()) return std::nullopt;
  std::ifstream file(url.path(), std::ios::binary);
  if (!file) return std::nullopt;
  std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  if (file.bad()) return std::nullopt;
  return bytes;
}

}  // namespace

std::shared_ptr<SoundSystem> SoundSystem::current() {
  return InstalledBackend<SoundSystem, HeadlessSoundSystem>::current();
}

void SoundSystem::install(std::shared_ptr<SoundSystem> system) {
  InstalledBackend<SoundSystem, HeadlessSoundSystem>::install(std::move(system));
}

std::shared_ptr<Sound> Sound::named(std::string_view name) {
  if (!SoundSystem::current()->hasSystemSound(name)) return nullptr;
  return std::make_shared<Sound>(std::string(name), std::nullopt, std::nullopt);
}

std::shared_ptr<Sound> Sound::contentsOfURL(const URL& url, bool byReference) {
  auto bytes = readFile(url);
  // An empty file holds no sound.
  if (!bytes || bytes->empty()) return nullptr;
  std::optional<Data> contents;
  // By reference, the bytes serve only to prove the file readable and non-empty; the sound then
  // carries just its URL.
  if (!byReference) contents = Data(bytes->data(), bytes->size());
  return std::make_shared<Sound>(std::nullopt, url, std::move(contents));
}

bool Sound::play() { return SoundSystem::current()->play(*this); }

void AudioServicesPlaySystemSound(SystemSoundID sound) { SoundSystem::current()->playSystemSound(sound); }

OSStatus AudioServicesCreateSystemSoundID(const URL& url, SystemSoundID* sound) {
  // Tested before the pointer is dereferenced into the reference that createSystemSound() takes.
  if (sound == nullptr) return kAudioServicesUnsupportedPropertyError;
  return SoundSystem::current()->createSystemSound(url, *sound);
}

OSStatus AudioServicesDisposeSystemSoundID(SystemSoundID sound) {
  return SoundSystem::current()->disposeSystemSound(sound);
}

void NSBeep() { SoundSystem::current()->beep(); }

void HeadlessSoundSystem::addSystemSound(std::string name) {
  std::lock_guard lock(mutex_);
  systemSounds_.insert(std::move(name));
}

std::vector<std::string> HeadlessSoundSystem::played() const {
  std::lock_guard lock(mutex_);
  return played_;
}

std::size_t HeadlessSoundSystem::registeredSounds() const {
  std::lock_guard lock(mutex_);
  return registered_.size();
}

bool HeadlessSoundSystem::hasSystemSound(std::string_view name) const {
  std::lock_guard lock(mutex_);
  return systemSounds_.contains(name);
}

// A name takes precedence over a URL, so a sound with both is logged once, as "name:". With
// neither, nothing is logged and the result is false.
bool HeadlessSoundSystem::play(const Sound& sound) {
  std::lock_guard lock(mutex_);
  if (sound.name()) {
    played_.push_back("name:" + *sound.name());
  } else if (sound.url()) {
    played_.push_back("file:" + sound.url()->path());
  } else {
    return false;
  }
  return true;
}

void HeadlessSoundSystem::playSystemSound(SystemSoundID sound) {
  std::lock_guard lock(mutex_);
  played_.push_back("id:" + std::to_string(sound));
}

OSStatus HeadlessSoundSystem::createSystemSound(const URL& url, SystemSoundID& sound) {
  // The file is read before the lock is taken, so slow I/O does not hold up other callers.
  auto bytes = readFile(url);
  if (!bytes || bytes->empty()) return kAudioServicesUnsupportedPropertyError;
  std::lock_guard lock(mutex_);
  // The caller's id is written only on success; the early return above leaves it untouched.
  sound = nextID_++;
  registered_.insert(sound);
  return kAudioServicesNoError;
}

OSStatus HeadlessSoundSystem::disposeSystemSound(SystemSoundID sound) {
  std::lock_guard lock(mutex_);
  // erase() reports how many ids it removed, so disposing of an id twice succeeds the first time
  // and gives the error the second.
  return registered_.erase(sound) > 0 ? kAudioServicesNoError : kAudioServicesUnsupportedPropertyError;
}

void HeadlessSoundSystem::beep() {
  std::lock_guard lock(mutex_);
  played_.push_back("beep");
}

}  // namespace platform
