#pragma once
// iCalendar text for the calendar and reminder tests: one object as another
// program would store it.

#include <string>
#include <string_view>

namespace platform::testing {

/// A VCALENDAR holding one `kind` component ("VEVENT", "VTODO") whose
/// properties are `body` (CRLF-terminated lines).
inline std::string icalendarObject(std::string_view kind, const std::string& body) {
  const std::string name(kind);
  return "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Other//EN\r\nBEGIN:" + name + "\r\n" + body + "END:" + name +
         "\r\nEND:VCALENDAR\r\n";
}

}  // namespace platform::testing
