// One of several processes racing for one app's safe-storage state: encrypts
// "text-<index>" with the app key of the state root, writes the base64
// ciphertext to "<out>/<index>", waits for the other processes' files and
// decrypts each. Exits with 0 when every ciphertext reads back, else 1.
//
//   TovelSafeStorageRaceHelper <state root> <out folder> <index> <count>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>

#include "PelmoraBase/Build/BuildFlavor.hpp"
#include "PelmoraBase/Build/ReverseDNS.hpp"
#include "Platform/Values/Data.hpp"
#include "TovelRuntimeCore/SafeStorage/SafeStorage.hpp"
#include "TovelRuntimeCore/SafeStorage/SafeStorageWorker.hpp"

namespace fs = std::filesystem;

// Installs an environment of fixed values around the given state root, then encrypts and decrypts
// on the worker's queue while the main thread exchanges files. Each process publishes its own
// ciphertext before it waits for any other, so the processes can't block each other in a circle. A
// wrong argument count exits with 2, apart from the 1 of a failed exchange.
int main(int argc, char** argv) {
  if (argc != 5) {
    std::cerr << "usage: TovelSafeStorageRaceHelper <state root> <out folder> <index> <count>\n";
    return 2;
  }
  pelmora::ReverseDNS::unsafeCurrent = pelmora::ReverseDNS::parse("app.tovel.race");
  pelmora::BuildFlavor::unsafeCurrent = pelmora::BuildFlavor::development;
  const fs::path root = argv[1];
  const fs::path out = argv[2];
  const int index = std::stoi(argv[3]);
  const int count = std::stoi(argv[4]);

  tovel::SafeStorageEnvironment environment;
  environment.runtimeKind = [] { return tovel::TovelAppKind::templateHost; };
  environment.bundleIdentifier = [] { return std::optional<std::string>("app.tovel.race"); };
  environment.localizedDisplayName = [] { return std::string("Race"); };
  environment.stateRoot = [root] { return root; };
  environment.writableRoot = [root] { return root; };
  environment.canonicalAppIdentifier = [] { return std::string("race"); };
  // The keychain never holds anything: a read finds no item, and get-or-create hands back the
  // caller's own candidate. Nothing is shared between the processes this way, so they can agree on
  // a key only through the state root.
  environment.readKeychainItem = [](const std::string&) { return std::optional<platform::SecretBytes>(); };
  environment.getOrCreateKeychainItem = [](const std::string&, const platform::SecretBytes& data) { return data; };
  environment.deleteKeychainItem = [](const std::string&) {};
  tovel::SafeStorage::setEnvironment(std::move(environment));

  auto& worker = tovel::SafeStorageWorker::shared();
  try {
    const std::string text = "text-" + std::to_string(index);
    const auto box = worker.queue().sync([&] { return worker.encryptString(text); });
    const fs::path mine = out / std::to_string(index);
    // The temporary stream is closed at the end of this statement, so the text is complete before
    // the rename. Index 3 writes "3.tmp" and renames it to "3"; a process polling for "3" never
    // sees a half-written file.
    std::ofstream(mine.string() + ".tmp") << platform::Data(box).base64EncodedString();
    fs::rename(mine.string() + ".tmp", mine);

    int failures = 0;
    for (int other = 0; other < count; ++other) {
      const fs::path theirs = out / std::to_string(other);
      // Each awaited file gets its own 120 seconds. After a time-out the open below fails and
      // `encoded` stays empty.
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
      while (!fs::exists(theirs) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      std::ifstream in(theirs);
      std::stringstream encoded;
      encoded << in.rdbuf();
      platform::Data data;
      if (!platform::Data::fromBase64(encoded.str(), data)) {
        std::cerr << "process " << index << ": no ciphertext from " << other << "\n";
        ++failures;
        continue;
      }
      // An exception here leaves the loop for the outer catch and skips the remaining files, while
      // a wrong text is only counted and the loop goes on.
      const std::string read = worker.queue().sync([&] { return worker.decryptString(data.bytes()); });
      if (read != "text-" + std::to_string(other)) {
        std::cerr << "process " << index << ": wrong text from " << other << "\n";
        ++failures;
      }
    }
    return failures == 0 ? 0 : 1;
  } catch (const std::exception& error) {
    std::cerr << "process " << index << ": " << error.what() << "\n";
    return 1;
  }
}
