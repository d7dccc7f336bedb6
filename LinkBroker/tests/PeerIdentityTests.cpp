// Reading a peer's signing information through the code identity: which
// record names the peer, the fallback to a bare process number, each step's
// refusal text, the levels, the flavor, and the controller check on top.

#include <gtest/gtest.h>

#include <unistd.h>

#include <memory>
#include <string>

#include "BrokerTesting.hpp"
#include "Platform/Security/CodeIdentity.hpp"

namespace tovel::linkbroker {
namespace TOVEL_UNITY_ID {

// Gives the peer reader and the controller check hand-made connections and compares the identity
// or the exact refusal they produce, with no socket involved. A test names a process record
// through the installed provider, wraps that record in a connection, and reads it back. The reader
// consults the provider on each call, so renaming between two checks changes the result of the
// same reader. The controller check builds on the reader: the signature must be readable and valid
// for the flavor first, and the identifier and team rules come after.
class RecordConnection final : public BrokerConnection {
 public:
  // The two values are independent and handed back unchanged, so a test can offer a record without
  // a process number, a number without a record, or neither.
  RecordConnection(std::optional<platform::ProcessIdentity> record, std::optional<pid_t> pid)
      : record_(std::move(record)), pid_(pid) {}
  std::optional<platform::ProcessIdentity> peerRecord() const override { return record_; }
  std::optional<pid_t> processIdentifier() const override { return pid_; }

 private:
  std::optional<platform::ProcessIdentity> record_;
  std::optional<pid_t> pid_;
};

// Installs a provider that names processes as told, and restores the Linux rules afterwards.
class PeerIdentityTest : public ::testing::Test {
 protected:
  void SetUp() override { platform::installCodeIdentityProvider(provider); }
  // The provider is process-wide, so it is removed even when the test has failed.
  void TearDown() override { platform::installCodeIdentityProvider(nullptr); }

  // Taken from the running process, so the start time and the executable are real values.
  static platform::ProcessIdentity ownRecord() { return platform::identifyProcess(::getpid(), ::getuid(), ::getgid()); }

  // By default the process passes both levels and has no team. A second call for the same record
  // replaces the first.
  void name(const platform::ProcessIdentity& record, std::optional<std::string> identifier, bool standard = true,
            bool strict = true, std::optional<std::string> team = std::nullopt) {
    provider->nameProcess(record, {{std::move(identifier), std::move(team), std::nullopt}, standard, strict});
  }

  // GoogleTest builds a new fixture for each test, so names do not carry over.
  std::shared_ptr<platform::NamedCodeIdentityProvider> provider =
      std::make_shared<platform::NamedCodeIdentityProvider>();
  brokertesting::RecordingBrokerLog log;
};

// An empty result means the check passed. Only the peer identity error is turned into text; any
// other exception escapes and fails the test.
std::string peerCheckFailure(const PeerSignatureReader& reader, const BrokerConnection& connection,
                             PeerValidation level) {
  try {
    reader.peerSigningInfo(connection, level);
  } catch (const CrossAppPeerIdentityError& error) {
    return error.what();
  }
  return "";
}

TEST_F(PeerIdentityTest, ThePeerRecordNamesThePeerAndEachLevelValidatesAsItSays) {
  const platform::ProcessIdentity record = ownRecord();
  // A record lacking either part would take the process-number path, and the checks below would
  // test something else.
  ASSERT_TRUE(record.startTime && record.executable);
  const RecordConnection connection(record, record.pid);
  const CodeIdentityPeerReader reader(log.sink(), "Production");

  name(record, "com.example.hello");
  EXPECT_EQ(reader.peerSigningInfo(connection, PeerValidation::strict).identifier, "com.example.hello");

  name(record, "com.example.hello", /*standard=*/true, /*strict=*/false);
  EXPECT_EQ(reader.peerSigningInfo(connection, PeerValidation::standard).identifier, "com.example.hello");
  // The same flags passed at the standard level just above, so only the level makes the
  // difference.
  EXPECT_EQ(peerCheckFailure(reader, connection, PeerValidation::strict),
            "Rejected invalid code signature for cross-app peer (audit token)");

  name(record, "com.example.hello", /*standard=*/false, /*strict=*/false);
  EXPECT_EQ(peerCheckFailure(reader, connection, PeerValidation::standard),
            "Rejected invalid code signature for cross-app peer (audit token)");
  // With both flags false this level still gives the identifier: it reads the signature without
  // validating it.
  EXPECT_EQ(reader.peerSigningInfo(connection, PeerValidation::none).identifier, "com.example.hello");

  provider->forgetProcess(record);
  // Even the level that validates nothing needs a known process. The text says "Failed to
  // inspect", not "Rejected invalid", which tells a missing identity from a bad one.
  EXPECT_EQ(peerCheckFailure(reader, connection, PeerValidation::none),
            "Failed to inspect code signature for cross-app peer (audit token)");
  // The fallback notice is the line that would appear here; with a complete record the fallback is
  // never used.
  EXPECT_TRUE(log.lines().empty());
}

// The process is properly named, so the refusals come from the incomplete record alone.
TEST_F(PeerIdentityTest, WithoutAUsableRecordTheProcessNumberIsLoggedAndRefused) {
  platform::ProcessIdentity record = ownRecord();
  name(record, "com.example.hello");
  const CodeIdentityPeerReader reader(log.sink(), "Production");

  // Each copy lacks one part, which shows that either gap makes the whole record unusable.
  platform::ProcessIdentity withoutStart = record;
  withoutStart.startTime.reset();
  platform::ProcessIdentity withoutExecutable = record;
  withoutExecutable.executable.reset();
  for (const auto& connection : {RecordConnection(withoutStart, record.pid), RecordConnection(withoutExecutable, record.pid),
                                 RecordConnection(std::nullopt, record.pid)}) {
    // Each pass expects a list of exactly one line, so lines from the pass before must go.
    log.clear();
    const std::string pid = std::to_string(record.pid);
    // A process number such as 4242 would give "(pid 4242)": it appears in the text but is not
    // enough to name the peer.
    EXPECT_EQ(peerCheckFailure(reader, connection, PeerValidation::standard),
              "Failed to inspect code signature for cross-app peer (pid " + pid + ")");
    EXPECT_EQ(log.lines(), std::vector<std::string>{
                               "[LinkBroker] Peer audit token unavailable; falling back to PID identity (pid=" + pid + ")"});
  }
  // With neither value there is nothing to fall back to, so the refusal has a text of its own.
  EXPECT_EQ(peerCheckFailure(reader, RecordConnection(std::nullopt, std::nullopt), PeerValidation::standard),
            "Missing XPC audit token and process identifier for cross-app peer");
}

TEST_F(PeerIdentityTest, TheDevelopmentFlavorOnlyReadsSignaturesButKeepsTheIdentityRules) {
  const platform::ProcessIdentity record = ownRecord();
  const RecordConnection connection(record, record.pid);
  name(record, "app.tovel.macos.main", /*standard=*/false, /*strict=*/false);
  // Both readers see the same provider and the same invalid signature; only the flavor differs.
  const CodeIdentityPeerReader production(log.sink(), "Production");
  const CodeIdentityPeerReader development(log.sink(), "Development");
  EXPECT_THROW(verifyController(production, connection), CrossAppPeerIdentityError);
  const ControllerIdentity controller = verifyController(development, connection);
  EXPECT_EQ(controller.bundleIdentifier, "app.tovel.macos.main");
  EXPECT_EQ(controller.processIdentifier, record.pid);

  name(record, "com.example.hello", false, false);
  try {
    // The signature is let through in this flavor, so it is the identifier that fails, with a
    // broker error instead of a peer identity error.
    verifyController(development, connection);
    ADD_FAILURE() << "an app passed the controller check";
  } catch (const BrokerError& error) {
    EXPECT_STREQ(error.what(), "Link broker rejected untrusted controller com.example.hello");
  }
  EXPECT_EQ(buildFlavor(), "Production");
}

TEST_F(PeerIdentityTest, TheBrokersOwnTeamBindsTheController) {
  const platform::ProcessIdentity record = ownRecord();
  // The connection reports no process number although its record holds one. The controller's
  // number comes from the connection, so it becomes -1 below.
  const RecordConnection connection(record, std::nullopt);
  const CodeIdentityPeerReader reader(log.sink(), "Production");
  name(record, "app.tovel.macos.main", true, true, "TEAM1");
  // Nothing has named the broker itself yet, so it has no team and a controller from TEAM1 passes.
  EXPECT_EQ(reader.ownTeamIdentifier(), std::nullopt);
  EXPECT_EQ(verifyController(reader, connection).processIdentifier, -1);

  provider->nameSelf(platform::NamedCodeIdentityProvider::Named{{"app.tovel.macos.main.link-broker", "TEAM2", std::nullopt}});
  EXPECT_EQ(reader.ownTeamIdentifier(), "TEAM2");
  // The controller is still TEAM1 while the broker is now TEAM2. Naming the controller TEAM2 lets
  // the same reader accept it.
  EXPECT_THROW(verifyController(reader, connection), BrokerError);
  name(record, "app.tovel.macos.main", true, true, "TEAM2");
  EXPECT_EQ(verifyController(reader, connection).teamIdentifier, "TEAM2");
}

}  // namespace TOVEL_UNITY_ID
}  // namespace tovel::linkbroker
