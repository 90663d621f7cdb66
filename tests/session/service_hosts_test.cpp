#include "session/service_hosts.h"

#include <gtest/gtest.h>

#include "installation.h"
#include "session/configuration.h"
#include "support/temp_dir.h"

namespace {

class ServiceHostsTest : public ::testing::Test {
  protected:
    // Cleared on both sides of a test, because a ws_host left in the singleton would hide the
    // fallback.
    ServiceHostsTest() { kvo::Configuration::ResetForTesting(); }
    ~ServiceHostsTest() override { kvo::Configuration::ResetForTesting(); }
    kvo::testing::TempPrefix prefix_;
};

TEST_F(ServiceHostsTest, EachHostFallsBackToTheOneBefore) {
    EXPECT_EQ(kvo::ConfigurationHost(), "127.0.0.1:8640") << "no registry key at all";
    EXPECT_EQ(kvo::WebServiceHost(), "127.0.0.1:8640");
    kvo::testing::Installation::Set("ConfigHost", "config.example:81");
    EXPECT_EQ(kvo::ConfigurationHost(), "config.example:81");
    EXPECT_EQ(kvo::WebServiceHost(), "config.example:81");
    // Only the web service reads this setting, so the configuration host must stay at
    // config.example:81.
    kvo::Configuration::Instance().Set("ws_host", "ws.example:82");
    EXPECT_EQ(kvo::WebServiceHost(), "ws.example:82");
    EXPECT_EQ(kvo::ConfigurationHost(), "config.example:81");
}

TEST_F(ServiceHostsTest, AnUnusableConfigHostValueIsIgnored) {
    kvo::testing::Installation::Set("ConfigHost", "");
    EXPECT_EQ(kvo::ConfigurationHost(), "127.0.0.1:8640") << "empty";
    kvo::testing::Installation::SetDword("ConfigHost", 8640);
    EXPECT_EQ(kvo::ConfigurationHost(), "127.0.0.1:8640") << "not text";
}

}  // namespace
