/*
 * Compares Host's answers with those of the C library, and lets facts a machine may lack be
 * absent, but not empty.
 */
#include "Platform/Foundation/Host.hpp"

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/utsname.h>
#include <unistd.h>

namespace TOVEL_UNITY_ID {

using platform::Host;

TEST(Host, NamesAndMachineFacts) {
  if (const passwd* entry = ::getpwuid(::getuid())) {
    EXPECT_EQ(Host::accountName(), entry->pw_name);
  }
  EXPECT_FALSE(Host::accountName().empty());

  const auto host = Host::hostName();
  EXPECT_FALSE(host.empty());
  // The local name ends at the first dot; without one, find gives npos and substr keeps the whole
  // name.
  EXPECT_EQ(Host::localHostName(), host.substr(0, host.find('.')));
  if (const auto pretty = Host::computerName()) {
    EXPECT_FALSE(pretty->empty());
  }

  utsname names{};
  ASSERT_EQ(::uname(&names), 0);
  EXPECT_EQ(Host::machine(), std::string(names.machine));
  if (const auto brand = Host::cpuBrand()) {
    EXPECT_FALSE(brand->empty());
  }
  if (const auto model = Host::hardwareModel()) {
    EXPECT_FALSE(model->empty());
  }
  EXPECT_FALSE(Host::wakeDate());  // Linux keeps no wake time
}

}  // namespace
