/*
 * Names the ways a snippet was injected and summarises them for a whole injection. Completion
 * sources map to short code names, and the summary joins those names in step order, falling back
 * to the overall method when no step yields one. The coding traits below carry the step-to-source
 * map as a flat list of alternating steps and sources.
 */
#include "PelmoraMacOSUtils/XPC/AccessibilitySnippets.hpp"

#include "Platform/Coding/Codable.hpp"

namespace pelmora::XPC::Accessibility::Response {

namespace AccessibilitySnippetsFile {
// Fixes the order of the names in the summary, independent of the map's own iteration order. A
// step left out here would never show up in it.
constexpr InjectSnippet::Step stepOrder[] = {InjectSnippet::Step::delete_, InjectSnippet::Step::inject,
                                             InjectSnippet::Step::moveCursor};
constexpr std::string_view oddSourcesList = "Expected a completion source after every step, found a step without one.";
}  // namespace AccessibilitySnippetsFile

std::string_view codeName(InjectSnippet::Method method) {
  switch (method) {
    case InjectSnippet::Method::none:
      return "None";
    case InjectSnippet::Method::accessibility:
      return "Alpha";
    case InjectSnippet::Method::pasteboard:
      return "Pi";
    case InjectSnippet::Method::keyboard:
      return "Kappa";
  }
  // Reached only by a value outside the enumerators. Without a `default` label the compiler can
  // still warn about an enumerator that has no case.
  return "None";
}

std::string_view displayName(InjectSnippet::Method method) {
  switch (method) {
    case InjectSnippet::Method::none:
      return "None";
    case InjectSnippet::Method::accessibility:
      return "Alpha (Accessibility)";
    case InjectSnippet::Method::pasteboard:
      return "Pi (Pasteboard)";
    case InjectSnippet::Method::keyboard:
      return "Kappa (Keyboard)";
  }
  return "None";
}

std::optional<std::string_view> methodCodeName(InjectSnippet::CompletionSource source) {
  using Source = InjectSnippet::CompletionSource;
  switch (source) {
    // A skipped step has no name, so the summary passes over it; a failed one does have a name and
    // is listed.
    case Source::skipped:
      return std::nullopt;
    case Source::accessibilityNotification:
    case Source::accessibilityAbsoluteSelection:
    case Source::accessibilityPrefixSelection:
    case Source::accessibilitySuffixSelection:
    case Source::accessibilityVerification:
      return "Alpha";
    case Source::pasteboardDataProvider:
      return "Pi";
    case Source::hidEventTap:
      return "Kappa";
    case Source::failed:
      return "Failed";
  }
  return std::nullopt;
}

std::optional<std::string_view> cursorMethodDescription(InjectSnippet::CompletionSource source) {
  switch (source) {
    case InjectSnippet::CompletionSource::accessibilityPrefixSelection:
      return "Alpha Prefix";
    case InjectSnippet::CompletionSource::accessibilitySuffixSelection:
      return "Alpha Suffix";
    // Only the prefix and suffix selections are told apart here; the other sources share the names
    // of the step summary.
    default:
      return methodCodeName(source);
  }
}

// Joins the step names with single spaces. Deletion by `accessibilityVerification`, injection by
// `pasteboardDataProvider` and a skipped cursor move give "Alpha Pi".
std::string InjectSnippet::methodSequenceDescription() const {
  std::string description;
  for (Step step : AccessibilitySnippetsFile::stepOrder) {
    const auto entry = stepCompletionSources.find(step);
    if (entry == stepCompletionSources.end()) continue;
    const auto name = methodCodeName(entry->second);
    if (!name) continue;
    if (!description.empty()) description += ' ';
    description += *name;
  }
  // Also covers a map whose steps were all skipped, not just an empty one.
  if (description.empty()) description = codeName(method);
  return description;
}

std::optional<std::string_view> InjectSnippet::cursorMethodDescription() const {
  const auto entry = stepCompletionSources.find(Step::moveCursor);
  if (entry == stepCompletionSources.end()) return std::nullopt;
  // The qualifier is needed: inside the class the plain name finds this member, which hides the
  // free function.
  return Response::cursorMethodDescription(entry->second);
}

}  // namespace pelmora::XPC::Accessibility::Response

namespace platform {

void CodingTraits<pelmora::XPC::Accessibility::Response::InjectSnippet::StepCompletionSources>::encode(
    const Sources& sources, Encoder& encoder) {
  // Two entries become four elements: step, source, step, source. `decode` relies on this pairing.
  auto container = encoder.unkeyedContainer();
  for (const auto& [step, source] : sources) {
    container->encode(step);
    container->encode(source);
  }
}

auto CodingTraits<pelmora::XPC::Accessibility::Response::InjectSnippet::StepCompletionSources>::decode(Decoder& decoder)
    -> Sources {
  using InjectSnippet = pelmora::XPC::Accessibility::Response::InjectSnippet;
  auto container = decoder.unkeyedContainer();
  Sources sources;
  while (!container->isAtEnd()) {
    const auto step = container->decode<InjectSnippet::Step>();
    // An odd number of elements leaves the last step without a source, so the whole list is
    // refused.
    if (container->isAtEnd()) {
      throw DecodingError::dataCorruptedError(
          *container, std::string(pelmora::XPC::Accessibility::Response::AccessibilitySnippetsFile::oddSourcesList));
    }
    // A step named twice keeps the source given last.
    sources.insert_or_assign(step, container->decode<InjectSnippet::CompletionSource>());
  }
  return sources;
}

}  // namespace platform
