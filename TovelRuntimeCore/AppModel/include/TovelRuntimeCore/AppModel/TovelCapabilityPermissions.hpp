#pragma once
// The privacy-sensitive capabilities an app declares in its package.json
// ("tovel"."capabilities", else the top-level "capabilities"), and the texts
// native methods throw when a declaration they need is missing. Nothing is
// decided here: each check answers a message, or nothing when the
// declaration is in order. Every call reads the manifest afresh.
//
// The main application is exempt from the checks, but only a process whose
// bundle identifier is one of the main application's own; a process that
// merely counts as the main application because its identifier matched no
// rule (or it has none) is checked like any app.

#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace tovel {

class TovelCapabilityPermissions {
 public:
  TovelCapabilityPermissions() = delete;

  /// One capability's declaration, normalised: the permission trimmed and
  /// lower-cased, the operations likewise, the usage as written.
  struct Declaration {
    std::optional<std::string> permission;
    std::set<std::string> operations;
    std::optional<std::string> usage;

    friend bool operator==(const Declaration&, const Declaration&) = default;
  };

  /// The declaration of `capability` (trimmed, lower-cased, and matched
  /// through its accepted aliases), when the manifest has one.
  static std::optional<Declaration> declaration(std::string_view capability);

  /// A "[TOVEL_CAPABILITY_NOT_DECLARED]" message when `capability` is not
  /// declared.
  static std::optional<std::string> missingCapabilityMessage(std::string_view capability);

  /// For a personal-data capability: the missing-capability message, else a
  /// message when the declaration has no usage text or does not list
  /// `operation`.
  static std::optional<std::string> missingOperationMessage(std::string_view capability, std::string_view operation);

  /// For the calendar: a message when the declared permission level ("write-only" or
  /// "full") is missing, unknown or lower than `requested`, or when
  /// `requested` is no known level.
  static std::optional<std::string> missingCalendarPermissionMessage(std::string_view requested);
};

}  // namespace tovel
