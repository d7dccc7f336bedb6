#pragma once
// The address-book service's queries, built by its own query builder from
// values: a caller's text only ever stands in the builder's escaped string
// literals, never as query syntax.

#include <optional>
#include <string>

#include "Platform/EvolutionData/EDSConnection.hpp"

namespace platform::eds {

/// The query for the cards `filter` selects; nothing when it selects none (no
/// UIDs, or a phone-number filter whose text is no phone number).
/// `phoneRegion` is the two-letter region in which phone numbers without a
/// country code are read ("ZZ": none, so only numbers with a country code
/// can be read).
std::optional<std::string> contactQuery(const ContactFilter& filter, const std::string& phoneRegion);

/// The two-letter region of a locale name ("en_GB.UTF-8": "GB"); "ZZ" when it names none.
std::string phoneRegionOfLocale(const std::string& locale);

}  // namespace platform::eds
