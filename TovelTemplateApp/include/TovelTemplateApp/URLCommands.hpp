#pragma once
// How a "tovel-macos" command URL reads: the command is the URL's host
// (percent-decoded; none gives the empty command), path and fragment are
// ignored, and the query gives the parameters.
//
//   tovel-macos://start-inspector?returnScheme=tovel&appId=a1&resume=1
//
// A parameter is decided by the first query item of its exact name: its
// value (percent-decoded, possibly empty), or absent when that item has no
// "=" even if a later one has. Truth values are exactly "1" or "true"; a
// task-id list is one parameter holding a JSON array of texts, anything
// else (and an absent parameter) the empty list.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Values/URL.hpp"

namespace tovel::URLCommand {

/// The command: the URL's host, or "" without one.
std::string name(const platform::URL& url);
/// The parameter `key`, or none.
std::optional<std::string> parameter(const platform::URL& url, std::string_view key);
/// Whether `value` is "1" or "true" (false when absent).
bool truthValue(const std::optional<std::string>& value);
/// The JSON array of texts in `value` ("[]" when absent); an invalid text,
/// another JSON value or an array holding anything but texts is empty.
std::vector<std::string> taskIdList(const std::optional<std::string>& value);

}  // namespace tovel::URLCommand
