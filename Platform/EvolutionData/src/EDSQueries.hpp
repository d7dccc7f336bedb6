#pragma once
// The service's queries, built from values we format ourselves: no text a
// caller gave ever stands inside an S-expression.

#include <string>

#include "Platform/EvolutionData/EDSConnection.hpp"
#include "Platform/Values/Date.hpp"

namespace platform::eds {

/// `date` as an iCalendar UTC date-time ("20250101T000000Z"), whole seconds
/// (rounded down, or up with `roundUp`), kept within the years 1-9999.
std::string icalendarUTCText(Date date, bool roundUp);

/// The query for the objects with an occurrence between `start` and `end`,
/// a day wider on each side (floating times are read as UTC).
std::string occurrenceRangeQuery(Date start, Date end);

/// The query for the tasks `filter` may select: completion through the
/// service's own test, the due range a day wider on each side (a missing
/// bound: the first or last second the query can name) or a start.
std::string taskQuery(const TaskFilter& filter);

/// The query that every object matches.
inline constexpr const char* everyObjectQuery = "#t";

}  // namespace platform::eds
