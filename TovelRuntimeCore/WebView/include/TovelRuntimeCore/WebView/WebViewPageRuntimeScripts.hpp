#pragma once
// The runtime's page scripts that the web view host builds from native
// values. Every value enters a script as a quoted string literal
// (`PreloadBridge::quoted`); the scripts themselves are embedded texts under
// PageScripts/.

#include <string>
#include <string_view>

namespace tovel {

/// `source` wrapped so that it runs only in a sub-frame that can read its top
/// document's location: never in the top document, never in a frame of
/// another origin than the top. Frames inheriting their origin (srcdoc,
/// about:blank) run it. The source runs inside a function, so its top-level
/// declarations stay local to it.
std::string sameOriginSubFrameScript(std::string_view source);

/// The sub-frame placeholder of `window.<apiKey>`: in every sub-frame that
/// lacks the key, a read-only value that throws on use. With
/// `sameOriginFramesHaveAPI`, frames that can read the top document's
/// location are left alone, as they get the real API.
std::string subFrameAPIPlaceholderScript(std::string_view apiKey, bool sameOriginFramesHaveAPI);

/// The preload world's script that runs the preload file's `text` and posts
/// what it throws to "tovel-preload-error" together with `path`.
std::string preloadWrapperScript(std::string_view text, std::string_view path);

/// The root-element classes for the platform's major version `majorVersion`
/// (the feature level, never the distribution's version).
std::string rootElementClassesScript(int majorVersion);

}  // namespace tovel
