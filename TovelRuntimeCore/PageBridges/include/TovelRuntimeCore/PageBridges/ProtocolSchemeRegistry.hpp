#pragma once
// The URL schemes the app serves itself (through its backend), with the
// privileges it declared for each. Every web view serves the schemes
// registered when its configuration was built; a scheme registered later
// reaches only web views configured afterwards. Used on the main actor.

#include <map>
#include <string>
#include <vector>

namespace tovel {

/// The privileges declared with a scheme. They are kept with the scheme and
/// change nothing in how it is served.
struct ProtocolSchemePrivileges {
  bool standard = false;
  bool secure = false;
  bool supportFetchAPI = false;
  bool stream = false;
  bool corsEnabled = false;
  bool allowServiceWorkers = false;
  bool bypassCSP = false;

  friend bool operator==(const ProtocolSchemePrivileges&, const ProtocolSchemePrivileges&) = default;
};

struct ProtocolSchemeDefinition {
  std::string scheme;
  ProtocolSchemePrivileges privileges;
};

class ProtocolSchemeRegistry {
 public:
  /// The process's registry, made on first use with no schemes.
  static ProtocolSchemeRegistry& shared();

  /// The registered schemes by name, spelled as registered.
  std::map<std::string, ProtocolSchemePrivileges> schemes;
  /// Set when the first web view is configured; never reset.
  bool didCreateWebView = false;

  /// Stores each definition's privileges under its scheme, in order (a name
  /// given twice keeps the later privileges). After a web view was created
  /// it warns that new schemes may not be served.
  void registerSchemes(const std::vector<ProtocolSchemeDefinition>& definitions);

  /// The schemes a web view's custom protocol handler serves: the
  /// registered names in ascending order, without "ipc", "local" and
  /// "tovel-core", which have handlers of their own.
  std::vector<std::string> customHandlerSchemes() const;
};

}  // namespace tovel
