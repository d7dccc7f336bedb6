/*
 * Builds the WebKitGTK engine and hands out its web views and website data stores. A view's
 * configuration leads to a store through `storeFor`, and that store's context is the one the view
 * is made in; configurations and process pools come from the headless models. Each store passes
 * through `makeStore`, which sets up its context before any process starts there. Default and
 * identified stores are made once and kept, while each request for a non-persistent one makes
 * another. `installWebKitGtk` registers the engine and queues `prewarm`, whose hidden view lends
 * its web process to a later view of the default store.
 */
#include "Platform/WebKitGtk/WebKitGtk.hpp"

#include <fcntl.h>
#include <glib.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "Platform/Concurrency/DispatchQueue.hpp"
#include "Platform/Logging/UnifiedLog.hpp"
#include "Platform/WebKit/WebsiteDataStore.hpp"
#include "WebKitGtk/CookieStore.hpp"
#include "WebKitGtk/GtkWebView.hpp"
#include "WebKitGtk/PageScripts.hpp"
#include "WebKitGtk/SchemeTasks.hpp"
#include "WebKitGtk/WebKitGtkEngine.hpp"
#include "WebKitGtk/WebsiteDataStores.hpp"

namespace platform::webkitgtk {
namespace {

// The engine's classes reached by name that the models serve.
constexpr std::string_view modelClasses[] = {"WKProcessPool", "_WKProcessPoolConfiguration", "WKPreferences",
                                             "_WKFeature"};

const Logger& storeFoldersLog() {
  // Allocated once and not deleted, so the logger stays usable while static objects are being
  // destroyed at exit.
  static const auto* logger = new Logger("tovel.platform.webkitgtk", "datastore");
  return *logger;
}

/// Makes the folder (mode 0700) and, in it, WebKit's (mode 0700) with an
/// empty cookie database of mode 0600 when there is none, so WebKit's own
/// files there are the user's alone; false, logged, when it cannot.
bool prepareStoreFolder(const std::filesystem::path& webKitFolder, const std::filesystem::path& cookieDatabase) {
  // One error code runs through all the steps: each later step is skipped once it is set, so the
  // log names the first failure.
  std::error_code error;
  std::filesystem::create_directories(webKitFolder, error);
  // The modes are set explicitly because folders that already existed, or were made under the
  // process's umask, may have others.
  for (const auto& folder : {webKitFolder.parent_path(), webKitFolder}) {
    if (!error) std::filesystem::permissions(folder, std::filesystem::perms::owner_all, error);
  }
  if (!error) {
    // Without O_TRUNC an existing database keeps its contents, and the mode counts only when the
    // file is created. O_NOFOLLOW makes the open fail when the name is a symbolic link.
    const int fd = ::open(cookieDatabase.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
      error = std::error_code(errno, std::generic_category());
    } else {
      ::close(fd);
    }
  }
  if (error) {
    storeFoldersLog().log(OSLogType::error, "The website data folder " + webKitFolder.parent_path().string() +
                                                " cannot be written; WebKit keeps what it can in memory: " +
                                                error.message());
    return false;
  }
  return true;
}

}  // namespace

WebKitGtkRuntime::WebKitGtkRuntime(std::filesystem::path extensionsDirectory, WebProcessSandboxSettings sandbox)
    : extensionsDirectory_(std::move(extensionsDirectory)),
      sandbox_(std::move(sandbox)),
      models_(std::make_shared<HeadlessWebKit>()),
      viewClass_(std::make_shared<HeadlessWebKitClass>("WKWebView", GtkWebView::selectors())) {}

WebKitGtkRuntime::~WebKitGtkRuntime() {
  if (prewarmView_ != nullptr) g_object_unref(prewarmView_);
}

std::shared_ptr<WebKitClass> WebKitGtkRuntime::classNamed(std::string_view name) const {
  if (name == "WKWebView") return viewClass_;
  for (const auto model : modelClasses) {
    if (name == model) return models_->classNamed(name);
  }
  return nullptr;
}

// The functions of the models (strings and the preferences' features by key).
WebKitFunction WebKitGtkRuntime::functionNamed(std::string_view name) const { return models_->functionNamed(name); }

std::shared_ptr<WebViewConfiguration> WebKitGtkRuntime::makeWebViewConfiguration() {
  return models_->makeWebViewConfiguration();
}

std::shared_ptr<WebView> WebKitGtkRuntime::makeWebView(CGRect frame, std::shared_ptr<WebViewConfiguration> configuration,
                                                       const WebViewBehavior& behavior) {
  if (!configuration) configuration = makeWebViewConfiguration();
  // A view that already exists for this configuration is returned at once, before a context is
  // looked up or the hidden view is used.
  if (auto created = GtkWebView::adoptCreatedView(configuration.get(), frame, behavior)) return created;
  auto* context = contextFor(configuration->websiteDataStore());
  // Registered before the view is made, so that its first load can already use these schemes.
  for (const auto& scheme : configuration->urlSchemes()) registerScheme(context, scheme);
  auto* related = GtkWebView::relatedViewFor(configuration.get());
  const bool opened = related != nullptr;
  // The first view of the context runs in the web process the hidden view
  // started, which is up by now or on its way.
  const bool prewarmed = prewarmView_ != nullptr && context == prewarmContext_;
  // A view with a real opener stays related to that one; `opened` lets `GtkWebView::make` tell an
  // opener from the hidden view.
  if (!opened && prewarmed) related = WEBKIT_WEB_VIEW(prewarmView_);
  auto view = GtkWebView::make(frame, std::move(configuration), behavior, viewClass_, context, related, opened);
  if (prewarmed) {
    // The view's page is in the process now; the hidden view has done its part.
    g_object_unref(prewarmView_);
    // Cleared so that the destructor does not release it again. `prewarmContext_` keeps its old
    // value, which is harmless because it is compared only while there is a hidden view.
    prewarmView_ = nullptr;
  }
  return view;
}

void WebKitGtkRuntime::prewarm() {
  // A second call while the hidden view still waits would overwrite the pointer and leak that
  // view.
  if (prewarmView_ != nullptr) return;
  prewarmContext_ = contextFor(defaultDataStore());
  prewarmView_ = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", prewarmContext_, nullptr));
  // A new widget starts with a floating reference; sinking it makes the engine an owner, which the
  // later `g_object_unref` relies on.
  g_object_ref_sink(prewarmView_);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(prewarmView_), "about:blank");
}

std::shared_ptr<ProcessPool> WebKitGtkRuntime::makeProcessPool() { return models_->makeProcessPool(); }

std::shared_ptr<GtkWebsiteDataStore> WebKitGtkRuntime::makeStore(WebKitWebsiteDataManager* manager, bool persistent,
                                                                 std::optional<UUID> identifier) {
  // Logins live in this process's memory only, never in the keyring.
  webkit_website_data_manager_set_persistent_credential_storage_enabled(manager, FALSE);
  auto* context = webkit_web_context_new_with_website_data_manager(manager);
  // The context holds its own reference to the manager, so the one handed to this method is given
  // up here.
  g_object_unref(manager);
  // Before the context starts any process.
  sandbox_.apply(context, extensionsDirectory_);
  attachExtension(context, extensionsDirectory_);
  refuseDownloads(context);
  auto store = std::make_shared<GtkWebsiteDataStore>(context, persistent, identifier);
  g_object_unref(context);
  return store;
}

std::shared_ptr<WebsiteDataStore> WebKitGtkRuntime::defaultDataStore() {
  // Made at the first request, which is usually the one from `prewarm`.
  if (!defaultStore_) defaultStore_ = makePersistentStore(std::nullopt);
  return defaultStore_;
}

std::shared_ptr<WebsiteDataStore> WebKitGtkRuntime::nonPersistentDataStore() {
  // Not kept in a member here, so two calls give two stores that share no data.
  return makeStore(webkit_website_data_manager_new_ephemeral(), false, std::nullopt);
}

std::pair<std::filesystem::path, std::filesystem::path> WebKitGtkRuntime::storeDirectories(
    const std::optional<UUID>& identifier) const {
  // Data and caches get the same relative path under different roots, for example "Default/WebKit"
  // when there is no identifier.
  const auto inside = std::filesystem::path(websiteDataStoreFolderName(identifier)) / "WebKit";
  return {websiteDataStoresFolder() / inside, websiteDataStoresFolder(true) / inside};
}

std::shared_ptr<GtkWebsiteDataStore> WebKitGtkRuntime::makePersistentStore(const std::optional<UUID>& identifier) {
  const auto [dataFolder, cacheFolder] = storeDirectories(identifier);
  const auto cookieDatabase = dataFolder / "cookies.sqlite";
  // Done before the manager exists, so that WebKit finds the folder and the cookie file with their
  // modes already set.
  const bool writable = prepareStoreFolder(dataFolder, cookieDatabase);
  const auto data = dataFolder.string();
  const auto cache = cacheFolder.string();
  auto store = makeStore(webkit_website_data_manager_new("base-data-directory", data.c_str(), "base-cache-directory",
                                                         cache.c_str(), nullptr),
                         true, identifier);
  // When the folder could not be prepared, no cookie file is named and WebKit keeps cookies in
  // memory.
  if (writable) {
    webkit_cookie_manager_set_persistent_storage(store->cookieStore()->manager(), cookieDatabase.c_str(),
                                                 WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
  }
  return store;
}

std::shared_ptr<WebsiteDataStore> WebKitGtkRuntime::dataStoreForIdentifier(const UUID& identifier) {
  // The lookup inserts a null entry for a new identifier, and the reference fills it in place. If
  // making the store throws, the entry stays null and the next call tries again.
  auto& store = identifiedStores_[identifier];
  if (!store) store = makePersistentStore(identifier);
  return store;
}

WebsiteDataTypes WebKitGtkRuntime::allWebsiteDataTypes() const { return webKitGtkDataTypes(); }

std::shared_ptr<GtkWebsiteDataStore> WebKitGtkRuntime::storeFor(const std::shared_ptr<WebsiteDataStore>& given) {
  if (!given) return std::static_pointer_cast<GtkWebsiteDataStore>(defaultDataStore());
  if (auto own = std::dynamic_pointer_cast<GtkWebsiteDataStore>(given)) return own;
  // The keys are bare addresses, so dead entries must go before the lookup: a new store allocated
  // at a dead one's address would otherwise be served that one's data.
  std::erase_if(servedStores_, [](const auto& entry) { return entry.second.first.expired(); });
  if (auto found = servedStores_.find(given.get()); found != servedStores_.end()) return found->second.second;
  std::shared_ptr<WebsiteDataStore> serving;
  if (!given->isPersistent()) {
    serving = nonPersistentDataStore();
  } else if (auto identifier = given->identifier()) {
    serving = dataStoreForIdentifier(*identifier);
  } else {
    serving = defaultDataStore();
  }
  // The cast needs no check, because each of the three branches returns a store made by
  // `makeStore`.
  auto own = std::static_pointer_cast<GtkWebsiteDataStore>(serving);
  // The weak pointer lets the other engine's store die normally. Its serving store is held until a
  // later call here sweeps the entry out.
  servedStores_.emplace(given.get(), std::make_pair(std::weak_ptr<WebsiteDataStore>(given), own));
  return own;
}

WebKitWebContext* WebKitGtkRuntime::contextFor(const std::shared_ptr<WebsiteDataStore>& store) {
  // The pointer is borrowed. It outlasts the temporary from `storeFor` because the store is also
  // held by a member of the engine or by the caller's own `store`.
  return storeFor(store)->context();
}

void installWebKitGtk(const std::filesystem::path& extensionsDirectory) {
  auto engine = std::make_shared<WebKitGtkRuntime>(extensionsDirectory);
  WebKitRuntime::install(engine);
  // On the main loop's first turn, beside the rest of the start (the
  // backend's process above all).
  std::weak_ptr<WebKitGtkRuntime> weak = engine;
  // The queued task holds only a weak pointer, so it does not keep the engine alive and does
  // nothing if the engine is gone by then.
  DispatchQueue::main().async([weak] {
    if (auto started = weak.lock()) started->prewarm();
  });
}

}  // namespace platform::webkitgtk
