// tovel-diskimage: attaches, lists and detaches the user's disk images
// (zstd-compressed tar archives unpacked read-only into a mount point; see
// Platform/DiskImages/AttachedDiskImages.hpp). Runs as the calling user.
//
//   tovel-diskimage attach <image> -mountpoint <folder> [-nobrowse] [-noverify]
//   tovel-diskimage detach <entry or mount point> [-force]
//   tovel-diskimage info -plist
//
// "-nobrowse", "-noverify" and "-force" are accepted and change nothing.
// Exit status: 0 on success, 1 when the operation failed (the reason on
// standard error), 2 for arguments it does not take.

#include <csignal>
#include <cstdio>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/DiskImages/AttachedDiskImages.hpp"
#include "Platform/PropertyList/PropertyListSerialization.hpp"

namespace {

constexpr int failureStatus = 1;
constexpr int usageStatus = 2;

constexpr std::string_view usageText =
    "usage: tovel-diskimage attach <image> -mountpoint <folder> [-nobrowse] [-noverify]\n"
    "       tovel-diskimage detach <entry or mount point> [-force]\n"
    "       tovel-diskimage info -plist\n";

int usage(std::string_view problem) {
  std::fprintf(stderr, "tovel-diskimage: %.*s\n%.*s", static_cast<int>(problem.size()), problem.data(),
               static_cast<int>(usageText.size()), usageText.data());
  return usageStatus;
}

int failure(std::string_view message) {
  std::fprintf(stderr, "tovel-diskimage: %.*s\n", static_cast<int>(message.size()), message.data());
  return failureStatus;
}

/// The command's arguments: its one operand, and the mount point after
/// "-mountpoint". Refuses an option the command does not take.
struct Arguments {
  std::vector<std::string> operands;
  std::optional<std::string> mountPoint;
  bool plist = false;
};

std::optional<Arguments> parse(const std::vector<std::string>& words, std::string_view command, std::string& problem) {
  Arguments arguments;
  for (std::size_t i = 0; i < words.size(); ++i) {
    const std::string& word = words[i];
    const bool takesMountPoint = command == "attach";
    if (takesMountPoint && word == "-mountpoint") {
      if (i + 1 == words.size()) {
        problem = "-mountpoint needs a folder";
        return std::nullopt;
      }
      arguments.mountPoint = words[++i];
    } else if ((takesMountPoint && (word == "-nobrowse" || word == "-noverify")) ||
               (command == "detach" && word == "-force")) {
      // Accepted; nothing to change here.
    } else if (command == "info" && word == "-plist") {
      arguments.plist = true;
    } else if (!word.empty() && word.front() == '-') {
      problem = "unknown option " + word + " for " + std::string(command);
      return std::nullopt;
    } else {
      arguments.operands.push_back(word);
    }
  }
  return arguments;
}

int run(const std::vector<std::string>& words) {
  if (words.empty()) return usage("no command");
  const std::string command = words.front();
  if (command != "attach" && command != "detach" && command != "info") return usage("unknown command " + command);
  std::string problem;
  const std::optional<Arguments> arguments = parse({words.begin() + 1, words.end()}, command, problem);
  if (!arguments) return usage(problem);

  if (command == "attach") {
    if (arguments->operands.size() != 1) return usage("attach takes one image");
    if (!arguments->mountPoint) return usage("attach needs -mountpoint");
    platform::AttachedDiskImages images;
    images.attach(arguments->operands.front(), *arguments->mountPoint, platform::DiskImageLimits());
    return 0;
  }
  if (command == "detach") {
    if (arguments->operands.size() != 1) return usage("detach takes one entry or mount point");
    platform::AttachedDiskImages images;
    images.detach(arguments->operands.front());
    return 0;
  }
  if (!arguments->operands.empty() || !arguments->plist) return usage("info takes -plist only");
  platform::AttachedDiskImages images;
  const platform::Data listing = platform::PropertyListSerialization::dataFromPropertyList(
      platform::AttachedDiskImages::listing(images.list()), platform::PropertyListFormat::xml);
  const std::string_view bytes = listing.asStringView();
  if (std::fwrite(bytes.data(), 1, bytes.size(), stdout) != bytes.size() || std::fflush(stdout) != 0) {
    return failure("cannot write the listing");
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // A file size limit makes writes fail (EFBIG) instead of ending the
  // process, so a refused attach still removes what it wrote.
  std::signal(SIGXFSZ, SIG_IGN);
  try {
    return run(std::vector<std::string>(argv + 1, argv + argc));
  } catch (const platform::DiskImageError& error) {
    return failure(error.what());
  } catch (const std::exception& error) {
    return failure(error.what());
  }
}
