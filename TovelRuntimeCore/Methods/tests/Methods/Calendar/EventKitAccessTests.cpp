/*
 * Pins how a numeric calendar access status, combined with the grant remembered from a request,
 * becomes a name, an effective status and a pass or an error, and how a writable source is picked.
 * The first test drives the naming and the full-access check from one table, turning thrown errors
 * into strings so that passes and failures compare alike. The second hands the source search
 * callables instead of lists, and the counter they share shows whether the search read them.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Platform/EventKit/EventKitTypes.hpp"
#include "TovelRuntimeCore/IPC/NativeMethodRegistry.hpp"
#include "TovelRuntimeCore/Methods/Calendar/EventKitAccess.hpp"

namespace tovel {
namespace TOVEL_UNITY_ID {

namespace ek = platform::eventkit;
using Granted = std::optional<EventKitAccessGrantedByRequest>;
constexpr Granted none = std::nullopt;
constexpr Granted full = EventKitAccessGrantedByRequest::fullAccess;
constexpr Granted writeOnly = EventKitAccessGrantedByRequest::writeOnly;

/// The message of the full-access check, or "" when it passes.
std::string fullAccessFailure(std::int64_t status, Granted granted) {
  // Only NativeMethodError is turned into text. Another exception type passes through and fails
  // the calling test, so it can't be mistaken for an expected message.
  try {
    requireEventKitFullAccess(status, granted);
    return "";
  } catch (const NativeMethodError& error) {
    return error.text();
  }
}

ek::Source source(std::string id, std::int64_t type) {
  ek::Source out;
  out.sourceIdentifier = std::move(id);
  out.sourceType = type;
  return out;
}

// Without a source this builds a calendar that may be writable yet leads nowhere, the case that
// makes the search below fall through or stop.
ek::Calendar calendar(std::optional<ek::Source> source, bool writable) {
  ek::Calendar out;
  out.source = std::move(source);
  out.allowsContentModifications = writable;
  return out;
}

}  // namespace TOVEL_UNITY_ID

using namespace TOVEL_UNITY_ID;

TEST(EventKitAccess, NamesAndFullAccessCheckFollowStatusAndRememberedGrant) {
  const std::string notDetermined = "[TOVEL_PERSONAL_DATA_ERROR:PERMISSION_NOT_DETERMINED] Access has not been requested.";
  const std::string fullRequired = "[TOVEL_PERSONAL_DATA_ERROR:FULL_ACCESS_REQUIRED] This operation requires full access.";
  const std::string denied = "[TOVEL_PERSONAL_DATA_ERROR:PERMISSION_DENIED] Access is denied or restricted.";
  const std::string unavailable = "[TOVEL_PERSONAL_DATA_ERROR:PERMISSION_DENIED] Access is unavailable.";
  struct Case {
    std::int64_t status;
    Granted granted;
    std::string name;
    std::string failure;
  };
  // The remembered grant matters only while the status is 0: there writeOnly gives write-only, but
  // status 3 stays full-access beside a writeOnly grant and status 4 stays write-only beside a
  // full one. The values 5 and -1 are unknown and fail under the same code as 1 and 2, with a text
  // of their own.
  const std::vector<Case> cases = {
      {0, full, "full-access", ""},
      {0, writeOnly, "write-only", fullRequired},
      {0, none, "not-determined", notDetermined},
      {1, full, "restricted", denied},
      {2, full, "denied", denied},
      {3, none, "full-access", ""},
      {3, writeOnly, "full-access", ""},
      {4, writeOnly, "write-only", fullRequired},
      {4, full, "write-only", fullRequired},
      {5, full, "unknown", unavailable},
      {-1, none, "unknown", unavailable},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    EXPECT_EQ(eventKitAccessStatusName(c.status, c.granted), c.name);
    EXPECT_EQ(fullAccessFailure(c.status, c.granted), c.failure);
  }
  // A write-only grant lifts status 0 to 4, the status whose rows above read write-only. A 2 stays
  // 2 even beside a full grant.
  EXPECT_EQ(effectiveEventKitStatus(0, writeOnly), 4);
  EXPECT_EQ(effectiveEventKitStatus(2, full), 2);
}

TEST(EventKitAccess, WritableSourcePrefersDefaultThenLocalThenFirstWritableCalendar) {
  const ek::Source local = source("local", 0);
  const ek::Source caldav = source("caldav", 2);
  const ek::Source exchange = source("exchange", 1);
  // Shared by reference between both kinds of callable, while each list is copied into its
  // callable.
  int listsRead = 0;
  const auto sources = [&](std::vector<ek::Source> list) {
    return [&listsRead, list] { ++listsRead; return list; };
  };
  const auto calendars = [&](std::vector<ek::Calendar> list) {
    return [&listsRead, list] { ++listsRead; return list; };
  };

  // The default calendar's source wins, even over a local one; nothing else is read.
  EXPECT_EQ(writableSourceAmong(calendar(caldav, true), sources({local}), calendars({})), caldav);
  EXPECT_EQ(listsRead, 0);
  // A default calendar without a source falls through to the local source.
  EXPECT_EQ(writableSourceAmong(calendar(std::nullopt, true), sources({caldav, local}), calendars({})), local);
  // No local source: a read-only first calendar is skipped.
  EXPECT_EQ(writableSourceAmong(std::nullopt, sources({caldav}),
                                calendars({calendar(caldav, false), calendar(exchange, true), calendar(caldav, true)})),
            exchange);

  const std::string notFound = "[TOVEL_PERSONAL_DATA_ERROR:NOT_FOUND] No writable calendar source is available.";
  // The one source offered here has type 2, so the local step finds nothing and the outcome rests
  // on the calendars in `list`.
  const auto failure = [&](std::vector<ek::Calendar> list) {
    try {
      writableSourceAmong(std::nullopt, sources({caldav}), calendars(std::move(list)));
      return std::string();
    } catch (const NativeMethodError& error) {
      return error.text();
    }
  };
  EXPECT_EQ(failure({calendar(caldav, false)}), notFound);
  // The first writable calendar has no source: the search ends there.
  EXPECT_EQ(failure({calendar(std::nullopt, true), calendar(exchange, true)}), notFound);
}

}  // namespace tovel
