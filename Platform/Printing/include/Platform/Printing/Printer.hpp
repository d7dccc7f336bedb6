#pragma once
// Printers of the print system: the destinations of the CUPS server the
// process is pointed at (CUPS_SERVER, else the client configuration), in the
// server's order. Nothing is found by network browsing.
//
//   for (const auto& name : platform::Printer::printerNames()) {
//     if (auto printer = platform::Printer::printerWithName(name)) show(printer->type);
//   }
//
// Every call asks the server and blocks until it answers (or the connection
// fails): call it off the main actor. An unreachable server has no printers.

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace platform {

struct Printer {
  /// The destination's name, as the server lists it.
  std::string name;
  /// Its make and model ("printer-make-and-model"); empty when it has none.
  std::string type;
  /// What the server says of it, each value as text, in the server's order.
  std::vector<std::pair<std::string, std::string>> deviceDescription;

  /// The names of the server's printers, in its order; none when it cannot
  /// be reached.
  static std::vector<std::string> printerNames();
  /// The printer named `name` (exactly); none when there is no such printer
  /// or the server cannot be reached.
  static std::optional<Printer> printerWithName(const std::string& name);

  friend bool operator==(const Printer&, const Printer&) = default;
};

}  // namespace platform
