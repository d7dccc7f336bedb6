#pragma once
// "dialog.showDatePicker": asks the user for a date, a time or both in a
// graphical date picker shown in a popover that points at a rectangle of
// the calling page, and answers when the popover closes.
//
//   {mode, x?, y?, width?, height?, initialValue?, min?, max?}
//     -> {"canceled": false, "value": "2024-03-05T14:30:00"}
//     -> {"canceled": true}   no window to show it in
//
// `mode` "date" shows the calendar and reads and writes "yyyy-MM-dd",
// "time" the clock with "HH:mm" (24-hour), any other text both, written
// "yyyy-MM-dd'T'HH:mm:ss" and read with or without the seconds. Values are
// in the system time zone, digits and separators as written whatever the
// user's locale. `initialValue` (else now), `min` and `max` are read in the
// same form; one that does not read is ignored. The rectangle (x, y default
// 0; width, height default 1) is in the page view's coordinates, origin at
// its top left; numbers of the wrong type count as absent. The popover
// closes when the user clicks outside it, and the answer is then the
// picker's value: there is no cancel. Without `mode` (or with a `mode` that
// is no string) the call fails with `invalidParams` "mode is required".
//
// The popover is shown in the calling window, else the key window; with
// neither the answer is {"canceled": true} at once. While the environment
// holds TOVEL_AUTOTEST_PARITY_SCENARIO the popover closes as soon as it is
// shown, answering its first value.

#include <memory>
#include <string>
#include <string_view>

#include <boost/json/value.hpp>

#include "Platform/Concurrency/Async.hpp"
#include "TovelRuntimeCore/IPC/NativeMethodRegistry.hpp"
#include "TovelRuntimeCore/Methods/Dialog/DialogMethods.hpp"

namespace tovel {

TOVEL_DIALOG_METHOD(ShowDatePickerMethod)

/// Registers "dialog.showDatePicker".
void registerDatePickerMethods(NativeMethodRegistry& registry);

}  // namespace tovel
