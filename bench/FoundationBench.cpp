// The property-list coders on a typical nested defaults record (cached
// window frames, recent projects and a few switches), both ways, and a
// typed defaults write and read of that record (the store writes its file
// on every change, in a temporary preferences folder).

#include <benchmark/benchmark.h>

#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <cstdlib>
#include <filesystem>

#include "PelmoraFoundation/Defaults/Defaults.hpp"
#include "PelmoraFoundation/PropertyList/CFDecoder.hpp"
#include "PelmoraFoundation/PropertyList/CFEncoder.hpp"
#include "Platform/Coding/Codable.hpp"

namespace {

// An aggregate with no constructor: the braced lists in `decode` and in `typicalSettings` fill its
// fields by position. Moving a field means changing both lists, since swapping two of the doubles
// would still compile and only mix up the values.
struct WindowFrame {
  enum class Keys { x, y, width, height, screen, fullScreen };
  // Found by argument-dependent lookup through `Keys`, so the parameter needs no name: its type
  // alone picks this table over the one of `Settings`.
  friend std::span<const platform::CodingKeyEntry<Keys>> codingKeyTable(Keys) {
    // Static, because the returned span only points at the entries and must outlive the call.
    static constexpr platform::CodingKeyEntry<Keys> keys[] = {{Keys::x, "x"},           {Keys::y, "y"},
                                                              {Keys::width, "width"},   {Keys::height, "height"},
                                                              {Keys::screen, "screen"}, {Keys::fullScreen, "fullScreen"}};
    return keys;
  }
  double x = 0, y = 0, width = 0, height = 0;
  std::string screen;
  bool fullScreen = false;

  void encode(platform::Encoder& encoder) const {
    auto c = encoder.container<Keys>();
    c.encode(x, Keys::x);
    c.encode(y, Keys::y);
    c.encode(width, Keys::width);
    c.encode(height, Keys::height);
    c.encode(screen, Keys::screen);
    c.encode(fullScreen, Keys::fullScreen);
  }
  // Reads by key, but the results land by position, so the order here is that of the field
  // declarations. The types are spelled out to match what `encode` wrote.
  static WindowFrame decode(platform::Decoder& decoder) {
    auto c = decoder.container<Keys>();
    return {c.decode<double>(Keys::x),          c.decode<double>(Keys::y),
            c.decode<double>(Keys::width),      c.decode<double>(Keys::height),
            c.decode<std::string>(Keys::screen), c.decode<bool>(Keys::fullScreen)};
  }
};

struct Settings {
  enum class Keys { frames, recent, optOut, anonymousId, lastLaunch };
  friend std::span<const platform::CodingKeyEntry<Keys>> codingKeyTable(Keys) {
    static constexpr platform::CodingKeyEntry<Keys> keys[] = {{Keys::frames, "frames"},
                                                              {Keys::recent, "recent"},
                                                              {Keys::optOut, "optOut"},
                                                              {Keys::anonymousId, "anonymousId"},
                                                              {Keys::lastLaunch, "lastLaunch"}};
    return keys;
  }
  // Each value is a `WindowFrame`, so coding this map runs that type's own `encode` and `decode`
  // and gives the record its nesting.
  std::map<std::string, WindowFrame> frames;
  std::vector<std::string> recent;
  bool optOut = false;
  std::string anonymousId;
  std::optional<std::int64_t> lastLaunch;

  void encode(platform::Encoder& encoder) const {
    auto c = encoder.container<Keys>();
    c.encode(frames, Keys::frames);
    c.encode(recent, Keys::recent);
    c.encode(optOut, Keys::optOut);
    c.encode(anonymousId, Keys::anonymousId);
    // An empty optional goes through the `IfPresent` call, paired with `decodeIfPresent` below;
    // the two must change together.
    c.encodeIfPresent(lastLaunch, Keys::lastLaunch);
  }
  static Settings decode(platform::Decoder& decoder) {
    auto c = decoder.container<Keys>();
    return {c.decode<std::map<std::string, WindowFrame>>(Keys::frames), c.decode<std::vector<std::string>>(Keys::recent),
            c.decode<bool>(Keys::optOut), c.decode<std::string>(Keys::anonymousId),
            c.decodeIfPresent<std::int64_t>(Keys::lastLaunch)};
  }
};

// The same record on every call, so the three benchmarks work on equal data.
Settings typicalSettings() {
  Settings settings;
  for (int i = 0; i < 8; ++i) {
    // For `i` = 3 this gives "window-3" at (30, 60), 800 by 600, not full screen; the even indices
    // 0, 2, 4 and 6 are full screen.
    settings.frames["window-" + std::to_string(i)] = {10.0 * i, 20.0 * i, 800, 600, "Built-in Display", i % 2 == 0};
  }
  for (int i = 0; i < 10; ++i) settings.recent.push_back("/home/user/projects/app-" + std::to_string(i));
  settings.anonymousId = "4f1c9b2e-8d7a-4c3b-9e21-0a5f6d7c8b9a";
  // Set, so that the optional field takes part in the coding too.
  settings.lastLaunch = 1'700'000'000;
  return settings;
}

void BM_CFEncodeDefaultsRecord(benchmark::State& state) {
  // Record and encoder are made before the loop, which keeps their cost out of the measured time.
  const Settings settings = typicalSettings();
  pelmora::CFEncoder encoder;
  encoder.setAllowExtendedTypes(false);
  for (auto _ : state) benchmark::DoNotOptimize(encoder.encode(settings));
}
BENCHMARK(BM_CFEncodeDefaultsRecord);

void BM_CFDecodeDefaultsRecord(benchmark::State& state) {
  pelmora::CFEncoder encoder;
  encoder.setAllowExtendedTypes(false);
  // Encoded once ahead of the loop, so only decoding is timed. The encoder and the decoder get the
  // same extended-types setting.
  const platform::CFTypeRef object = encoder.encode(typicalSettings());
  pelmora::CFDecoder decoder;
  decoder.setAllowExtendedTypes(false);
  for (auto _ : state) benchmark::DoNotOptimize(decoder.decode<Settings>(object));
}
BENCHMARK(BM_CFDecodeDefaultsRecord);

void BM_DefaultsWriteReadRoundTrip(benchmark::State& state) {
  std::string folder = (std::filesystem::temp_directory_path() / "pelmora-bench-XXXXXX").string();
  // `mkdtemp` replaces the six X's in place, which is why `folder` is a mutable string and the
  // template has to end with them.
  if (::mkdtemp(folder.data()) == nullptr) {
    state.SkipWithError("no temporary folder");
    return;
  }
  ::setenv("XDG_CONFIG_HOME", folder.c_str(), 1);
  {
    auto defaults = pelmora::Defaults::suite("com.example.bench");
    const pelmora::Defaults::Key<Settings> key("TovelSettings");
    // A mutable copy, as the loop flips `optOut`: the first pass stores true, the second false.
    Settings settings = typicalSettings();
    for (auto _ : state) {
      settings.optOut = !settings.optOut;  // a real change every time
      defaults->setValue(key, settings);
      benchmark::DoNotOptimize(defaults->value(key));
    }
  }
  // Runs after the inner block has ended, so `defaults` and `key` are already destroyed when the
  // folder goes.
  std::filesystem::remove_all(folder);
}
BENCHMARK(BM_DefaultsWriteReadRoundTrip);

}  // namespace
