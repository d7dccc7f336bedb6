/*
 * Checks that logins are grouped by protection space and then by user name, a later login
 * replacing an earlier one for the same pair. The single test fills a fresh storage, inspects what
 * it lists, then removes those entries until nothing is left.
 */
#include "Platform/WebKit/URLCredentialStorage.hpp"

#include <gtest/gtest.h>

namespace platform {
namespace TOVEL_UNITY_ID {

// Port, protocol and method are fixed, so two spaces made here differ only by host and realm.
ProtectionSpace space(std::string host, std::optional<std::string> realm = std::nullopt) {
  ProtectionSpace made;
  made.host = std::move(host);
  made.port = 443;
  made.protocol = "https";
  made.realm = std::move(realm);
  made.authenticationMethod = std::string(NSURLAuthenticationMethodHTTPBasic);
  return made;
}

TEST(URLCredentialStorageTest, LoginsAreKeptBySpaceAndUserUntilRemoved) {
  URLCredentialStorage storage;
  storage.setCredential(Credential::withUser("ann", "1", URLCredentialPersistence::forSession), space("a.test"));
  storage.setCredential(Credential::withUser("ann", "2", URLCredentialPersistence::permanent), space("A.TEST"));
  storage.setCredential(Credential::withUser("bob", "3", URLCredentialPersistence::forSession), space("a.test"));
  storage.setCredential(Credential::withUser("cid", "4", URLCredentialPersistence::forSession), space("a.test", "r"));
  // One use only, or no user: nothing kept.
  storage.setCredential(Credential::withUser("dan", "5", URLCredentialPersistence::none), space("a.test"));
  storage.setCredential(Credential::forTrust(nullptr), space("a.test"));

  const auto all = storage.allCredentials();
  // The host's case is ignored, so "A.TEST" replaces ann's "1" with "2". That leaves a.test with
  // ann and bob, and a.test with realm "r" with cid.
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].first.host, "a.test");
  ASSERT_EQ(all[0].second.size(), 2u);
  EXPECT_EQ(all[0].second.at("ann").password, "2");
  EXPECT_EQ(all[1].first.realm, "r");
  auto proxy = space("a.test");
  // The proxy flag is part of the key.
  proxy.isProxy = true;
  EXPECT_TRUE(storage.credentialsForProtectionSpace(proxy).empty());

  for (const auto& [kept, credentials] : all) {
    for (const auto& [user, credential] : credentials) storage.removeCredential(credential, kept);
  }
  // Removing a login that is already gone changes nothing.
  storage.removeCredential(Credential::withUser("ann", "", URLCredentialPersistence::none), space("a.test"));
  EXPECT_TRUE(storage.allCredentials().empty());
  EXPECT_EQ(&URLCredentialStorage::shared(), &URLCredentialStorage::shared());
}

}  // namespace TOVEL_UNITY_ID
}  // namespace platform
