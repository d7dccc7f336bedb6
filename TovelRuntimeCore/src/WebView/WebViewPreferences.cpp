/*
 * Reads web view preferences from JSON parameters, treating a missing or wrongly typed member as
 * if it were not given, so malformed input never fails.
 */
#include "TovelRuntimeCore/WebView/WebViewPreferences.hpp"

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

namespace tovel {
namespace {

// Returns a copy, so the result doesn't depend on the JSON object's lifetime. An empty string is
// kept and is not the same as none.
std::optional<std::string> stringMember(const boost::json::object& object, std::string_view key) {
  const auto* value = object.if_contains(key);
  if (value == nullptr || !value->is_string()) return std::nullopt;
  return std::string(value->get_string());
}

// Only a JSON boolean counts: with a fallback of true, the number 0 still gives true.
bool boolMember(const boost::json::object& object, std::string_view key, bool fallback) {
  const auto* value = object.if_contains(key);
  return value != nullptr && value->is_bool() ? value->get_bool() : fallback;
}

}  // namespace

// Null gives none, while an empty object gives a session with caching on.
std::optional<WebViewSessionPreferences> WebViewSessionPreferences::fromParameters(
    const boost::json::object* parameters) {
  if (parameters == nullptr) return std::nullopt;
  WebViewSessionPreferences session;
  session.partition = stringMember(*parameters, "partition");
  session.path = stringMember(*parameters, "path");
  session.cache = boolMember(*parameters, "cache", true);
  return session;
}

WebViewPreferences WebViewPreferences::fromParameters(const boost::json::object* parameters) {
  WebViewPreferences preferences;
  if (parameters == nullptr) return preferences;
  preferences.partition = stringMember(*parameters, "partition");
  preferences.cache = boolMember(*parameters, "cache", true);
  if (const auto* session = parameters->if_contains("session"); session != nullptr && session->is_object()) {
    preferences.session = WebViewSessionPreferences::fromParameters(&session->get_object());
  }
  return preferences;
}

}  // namespace tovel
