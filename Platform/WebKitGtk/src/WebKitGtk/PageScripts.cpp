/*
 * Links a view's script controller to the extension in its web process. The model observes the
 * controller, copies user scripts into WebKit's content manager and sends the extension the lists
 * of worlds and handlers. Page messages arrive through one signal handler, which sorts them into
 * posts, frame reports and process reports; a post reaches the controller only if its frame was
 * reported before. Calls into the page wait under a number until a reply, the end of the process
 * or the end of the view completes them. Asynchronous replies hold the model weakly, so they may
 * arrive after the view has gone.
 */
#include "WebKitGtk/PageScripts.hpp"

#include <boost/json/value.hpp>
#include <cmath>
#include <map>
#include <set>
#include <utility>
#include <vector>

#include "../../extension/ExtensionProtocol.hpp"
#include "Platform/CoreFoundation/CoreFoundation.hpp"
#include "Platform/Foundation/JSONSerialization.hpp"
#include "Platform/Security/TrustedPath.hpp"
#include "Platform/Foundation/JSONPropertyList.hpp"
#include "Platform/Logging/UnifiedLog.hpp"
#include "Platform/WebKit/Navigation.hpp"
#include "WebKitGtk/WebProcessSandbox.hpp"

namespace platform::webkitgtk {
namespace {

namespace protocol = tovel::webextension;

const Logger& pageScriptsLog() {
  static const Logger logger("tovel.platform.webkitgtk", "scripts");
  return logger;
}

/// The name a world goes by in WebKit and the extension: empty for the
/// page's world.
std::string extensionWorldName(const std::shared_ptr<ContentWorld>& world) {
  // A null world counts as the page's world, so callers need no check of their own.
  if (!world || world->isPage()) return {};
  // Recognised by identity, not by name, and sent under a reserved name that
  // `worldForExtensionName` turns back into the same world.
  if (world == ContentWorld::defaultClient()) return protocol::defaultClientWorldName;
  return world->name().value_or(std::string());
}

// The way back from `extensionWorldName`. The empty and the reserved name are tested first, so
// neither reaches the lookup by name.
std::shared_ptr<ContentWorld> worldForExtensionName(const std::string& name) {
  if (name.empty()) return ContentWorld::page();
  if (name == protocol::defaultClientWorldName) return ContentWorld::defaultClient();
  return ContentWorld::world(name);
}

Error pageScriptsError(WKErrorCode code, const std::string& description) {
  UserInfo info;
  info.set(std::string(NSLocalizedDescriptionKey), description);
  return Error(std::string(WKErrorDomain), static_cast<std::int64_t>(code), std::move(info));
}

/// Runs `job` on a later turn of the main loop.
void pageScriptsLater(std::function<void()> job) {
  // GLib carries only a plain pointer, so the job moves to the heap. The destroy notification
  // below deletes it, also when the source is removed before it ran.
  auto* held = new std::function<void()>(std::move(job));
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        // Makes the source run once; otherwise the loop would call the job again on each idle
        // turn.
        return G_SOURCE_REMOVE;
      },
      held, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

/// A message of the page that awaits a reply, answered once.
class PageScriptsReply {
 public:
  // Takes its own reference, because the reply may be sent long after the signal that brought the
  // message has returned.
  explicit PageScriptsReply(WebKitUserMessage* message) : message_(WEBKIT_USER_MESSAGE(g_object_ref(message))) {}
  // When the last holder lets go without answering, the page gets a failure instead of waiting
  // forever. The answer needs the message, so the reference is dropped after it.
  ~PageScriptsReply() {
    answer(false, "The message got no reply");
    g_object_unref(message_);
  }
  PageScriptsReply(const PageScriptsReply&) = delete;
  PageScriptsReply& operator=(const PageScriptsReply&) = delete;

  // Only the first answer is sent; later ones are ignored without an error. The destructor and the
  // error paths of `receivePost` rely on this and answer without asking whether a handler already
  // did.
  void answer(bool ok, const std::string& text) {
    if (answered_) return;
    answered_ = true;
    webkit_user_message_send_reply(
        message_, webkit_user_message_new(protocol::postReplyMessage,
                                          g_variant_new(protocol::postReplyType, ok ? TRUE : FALSE, text.c_str())));
  }

 private:
  WebKitUserMessage* message_;
  bool answered_ = false;
};

/// The answer road of a message to a handler that answers in the page: the
/// reply to the page's own message, which the extension posts into the
/// page. Replied to once, with nothing when never used.
class PageScriptsAnswer final : public ScriptMessageAnswer {
 public:
  explicit PageScriptsAnswer(WebKitUserMessage* message) : reply_(message) {}
  // Runs before the destructor of `reply_`, so an unused answer ends as a success with empty text
  // and not as that class's failure. After a `post` it does nothing.
  ~PageScriptsAnswer() override { reply_.answer(true, ""); }
  // Empty text is turned down without using up the answer: after `post("")` returns false,
  // `post("1")` is still sent. Empty text is what an unused answer sends, so it cannot also be a
  // value.
  bool post(const std::string& json) override {
    if (used_ || json.empty()) return false;
    used_ = true;
    reply_.answer(true, json);
    return true;
  }

 private:
  PageScriptsReply reply_;
  bool used_ = false;
};

// ------------------------------------------------------------------ state

/// One view's scripts and what its extension told of it.
struct PageScriptsModel : UserContentObserver, std::enable_shared_from_this<PageScriptsModel> {
  // Both GObject pointers are owned references, taken in the `PageScripts` constructor and
  // released in this struct's destructor.
  WebKitWebView* view = nullptr;
  WebKitUserContentManager* manager = nullptr;
  std::shared_ptr<UserContentController> controller;
  // Weak, so that the model does not keep the web view alive; it is passed on with each message
  // and frame.
  std::weak_ptr<WebView> owner;
  // Zero means not connected. `~PageScripts` disconnects and resets it, which keeps the destructor
  // below from disconnecting a second time.
  gulong messageSignal = 0;

  std::int32_t processIdentifier = 0;
  /// The frames the page's extension reported; messages come from these only.
  std::set<guint64> frames;
  // The origin holds only for the document number stored with it; `originFor` replaces both when
  // the frame shows another document.
  struct OpaqueDocument {
    guint64 document = 0;
    SecurityOrigin origin;
  };
  /// Each frame's current opaque origin, one per document.
  std::map<guint64, OpaqueDocument> opaqueDocuments;
  // Completion handlers that still wait, by call number. An entry leaves the map before its
  // handler runs, so no handler can run twice.
  std::map<std::uint64_t, JavaScriptCompletionHandler> calls;
  // Counts up and is not reset when the web process ends, so a late reply to an old call cannot
  // complete a newer one.
  std::uint64_t nextCall = 1;
  /// The worlds the extension was told of.
  std::set<std::string> announcedWorlds;

  // The signal carries a raw pointer to this object, so it must be disconnected before the memory
  // goes, and while the view is still referenced.
  ~PageScriptsModel() override {
    if (messageSignal != 0) g_signal_handler_disconnect(view, messageSignal);
    g_object_unref(manager);
    g_object_unref(view);
  }

  /// The page's script state, floating.
  GVariant* pageState() {
    // A set, since several scripts and handlers may share a world that should be listed once.
    std::set<std::string> worlds;
    for (const auto& script : controller->userScripts()) worlds.insert(extensionWorldName(script.world));
    GVariantBuilder handlers;
    g_variant_builder_init(&handlers, G_VARIANT_TYPE("a(ssy)"));
    for (const auto& handler : controller->scriptMessageHandlers()) {
      const std::string world = extensionWorldName(handler.world);
      worlds.insert(world);
      // `withReply` wins when a registration has both flags set.
      const auto kind = handler.withReply       ? protocol::HandlerKind::withReply
                        : handler.answersInPage ? protocol::HandlerKind::answers
                                                : protocol::HandlerKind::plain;
      g_variant_builder_add(&handlers, "(ssy)", world.c_str(), handler.name.c_str(), static_cast<guchar>(kind));
    }
    // The page's world has the empty name and needs no making, so it stays out of the list of
    // names.
    worlds.erase(std::string());
    // Names are added and never taken out. With a script in world A and a handler in world B, both
    // are sent; once B's handler is removed, the next state still lists A and B, but no handler
    // for B.
    announcedWorlds.insert(worlds.begin(), worlds.end());
    GVariantBuilder names;
    g_variant_builder_init(&names, G_VARIANT_TYPE("as"));
    for (const auto& world : announcedWorlds) g_variant_builder_add(&names, "s", world.c_str());
    return g_variant_new(protocol::pageStateType, &names, &handlers);
  }

  // Sends the complete state, not a difference, and asks for no reply, so a failed send goes
  // unnoticed here.
  void sendPageState() {
    webkit_web_view_send_message_to_page(view, webkit_user_message_new(protocol::pageStateMessage, pageState()),
                                         nullptr, nullptr, nullptr);
  }

  void addUserScript(const UserScript& script) {
    const std::string world = extensionWorldName(script.world);
    // The extension makes the world by its name before WebKit brings the
    // script's world to the page, so the two are one.
    if (!world.empty() && !announcedWorlds.count(world)) sendPageState();
    const auto frames =
        script.forMainFrameOnly ? WEBKIT_USER_CONTENT_INJECT_TOP_FRAME : WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES;
    const auto time = script.injectionTime == UserScriptInjectionTime::atDocumentStart
                          ? WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START
                          : WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END;
    // The page's own world has no name; WebKit wants one for any other.
    WebKitUserScript* mirrored =
        world.empty() ? webkit_user_script_new(script.source.c_str(), frames, time, nullptr, nullptr)
                      : webkit_user_script_new_for_world(script.source.c_str(), frames, time, world.c_str(), nullptr,
                                                         nullptr);
    // The manager takes its own reference to the script, so ours is released right after.
    webkit_user_content_manager_add_script(manager, mirrored);
    webkit_user_script_unref(mirrored);
  }

  void didAddUserScript(UserContentController&, const UserScript& script) override { addUserScript(script); }
  void didRemoveAllUserScripts(UserContentController&) override {
    webkit_user_content_manager_remove_all_scripts(manager);
  }
  // The registration itself is not looked at: `pageState` reads the controller's whole list
  // afresh, for an added handler as for a removed one.
  void didAddScriptMessageHandler(UserContentController&, const ScriptMessageHandlerRegistration&) override {
    sendPageState();
  }
  void didRemoveScriptMessageHandler(UserContentController&, const ScriptMessageHandlerRegistration&) override {
    sendPageState();
  }

  // Turns the origin text of a post into an origin. An opaque one is kept per document: if frame 7
  // posts twice from document 3, both messages carry the same origin, and its first post from
  // document 4 makes a new one.
  SecurityOrigin originFor(guint64 frameId, guint64 document, const std::string& text) {
    if (text == "null") {
      auto& opaque = opaqueDocuments[frameId];
      // The second test catches a fresh map entry, whose document number 0 could equal the one
      // that came in although no opaque origin has been made yet.
      if (opaque.document != document || !opaque.origin.opaque) {
        opaque.document = document;
        opaque.origin = SecurityOrigin::makeOpaque();
      }
      return opaque.origin;
    }
    if (text == protocol::fileOrigin) return SecurityOrigin::forDocument("file:///", std::nullopt);
    return SecurityOrigin::forDocument(text + "/", std::nullopt);
  }

  // The log gets the detailed reason, the page only `answer`. With a null `reply` nothing is sent
  // from here.
  void refuse(const std::shared_ptr<PageScriptsReply>& reply, const std::string& why, const std::string& answer) {
    pageScriptsLog().log(OSLogType::error, "A page message is refused: " + why);
    if (reply) reply->answer(false, answer);
  }

  // Checks a post step by step (frame, handler, body) before the controller sees it. The caller
  // must have checked the parameters' type, since they are unpacked here without a test. The
  // strings are borrowed from the message and copied where they must outlast it.
  void receivePost(WebKitUserMessage* message) {
    const char* handler = nullptr;
    const char* world = nullptr;
    guint64 frameId = 0;
    gboolean isMainFrame = FALSE;
    const char* url = nullptr;
    const char* origin = nullptr;
    guint64 document = 0;
    const char* body = nullptr;
    guchar kind = 0;
    g_variant_get(webkit_user_message_get_parameters(message), "(&s&stb&s&st&sy)", &handler, &world, &frameId,
                  &isMainFrame, &url, &origin, &document, &body, &kind);
    // Shared because the reply handler below may outlive this call. If each copy is dropped
    // unused, the reply's destructor answers with a failure.
    std::shared_ptr<PageScriptsReply> reply = kind == static_cast<guchar>(protocol::HandlerKind::withReply)
                                                  ? std::make_shared<PageScriptsReply>(message)
                                                  : nullptr;
    // Made first, so that a refused message's page hears nothing as before.
    std::shared_ptr<PageScriptsAnswer> pageAnswer = kind == static_cast<guchar>(protocol::HandlerKind::answers)
                                                        ? std::make_shared<PageScriptsAnswer>(message)
                                                        : nullptr;
    const std::string name = handler;
    // The extension must have reported the frame first; a post that comes before its frame's
    // report is refused.
    if (!frames.count(frameId)) {
      return refuse(reply, "frame " + std::to_string(frameId) + " is not a frame of its view", "The frame is unknown");
    }
    const auto contentWorld = worldForExtensionName(world);
    // Worded like the engine's own error for a missing handler. For the name "log" it ends in
    // 'window.webkit.messageHandlers.log.postMessage').
    const std::string typeError =
        "TypeError: undefined is not an object (evaluating 'window.webkit.messageHandlers." + name + ".postMessage')";
    // Asks the controller as it is now, because a handler may have been removed after the page was
    // told of it.
    if (!controller->hasScriptMessageHandler(name, contentWorld)) {
      return refuse(reply, "no handler '" + name + "' in world '" + std::string(world) + "'", typeError);
    }
    CFTypeRef bodyValue;
    try {
      // Fragments are allowed because a page may post a bare value such as 5 or "x", not only an
      // object or array.
      bodyValue = propertyListFromJSON(JSONSerialization::jsonObject(std::string_view(body), {.fragmentsAllowed = true}));
    } catch (const std::exception& error) {
      return refuse(reply, std::string("its body is not readable: ") + error.what(), error.what());
    }
    FrameInfo frame{frameId, isMainFrame != FALSE, url, originFor(frameId, document, origin), owner};
    ScriptMessage posted{name, std::move(bodyValue), std::move(frame), contentWorld, owner, std::move(pageAnswer)};
    ScriptMessageHandlerWithReply::ReplyHandler answer;
    if (reply) {
      answer = [reply](CFTypeRef value, std::optional<std::string> error) {
        if (error) return reply->answer(false, *error);
        // No value goes out as a success with empty text. That cannot be confused with an empty
        // string, whose JSON text is two quote characters.
        if (!value) return reply->answer(true, "");
        const auto json = jsonFromPropertyList(value);
        if (!json) return reply->answer(false, "The reply is no JSON value");
        try {
          reply->answer(true, JSONSerialization::string(*json, {.fragmentsAllowed = true}));
        } catch (const std::exception& failure) {
          reply->answer(false, failure.what());
        }
      };
    }
    try {
      // For kinds without a reply `answer` is empty. `reply` stays held here too, so the catch
      // blocks can still answer after the handler was moved away.
      controller->deliver(posted, std::move(answer));
    } catch (const WebKitError& error) {
      // The page sees the same TypeError as for a missing handler; the real reason goes to the
      // log.
      refuse(reply, error.what(), typeError);
    } catch (const std::exception& error) {
      // A handler's failure must not unwind through WebKit's signal.
      pageScriptsLog().log(OSLogType::error, "A script-message handler threw: " + std::string(error.what()));
      if (reply) reply->answer(false, error.what());
    }
  }

  // Completes a call at most once. The entry is erased before the handler runs, so the handler may
  // start new calls. Unknown numbers are ignored, as when `webProcessTerminated` already took the
  // call and its failed reply arrives later.
  void finishCall(std::uint64_t call, CFTypeRef value, std::optional<Error> error) {
    const auto found = calls.find(call);
    if (found == calls.end()) return;
    auto completion = std::move(found->second);
    calls.erase(found);
    if (completion) completion(std::move(value), std::move(error));
  }
};

// Lives on the heap and is never destroyed, so it stays usable during static destruction at exit.
// Expired entries remain until the next web process asks for its data.
std::vector<std::weak_ptr<PageScriptsModel>>& pageScriptsLive() {
  static auto* states = new std::vector<std::weak_ptr<PageScriptsModel>>();
  return *states;
}

// Takes a strong reference first, so the model survives a message handler that destroys its
// `PageScripts`. Returns TRUE for the messages it knows and FALSE for others, which leaves those
// to other handlers of the signal.
gboolean pageScriptsMessageReceived(WebKitWebView*, WebKitUserMessage* message, gpointer data) {
  auto state = static_cast<PageScriptsModel*>(data)->shared_from_this();
  const char* name = webkit_user_message_get_name(message);
  GVariant* parameters = webkit_user_message_get_parameters(message);
  // The type is checked together with the name, because `g_variant_get` needs a value that fits
  // its format. A known name with other parameters counts as not handled.
  const auto is = [&](const char* wanted, const char* type) {
    return g_strcmp0(name, wanted) == 0 && parameters && g_variant_is_of_type(parameters, G_VARIANT_TYPE(type));
  };
  if (is(protocol::postMessage, protocol::postType)) {
    state->receivePost(message);
  } else if (is(protocol::frameMessage, protocol::frameType)) {
    guint64 frameId = 0;
    gboolean isMainFrame = FALSE;
    g_variant_get(parameters, protocol::frameType, &frameId, &isMainFrame);
    state->frames.insert(frameId);
  } else if (is(protocol::processMessage, protocol::processType)) {
    gint32 identifier = 0;
    guint64 pidNamespace = 0;
    g_variant_get(parameters, protocol::processType, &identifier, &pidNamespace);
    // The number is reported together with its pid namespace, as a process in another namespace
    // may know itself by a different number than we see.
    state->processIdentifier = visibleProcessIdentifier(identifier, pidNamespace);
  } else {
    return FALSE;
  }
  return TRUE;
}

// Maps the page identifier of each live view in `context` to its script state, for a web process
// that is about to start.
GVariant* pageScriptsInitializationData(WebKitWebContext* context) {
  GVariantBuilder pages;
  g_variant_builder_init(&pages, G_VARIANT_TYPE(protocol::initializationDataType));
  auto& states = pageScriptsLive();
  // Expired entries go first, so `lock` in the loop below gives a model each time.
  std::erase_if(states, [](const auto& state) { return state.expired(); });
  for (const auto& held : states) {
    auto state = held.lock();
    if (webkit_web_view_get_context(state->view) != context) continue;
    g_variant_builder_add(&pages, "{t@(asa(ssy))}", static_cast<guint64>(webkit_web_view_get_page_id(state->view)),
                          state->pageState());
  }
  return g_variant_builder_end(&pages);
}

// Holds bare addresses without references. `attachExtension` removes an entry when its context
// dies; otherwise a new context at the same address would pass for a prepared one.
std::set<WebKitWebContext*>& pageScriptsContexts() {
  static auto* contexts = new std::set<WebKitWebContext*>();
  return *contexts;
}

/// What one `callAsyncJavaScript` reply finds its way back with.
struct PageScriptsCall {
  // Weak, so a reply that arrives after the view's end finds no model and is dropped.
  std::weak_ptr<PageScriptsModel> state;
  std::uint64_t call = 0;
};

// Ends one `callAsyncJavaScript` send. The ticket is owned from the first line, so each return
// frees it. A failed send is reported as the end of the web process; otherwise the reply's status
// chooses the value or the error that goes to `finishCall`.
void callAsyncReplied(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<PageScriptsCall> ticket(static_cast<PageScriptsCall*>(data));
  GError* failure = nullptr;
  WebKitUserMessage* reply = webkit_web_view_send_message_to_page_finish(WEBKIT_WEB_VIEW(source), result, &failure);
  auto state = ticket->state.lock();
  if (!reply) {
    const std::string text = failure ? failure->message : "no reply";
    if (failure) g_error_free(failure);
    if (state) {
      state->finishCall(ticket->call, nullptr,
                        pageScriptsError(WKErrorCode::webContentProcessTerminated,
                                         "The web content process terminated (" + text + ")"));
    }
    return;
  }
  GVariant* parameters = webkit_user_message_get_parameters(reply);
  guint32 status = 0;
  std::string text;
  const bool understood = parameters && g_variant_is_of_type(parameters, G_VARIANT_TYPE(protocol::callAsyncReplyType));
  // The text is copied because the borrowed string goes with the reply, which is released before
  // the text is used.
  if (understood) {
    const char* given = nullptr;
    g_variant_get(parameters, "(u&s)", &status, &given);
    text = given;
  }
  g_object_unref(reply);
  if (!state) return;
  if (!understood) {
    return state->finishCall(ticket->call, nullptr,
                             pageScriptsError(WKErrorCode::unknown, "The reply is not understood"));
  }
  switch (static_cast<protocol::CallStatus>(status)) {
    case protocol::CallStatus::succeeded: {
      // Empty text means success without a value; JSON text is never empty, so the two cannot be
      // confused.
      if (text.empty()) return state->finishCall(ticket->call, nullptr, std::nullopt);
      try {
        auto value = propertyListFromJSON(JSONSerialization::jsonObject(text, {.fragmentsAllowed = true}));
        return state->finishCall(ticket->call, std::move(value), std::nullopt);
      } catch (const std::exception& error) {
        return state->finishCall(ticket->call, nullptr,
                                 pageScriptsError(WKErrorCode::javaScriptResultTypeIsUnsupported, error.what()));
      }
    }
    case protocol::CallStatus::exceptionOccurred:
      return state->finishCall(ticket->call, nullptr, pageScriptsError(WKErrorCode::javaScriptExceptionOccurred, text));
    case protocol::CallStatus::invalidFrame:
      return state->finishCall(ticket->call, nullptr,
                               pageScriptsError(WKErrorCode::javaScriptInvalidFrameTarget, text));
    case protocol::CallStatus::unsupportedResult:
      return state->finishCall(ticket->call, nullptr,
                               pageScriptsError(WKErrorCode::javaScriptResultTypeIsUnsupported, text));
  }
  // Reached when the status number matches none of the cases, so the caller still gets an answer.
  state->finishCall(ticket->call, nullptr, pageScriptsError(WKErrorCode::unknown, "The reply is not understood"));
}

}  // namespace

// Adds nothing to the model. It gives the header a type to declare ahead while the model stays in
// the unnamed namespace.
struct PageScripts::State final : PageScriptsModel {};

// ----------------------------------------------------------------- public

void attachExtension(WebKitWebContext* context, const std::filesystem::path& extensionsDirectory) {
  // The context is recorded before the folder is checked, so a later call does nothing even when
  // the folder was refused.
  if (!pageScriptsContexts().insert(context).second) return;
  g_object_weak_ref(
      G_OBJECT(context),
      [](gpointer, GObject* gone) { pageScriptsContexts().erase(reinterpret_cast<WebKitWebContext*>(gone)); }, nullptr);
  // WebKit loads every module of the folder into each web process: a folder
  // others could write to would run their code there.
  if (auto reason = untrustedPathReason(extensionsDirectory)) {
    pageScriptsLog().log(OSLogType::error,
                         "The web extensions folder is refused; pages reach no native call. " + *reason);
    return;
  }
  webkit_web_context_set_web_extensions_directory(context, extensionsDirectory.c_str());
  // The data is built when the signal fires, not here, so each new process gets the views,
  // handlers and worlds of that moment.
  g_signal_connect(context, "initialize-web-extensions", G_CALLBACK(+[](WebKitWebContext* initialized, gpointer) {
                     webkit_web_context_set_web_extensions_initialization_user_data(
                         initialized, pageScriptsInitializationData(initialized));
                   }),
                   nullptr);
}

PageScripts::PageScripts(WebKitWebView* view, WebKitUserContentManager* manager,
                         std::shared_ptr<UserContentController> controller, std::weak_ptr<WebView> owner)
    : state_(std::make_shared<State>()) {
  state_->view = WEBKIT_WEB_VIEW(g_object_ref(view));
  state_->manager = WEBKIT_USER_CONTENT_MANAGER(g_object_ref(manager));
  state_->controller = std::move(controller);
  state_->owner = std::move(owner);
  // The signal gets a raw pointer and keeps nothing alive, hence the explicit disconnect in the
  // destructor.
  state_->messageSignal =
      g_signal_connect(view, "user-message-received", G_CALLBACK(pageScriptsMessageReceived), state_.get());
  state_->controller->addObserver(state_);
  // Starts from an empty manager, so that it holds just the controller's scripts, in the
  // controller's order.
  webkit_user_content_manager_remove_all_scripts(manager);
  for (const auto& script : state_->controller->userScripts()) state_->addUserScript(script);
  pageScriptsLive().push_back(state_);
  // A view that joins a web process already running (one a hidden view
  // started ahead, one whose page opened it) is not in the data the process
  // was given at its start: it gets its handlers now, before its first
  // document.
  state_->sendPageState();
}

// Cuts the ways in first, observer and signal, then takes the waiting calls. Their handlers run on
// a later turn of the loop, so none of them runs inside this destructor.
PageScripts::~PageScripts() {
  state_->controller->removeObserver(state_.get());
  g_signal_handler_disconnect(state_->view, state_->messageSignal);
  state_->messageSignal = 0;
  auto calls = std::move(state_->calls);
  if (!calls.empty()) {
    pageScriptsLater([calls = std::move(calls)]() mutable {
      for (auto& [call, completion] : calls) {
        if (completion) completion(nullptr, pageScriptsError(WKErrorCode::webViewInvalidated, "The web view is gone"));
      }
    });
  }
}

void PageScripts::callAsyncJavaScript(const std::string& functionBody, const JavaScriptArguments& arguments,
                                      const std::optional<FrameInfo>& frame, const std::shared_ptr<ContentWorld>& world,
                                      JavaScriptCompletionHandler completionHandler) {
  // The handler is stored before the arguments are converted, so bad arguments, replies and the
  // end of the process all complete it through the same map.
  const std::uint64_t call = state_->nextCall++;
  state_->calls.emplace(call, std::move(completionHandler));
  boost::json::object values;
  for (const auto& [name, value] : arguments) {
    auto json = jsonFromPropertyList(value);
    if (!json) {
      // Nothing has been sent yet. The failure is still reported on a later turn, so the handler
      // does not run before this method returns. If the view goes first, the destructor completes
      // the call instead.
      pageScriptsLater([weak = std::weak_ptr<PageScriptsModel>(state_), call, name = name] {
        if (auto state = weak.lock()) {
          state->finishCall(call, nullptr,
                            pageScriptsError(WKErrorCode::javaScriptResultTypeIsUnsupported,
                                             "The argument '" + name + "' is no JSON value"));
        }
      });
      return;
    }
    values[name] = std::move(*json);
  }
  const std::string argumentsText = JSONSerialization::string(boost::json::value(std::move(values)));
  const std::string worldName = extensionWorldName(world);
  // Frame 0 stands for the main frame. The arguments travel as the text of one JSON object, for
  // example {"a":1}.
  GVariant* parameters = g_variant_new(protocol::callAsyncType, static_cast<guint64>(frame ? frame->frameID : 0),
                                       worldName.c_str(), functionBody.c_str(), argumentsText.c_str());
  // `callAsyncReplied` takes ownership of the ticket and deletes it.
  webkit_web_view_send_message_to_page(state_->view, webkit_user_message_new(protocol::callAsyncMessage, parameters),
                                       nullptr, callAsyncReplied, new PageScriptsCall{state_, call});
}

std::int32_t PageScripts::webProcessIdentifier() const { return state_->processIdentifier; }

void PageScripts::webProcessTerminated() {
  state_->processIdentifier = 0;
  // Frame and document numbers belonged to the old process; the new one must report its frames
  // before their posts are accepted. The announced worlds are kept and go into the next process's
  // data.
  state_->frames.clear();
  state_->opaqueDocuments.clear();
  // Moved out first, so a handler may start a new call or even destroy this object without
  // disturbing the loop. The `clear` is needed because a moved-from map may still hold entries.
  auto calls = std::move(state_->calls);
  state_->calls.clear();
  for (auto& [call, completion] : calls) {
    if (completion) {
      completion(nullptr,
                 pageScriptsError(WKErrorCode::webContentProcessTerminated, "The web content process terminated"));
    }
  }
}

}  // namespace platform::webkitgtk
