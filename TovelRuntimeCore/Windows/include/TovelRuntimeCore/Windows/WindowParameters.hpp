#pragma once
// Reading the typed members of a window's parameters: the options
// "window.create" builds a window from, and the parameters of every
// "window." method.
//
//   const auto width = windowparams::integer(&options, "width").value_or(800);
//
// A parameter counts only with its JSON type: a string is a JSON string, an
// integer a JSON number whose value is a whole number within 64 bits (800.0
// counts; 1024.5 and "1024" do not), a number any JSON number, a Boolean only
// true or false. A value of another type, and a missing object, count as
// missing.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <boost/json/fwd.hpp>

namespace tovel::windowparams {

std::optional<std::string> string(const boost::json::object* params, std::string_view key);
std::optional<std::int64_t> integer(const boost::json::object* params, std::string_view key);
std::optional<double> number(const boost::json::object* params, std::string_view key);
std::optional<bool> boolean(const boost::json::object* params, std::string_view key);

}  // namespace tovel::windowparams
