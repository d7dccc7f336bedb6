// The extension WebKit loads into each web-content process: it gives the
// frames of our pages their script-message handlers
// (`window.webkit.messageHandlers.<name>.postMessage(body)`), sends what
// pages post to the UI process (and posts the UI's answers to them into the
// page), runs the UI's asynchronous function calls
// in a frame and world, tells the UI which frame a link or form navigates
// before WebKit asks it, and tells the UI the process's identifier. What the
// two sides say is in ExtensionProtocol.hpp.
//
// Everything here runs on the web process's main thread. The module links
// WebKit's extension library alone.
#include <sys/stat.h>
#include <unistd.h>
#include <webkit2/webkit-web-extension.h>

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "ExtensionProtocol.hpp"

namespace {

namespace protocol = tovel::webextension;

struct HandlerSpec {
  std::string world;
  std::string name;
  protocol::HandlerKind kind = protocol::HandlerKind::plain;
};

/// What the UI told of one page's scripts.
struct PageState {
  std::vector<HandlerSpec> handlers;
};

/// A frame we have seen a document of, until WebKit lets go of it.
struct FrameRecord {
  WebKitFrame* frame = nullptr;
  guint64 pageId = 0;
  /// Counts the frame's documents: tells the UI one opaque origin from the
  /// next.
  guint64 document = 0;
  /// The handler names we put in each world's `messageHandlers` for the
  /// frame's current document.
  std::map<std::string, std::set<std::string>> installed;
};

/// One `callAsyncJavaScript` waiting for its function to settle.
struct PendingCall {
  WebKitUserMessage* message = nullptr;
  guint64 frameId = 0;
};

WebKitWebExtension* theExtension = nullptr;
std::map<guint64, PageState> pageStates;
/// Named worlds by name, made once each and kept for the process's life.
std::map<std::string, WebKitScriptWorld*> namedWorlds;
/// Where the extension reads a document's origin, out of the page's reach.
WebKitScriptWorld* originWorld = nullptr;
std::map<guint64, FrameRecord> frames;
std::map<guint64, PendingCall> pendingCalls;
guint64 nextCallId = 1;

// Builds `postMessage` in a world before the page's scripts run, so that it
// uses the world's own Promise and Error even when the page replaces them.
constexpr const char* postMessageFactorySource = R"JS((function (send, withReply) {
  'use strict';
  const P = Promise, E = Error;
  if (!withReply) return function postMessage(body) { send(body, null); };
  return function postMessage(body) {
    return new P(function (resolve, reject) {
      send(body, function (ok, value) { if (ok) resolve(value); else reject(new E(value)); });
    });
  };
}))JS";

// Waits for a call's promise with the engine's own await (never the
// page's `then`) and reports how it settled.
constexpr const char* callRunnerSource = R"JS((async function (promise, done) {
  'use strict';
  let result;
  try { result = await promise; } catch (error) { done(false, error); return; }
  done(true, result);
}))JS";

// The document's origin: its serialisation; "file://" for a document whose
// URL is a file's and that is not sandboxed (WebKit writes that origin as
// "file://" when file pages may read files, "null" otherwise: a sandboxed
// document cannot read cookies); "null" for the others, opaque, children
// made by a file page (about:blank, srcdoc) included.
constexpr const char* originSource = R"JS((function () {
  const origin = self.origin;
  if (origin !== 'null' && origin !== 'file://') return origin;
  if (location.protocol !== 'file:') return 'null';
  try { void document.cookie; } catch (error) { return 'null'; }
  return 'file://';
})())JS";

/// Where the extension watches the links and forms of each document.
WebKitScriptWorld* navigationWorld = nullptr;

// Reports the navigation a click on a link or a form's submission starts.
// The event is read in its capture phase (before the page can change the
// link or form) and reported at the end of its dispatch, the last listener
// of the window, when nobody cancelled it: WebKit's own handling, which
// starts the navigation, comes after. An event whose propagation the page
// stopped is not reported. The frame navigated: 1 this one, 2 the main
// frame, 0 one not known here (a named frame, a grandparent).
constexpr const char* navigationWatchSource = R"JS((function (report) {
  'use strict';
  function whenDone(event, send) {
    const type = event.type;
    addEventListener(type, function done(seen) {
      removeEventListener(type, done);
      if (seen === event && !event.defaultPrevented) send();
    });
  }
  function frameFor(target) {
    const name = String(target || '');
    const lower = name.toLowerCase();
    if (name === '' || lower === '_self') return window === top ? 2 : 1;
    if (lower === '_top') return 2;
    if (lower === '_parent') return parent === window ? (window === top ? 2 : 1) : (parent === top ? 2 : 0);
    return 0;
  }
  function targetOf(element, attribute) {
    if (element && element.hasAttribute(attribute)) return element.getAttribute(attribute);
    const base = document.querySelector('base[target]');
    return base ? base.getAttribute('target') : '';
  }
  addEventListener('click', function (event) {
    let node = event.target;
    if (node && !(node instanceof Element)) node = node.parentElement;
    const link = node && node.closest('a[href], area[href]');
    if (!link) return;
    const url = link.href, frame = frameFor(targetOf(link, 'target')), download = link.hasAttribute('download');
    whenDone(event, function () { report(url, frame, download, false); });
  }, true);
  addEventListener('submit', function (event) {
    const form = event.target;
    if (!(form instanceof HTMLFormElement)) return;
    const by = event.submitter;
    const own = function (name) { return by && by.hasAttribute(name); };
    const action = own('formaction') ? by.formAction : form.action;
    const method = own('formmethod') ? by.formMethod : form.method;
    const target = own('formtarget') ? by.getAttribute('formtarget') : targetOf(form, 'target');
    const url = method === 'get' ? action.replace(/[?#].*$/, '') : action, frame = frameFor(target);
    whenDone(event, function () { report(url, frame, false, method === 'get'); });
  }, true);
}))JS";

std::string worldName(WebKitScriptWorld* world) {
  if (world == webkit_script_world_get_default()) return {};
  const char* name = webkit_script_world_get_name(world);
  return name ? name : "";
}

void windowObjectCleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame, gpointer);

WebKitScriptWorld* worldNamed(const std::string& name) {
  if (name.empty()) return webkit_script_world_get_default();
  auto found = namedWorlds.find(name);
  if (found != namedWorlds.end()) return found->second;
  WebKitScriptWorld* world = webkit_script_world_new_with_name(name.c_str());
  g_signal_connect(world, "window-object-cleared", G_CALLBACK(windowObjectCleared), nullptr);
  namedWorlds.emplace(name, world);
  return world;
}

std::string takeString(char* text) {
  std::string result = text ? text : "";
  g_free(text);
  return result;
}

/// The text of the exception pending in `context`, cleared; empty when none.
std::string takeException(JSCContext* context) {
  JSCException* exception = jsc_context_get_exception(context);
  if (!exception) return {};
  std::string text = takeString(jsc_exception_to_string(exception));
  jsc_context_clear_exception(context);
  return text.empty() ? std::string("Error") : text;
}

void sendToView(WebKitWebPage* page, const char* name, GVariant* parameters, GAsyncReadyCallback callback = nullptr,
                gpointer data = nullptr) {
  webkit_web_page_send_message_to_view(page, webkit_user_message_new(name, parameters), nullptr, callback, data);
}

// ------------------------------------------------------------ page state

PageState readPageState(GVariant* state) {
  PageState page;
  GVariantIter* worlds = nullptr;
  GVariantIter* handlers = nullptr;
  g_variant_get(state, protocol::pageStateType, &worlds, &handlers);
  const char* name = nullptr;
  while (g_variant_iter_loop(worlds, "&s", &name)) worldNamed(name);
  const char* world = nullptr;
  const char* handler = nullptr;
  guchar kind = 0;
  while (g_variant_iter_loop(handlers, "(&s&sy)", &world, &handler, &kind)) {
    worldNamed(world);
    page.handlers.push_back(HandlerSpec{world, handler, static_cast<protocol::HandlerKind>(kind)});
  }
  g_variant_iter_free(worlds);
  g_variant_iter_free(handlers);
  return page;
}

// -------------------------------------------------------------- messages

/// What `send` of one handler in one frame's document knows.
struct HandlerBinding {
  guint64 pageId = 0;
  guint64 frameId = 0;
  std::string world;
  std::string handler;
  protocol::HandlerKind kind = protocol::HandlerKind::plain;
};

/// A posted message waiting for the UI's reply.
struct PendingReply {
  JSCValue* settle = nullptr;
};

void settleReply(JSCValue* settle, bool ok, const std::string& text) {
  JSCContext* context = jsc_value_get_context(settle);
  JSCValue* value = nullptr;
  if (!ok) {
    value = jsc_value_new_string(context, text.c_str());
  } else if (text.empty()) {
    value = jsc_value_new_undefined(context);
  } else {
    value = jsc_value_new_from_json(context, text.c_str());
    if (!value) {
      takeException(context);
      value = jsc_value_new_undefined(context);
    }
  }
  JSCValue* result =
      jsc_value_function_call(settle, G_TYPE_BOOLEAN, ok ? TRUE : FALSE, JSC_TYPE_VALUE, value, G_TYPE_NONE);
  takeException(context);
  if (result) g_object_unref(result);
  g_object_unref(value);
}

void postReplied(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<PendingReply> pending(static_cast<PendingReply*>(data));
  GError* error = nullptr;
  WebKitUserMessage* reply = webkit_web_page_send_message_to_view_finish(WEBKIT_WEB_PAGE(source), result, &error);
  if (!reply) {
    settleReply(pending->settle, false, error ? error->message : "The message got no reply");
    if (error) g_error_free(error);
  } else {
    GVariant* parameters = webkit_user_message_get_parameters(reply);
    if (parameters && g_variant_is_of_type(parameters, G_VARIANT_TYPE(protocol::postReplyType))) {
      gboolean ok = FALSE;
      const char* text = nullptr;
      g_variant_get(parameters, "(b&s)", &ok, &text);
      settleReply(pending->settle, ok != FALSE, text);
    } else {
      settleReply(pending->settle, false, "The reply is not understood");
    }
    g_object_unref(reply);
  }
  g_object_unref(pending->settle);
}

/// Posts the value of `json` into `page`'s main frame: what
/// `window.postMessage(<value>, '*')` does run in the page's world, with the
/// page's own `postMessage` as the script would find it.
void postAnswer(WebKitWebPage* page, const char* json) {
  WebKitFrame* frame = nullptr;
  const guint64 pageId = webkit_web_page_get_id(page);
  for (const auto& [id, record] : frames) {
    if (record.pageId == pageId && webkit_frame_is_main_frame(record.frame)) frame = record.frame;
  }
  if (!frame) return;
  JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, webkit_script_world_get_default());
  JSCValue* value = jsc_value_new_from_json(context, json);
  if (value) {
    JSCValue* window = jsc_context_get_global_object(context);
    JSCValue* result =
        jsc_value_object_invoke_method(window, "postMessage", JSC_TYPE_VALUE, value, G_TYPE_STRING, "*", G_TYPE_NONE);
    if (result) g_object_unref(result);
    g_object_unref(window);
    g_object_unref(value);
  }
  takeException(context);
  g_object_unref(context);
}

void answerReplied(GObject* source, GAsyncResult* result, gpointer) {
  WebKitWebPage* page = WEBKIT_WEB_PAGE(source);
  WebKitUserMessage* reply = webkit_web_page_send_message_to_view_finish(page, result, nullptr);
  // No reply: the UI, or its view, went away; nobody answers.
  if (!reply) return;
  GVariant* parameters = webkit_user_message_get_parameters(reply);
  if (parameters && g_variant_is_of_type(parameters, G_VARIANT_TYPE(protocol::postReplyType))) {
    gboolean ok = FALSE;
    const char* text = nullptr;
    g_variant_get(parameters, "(b&s)", &ok, &text);
    if (ok && text[0] != '\0') postAnswer(page, text);
  }
  g_object_unref(reply);
}

std::string originOf(WebKitFrame* frame) {
  JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, originWorld);
  JSCValue* value = jsc_context_evaluate(context, originSource, -1);
  std::string origin = "null";
  if (value && jsc_value_is_string(value)) origin = takeString(jsc_value_to_string(value));
  takeException(context);
  if (value) g_object_unref(value);
  g_object_unref(context);
  return origin;
}

void send(GPtrArray* arguments, gpointer data) {
  const auto& binding = *static_cast<HandlerBinding*>(data);
  JSCValue* body = arguments->len > 0 ? static_cast<JSCValue*>(arguments->pdata[0]) : nullptr;
  JSCValue* settle = arguments->len > 1 ? static_cast<JSCValue*>(arguments->pdata[1]) : nullptr;
  // A plain post passes null. Asking a non-object whether it is a function
  // makes the engine throw (and record) a TypeError: see that it is an
  // object first.
  if (settle && (!jsc_value_is_object(settle) || !jsc_value_is_function(settle))) settle = nullptr;
  std::string json = "null";
  if (body && !jsc_value_is_undefined(body)) {
    JSCContext* context = jsc_value_get_context(body);
    char* text = jsc_value_to_json(body, 0);
    // A body JSON cannot write (a cycle) leaves its exception in the
    // context, which the page's call then throws.
    if (!text) {
      if (jsc_context_get_exception(context)) return;
    } else {
      json = takeString(text);
    }
  }
  const auto record = frames.find(binding.frameId);
  WebKitWebPage* page = webkit_web_extension_get_page(theExtension, binding.pageId);
  if (record == frames.end() || !page) {
    if (settle) settleReply(settle, false, "The frame is gone");
    return;
  }
  WebKitFrame* frame = record->second.frame;
  const char* uri = webkit_frame_get_uri(frame);
  const std::string origin = originOf(frame);
  GVariant* parameters = g_variant_new(protocol::postType, binding.handler.c_str(), binding.world.c_str(),
                                       binding.frameId, webkit_frame_is_main_frame(frame), uri ? uri : "",
                                       origin.c_str(), record->second.document, json.c_str(),
                                       static_cast<guchar>(settle ? protocol::HandlerKind::withReply : binding.kind));
  if (!settle && binding.kind == protocol::HandlerKind::answers) {
    sendToView(page, protocol::postMessage, parameters, answerReplied);
    return;
  }
  if (!settle) {
    sendToView(page, protocol::postMessage, parameters);
    return;
  }
  auto* pending = new PendingReply{JSC_VALUE(g_object_ref(settle))};
  sendToView(page, protocol::postMessage, parameters, postReplied, pending);
}

/// Makes `messageHandlers` of `world` in `frame`'s document match the
/// page's handlers: adds the missing, removes those the UI removed, leaves
/// the rest (which the page may have wrapped) alone.
void installHandlers(WebKitFrame* frame, FrameRecord& record, WebKitScriptWorld* world, bool fresh) {
  const std::string name = worldName(world);
  std::set<std::string> wanted;
  std::map<std::string, protocol::HandlerKind> kinds;
  if (auto state = pageStates.find(record.pageId); state != pageStates.end()) {
    for (const auto& handler : state->second.handlers) {
      if (handler.world != name) continue;
      wanted.insert(handler.name);
      kinds[handler.name] = handler.kind;
    }
  }
  auto& installed = record.installed[name];
  if (fresh) installed.clear();
  if (wanted == installed) return;

  JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, world);
  JSCValue* webkit = jsc_context_get_value(context, "webkit");
  if (!jsc_value_is_object(webkit)) {
    g_object_unref(webkit);
    webkit = jsc_value_new_object(context, nullptr, nullptr);
    jsc_context_set_value(context, "webkit", webkit);
  }
  JSCValue* handlers = jsc_value_object_get_property(webkit, "messageHandlers");
  if (!jsc_value_is_object(handlers)) {
    g_object_unref(handlers);
    handlers = jsc_value_new_object(context, nullptr, nullptr);
    jsc_value_object_set_property(webkit, "messageHandlers", handlers);
  }
  for (const auto& gone : installed) {
    if (!wanted.count(gone)) jsc_value_object_delete_property(handlers, gone.c_str());
  }
  JSCValue* factory = nullptr;
  for (const auto& handlerName : wanted) {
    if (installed.count(handlerName)) continue;
    if (!factory) factory = jsc_context_evaluate(context, postMessageFactorySource, -1);
    const protocol::HandlerKind kind = kinds[handlerName];
    auto* binding = new HandlerBinding{record.pageId, webkit_frame_get_id(frame), name, handlerName, kind};
    JSCValue* native = jsc_value_new_function_variadic(
        context, nullptr, G_CALLBACK(send), binding, [](gpointer data) { delete static_cast<HandlerBinding*>(data); },
        G_TYPE_NONE);
    JSCValue* postMessage = jsc_value_function_call(factory, JSC_TYPE_VALUE, native, G_TYPE_BOOLEAN,
                                                    kind == protocol::HandlerKind::withReply ? TRUE : FALSE,
                                                    G_TYPE_NONE);
    JSCValue* handler = jsc_value_new_object(context, nullptr, nullptr);
    jsc_value_object_set_property(handler, "postMessage", postMessage);
    jsc_value_object_set_property(handlers, handlerName.c_str(), handler);
    g_object_unref(handler);
    g_object_unref(postMessage);
    g_object_unref(native);
  }
  takeException(context);
  if (factory) g_object_unref(factory);
  g_object_unref(handlers);
  g_object_unref(webkit);
  g_object_unref(context);
  installed = std::move(wanted);
}

// ------------------------------------------------------------ navigations

/// What `report` of one frame's document knows.
struct NavigationBinding {
  guint64 pageId = 0;
  guint64 frameId = 0;
};

void reportNavigation(GPtrArray* arguments, gpointer data) {
  const auto& binding = *static_cast<NavigationBinding*>(data);
  if (arguments->len < 4) return;
  auto* url = static_cast<JSCValue*>(arguments->pdata[0]);
  auto* kind = static_cast<JSCValue*>(arguments->pdata[1]);
  const bool download = jsc_value_to_boolean(static_cast<JSCValue*>(arguments->pdata[2]));
  const bool formQuery = jsc_value_to_boolean(static_cast<JSCValue*>(arguments->pdata[3]));
  const auto record = frames.find(binding.frameId);
  WebKitWebPage* page = webkit_web_extension_get_page(theExtension, binding.pageId);
  if (!jsc_value_is_string(url) || record == frames.end() || !page) return;
  WebKitFrame* frame = record->second.frame;
  const bool isMain = webkit_frame_is_main_frame(frame);
  const std::string target = takeString(jsc_value_to_string(url));
  const gint32 which = jsc_value_is_number(kind) ? jsc_value_to_int32(kind) : 0;
  guint64 targetId = 0;
  bool targetIsMain = false;
  if (which == 1) {
    targetId = binding.frameId;
    targetIsMain = isMain;
  } else if (which == 2) {
    for (const auto& [id, other] : frames) {
      if (other.pageId == binding.pageId && webkit_frame_is_main_frame(other.frame)) targetId = id;
    }
    targetIsMain = true;
  }
  const char* uri = webkit_frame_get_uri(frame);
  // Sent now, before the event's default action: WebKit's own message asking
  // the UI to decide on the navigation follows it on the same connection.
  sendToView(page, protocol::navigationMessage,
             g_variant_new(protocol::navigationType, binding.frameId, isMain, uri ? uri : "", target.c_str(),
                           targetId, targetIsMain, download, formQuery));
}

/// Watches the links and forms of `frame`'s new document.
void watchNavigations(WebKitWebPage* page, WebKitFrame* frame) {
  JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, navigationWorld);
  JSCValue* watch = jsc_context_evaluate(context, navigationWatchSource, -1);
  auto* binding = new NavigationBinding{webkit_web_page_get_id(page), webkit_frame_get_id(frame)};
  JSCValue* report = jsc_value_new_function_variadic(
      context, nullptr, G_CALLBACK(reportNavigation), binding,
      [](gpointer data) { delete static_cast<NavigationBinding*>(data); }, G_TYPE_NONE);
  if (watch && jsc_value_is_function(watch)) {
    JSCValue* result = jsc_value_function_call(watch, JSC_TYPE_VALUE, report, G_TYPE_NONE);
    if (result) g_object_unref(result);
  }
  takeException(context);
  g_object_unref(report);
  if (watch) g_object_unref(watch);
  g_object_unref(context);
}

// ----------------------------------------------------------------- calls

void replyToCall(WebKitUserMessage* message, protocol::CallStatus status, const std::string& text) {
  webkit_user_message_send_reply(
      message,
      webkit_user_message_new(protocol::callAsyncReplyMessage,
                              g_variant_new(protocol::callAsyncReplyType, static_cast<guint32>(status), text.c_str())));
}

/// Ends every call waiting in `frameId` with `status`.
void failCalls(guint64 frameId, protocol::CallStatus status, const char* text) {
  for (auto call = pendingCalls.begin(); call != pendingCalls.end();) {
    if (call->second.frameId != frameId) {
      ++call;
      continue;
    }
    WebKitUserMessage* message = call->second.message;
    call = pendingCalls.erase(call);
    replyToCall(message, status, text);
    g_object_unref(message);
  }
}

void callSettled(GPtrArray* arguments, gpointer data) {
  const guint64 callId = GPOINTER_TO_SIZE(data);
  const auto call = pendingCalls.find(callId);
  if (call == pendingCalls.end()) return;
  WebKitUserMessage* message = call->second.message;
  pendingCalls.erase(call);
  const bool ok = arguments->len > 0 && jsc_value_to_boolean(static_cast<JSCValue*>(arguments->pdata[0]));
  JSCValue* value = arguments->len > 1 ? static_cast<JSCValue*>(arguments->pdata[1]) : nullptr;
  if (!ok) {
    std::string text = value ? takeString(jsc_value_to_string(value)) : std::string();
    if (value) takeException(jsc_value_get_context(value));
    replyToCall(message, protocol::CallStatus::exceptionOccurred, text.empty() ? "Error" : text);
  } else if (!value || jsc_value_is_undefined(value)) {
    replyToCall(message, protocol::CallStatus::succeeded, "");
  } else {
    char* json = jsc_value_to_json(value, 0);
    const std::string problem = takeException(jsc_value_get_context(value));
    if (json) {
      replyToCall(message, protocol::CallStatus::succeeded, takeString(json));
    } else if (!problem.empty()) {
      replyToCall(message, protocol::CallStatus::unsupportedResult, problem);
    } else {
      replyToCall(message, protocol::CallStatus::succeeded, "");
    }
  }
  g_object_unref(message);
}

void callAsync(WebKitWebPage* page, WebKitUserMessage* message) {
  guint64 frameId = 0;
  const char* world = nullptr;
  const char* body = nullptr;
  const char* argumentsJSON = nullptr;
  g_variant_get(webkit_user_message_get_parameters(message), "(t&s&s&s)", &frameId, &world, &body, &argumentsJSON);
  WebKitFrame* frame = nullptr;
  const guint64 pageId = webkit_web_page_get_id(page);
  for (const auto& [id, record] : frames) {
    if (record.pageId == pageId && (frameId == 0 ? webkit_frame_is_main_frame(record.frame) : id == frameId)) {
      frame = record.frame;
      break;
    }
  }
  if (!frame) {
    replyToCall(message, protocol::CallStatus::invalidFrame,
                "JavaScript execution targeted a frame that could not be found");
    return;
  }
  JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, worldNamed(world));
  JSCValue* arguments = jsc_value_new_from_json(context, argumentsJSON);
  gchar** names =
      arguments && jsc_value_is_object(arguments) ? jsc_value_object_enumerate_properties(arguments) : nullptr;
  std::string source = "(async function (";
  std::vector<JSCValue*> values;
  for (gchar** name = names; name && *name; ++name) {
    if (!values.empty()) source += ", ";
    source += *name;
    values.push_back(jsc_value_object_get_property(arguments, *name));
  }
  source += ") {\n";
  source += body;
  source += "\n})";
  g_strfreev(names);

  JSCValue* function = jsc_context_evaluate(context, source.c_str(), static_cast<gssize>(source.size()));
  std::string problem = takeException(context);
  JSCValue* promise = nullptr;
  if (problem.empty() && function) {
    promise = jsc_value_function_callv(function, static_cast<guint>(values.size()), values.data());
    problem = takeException(context);
  }
  if (!problem.empty() || !promise) {
    replyToCall(message, protocol::CallStatus::exceptionOccurred, problem.empty() ? "Error" : problem);
  } else {
    const guint64 callId = nextCallId++;
    pendingCalls.emplace(callId, PendingCall{WEBKIT_USER_MESSAGE(g_object_ref(message)), webkit_frame_get_id(frame)});
    JSCValue* runner = jsc_context_evaluate(context, callRunnerSource, -1);
    JSCValue* done = jsc_value_new_function_variadic(context, nullptr, G_CALLBACK(callSettled),
                                                     GSIZE_TO_POINTER(callId), nullptr, G_TYPE_NONE);
    JSCValue* running = jsc_value_function_call(runner, JSC_TYPE_VALUE, promise, JSC_TYPE_VALUE, done, G_TYPE_NONE);
    if (const std::string failed = takeException(context); !failed.empty()) {
      if (auto call = pendingCalls.find(callId); call != pendingCalls.end()) {
        WebKitUserMessage* pending = call->second.message;
        pendingCalls.erase(call);
        replyToCall(pending, protocol::CallStatus::exceptionOccurred, failed);
        g_object_unref(pending);
      }
    }
    if (running) g_object_unref(running);
    g_object_unref(done);
    g_object_unref(runner);
  }
  if (promise) g_object_unref(promise);
  if (function) g_object_unref(function);
  for (JSCValue* value : values) g_object_unref(value);
  if (arguments) g_object_unref(arguments);
  g_object_unref(context);
}

// ---------------------------------------------------------------- frames

void frameGone(gpointer data, GObject*) {
  const guint64 frameId = GPOINTER_TO_SIZE(data);
  frames.erase(frameId);
  failCalls(frameId, protocol::CallStatus::invalidFrame,
            "JavaScript execution targeted a frame that could not be found");
}

void windowObjectCleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame, gpointer) {
  const guint64 frameId = webkit_frame_get_id(frame);
  auto [record, added] = frames.try_emplace(frameId);
  if (added) {
    record->second.frame = frame;
    record->second.pageId = webkit_web_page_get_id(page);
    g_object_weak_ref(G_OBJECT(frame), frameGone, GSIZE_TO_POINTER(frameId));
    sendToView(page, protocol::frameMessage,
               g_variant_new(protocol::frameType, frameId, webkit_frame_is_main_frame(frame)));
  }
  if (world == webkit_script_world_get_default()) {
    // A new document: the calls waiting in the last one never settle.
    ++record->second.document;
    failCalls(frameId, protocol::CallStatus::invalidFrame,
              "JavaScript execution targeted a frame that could not be found");
    watchNavigations(page, frame);
  }
  installHandlers(frame, record->second, world, true);
}

gboolean pageMessageReceived(WebKitWebPage* page, WebKitUserMessage* message, gpointer) {
  const char* name = webkit_user_message_get_name(message);
  GVariant* parameters = webkit_user_message_get_parameters(message);
  if (g_strcmp0(name, protocol::pageStateMessage) == 0 && parameters &&
      g_variant_is_of_type(parameters, G_VARIANT_TYPE(protocol::pageStateType))) {
    const guint64 pageId = webkit_web_page_get_id(page);
    pageStates[pageId] = readPageState(parameters);
    for (auto& [frameId, record] : frames) {
      if (record.pageId != pageId) continue;
      // Only the worlds whose window objects we have seen: the others get
      // their handlers when their window objects are made.
      std::vector<std::string> worlds;
      for (const auto& [world, names] : record.installed) worlds.push_back(world);
      for (const auto& world : worlds) installHandlers(record.frame, record, worldNamed(world), false);
    }
    return TRUE;
  }
  if (g_strcmp0(name, protocol::callAsyncMessage) == 0 && parameters &&
      g_variant_is_of_type(parameters, G_VARIANT_TYPE(protocol::callAsyncType))) {
    callAsync(page, message);
    return TRUE;
  }
  return FALSE;
}

void pageGone(gpointer data, GObject*) { pageStates.erase(static_cast<guint64>(GPOINTER_TO_SIZE(data))); }

void pageCreated(WebKitWebExtension*, WebKitWebPage* page, gpointer) {
  g_signal_connect(page, "user-message-received", G_CALLBACK(pageMessageReceived), nullptr);
  g_object_weak_ref(G_OBJECT(page), pageGone, GSIZE_TO_POINTER(webkit_web_page_get_id(page)));
  struct stat pidNamespace {};
  const guint64 namespaceInode = ::stat("/proc/self/ns/pid", &pidNamespace) == 0 ? pidNamespace.st_ino : 0;
  sendToView(page, protocol::processMessage,
             g_variant_new(protocol::processType, static_cast<gint32>(::getpid()), namespaceInode));
}

}  // namespace

extern "C" __attribute__((visibility("default"))) void webkit_web_extension_initialize_with_user_data(
    WebKitWebExtension* extension, GVariant* data) {
  theExtension = extension;
  originWorld = webkit_script_world_new();
  navigationWorld = webkit_script_world_new();
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared", G_CALLBACK(windowObjectCleared),
                   nullptr);
  // Every world the UI's pages use is made now, before any page of this
  // process uses it.
  if (data && g_variant_is_of_type(data, G_VARIANT_TYPE(protocol::initializationDataType))) {
    GVariantIter iterator;
    g_variant_iter_init(&iterator, data);
    guint64 pageId = 0;
    GVariant* state = nullptr;
    while (g_variant_iter_next(&iterator, "{t@(asa(ssy))}", &pageId, &state)) {
      pageStates[pageId] = readPageState(state);
      g_variant_unref(state);
    }
  }
  g_signal_connect(extension, "page-created", G_CALLBACK(pageCreated), nullptr);
}
