// The update agent's costs on one update of a large application: a signed
// bundle of 5,000 files and 200 MiB, made once per run in a private
// temporary folder (signed by a test chain made at start; nothing here is a
// real key) and packed as its update image, a zstd-compressed tar. Making it
// is never timed.
//
//   - Verify/UpdatePayload: `verifyUpdatePayload` of the bundle, the agent's
//     whole check (bundle, settings, requirement, signature, chain, every
//     item), beside Verify/OpenSSLSHA256: the same files read and hashed with
//     EVP in this process in the same order, nothing else. The verification
//     row also carries `vs_sha256`, the median over its iterations of its
//     time divided by a run of the OpenSSL loop made right after it, which a
//     busy machine disturbs less than two rows far apart. The rows between
//     take the check apart: the signed-code check alone (what the agent adds
//     around it is the difference), the walk of the bundle's items with the
//     digests of its files and without them, the parse of the manifest, and
//     what the OpenSSL loop spends opening and closing the files.
//   - PeerCheck/MainApplication: the agent's check of a session's peer
//     (`mainApplicationPeerRefusal`: strict, every item of the bundle) of a
//     process running the bundle's executable.
//   - Image/Attach: `mountArchive` of the update image (the disk-image tool
//     `tovel-diskimage attach`, a process of its own) beside Image/TarExtract:
//     `tar --zstd -xf` of the same image into an empty folder.
//   - Step/<name>: each step of the update pipeline on the same fixture, with
//     what it needs made (and what it made removed) outside the timing:
//     verifyArchive, verifyHost, verifyLoadedDiskImages, backUpBundle,
//     mountDiskImage, verifyMountedDisk, replaceBundleDirectly (the swap of
//     the verified copy into the installed bundle's place, as the agent does
//     it when it may write the install folder; its phases are counters) and
//     cleanUp (detach, mount point and backup removed). The shutdown and the
//     relaunch of the application are left out: they wait on the
//     application, not on the agent.
//   - Update/InSequence: the same steps one after the other as one update
//     runs them, each step's share a counter.
//
// The rows read from the page cache, as the agent does when it verifies an
// image it has just unpacked or a copy it has just made: a row that reads
// the bundle's files reads them all once before its timing starts. The
// machine may be shared: run it with repetitions and read medians
// (--benchmark_repetitions=5 --benchmark_report_aggregates_only=true).
//
// It has a main of its own, which makes the fixture before the benchmarks and
// removes it after them.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <variant>
#include <vector>

#include <boost/json.hpp>

#include "Platform/IO/FileDescriptor.hpp"
#include "Platform/ProcessIdentity.hpp"
#include "Platform/Security/BundleSigner.hpp"
#include "Platform/Security/SignedCode.hpp"
#include "SignatureManifest.hpp"
#include "TovelTesting/SignedBundleTesting.hpp"
#include "Updater/DiskImageTool.hpp"
#include "Updater/Service.hpp"
#include "Updater/UpdatePayloadVerification.hpp"
#include "Updater/UpdatePipeline.hpp"
#include "UpdaterProtocol/BundleReplacement.hpp"

extern char** environ;

namespace updaterbench {

namespace fs = std::filesystem;
namespace Updater = pelmora::Updater;
using Clock = std::chrono::steady_clock;
using tovel::updater::kMainApplicationIdentifier;

constexpr std::string_view kTeam = "A1B2C3D4E5";
constexpr std::size_t kFileCount = 5000;
constexpr std::uint64_t kTotalBytes = std::uint64_t{200} << 20;
constexpr std::uint64_t kLargeFileBytes = std::uint64_t{64} << 20;
constexpr std::size_t kMediumFileCount = 49;
constexpr std::size_t kSmallFolderCount = 50;
/// Where the fixture's application runs from for the peer check: a copy of
/// this system's `sleep`, as the bundle's executable.
constexpr const char* kSleepProgram = "/usr/bin/sleep";

double milliseconds(Clock::duration elapsed) { return std::chrono::duration<double, std::milli>(elapsed).count(); }

std::string failureText(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& error) {
    return error.what();
  } catch (...) {
    return "unknown failure";
  }
}

double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// ---------------------------------------------------------------- fixture

/// Bytes like text (16 letters, so that zstd halves them), the same
/// in every run.
class ByteSource {
 public:
  void fill(char* out, std::size_t count) {
    static constexpr char letters[] = "etaoinshrdlu \n.,";
    std::size_t at = 0;
    while (at < count) {
      state_ ^= state_ << 13;
      state_ ^= state_ >> 7;
      state_ ^= state_ << 17;
      std::uint64_t bits = state_;
      for (int k = 0; k < 16 && at < count; ++k, bits >>= 4) out[at++] = letters[bits & 15];
    }
  }
  std::uint64_t next() {
    state_ ^= state_ << 13;
    state_ ^= state_ >> 7;
    state_ ^= state_ << 17;
    return state_;
  }

 private:
  std::uint64_t state_ = 0x9E3779B97F4A7C15ull;
};

void writeContent(const fs::path& path, std::uint64_t size, ByteSource& source) {
  fs::create_directories(path.parent_path());
  platform::io::FileDescriptor file(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (!file) throw std::system_error(errno, std::generic_category(), "open " + path.string());
  static std::vector<char> buffer(1 << 20);
  while (size > 0) {
    const std::size_t chunk = static_cast<std::size_t>(std::min<std::uint64_t>(size, buffer.size()));
    source.fill(buffer.data(), chunk);
    std::size_t written = 0;
    while (written < chunk) {
      const ssize_t count = ::write(file.get(), buffer.data() + written, chunk - written);
      if (count < 0 && errno == EINTR) continue;
      if (count <= 0) throw std::system_error(errno, std::generic_category(), "write " + path.string());
      written += static_cast<std::size_t>(count);
    }
    size -= chunk;
  }
}

/// Runs `arguments` (a program found on PATH) to its end; its exit status,
/// or -1 when it could not be started or did not exit.
int runProgram(const std::vector<std::string>& arguments) {
  std::vector<char*> argv;
  for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (::posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

/// Removes `path` and what it holds, read-only folders included.
void removeTree(const fs::path& path) {
  std::error_code error;
  if (!fs::exists(fs::symlink_status(path, error))) return;
  for (fs::recursive_directory_iterator item(path, error), end; !error && item != end; item.increment(error)) {
    if (item->is_directory(error) && !item->is_symlink(error)) {
      fs::permissions(item->path(), fs::perms::owner_all, fs::perm_options::add, error);
    }
  }
  fs::permissions(path, fs::perms::owner_all, fs::perm_options::add, error);
  fs::remove_all(path, error);
}

/// Everything the benchmarks work on, made once.
struct Fixture {
  fs::path root;
  /// The signed new version, where it was made and signed.
  fs::path bundle;
  /// The update image: `bundle` as "Tovel.app" in a zstd-compressed tar.
  fs::path image;
  /// The installed application the pipeline backs up and replaces: a copy
  /// of the same bundle.
  fs::path installed;
  /// The bundle's files in the manifest's order, absolute paths.
  std::vector<std::string> files;
  std::uint64_t bytes = 0;
  std::uint64_t imageBytes = 0;
  /// The manifest's text.
  std::string manifest;
  platform::testing::TestSigningChain chain = platform::testing::TestSigningChain::make({.team = std::string(kTeam)});
  /// The application running from `bundle` (during the peer check).
  pid_t application = -1;
  /// Mount points attached and not yet detached (for the end).
  std::vector<fs::path> attached;
};

Fixture* fixture = nullptr;

/// Writes the bundle: Info.plist, the executable, one 64 MiB file, 49 of
/// about 1.5 MiB and 4,948 between 256 bytes and 24 KiB in 50 folders, and
/// one link; 5,000 files, 200 MiB in all.
void writeBundle(const fs::path& bundle) {
  ByteSource source;
  platform::testing::writeFileText(bundle / "Contents" / "Info.plist",
                                   platform::testing::testInfoPlist(std::string(kMainApplicationIdentifier), "Tovel"));
  const fs::path executable = bundle / "Contents" / "MacOS" / "Tovel";
  fs::create_directories(executable.parent_path());
  fs::copy_file(kSleepProgram, executable, fs::copy_options::overwrite_existing);
  fs::permissions(executable, fs::perms(0755));
  std::uint64_t left = kTotalBytes - fs::file_size(bundle / "Contents" / "Info.plist") - fs::file_size(executable);

  const fs::path resources = bundle / "Contents" / "Resources";
  writeContent(bundle / "Contents" / "Frameworks" / "TovelCore", kLargeFileBytes, source);
  left -= kLargeFileBytes;
  const std::size_t smallCount = kFileCount - 3 - kMediumFileCount;
  std::vector<std::uint64_t> small(smallCount);
  for (auto& size : small) {
    size = 256 + source.next() % (24 * 1024 - 256);
    left -= size;
  }
  for (std::size_t index = 0; index < kMediumFileCount; ++index) {
    const std::uint64_t size = index + 1 == kMediumFileCount ? left : left / (kMediumFileCount - index);
    char name[32];
    std::snprintf(name, sizeof name, "m%02zu.pak", index);
    writeContent(resources / name, size, source);
    left -= size;
  }
  for (std::size_t index = 0; index < smallCount; ++index) {
    char name[48];
    std::snprintf(name, sizeof name, "%02zu/file-%04zu.bin", index % kSmallFolderCount, index);
    writeContent(resources / name, small[index], source);
  }
  fs::create_symlink("00/file-0000.bin", resources / "default.bin");
}

void makeFixture(Fixture* made) {
  std::string pattern = (fs::temp_directory_path() / "tovel-updater-bench.XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::system_error(errno, std::generic_category(), "mkdtemp");
  made->root = pattern;
  const fs::path& root = made->root;

  // The agent's temporary and cache folders, the disk-image tool's records and the
  // settings are this run's own.
  fs::create_directories(root / "tmp");
  fs::create_directories(root / "run");
  fs::permissions(root / "run", fs::perms::owner_all);
  ::setenv("TMPDIR", (root / "tmp").c_str(), 1);
  ::setenv("XDG_CACHE_HOME", (root / "cache").c_str(), 1);
  ::setenv("XDG_RUNTIME_DIR", (root / "run").c_str(), 1);
  tovel::updater::setDiskImageToolURL(platform::URL::fileURLWithPath(TOVEL_BENCH_DISKIMAGE_TOOL, false));

  const fs::path settings = root / "settings" / std::string(tovel::updater::updaterSettingsFileName);
  fs::create_directories(settings.parent_path());
  fs::permissions(settings.parent_path(), fs::perms::owner_all);
  boost::json::object settingsObject{{"teamIdentifier", kTeam}, {"anchors", made->chain.anchorsPEM()}};
  platform::testing::writeFileText(settings, boost::json::serialize(settingsObject));
  fs::permissions(settings, fs::perms::owner_read | fs::perms::owner_write);
  tovel::updater::setUpdaterSettingsFile(settings);

  made->bundle = root / "stage" / "Tovel.app";
  writeBundle(made->bundle);
  platform::signBundle(made->bundle, *made->chain.identity(),
                       {.identifier = std::string(kMainApplicationIdentifier), .flags = platform::kCodeSignatureRuntime});

  made->manifest = platform::testing::readFileText(made->bundle / "Contents" / "Signature" / "manifest.json");
  const boost::json::value manifest = boost::json::parse(made->manifest);
  for (const auto& entry : manifest.at("entries").as_array()) {
    if (entry.at("kind").as_string() != "file") continue;
    const fs::path file = made->bundle / std::string(entry.at("path").as_string());
    made->files.push_back(file.string());
    made->bytes += fs::file_size(file);
  }
  if (made->files.size() != kFileCount || made->bytes != kTotalBytes) {
    throw std::runtime_error("the bundle holds " + std::to_string(made->files.size()) + " files of " +
                             std::to_string(made->bytes) + " bytes");
  }

  made->image = root / "Update.tzst";
  if (runProgram({"tar", "--zstd", "-cf", made->image.string(), "-C", made->bundle.parent_path().string(),
                  "Tovel.app"}) != 0) {
    throw std::runtime_error("tar could not pack the image");
  }
  made->imageBytes = fs::file_size(made->image);

  made->installed = root / "Applications" / "Tovel.app";
  fs::create_directories(made->installed.parent_path());
  fs::copy(made->bundle, made->installed, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
}

void removeFixture(Fixture& made) {
  if (made.root.empty()) return;
  if (made.application > 0) {
    ::kill(made.application, SIGKILL);
    ::waitpid(made.application, nullptr, 0);
  }
  for (const fs::path& mountPoint : made.attached) {
    try {
      tovel::updater::unmountDisk(tovel::updater::HDIUtil::Target::mountPoint(
          platform::URL::fileURLWithPath(mountPoint.string(), true)));
    } catch (...) {
    }
  }
  removeTree(made.root);
}

/// Reads every file of the fixture once, so that each row starts from the
/// page cache.
void warmUp(const std::vector<std::string>& files) {
  static std::vector<char> buffer(1 << 20);
  for (const std::string& path : files) {
    platform::io::FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    while (file && ::read(file.get(), buffer.data(), buffer.size()) > 0) {
    }
  }
}

platform::URL fileURL(const fs::path& path, bool folder = false) {
  return platform::URL::fileURLWithPath(path.string(), folder);
}

/// A new empty folder under the fixture's root.
fs::path newFolder(std::string_view kind) {
  static int counter = 0;
  const fs::path folder = fixture->root / "work" / (std::string(kind) + "-" + std::to_string(++counter));
  fs::create_directories(folder);
  return folder;
}

/// Attaches the image at a new mount point, as the pipeline does.
platform::URL attachImage() {
  const platform::URL mountPoint = tovel::updater::mountDiskImage(fileURL(fixture->image));
  fixture->attached.push_back(mountPoint.path());
  return mountPoint;
}

void detachImage(const platform::URL& mountPoint) {
  tovel::updater::unmountDisk(tovel::updater::HDIUtil::Target::mountPoint(mountPoint));
  std::erase(fixture->attached, fs::path(mountPoint.path()));
  fs::remove(mountPoint.path());
}

void setCounters(benchmark::State& state) {
  state.counters["files"] = static_cast<double>(fixture->files.size());
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * fixture->bytes));
}

// ---------------------------------------------------------- verification

/// The OpenSSL loop: each file opened, read in 256 KiB pieces into one
/// digest context and finished, in the manifest's order.
void sha256OfFiles(const std::vector<std::string>& files) {
  static std::vector<unsigned char> buffer(256 * 1024);
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  for (const std::string& path : files) {
    const int file = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (file < 0) throw std::system_error(errno, std::generic_category(), "open " + path);
    EVP_DigestInit_ex(context, EVP_sha256(), nullptr);
    for (;;) {
      const ssize_t count = ::read(file, buffer.data(), buffer.size());
      if (count < 0 && errno == EINTR) continue;
      if (count <= 0) break;
      EVP_DigestUpdate(context, buffer.data(), static_cast<std::size_t>(count));
    }
    unsigned int length = 0;
    EVP_DigestFinal_ex(context, digest.data(), &length);
    benchmark::DoNotOptimize(digest);
    ::close(file);
  }
  EVP_MD_CTX_free(context);
}

void BM_OpenSSLSHA256(benchmark::State& state) {
  warmUp(fixture->files);
  for (auto _ : state) sha256OfFiles(fixture->files);
  setCounters(state);
}

void BM_VerifyUpdatePayload(benchmark::State& state) {
  warmUp(fixture->files);
  const platform::URL url = fileURL(fixture->bundle);
  std::vector<double> ratios;
  for (auto _ : state) {
    const auto start = Clock::now();
    try {
      benchmark::DoNotOptimize(tovel::updater::verifyUpdatePayload(url, kMainApplicationIdentifier));
    } catch (...) {
      state.SkipWithError(failureText(std::current_exception()).c_str());
      return;
    }
    const auto verified = Clock::now() - start;
    state.PauseTiming();
    const auto hashing = Clock::now();
    sha256OfFiles(fixture->files);
    ratios.push_back(milliseconds(verified) / milliseconds(Clock::now() - hashing));
    state.ResumeTiming();
  }
  setCounters(state);
  state.counters["vs_sha256"] = median(ratios);
}

/// The requirement the agent makes, for the rows below.
platform::CodeRequirement updateRequirement() {
  platform::CodeRequirement requirement;
  const std::string text = "anchor apple generic and certificate leaf[subject.OU] = \"" + std::string(kTeam) +
                           "\" and identifier \"" + std::string(kMainApplicationIdentifier) + "\"";
  platform::requirementCreateWithString(text, platform::kCodeDefaultFlags, fixture->chain.anchors(), requirement);
  return requirement;
}

void BM_SignedCodeCheck(benchmark::State& state) {
  warmUp(fixture->files);
  const platform::CodeRequirement requirement = updateRequirement();
  for (auto _ : state) {
    platform::SignedStaticCode code;
    platform::signedStaticCodeCreateWithPath(fixture->bundle, platform::kCodeDefaultFlags, code);
    std::optional<platform::CodeSignatureError> error;
    const auto status = platform::signedStaticCodeCheckValidityWithErrors(
        code, platform::kCodeCheckNestedCode | platform::kCodeValidateStrict, requirement, error);
    if (status != platform::errSecSuccess) {
      state.SkipWithError(error ? error->description().c_str() : "the check failed");
      return;
    }
  }
  setCounters(state);
}

/// The walk of the check without its digests: every folder listed, every
/// item looked at and opened.
void BM_BundleWalk(benchmark::State& state) {
  warmUp(fixture->files);
  platform::io::FileDescriptor root(::open(fixture->bundle.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  std::size_t items = 0;
  for (auto _ : state) {
    items = 0;
    const auto failure = platform::signature::walkBundle(root.get(), [&items](const platform::signature::FoundItem&) {
      ++items;
      return std::optional<platform::CodeSignatureError>();
    });
    if (failure) {
      state.SkipWithError(failure->description().c_str());
      return;
    }
  }
  state.counters["items"] = static_cast<double>(items);
}

/// The walk with the digest of every file, as the check makes them, without
/// the manifest's lookups and comparisons.
void BM_BundleWalkWithDigests(benchmark::State& state) {
  warmUp(fixture->files);
  platform::io::FileDescriptor root(::open(fixture->bundle.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  for (auto _ : state) {
    const auto failure = platform::signature::walkBundle(root.get(), [](const platform::signature::FoundItem& item) {
      if (item.kind == platform::signature::ItemKind::file) benchmark::DoNotOptimize(platform::signature::sha256Hex(item.descriptor));
      return std::optional<platform::CodeSignatureError>();
    });
    if (failure) {
      state.SkipWithError(failure->description().c_str());
      return;
    }
  }
  setCounters(state);
}

/// What the OpenSSL loop spends outside its digests: each file opened and
/// closed.
void BM_OpenClose(benchmark::State& state) {
  warmUp(fixture->files);
  for (auto _ : state) {
    for (const std::string& path : fixture->files) {
      const int file = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
      if (file >= 0) ::close(file);
    }
  }
  state.counters["files"] = static_cast<double>(fixture->files.size());
}

void BM_ManifestParse(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(platform::signature::parseManifest(fixture->manifest));
  state.counters["manifest_bytes"] = static_cast<double>(fixture->manifest.size());
}

// ------------------------------------------------------------- peer check

/// Starts the application from the fixture's bundle and waits until /proc
/// names its executable; it ends with this process at the latest. Its pid,
/// or why it did not start.
std::variant<pid_t, std::string> startApplication() {
  const std::string executable = (fixture->bundle / "Contents" / "MacOS" / "Tovel").string();
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) ::_exit(127);
    const int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, STDIN_FILENO);
    ::dup2(null, STDOUT_FILENO);
    char* const argv[] = {const_cast<char*>("Tovel"), const_cast<char*>("86400"), nullptr};
    ::execv(executable.c_str(), argv);
    ::_exit(127);
  }
  if (pid < 0) return std::string("fork failed");
  fixture->application = pid;
  const auto deadline = Clock::now() + std::chrono::seconds(10);
  for (;;) {
    const auto running = platform::processExecutable(pid);
    if (running && running->path == executable) return pid;
    if (Clock::now() > deadline) return std::string("the application did not start");
    ::usleep(1000);
  }
}

void endApplication() {
  if (fixture->application <= 0) return;
  ::kill(fixture->application, SIGKILL);
  ::waitpid(fixture->application, nullptr, 0);
  fixture->application = -1;
}

/// How the application ended, when it did.
std::optional<std::string> applicationEnd() {
  int status = 0;
  if (::waitpid(fixture->application, &status, WNOHANG) != fixture->application) return std::nullopt;
  fixture->application = -1;
  if (WIFSIGNALED(status)) return "the application was ended by signal " + std::to_string(WTERMSIG(status));
  return "the application exited with status " + std::to_string(WEXITSTATUS(status));
}

/// The application runs only during this row: any update agent of this
/// user on the machine that shuts the main application down (a test
/// elsewhere, say) ends it too, as it ends every copy of it.
void BM_PeerCheck(benchmark::State& state) {
  warmUp(fixture->files);
  const auto started = startApplication();
  if (const auto* failure = std::get_if<std::string>(&started)) return state.SkipWithError(failure->c_str());
  // The record a connection from the application would carry.
  const platform::ProcessIdentity record = platform::identifyProcess(std::get<pid_t>(started), ::getuid(), ::getgid());
  for (auto _ : state) {
    const auto refusal = tovel::updater::mainApplicationPeerRefusal(record);
    if (refusal) {
      const auto ended = applicationEnd();
      state.SkipWithError((*refusal + (ended ? " (" + *ended + ")" : std::string())).c_str());
      break;
    }
  }
  endApplication();
  state.counters["files"] = static_cast<double>(fixture->files.size());
}

// ------------------------------------------------------------------ image

void BM_Attach(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    const fs::path folder = newFolder("attach");
    state.ResumeTiming();
    try {
      tovel::updater::mountArchive(fileURL(fixture->image), fileURL(folder, true));
    } catch (...) {
      state.SkipWithError(failureText(std::current_exception()).c_str());
      return;
    }
    state.PauseTiming();
    fixture->attached.push_back(folder);
    detachImage(fileURL(folder, true));
    state.ResumeTiming();
  }
  setCounters(state);
  state.counters["image_bytes"] = static_cast<double>(fixture->imageBytes);
}

void BM_TarExtract(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    const fs::path folder = newFolder("tar");
    state.ResumeTiming();
    if (runProgram({"tar", "--zstd", "-xf", fixture->image.string(), "-C", folder.string()}) != 0) {
      state.SkipWithError("tar could not unpack the image");
      return;
    }
    state.PauseTiming();
    removeTree(folder);
    state.ResumeTiming();
  }
  setCounters(state);
  state.counters["image_bytes"] = static_cast<double>(fixture->imageBytes);
}

// ------------------------------------------------------------- the steps

/// Runs `step` timed in each iteration, with `before` and `after` outside
/// the timing; a failure ends the row with its text.
template <class Before, class Step, class After>
void timeStep(benchmark::State& state, Before before, Step step, After after) {
  for (auto _ : state) {
    state.PauseTiming();
    auto prepared = before();
    state.ResumeTiming();
    try {
      step(prepared);
    } catch (...) {
      state.SkipWithError(failureText(std::current_exception()).c_str());
      return;
    }
    state.PauseTiming();
    after(prepared);
    state.ResumeTiming();
  }
}

struct Nothing {};
auto nothing = [] { return Nothing{}; };
auto leaveAlone = [](auto&) {};

void BM_StepVerifyArchive(benchmark::State& state) {
  timeStep(state, nothing, [](Nothing) { tovel::updater::verifyArchive(fileURL(fixture->image)); }, leaveAlone);
}

void BM_StepVerifyHost(benchmark::State& state) {
  timeStep(
      state, nothing, [](Nothing) { benchmark::DoNotOptimize(tovel::updater::verifyHost(fileURL(fixture->installed))); },
      leaveAlone);
}

void BM_StepVerifyLoadedDiskImages(benchmark::State& state) {
  timeStep(state, nothing, [](Nothing) { tovel::updater::verifyLoadedDiskImages(fileURL(fixture->image)); },
           leaveAlone);
}

void BM_StepBackUpBundle(benchmark::State& state) {
  warmUp(fixture->files);
  std::optional<platform::URL> backup;
  timeStep(
      state, nothing, [&backup](Nothing) { backup = tovel::updater::backUpBundle(fileURL(fixture->installed)); },
      [&backup](Nothing) {
        if (backup) removeTree(fs::path(backup->path()).parent_path());
        backup.reset();
      });
  setCounters(state);
}

void BM_StepMountDiskImage(benchmark::State& state) {
  std::optional<platform::URL> mountPoint;
  timeStep(
      state, nothing, [&mountPoint](Nothing) { mountPoint = attachImage(); },
      [&mountPoint](Nothing) {
        if (mountPoint) detachImage(*mountPoint);
        mountPoint.reset();
      });
  setCounters(state);
}

void BM_StepVerifyMountedDisk(benchmark::State& state) {
  std::optional<platform::URL> mountPoint;
  try {
    mountPoint = attachImage();
  } catch (...) {
    return state.SkipWithError(failureText(std::current_exception()).c_str());
  }
  timeStep(
      state, nothing,
      [&mountPoint](Nothing) {
        benchmark::DoNotOptimize(tovel::updater::verifyMountedDisk(*mountPoint, tovel::updater::kUpdateApplicationName));
      },
      leaveAlone);
  detachImage(*mountPoint);
  setCounters(state);
}

/// The replacement as the agent makes it when it may write the install
/// folder: the verified bundle on the image copied beside the installed
/// one, verified again, the file system flushed, the two swapped and the
/// old one removed. Its phases are counters (milliseconds per replacement).
void BM_StepReplaceBundleDirectly(benchmark::State& state) {
  std::optional<platform::URL> mountPoint;
  try {
    mountPoint = attachImage();
  } catch (...) {
    return state.SkipWithError(failureText(std::current_exception()).c_str());
  }
  const platform::URL newBundle = fileURL(fs::path(mountPoint->path()) / "Tovel.app");
  const platform::URL target = fileURL(fixture->installed);
  using Point = Updater::BundleReplacementPoint;
  std::map<Point, double> phases;
  Clock::time_point last;
  Updater::BundleReplacementOptions options;
  options.verifyStagedCopy = [](const platform::URL& staged) {
    tovel::updater::verifyUpdatePayload(staged, kMainApplicationIdentifier);
  };
  options.reachedForTesting = [&](Point point) {
    const auto now = Clock::now();
    phases[point] += milliseconds(now - last);
    last = now;
  };
  timeStep(
      state, nothing,
      [&](Nothing) {
        last = Clock::now();
        if (!Updater::isBundleInstallDirectoryWritable(target)) throw std::runtime_error("the install folder is not writable");
        Updater::replaceBundle(newBundle, target, options);
      },
      leaveAlone);
  detachImage(*mountPoint);
  const double count = static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
  const std::pair<Point, const char*> names[] = {
      {Point::removedStaleCopies, "stale_ms"}, {Point::copied, "copy_ms"},
      {Point::verified, "verify_ms"},          {Point::synchronized, "syncfs_ms"},
      {Point::exchanged, "exchange_ms"},       {Point::movedTargetAside, "aside_ms"},
      {Point::movedIntoPlace, "into_place_ms"}, {Point::synchronizedFolder, "fsync_folder_ms"},
      {Point::removedOldBundle, "remove_old_ms"}};
  for (const auto& [point, name] : names) {
    if (phases.contains(point)) state.counters[name] = phases[point] / count;
  }
  setCounters(state);
}

/// The final clean-up: the image detached, its mount point and the backup
/// removed.
void BM_StepCleanUp(benchmark::State& state) {
  struct Made {
    platform::URL backup;
    platform::URL mountPoint;
  };
  timeStep(
      state,
      [] {
        return Made{tovel::updater::backUpBundle(fileURL(fixture->installed)), attachImage()};
      },
      [](Made& made) {
        try {
          tovel::updater::unmountDisk(tovel::updater::HDIUtil::Target::mountPoint(made.mountPoint));
        } catch (...) {
        }
        std::error_code ignored;
        fs::remove_all(made.mountPoint.path(), ignored);
        fs::remove_all(made.backup.path(), ignored);
      },
      [](Made& made) {
        std::erase(fixture->attached, fs::path(made.mountPoint.path()));
        removeTree(fs::path(made.backup.path()).parent_path());
      });
  setCounters(state);
}

/// The steps one after the other, as one update runs them (without the
/// shutdown and the relaunch): what each leaves behind weighs on the next
/// (the flush of the replacement writes out the backup and the unpacked
/// image too when they share the install's file system). Each step's share
/// is a counter (milliseconds per update).
void BM_UpdateInSequence(benchmark::State& state) {
  warmUp(fixture->files);
  const platform::URL dmg = fileURL(fixture->image);
  const platform::URL target = fileURL(fixture->installed);
  Updater::BundleReplacementOptions options;
  options.verifyStagedCopy = [](const platform::URL& staged) {
    tovel::updater::verifyUpdatePayload(staged, kMainApplicationIdentifier);
  };
  std::vector<std::pair<std::string, double>> steps;
  for (auto _ : state) {
    std::size_t index = 0;
    auto lap = [&, last = Clock::now()](const char* name) mutable {
      const auto now = Clock::now();
      if (steps.size() <= index) steps.emplace_back(name, 0);
      steps[index++].second += milliseconds(now - last);
      last = now;
    };
    std::optional<platform::URL> backup;
    try {
      tovel::updater::verifyArchive(dmg);
      lap("verifyArchive_ms");
      benchmark::DoNotOptimize(tovel::updater::verifyHost(target));
      lap("verifyHost_ms");
      tovel::updater::verifyLoadedDiskImages(dmg);
      lap("verifyLoadedDiskImages_ms");
      backup = tovel::updater::backUpBundle(target);
      lap("backUpBundle_ms");
      const platform::URL mountPoint = attachImage();
      lap("mountDiskImage_ms");
      const platform::URL newBundle =
          tovel::updater::verifyMountedDisk(mountPoint, tovel::updater::kUpdateApplicationName);
      lap("verifyMountedDisk_ms");
      if (!Updater::isBundleInstallDirectoryWritable(target)) throw std::runtime_error("the install folder is not writable");
      Updater::replaceBundle(newBundle, target, options);
      lap("replaceBundleDirectly_ms");
      try {
        tovel::updater::unmountDisk(tovel::updater::HDIUtil::Target::mountPoint(mountPoint));
      } catch (...) {
      }
      std::error_code ignored;
      fs::remove_all(mountPoint.path(), ignored);
      fs::remove_all(backup->path(), ignored);
      lap("cleanUp_ms");
      std::erase(fixture->attached, fs::path(mountPoint.path()));
    } catch (...) {
      state.SkipWithError(failureText(std::current_exception()).c_str());
      break;
    }
    state.PauseTiming();
    removeTree(fs::path(backup->path()).parent_path());
    state.ResumeTiming();
  }
  for (const auto& [name, total] : steps) state.counters[name] = benchmark::Counter(total, benchmark::Counter::kAvgIterations);
  setCounters(state);
}

void registerBenchmarks() {
  auto add = [](const char* name, void (*function)(benchmark::State&), int iterations) {
    auto* registered = benchmark::RegisterBenchmark(name, function)->UseRealTime()->Unit(benchmark::kMillisecond);
    if (iterations > 0) registered->Iterations(iterations);
  };
  add("Verify/UpdatePayload", BM_VerifyUpdatePayload, 10);
  add("Verify/OpenSSLSHA256", BM_OpenSSLSHA256, 10);
  add("Verify/SignedCodeCheck", BM_SignedCodeCheck, 10);
  add("Verify/BundleWalkWithDigests", BM_BundleWalkWithDigests, 10);
  add("Verify/BundleWalk", BM_BundleWalk, 20);
  add("Verify/OpenClose", BM_OpenClose, 20);
  add("Verify/ManifestParse", BM_ManifestParse, 50);
  add("PeerCheck/MainApplication", BM_PeerCheck, 20);
  add("Image/Attach", BM_Attach, 3);
  add("Image/TarExtract", BM_TarExtract, 3);
  add("Step/verifyArchive", BM_StepVerifyArchive, 50);
  add("Step/verifyHost", BM_StepVerifyHost, 50);
  add("Step/verifyLoadedDiskImages", BM_StepVerifyLoadedDiskImages, 20);
  add("Step/backUpBundle", BM_StepBackUpBundle, 3);
  add("Step/mountDiskImage", BM_StepMountDiskImage, 3);
  add("Step/verifyMountedDisk", BM_StepVerifyMountedDisk, 5);
  add("Step/replaceBundleDirectly", BM_StepReplaceBundleDirectly, 3);
  add("Step/cleanUp", BM_StepCleanUp, 3);
  add("Update/InSequence", BM_UpdateInSequence, 3);
}

}  // namespace updaterbench

int main(int argc, char** argv) {
  using namespace updaterbench;
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  std::unique_ptr<Fixture> made;
  try {
    const auto start = Clock::now();
    made = std::make_unique<Fixture>();
    makeFixture(made.get());
    std::fprintf(stderr, "fixture: %zu files, %llu bytes, image %llu bytes, made in %.1f s at %s\n",
                 made->files.size(), static_cast<unsigned long long>(made->bytes),
                 static_cast<unsigned long long>(made->imageBytes), milliseconds(Clock::now() - start) / 1000,
                 made->root.c_str());
  } catch (...) {
    std::fprintf(stderr, "UpdaterBench: the fixture could not be made: %s\n",
                 failureText(std::current_exception()).c_str());
    if (made) removeFixture(*made);
    return 1;
  }
  fixture = made.get();
  registerBenchmarks();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  removeFixture(*made);
  return 0;
}
