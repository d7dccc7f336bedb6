/*
 * Translates named website data kinds into WebKitGTK's flags and back, and carries out a store's
 * fetches, removals and proxy settings on the data manager of its web context. Each asynchronous
 * request allocates a `DataCall` and hands it to the C callback as user data; the callback takes
 * it into a `unique_ptr`, which frees it. A removal by site takes two rounds: a fetch finds the
 * data objects whose names match, then a removal takes those with the same `DataCall`. Requests
 * with nothing to do skip WebKit and complete on a later main-loop turn.
 */
#include "WebKitGtk/WebsiteDataStores.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <utility>

#include "Platform/Concurrency/DispatchQueue.hpp"
#include "Platform/Logging/UnifiedLog.hpp"
#include "Platform/WebKit/UserContentController.hpp"
#include "WebKitGtk/CookieStore.hpp"

namespace platform::webkitgtk {
namespace {

// Created on the first call and not deleted, so code that runs while statics are destroyed can
// still log.
const Logger& dataStoreLog() {
  static const auto* logger = new Logger("tovel.platform.webkitgtk", "datastore");
  return *logger;
}

struct DataKindName {
  WebKitWebsiteDataTypes kind;
  std::string_view name;
};

// Read in both directions: a name or a flag without a row here is dropped by the conversions.
constexpr DataKindName dataKindNames[] = {
    {WEBKIT_WEBSITE_DATA_DISK_CACHE, WebsiteDataType::diskCache},
    {WEBKIT_WEBSITE_DATA_MEMORY_CACHE, WebsiteDataType::memoryCache},
    {WEBKIT_WEBSITE_DATA_OFFLINE_APPLICATION_CACHE, WebsiteDataType::offlineWebApplicationCache},
    {WEBKIT_WEBSITE_DATA_DOM_CACHE, WebsiteDataType::fetchCache},
    {WEBKIT_WEBSITE_DATA_COOKIES, WebsiteDataType::cookies},
    {WEBKIT_WEBSITE_DATA_SESSION_STORAGE, WebsiteDataType::sessionStorage},
    {WEBKIT_WEBSITE_DATA_LOCAL_STORAGE, WebsiteDataType::localStorage},
    {WEBKIT_WEBSITE_DATA_WEBSQL_DATABASES, WebsiteDataType::webSQLDatabases},
    {WEBKIT_WEBSITE_DATA_INDEXEDDB_DATABASES, WebsiteDataType::indexedDBDatabases},
    {WEBKIT_WEBSITE_DATA_SERVICE_WORKER_REGISTRATIONS, WebsiteDataType::serviceWorkerRegistrations},
};

/// What an asynchronous call of the data manager carries to its end.
struct DataCall {
  // Removals set `done` and fetches set `fetched`; the other stays empty, so callbacks test before
  // calling.
  std::function<void()> done;
  std::function<void(std::vector<WebsiteDataRecord>)> fetched;
  // The kinds asked for: a fetch masks its results with them, and a removal by site needs them
  // again for its second call.
  WebKitWebsiteDataTypes kinds = static_cast<WebKitWebsiteDataTypes>(0);
  /// For a removal by site: the sites' display names.
  std::set<std::string, std::less<>> sites;
};

void freeWebsiteDataList(GList* list) {
  g_list_free_full(list, reinterpret_cast<GDestroyNotify>(webkit_website_data_unref));
}

// A failure is logged and not passed on. The list is then null, which GLib treats as an empty
// list, so callers need no separate error path. The caller frees the list.
GList* fetchedData(GObject* source, GAsyncResult* result) {
  GError* error = nullptr;
  GList* list = webkit_website_data_manager_fetch_finish(WEBKIT_WEBSITE_DATA_MANAGER(source), result, &error);
  if (error != nullptr) {
    dataStoreLog().log(OSLogType::error, std::string("Reading website data failed: ") + error->message);
    g_error_free(error);
  }
  return list;
}

// The completion takes no error, so it runs after a failure too, which shows only in the log.
void dataRemoved(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<DataCall> call(static_cast<DataCall*>(data));
  GError* error = nullptr;
  if (!webkit_website_data_manager_remove_finish(WEBKIT_WEBSITE_DATA_MANAGER(source), result, &error) &&
      error != nullptr) {
    dataStoreLog().log(OSLogType::error, std::string("Removing website data failed: ") + error->message);
    g_error_free(error);
  }
  if (call->done) call->done();
}

void dataCleared(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<DataCall> call(static_cast<DataCall*>(data));
  GError* error = nullptr;
  if (!webkit_website_data_manager_clear_finish(WEBKIT_WEBSITE_DATA_MANAGER(source), result, &error) &&
      error != nullptr) {
    dataStoreLog().log(OSLogType::error, std::string("Clearing website data failed: ") + error->message);
    g_error_free(error);
  }
  if (call->done) call->done();
}

// Turns WebKit's list into records, one for each site name, in the order of the names.
void recordsFetched(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<DataCall> call(static_cast<DataCall*>(data));
  GList* list = fetchedData(source, result);
  // Entries with the same name are joined: one with cookies and another with the disk cache give a
  // single record holding both kinds.
  std::map<std::string, WebsiteDataTypes, std::less<>> bySite;
  for (GList* item = list; item != nullptr; item = item->next) {
    auto* site = static_cast<WebKitWebsiteData*>(item->data);
    const char* name = webkit_website_data_get_name(site);
    // A site may hold more than was asked for. With cookies and local storage present and only
    // cookies requested, the mask leaves cookies.
    auto kinds =
        dataTypesOfWebKit(static_cast<WebKitWebsiteDataTypes>(webkit_website_data_get_types(site) & call->kinds));
    // A null name cannot become a map key, and a site left with no named kind gets no record.
    if (name == nullptr || kinds.empty()) continue;
    bySite[name].merge(kinds);
  }
  // The map's keys are copies of the names, so the list can go before the records are built.
  freeWebsiteDataList(list);
  std::vector<WebsiteDataRecord> records;
  for (auto& [name, kinds] : bySite) records.push_back(WebsiteDataRecord{name, std::move(kinds)});
  if (call->fetched) call->fetched(std::move(records));
}

/// The sites to remove are fetched first; those named are removed.
void sitesFetchedForRemoval(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<DataCall> call(static_cast<DataCall*>(data));
  GList* list = fetchedData(source, result);
  GList* named = nullptr;
  for (GList* item = list; item != nullptr; item = item->next) {
    auto* site = static_cast<WebKitWebsiteData*>(item->data);
    const char* name = webkit_website_data_get_name(site);
    // `named` borrows its items from `list` without taking references, so `list` has to stay until
    // the removal call has been made.
    if (name != nullptr && call->sites.count(std::string_view(name)) != 0) named = g_list_prepend(named, site);
  }
  // Reached when nothing matches and also when the fetch failed; the caller still gets its
  // completion.
  if (named == nullptr) {
    freeWebsiteDataList(list);
    if (call->done) call->done();
    return;
  }
  // Copied before the call because the order in which arguments are evaluated is unspecified:
  // `call.release()` could run first and leave `call` null.
  const auto kinds = call->kinds;
  webkit_website_data_manager_remove(WEBKIT_WEBSITE_DATA_MANAGER(source), kinds, named, nullptr, dataRemoved,
                                     call.release());
  // Frees only the cells; the items are unreferenced once, with `list`.
  g_list_free(named);
  freeWebsiteDataList(list);
}

/// Runs `completion` on a later main-loop turn.
void completeLater(std::function<void()> completion) {
  if (completion) DispatchQueue::main().async(std::move(completion));
}

}  // namespace

// Names without a flag add nothing, so a set made only of such names gives 0, which the store's
// methods take as nothing to do.
WebKitWebsiteDataTypes webKitDataTypes(const WebsiteDataTypes& types) {
  unsigned kinds = 0;
  for (const auto& entry : dataKindNames) {
    if (types.count(entry.name) != 0) kinds |= entry.kind;
  }
  return static_cast<WebKitWebsiteDataTypes>(kinds);
}

WebsiteDataTypes dataTypesOfWebKit(WebKitWebsiteDataTypes types) {
  WebsiteDataTypes names;
  for (const auto& entry : dataKindNames) {
    if ((types & entry.kind) != 0) names.insert(std::string(entry.name));
  }
  return names;
}

WebsiteDataTypes webKitGtkDataTypes() { return dataTypesOfWebKit(WEBKIT_WEBSITE_DATA_ALL); }

// An empty list leaves the plan at its defaults, a direct connection. Three configurations use the
// first and give `unused` = 2.
NetworkProxyPlan networkProxyPlan(const std::vector<ProxyConfiguration>& configurations) {
  NetworkProxyPlan plan;
  if (configurations.empty()) return plan;
  const ProxyConfiguration& first = configurations.front();
  const bool ipv6 = first.host.find(':') != std::string::npos;
  plan.mode = WEBKIT_NETWORK_PROXY_MODE_CUSTOM;
  plan.uri = std::string(first.kind == ProxyConfiguration::Kind::socksV5 ? "socks5://" : "http://") +
             (ipv6 ? "[" + first.host + "]" : first.host) + ":" + std::to_string(first.port);
  plan.ignoreHosts = first.excludedDomains;
  plan.unused = configurations.size() - 1;
  return plan;
}

// ---------------------------------------------------------------- the store

GtkWebsiteDataStore::GtkWebsiteDataStore(WebKitWebContext* context, bool persistent, std::optional<UUID> identifier)
    : context_(WEBKIT_WEB_CONTEXT(g_object_ref(context))),
      persistent_(persistent),
      identifier_(identifier),
      cookieStore_(GtkHTTPCookieStore::make(dataManager())) {}

GtkWebsiteDataStore::~GtkWebsiteDataStore() {
  cookieStore_.reset();
  g_object_unref(context_);
}

// The context is asked each time and keeps ownership. The constructor calls this while making
// `cookieStore_`, so `context_` must stay declared before it.
WebKitWebsiteDataManager* GtkWebsiteDataStore::dataManager() const {
  return webkit_web_context_get_website_data_manager(context_);
}

std::shared_ptr<HTTPCookieStore> GtkWebsiteDataStore::httpCookieStore() const { return cookieStore_; }

void GtkWebsiteDataStore::setProxyConfigurations(std::vector<ProxyConfiguration> configurations) {
  // The whole list is checked first, unused entries included, so a throw leaves both the engine
  // and `proxies_` unchanged.
  for (const ProxyConfiguration& configuration : configurations) {
    if (configuration.host.empty() || configuration.port == 0) {
      throw WebKitError("NSInvalidArgumentException", "A proxy configuration needs a host and a port from 1 to 65535");
    }
  }
  const NetworkProxyPlan plan = networkProxyPlan(configurations);
  if (plan.mode == WEBKIT_NETWORK_PROXY_MODE_CUSTOM) {
    // The C call wants a null-terminated array; its pointers belong to `plan.ignoreHosts`, which
    // must not change until the settings are made.
    std::vector<const char*> hosts;
    for (const auto& host : plan.ignoreHosts) hosts.push_back(host.c_str());
    hosts.push_back(nullptr);
    WebKitNetworkProxySettings* settings = webkit_network_proxy_settings_new(plan.uri.c_str(), hosts.data());
    webkit_website_data_manager_set_network_proxy_settings(dataManager(), plan.mode, settings);
    webkit_network_proxy_settings_free(settings);
  } else {
    webkit_website_data_manager_set_network_proxy_settings(dataManager(), plan.mode, nullptr);
  }
  if (plan.unused != 0) {
    dataStoreLog().log(OSLogType::info, "WebKitGTK takes one proxy per store: " + std::to_string(plan.unused) +
                                            " later proxy configuration(s) are not used");
  }
  proxies_ = std::move(configurations);
}

void GtkWebsiteDataStore::fetchDataRecordsOfTypes(WebsiteDataTypes types,
                                                  std::function<void(std::vector<WebsiteDataRecord>)> completion) {
  const auto kinds = webKitDataTypes(types);
  if (kinds == 0) {
    completeLater([completion = std::move(completion)] {
      if (completion) completion({});
    });
    return;
  }
  auto* call = new DataCall{{}, std::move(completion), kinds, {}};
  webkit_website_data_manager_fetch(dataManager(), kinds, nullptr, recordsFetched, call);
}

void GtkWebsiteDataStore::removeDataOfTypes(WebsiteDataTypes types, Date since, std::function<void()> completion) {
  const auto kinds = webKitDataTypes(types);
  // Read once, so the test for a future date and the span below use the same moment.
  const Date now = Date::now();
  // No kind WebKitGTK keeps, or nothing modified from a future date on.
  if (kinds == 0 || since > now) {
    completeLater(std::move(completion));
    return;
  }
  // WebKitGTK counts back from now; 0 means all of it.
  GTimeSpan span = 0;
  if (since > Date::distantPast()) {
    // Microseconds, rounded up so the span reaches back at least to `since`: 1.5 seconds gives
    // 1500000. When `since` equals now the result would be 0, meaning everything, so it is raised
    // to 1.
    span = std::max<GTimeSpan>(1, static_cast<GTimeSpan>(std::ceil(now.timeIntervalSince(since) * 1e6)));
  }
  auto* call = new DataCall{std::move(completion), {}, kinds, {}};
  webkit_website_data_manager_clear(dataManager(), kinds, span, nullptr, dataCleared, call);
}

void GtkWebsiteDataStore::removeDataOfTypes(WebsiteDataTypes types, std::vector<WebsiteDataRecord> records,
                                            std::function<void()> completion) {
  const auto kinds = webKitDataTypes(types);
  std::set<std::string, std::less<>> sites;
  // Only the names count, and duplicates collapse. The kinds listed in a record do not narrow the
  // removal; `types` decides.
  for (auto& record : records) sites.insert(std::move(record.displayName));
  if (kinds == 0 || sites.empty()) {
    completeLater(std::move(completion));
    return;
  }
  auto* call = new DataCall{std::move(completion), {}, kinds, std::move(sites)};
  webkit_website_data_manager_fetch(dataManager(), kinds, nullptr, sitesFetchedForRemoval, call);
}

}  // namespace platform::webkitgtk
