// A stand-in for the privileged update daemon, for the agent's tests:
//   UpdateDaemonFixture <folder> <record> <finished|failed|half|garbage> [<uid>]
// serves "app.tovel.macos.main.updater.daemon" in the privileged folder
// <folder> (of the user who starts it), writes each request it gets and the end of each
// session to the file <record>, one "key=value" line each, prints "ready"
// once it listens and runs until it is killed. It answers:
// - finished: puts a copy of the request's source in place of its target and
//   answers `finished` (`failed` with the error's text when that fails);
// - failed: answers `failed` with the reason "The bundle is in use";
// - half: removes the target, copies every folder of the source but only
//   every other file (its Info.plist among them, so the target still looks
//   like a bundle of the right identifier) and answers `failed` with the
//   reason "The copy broke off", as a daemon interrupted mid-copy would;
// - garbage: answers a dictionary that is no replace announcement.
// With <uid> it runs as that user, keeping only the right to pass file
// permissions: it can still place its socket in root's folder and replace a
// bundle of root's, but the kernel names it as that user to its clients.

#include <fcntl.h>
#include <linux/capability.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "PelmoraBase/Build/ReverseDNS.hpp"
#include "Platform/Xpc/XPCListener.hpp"
#include "Platform/Xpc/XPCServiceDirectory.hpp"
#include "Platform/XpcCoding/XPCMessageCoding.hpp"
#include "UpdaterProtocol/BundleReplacement.hpp"
#include "UpdaterProtocol/UpdateMessages.hpp"

namespace daemonfixture {

namespace Updater = pelmora::Updater;

int recordFile = -1;

void record(const std::string& key, const std::string& value) {
  const std::string line = key + "=" + value + "\n";
  [[maybe_unused]] const ssize_t written = ::write(recordFile, line.data(), line.size());
}

/// Becomes `user` with CAP_DAC_OVERRIDE alone; before any thread starts
/// (capabilities belong to a thread).
bool dropTo(uid_t user) {
  if (::prctl(PR_SET_KEEPCAPS, 1) != 0) return false;
  if (::setresgid(user, user, user) != 0 || ::setresuid(user, user, user) != 0) return false;
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[2]{};
  data[0].effective = data[0].permitted = 1u << CAP_DAC_OVERRIDE;
  return ::syscall(SYS_capset, &header, data) == 0 && ::geteuid() == user;
}

/// Puts half of `source` at `target`, as `half` describes.
void copyHalf(const std::filesystem::path& source, const std::filesystem::path& target) {
  namespace fs = std::filesystem;
  fs::remove_all(target);
  std::vector<fs::path> items;
  for (const auto& entry : fs::recursive_directory_iterator(source)) items.push_back(entry.path());
  std::sort(items.begin(), items.end());
  bool copies = true;
  for (const fs::path& item : items) {
    const fs::path destination = target / fs::relative(item, source);
    if (fs::is_directory(fs::symlink_status(item))) {
      fs::create_directories(destination);
    } else if (item.filename() == "Info.plist" || copies) {
      fs::create_directories(destination.parent_path());
      fs::copy(item, destination, fs::copy_options::copy_symlinks);
      copies = item.filename() == "Info.plist" ? copies : false;
    } else {
      copies = true;
    }
  }
}

platform::XPCDictionary answer(const std::string& mode, const Updater::Request::Replace& request) {
  if (mode == "garbage") return platform::XPCDictionary{{"id", "Replace"}, {"step", "finished"}};
  Updater::ReplaceStep step{Updater::ReplaceStep::Finished{}};
  if (mode == "failed") {
    step = Updater::ReplaceStep::failed("The bundle is in use");
  } else if (mode == "half") {
    try {
      copyHalf(request.sourceURL.path(), request.targetURL.path());
      step = Updater::ReplaceStep::failed("The copy broke off");
    } catch (const std::exception& error) {
      step = Updater::ReplaceStep::failed(error.what());
    }
  } else {
    try {
      Updater::replaceBundle(request.sourceURL, request.targetURL);
    } catch (const std::exception& error) {
      step = Updater::ReplaceStep::failed(error.what());
    }
  }
  return platform::XPCDictionaryEncoder().encode(Updater::Announcement::Replace{{}, step});
}

}  // namespace daemonfixture

int main(int argc, char** argv) {
  using namespace daemonfixture;
  if (argc < 4) return 2;
  pelmora::ReverseDNS::unsafeCurrent = pelmora::ReverseDNS::parse("app.tovel.macos.main.updater.daemon");
  recordFile = ::open(argv[2], O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (recordFile < 0) return 3;
  const std::string mode = argv[3];
  // The folder belongs to the user the daemon was started as.
  const uid_t owner = ::geteuid();
  if (argc > 4 && !dropTo(static_cast<uid_t>(std::stoul(argv[4])))) return 4;
  platform::xpc::setPrivilegedServices(platform::xpc::PrivilegedServices{argv[1], owner});

  std::optional<platform::XPCListener> listener;
  try {
    listener = platform::XPCListener::privileged(
        "app.tovel.macos.main.updater.daemon", [mode](platform::XPCListener::IncomingSessionRequest& request) {
          request.accept(
              [mode](const platform::XPCReceivedMessage& message) -> std::optional<platform::XPCDictionary> {
                std::string keys;
                for (const auto& [key, value] : message.dictionary()) keys += (keys.empty() ? "" : ",") + key;
                record("keys", keys);
                try {
                  const auto replace = platform::decodeMessage<pelmora::Updater::Request::Replace>(message);
                  record("source", replace.sourceURL.path());
                  record("target", replace.targetURL.path());
                  return answer(mode, replace);
                } catch (const std::exception& error) {
                  record("undecodable", error.what());
                  return platform::XPCDictionary{};
                }
              },
              [](const platform::XPCRichError& error) { record("cancelled", error.detail()); });
        });
  } catch (const std::exception& error) {
    record("unstarted", error.what());
    return 5;
  }
  const std::string ready = "ready\n";
  [[maybe_unused]] const ssize_t written = ::write(STDOUT_FILENO, ready.data(), ready.size());
  for (;;) ::pause();
}
