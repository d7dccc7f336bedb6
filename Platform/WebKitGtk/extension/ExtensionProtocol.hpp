#pragma once
// What the UI process and the web-process extension tell each other: the
// names of their `WebKitUserMessage`s and the GVariant type of each one's
// parameters. Both sides include this header; it needs nothing else.
//
// A world is named by its name; the page's own world by the empty text.
// A page's script state ("page state", `pageStateType`) is the names of
// every world its scripts use, user-script worlds included, and its
// handlers as (world, handler, `HandlerKind`). The extension makes each world
// it learns of by name before anything uses it, so the world of a user
// script of that name is the same world.
//
// UI -> extension:
//   initialization data (`initializationDataType`): page id -> page state,
//     for every page of the context, given to each new web process.
//   `pageStateMessage` (`pageStateType`): a page's new script state; frames
//     that are already there get the handlers added and lose the removed.
//   `callAsyncMessage` (`callAsyncType`): frame id (0: the main frame),
//     world, function body, arguments as a JSON object text. Its reply,
//     `callAsyncReplyMessage` (`callAsyncReplyType`): a `CallStatus` and the
//     result as JSON ("" for no value) or the error's text.
// extension -> UI:
//   `processMessage` (`processType`): the web process's identifier and the
//     inode of its pid namespace, from each page the process makes (in the
//     sandbox the process knows itself by the pid of its own namespace; the
//     UI finds the pid it has there).
//   `frameMessage` (`frameType`): frame id, main-frame flag: a document of
//     the frame got its script objects; the UI accepts messages from the
//     frames so reported for the view only.
//   `postMessage` (`postType`): handler, world, frame id, main-frame flag,
//     document URL, origin, document number, body as JSON, the handler's
//     `HandlerKind`. The origin is the document's serialised origin, "file://"
//     for a file document that is not sandboxed, "null" for an opaque one;
//     the document number tells one document of a frame from the next. A
//     post to a handler with reply or that answers is replied to with
//     `postReplyMessage` (`postReplyType`): success flag, then the text.
//     With reply: the reply as JSON ("" for undefined) or the error's text,
//     which settle the page's promise. Answers: the answer as JSON, which
//     the extension posts into the page's main frame as
//     `window.postMessage(<answer>, '*')` run in the page's world would;
//     "" for no answer. WebKit delivers that reply in its order with the
//     UI's script evaluations in the page, so an answer keeps its place
//     among the events the UI posts by script.
//   `navigationMessage` (`navigationType`): a frame's document is about to
//     navigate (a link it activates, a form it submits): source frame id,
//     its main-frame flag, its document URL, the target URL (a GET form's
//     without the query it gets), the target frame id (0: not known here)
//     and its main-frame flag, whether the link asks for a download, whether
//     the query is the form's. Sent from the page's own event, so it reaches
//     the UI before WebKit asks the UI to decide on that navigation.

#include <cstdint>

namespace tovel::webextension {

/// How a page's message to a handler is answered.
enum class HandlerKind : std::uint8_t {
  /// Not at all: `postMessage` returns undefined.
  plain = 0,
  /// `postMessage` returns a promise the UI's reply settles.
  withReply = 1,
  /// As a plain handler for the page; the UI's reply, if any, is posted
  /// into the page's main frame.
  answers = 2,
};

inline constexpr const char* initializationDataType = "a{t(asa(ssy))}";
inline constexpr const char* pageStateType = "(asa(ssy))";

inline constexpr const char* pageStateMessage = "tovel.page-state";

inline constexpr const char* callAsyncMessage = "tovel.call-async";
inline constexpr const char* callAsyncType = "(tsss)";
inline constexpr const char* callAsyncReplyMessage = "tovel.call-async.reply";
inline constexpr const char* callAsyncReplyType = "(us)";

enum class CallStatus : std::uint32_t {
  succeeded = 0,
  exceptionOccurred = 1,
  invalidFrame = 2,
  unsupportedResult = 3,
};

inline constexpr const char* processMessage = "tovel.process";
inline constexpr const char* processType = "(it)";

inline constexpr const char* frameMessage = "tovel.frame";
inline constexpr const char* frameType = "(tb)";

inline constexpr const char* postMessage = "tovel.post";
inline constexpr const char* postType = "(sstbsstsy)";
inline constexpr const char* postReplyMessage = "tovel.post.reply";
inline constexpr const char* postReplyType = "(bs)";

inline constexpr const char* navigationMessage = "tovel.navigation";
inline constexpr const char* navigationType = "(tbsstbbb)";

/// The origin text of a file document that is not sandboxed.
inline constexpr const char* fileOrigin = "file://";
/// The name the engine's default client world goes by between the two
/// sides and in WebKit: reserved, it starts with a control character.
inline constexpr const char* defaultClientWorldName = "\x1ftovel-default-client";

}  // namespace tovel::webextension
