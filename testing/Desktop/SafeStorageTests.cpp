// Safe storage on the desktop: its key lives in the keyring on the session
// bus (the Secret Service), and a text encrypted with it decrypts again.

#include <gtest/gtest.h>

#include <gio/gio.h>

#include <string>

#include "DesktopSuite.hpp"

namespace desktopsuite {
namespace TOVEL_UNITY_ID {

using platform::testing::eventually;
namespace json = boost::json;

/// The labels of the items of the keyring's collections, as another
/// program reads them from the Secret Service.
std::vector<std::string> keyringItemLabels() {
  std::vector<std::string> labels;
  // A reference to the session bus connection, given back at the end. Without a bus the result is
  // an empty list, the same as for an empty keyring.
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (bus == nullptr) return labels;
  // Reads one property of a Secret Service object. The caller owns the returned value and must
  // unref it; nullptr means the call failed, took longer than ten seconds or answered with another
  // type than "(v)".
  auto property = [&](const char* path, const char* interface, const char* name) -> GVariant* {
    GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.secrets", path, "org.freedesktop.DBus.Properties",
                                                  "Get", g_variant_new("(ss)", interface, name), G_VARIANT_TYPE("(v)"),
                                                  G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, nullptr);
    if (reply == nullptr) return nullptr;
    GVariant* value = nullptr;
    // Unpacks the inner value with a reference of its own, so it stays valid once the reply is
    // released.
    g_variant_get(reply, "(v)", &value);
    g_variant_unref(reply);
    return value;
  };
  // The walk goes from the service to its collections, from each collection to its items, and from
  // each item to its label.
  GVariant* collections = property("/org/freedesktop/secrets", "org.freedesktop.Secret.Service", "Collections");
  GVariantIter each;
  if (collections != nullptr) g_variant_iter_init(&each, collections);
  const gchar* collection = nullptr;
  // The null check comes first because the iterator is set up only when the collections were read.
  // "&o" borrows the path from `collections`, which is therefore released only after the loop.
  while (collections != nullptr && g_variant_iter_next(&each, "&o", &collection)) {
    GVariant* items = property(collection, "org.freedesktop.Secret.Collection", "Items");
    // A collection whose items cannot be read is passed over, and the others are still listed.
    if (items == nullptr) continue;
    GVariantIter iter;
    g_variant_iter_init(&iter, items);
    const gchar* path = nullptr;
    while (g_variant_iter_next(&iter, "&o", &path)) {
      if (GVariant* label = property(path, "org.freedesktop.Secret.Item", "Label")) {
        labels.emplace_back(g_variant_get_string(label, nullptr));
        g_variant_unref(label);
      }
    }
    g_variant_unref(items);
  }
  if (collections != nullptr) g_variant_unref(collections);
  g_object_unref(bus);
  return labels;
}

TEST(SafeStorage, ATextGoesRoundTheKeyKeptInTheKeyring) {
  // The baseline for the last check: an item found there must have appeared during this test.
  ASSERT_TRUE(keyringItemLabels().empty()) << "the keyring held an item before";
  EXPECT_EQ(resultOf(app().call("page", "safeStorage.isEncryptionAvailable"), "isEncryptionAvailable"),
            (json::object{{"available", true}}));
  // The backend encrypts and the page decrypts, so the round trip also shows that both sides reach
  // the same key.
  const auto encrypted = resultOf(
      app().call("backend", "safeStorage.encryptString", json::object{{"text", "the fixture's secret"}}), "encrypt");
  ASSERT_TRUE(encrypted.is_object() && encrypted.as_object().contains("data")) << json::serialize(encrypted);
  EXPECT_EQ(encrypted.at("data").as_string().find("secret"), json::string::npos);
  const auto decrypted = resultOf(
      app().call("page", "safeStorage.decryptString", json::object{{"data", encrypted.at("data")}}), "decrypt");
  EXPECT_EQ(decrypted, (json::object{{"text", "the fixture's secret"}}));

  // Where the key is: the keyring, as another program sees it.
  const auto backend = resultOf(app().call("backend", "safeStorage.getSelectedStorageBackend"), "backend");
  // With the key in a file the keyring must still be empty. GTEST_SKIP then leaves the test, so
  // the keychain checks below run only for the other backend.
  if (backend == json::object{{"backend", "file"}}) {
    EXPECT_TRUE(keyringItemLabels().empty());
    GTEST_SKIP() << "an app built on the runtime keeps its key in its own state file; only the main app's key is "
                    "kept in the keyring";
  }
  EXPECT_EQ(backend, (json::object{{"backend", "keychain"}}));
  std::vector<std::string> labels;
  // Asks again until an item shows; the assignment keeps the latest answer in `labels`.
  EXPECT_TRUE(eventually([&] { return !(labels = keyringItemLabels()).empty(); })) << "the keyring holds no item";
}

}  // namespace TOVEL_UNITY_ID
}  // namespace desktopsuite
