#include "PelmoraMacOSUtils/Helpers/NSSound.hpp"

#include <map>
#include <mutex>
#include <string>

#include "Platform/Foundation/Bundle.hpp"

namespace pelmora::NSSound {
namespace {

/// The identifiers registered for sound files, by path; kept for the
/// process so that playing a file again does not register it again.
struct Registered {
  std::mutex mutex;
  std::map<std::string, platform::SystemSoundID> byPath;
};

Registered& registered() {
  static Registered* shared = new Registered;  // alive for the whole process
  return *shared;
}

}  // namespace

std::shared_ptr<platform::Sound> sound(std::string_view name, std::string_view extension) {
  auto url = platform::Bundle::main()->urlForResource(name, extension);
  if (!url) return nullptr;
  return platform::Sound::contentsOfURL(*url, /*byReference=*/false);
}

void play(platform::SystemSoundID sound) { platform::AudioServicesPlaySystemSound(sound); }

void play(const platform::URL& url) {
  auto& state = registered();
  platform::SystemSoundID identifier = 0;
  {
    std::lock_guard lock(state.mutex);
    auto found = state.byPath.find(url.absoluteString());
    if (found != state.byPath.end()) {
      identifier = found->second;
    } else {
      if (platform::AudioServicesCreateSystemSoundID(url, &identifier) != platform::kAudioServicesNoError) return;
      state.byPath.emplace(url.absoluteString(), identifier);
    }
  }
  platform::AudioServicesPlaySystemSound(identifier);
}

void play(std::string_view name) {
  if (auto named = platform::Sound::named(name)) {
    named->play();
  } else {
    platform::NSBeep();
  }
}

}  // namespace pelmora::NSSound
